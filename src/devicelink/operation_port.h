#pragma once
// The protocol library's calls that start, poll and stop operations and read a
// device's memory layout, as the runners and the view's timer handler make them.
// The library stands behind it; a test puts a scripted protocol in its place to
// drive an operation's progress and errors tick by tick.
#include <cstdint>
#include <string_view>

#include "platform/dfu/dfu_types.h"

namespace velmar {

class OperationPort {
public:
    virtual ~OperationPort() = default;
    virtual DfuResult CreateMapping(std::string_view devicePath, DfuMapping** mapping,
                                    std::uint32_t* count) = 0;
    virtual DfuResult DestroyMapping(DfuMapping** mapping) = 0;
    virtual DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) = 0;
    virtual DfuResult GetStatus(DfuHandle operation, DfuOperationContext* context) = 0;
    virtual DfuResult Stop(DfuHandle operation, DfuOperationContext* context) = 0;
};

// Passes every call on to another port (the one current when it is made):
// a base for ports that watch the calls or change one of them.
class ForwardingOperationPort : public OperationPort {
public:
    explicit ForwardingOperationPort(OperationPort& next);
    ForwardingOperationPort();
    DfuResult CreateMapping(std::string_view devicePath, DfuMapping** mapping,
                            std::uint32_t* count) override {
        return next_.CreateMapping(devicePath, mapping, count);
    }
    DfuResult DestroyMapping(DfuMapping** mapping) override {
        return next_.DestroyMapping(mapping);
    }
    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
        return next_.Launch(context, operation);
    }
    DfuResult GetStatus(DfuHandle operation, DfuOperationContext* context) override {
        return next_.GetStatus(operation, context);
    }
    DfuResult Stop(DfuHandle operation, DfuOperationContext* context) override {
        return next_.Stop(operation, context);
    }

private:
    OperationPort& next_;
};

// The process-wide port: the protocol library until another is installed;
// passing nullptr restores it. The answer is the port replaced (nullptr: the library).
OperationPort& CurrentOperationPort();
OperationPort* SetOperationPort(OperationPort* port);

}  // namespace velmar
