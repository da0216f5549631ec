/*
 * Gives the protocol calls one process-wide way in: callers take the port from
 * CurrentOperationPort and get the adapter below, which hands arguments and results through
 * unchanged, until SetOperationPort puts another in its place.
 */
#include "devicelink/operation_port.h"

#include "platform/dfu/dfu_protocol.h"
#include "platform/port.h"

namespace velmar {
namespace {

class LibraryOperations final : public OperationPort {
public:
    DfuResult CreateMapping(std::string_view devicePath, DfuMapping** mapping,
                            std::uint32_t* count) override {
        return STDFUPRT_CreateMappingFromDevice(devicePath, mapping, count);
    }
    DfuResult DestroyMapping(DfuMapping** mapping) override {
        return STDFUPRT_DestroyMapping(mapping);
    }
    DfuResult Launch(const DfuOperationContext* context, DfuHandle* operation) override {
        return STDFUPRT_LaunchOperation(context, operation);
    }
    DfuResult GetStatus(DfuHandle operation, DfuOperationContext* context) override {
        return STDFUPRT_GetOperationStatus(operation, context);
    }
    DfuResult Stop(DfuHandle operation, DfuOperationContext* context) override {
        return STDFUPRT_StopOperation(operation, context);
    }
};

// constinit rules out run-time initialisation, so static constructors in other files can already
// ask for the port.
constinit ProcessPort<OperationPort, LibraryOperations> g_port;

}  // namespace

ForwardingOperationPort::ForwardingOperationPort(OperationPort& next) : next_(next) {}

// The port is looked up once, here: a later SetOperationPort does not redirect this object, and
// the port referred to must outlive it.
ForwardingOperationPort::ForwardingOperationPort() : next_(CurrentOperationPort()) {}

OperationPort& CurrentOperationPort() {
    return g_port.Current();
}

OperationPort* SetOperationPort(OperationPort* port) {
    return g_port.Install(port);
}

}  // namespace velmar
