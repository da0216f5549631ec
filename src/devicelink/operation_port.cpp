#include "devicelink/operation_port.h"

#include <atomic>

#include "platform/dfu/dfu_protocol.h"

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

LibraryOperations g_library;
std::atomic<OperationPort*> g_port{nullptr};

}  // namespace

OperationPort& CurrentOperationPort() {
    OperationPort* port = g_port.load(std::memory_order_acquire);
    return port ? *port : g_library;
}

void SetOperationPort(OperationPort* port) {
    g_port.store(port, std::memory_order_release);
}

}  // namespace velmar
