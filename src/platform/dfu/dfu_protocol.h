#pragma once
// The DFU protocol library: device mappings and operations that run on a thread
// of their own, polled through their context.
#include <cstdint>
#include <string_view>

#include "platform/dfu/dfu_types.h"

// Reads the memory layout of every alternate setting of the device at `devicePath`.
// *mapping receives an array of *count records, released by STDFUPRT_DestroyMapping.
DfuResult STDFUPRT_CreateMappingFromDevice(std::string_view devicePath, DfuMapping** mapping,
                                           std::uint32_t* count);
DfuResult STDFUPRT_DestroyMapping(DfuMapping** mapping);

// Starts the operation the context describes; on success *operation is not 0.
DfuResult STDFUPRT_LaunchOperation(const DfuOperationContext* context, DfuHandle* operation);
// Fills *context with the operation's current state.
DfuResult STDFUPRT_GetOperationStatus(DfuHandle operation, DfuOperationContext* context);
// Ends the operation (joining its thread) and leaves its last context in *context.
DfuResult STDFUPRT_StopOperation(DfuHandle operation, DfuOperationContext* context);
