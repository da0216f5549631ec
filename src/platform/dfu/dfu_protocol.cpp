// The protocol library's calls: device mappings from the layouts the device
// announces, and a table of running operations reached by handle.
#include "platform/dfu/dfu_protocol.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/dfu/dfu_image_store.h"
#include "platform/dfu/dfu_operation.h"
#include "platform/dfu/handle_table.h"
#include "platform/dfu/memory_layout.h"
#include "platform/usb/device_watch.h"

namespace {

using velmar::DfuOperation;

// Operations are held by shared_ptr so that a caller can take a reference under the mutex, release
// the mutex and then block on the operation, even if another caller removes its handle meanwhile.
struct OperationTable {
    std::mutex mutex;
    velmar::HandleTable<std::shared_ptr<DfuOperation>> operations;
};

OperationTable& Operations() {
    static OperationTable table;
    return table;
}

constexpr std::size_t kMaxDevicePath = 260;

}  // namespace

DfuResult STDFUPRT_CreateMappingFromDevice(std::string_view devicePath, DfuMapping** mapping,
                                           std::uint32_t* count) {
    if (!mapping || !count)
        return STDFUPRT_ERROR_BAD_PARAMETER;
    // The layouts as discovery read them at the device's arrival.
    if (const std::optional<velmar::DfuInterfaceInfo> info =
            velmar::PresentDfuInterface(devicePath);
        info && info->openFailure == velmar::UsbError::None) {
        std::vector<DfuMapping> records;
        for (const velmar::DfuAltSetting& alt : info->alternates) {
            auto parsed = velmar::ParseMemoryLayout(alt.name, alt.alternate);
            // One layout that does not parse fails the whole call. The outputs are written only at
            // the end, so *mapping and *count are untouched on every error return.
            if (!parsed)
                return STDFUPRT_ERROR_BAD_PARAMETER;
            records.push_back(std::move(parsed).value());
        }
        // A record's index equals its alternate setting only while the settings run from 0 without
        // gaps: announced as 2, 0, 1, they end up at indexes 2, 0 and 1.
        std::sort(records.begin(), records.end(), [](const DfuMapping& a, const DfuMapping& b) {
            return a.alternate < b.alternate;
        });
        // The array form callers index (record 1 is alternate setting 1);
        // STDFUPRT_DestroyMapping releases it.
        auto array = std::make_unique<DfuMapping[]>(records.size());
        std::move(records.begin(), records.end(), array.get());
        *mapping = array.release();
        *count = static_cast<std::uint32_t>(records.size());
        return STDFU_NOERROR;
    }
    // Reached when no such device is present or when discovery could not open it.
    return STDFUPRT_ERROR_UNEXPECTED;
}

DfuResult STDFUPRT_DestroyMapping(DfuMapping** mapping) {
    if (!mapping || !*mapping)
        return STDFUPRT_ERROR_BAD_PARAMETER;
    // The owner frees the array on return. Clearing the caller's pointer makes a second call with
    // the same variable return an error instead of freeing twice.
    std::unique_ptr<DfuMapping[]> owner(*mapping);
    *mapping = nullptr;
    return STDFU_NOERROR;
}

// Checks the request, copies the image and starts the operation unless an unfinished one already
// uses the device. *operation is written only on success.
DfuResult STDFUPRT_LaunchOperation(const DfuOperationContext* context, DfuHandle* operation) {
    if (!context || !operation || context->operation > OPERATION_UPGRADE ||
        context->devicePath.empty() || context->devicePath.size() > kMaxDevicePath)
        return STDFUPRT_ERROR_BAD_PARAMETER;
    std::optional<velmar::DfuseImage> image;
    // A handle other than 0 must name a stored image even for detach and return, which can do
    // without one. The operation gets its own copy.
    if (context->image != 0) {
        image = velmar::CopyDfuImage(context->image);
        if (!image)
            return STDFUPRT_ERROR_BAD_PARAMETER;
    }
    const bool needsImage = context->operation == OPERATION_UPLOAD ||
                            context->operation == OPERATION_ERASE ||
                            context->operation == OPERATION_UPGRADE;
    if (needsImage && !image)
        return STDFUPRT_ERROR_BAD_PARAMETER;

    DfuOperationContext start = *context;
    // The caller may pass the context an earlier operation left behind, so percent, error, last
    // status and request start afresh.
    start.percent = 0;
    start.errorCode = STDFU_NOERROR;
    start.errorText.clear();
    start.lastStatus = {};
    start.currentRequest = start.currentBlock = start.currentLength = 0;

    OperationTable& table = Operations();
    // Held from the busy check until the new operation is in the table; otherwise two launches for
    // the same device could both find it free.
    std::lock_guard lock(table.mutex);
    bool deviceBusy = false;
    table.operations.ForEach<std::shared_ptr<DfuOperation>>(
        [&](const std::shared_ptr<DfuOperation>& running) {
            // A finished operation that was not stopped yet stays in the table but does not block
            // a new launch on its device.
            deviceBusy = deviceBusy ||
                         (!running->Finished() &&
                          velmar::SameDevicePath(running->Context().devicePath, start.devicePath));
        });
    if (deviceBusy)
        return STDFUPRT_ERROR_ALREADY_RUNNING;
    try {
        auto started = std::make_shared<DfuOperation>(std::move(start), std::move(image));
        *operation = table.operations.Add(std::move(started));
        return STDFU_NOERROR;
    } catch (const std::system_error&) {
        // The thread could not be started. Nothing was added to the table, so there is no handle
        // to stop.
        return STDFUPRT_ERROR_THREAD;
    }
}

DfuResult STDFUPRT_GetOperationStatus(DfuHandle operation, DfuOperationContext* context) {
    if (!context)
        return STDFUPRT_ERROR_BAD_PARAMETER;
    OperationTable& table = Operations();
    // The table's mutex is taken before the context's own. The operation's thread takes only the
    // latter when it records progress, so polling cannot deadlock with it.
    std::lock_guard lock(table.mutex);
    const auto* running = table.operations.Find<std::shared_ptr<DfuOperation>>(operation);
    if (running == nullptr)
        return STDFUPRT_ERROR_BAD_PARAMETER;
    *context = (*running)->Context();
    return STDFU_NOERROR;
}

DfuResult STDFUPRT_StopOperation(DfuHandle operation, DfuOperationContext* context) {
    std::shared_ptr<DfuOperation> stopped;
    {
        OperationTable& table = Operations();
        std::lock_guard lock(table.mutex);
        // Taking the entry out first makes the handle invalid at once, so of two concurrent stops
        // only one gets the operation and the other returns an error.
        auto taken = table.operations.Take<std::shared_ptr<DfuOperation>>(operation);
        if (!taken)
            return STDFUPRT_ERROR_BAD_PARAMETER;  // unknown, or stopped already
        stopped = std::move(*taken);
    }
    // Joined outside the table's lock, so pollers of other operations never wait.
    stopped->Stop();
    if (context)
        *context = stopped->Context();
    return STDFU_NOERROR;
}

DfuResult velmar::WaitForDfuOperation(DfuHandle operation) {
    std::shared_ptr<DfuOperation> running;
    {
        OperationTable& table = Operations();
        std::lock_guard lock(table.mutex);
        const auto* found = table.operations.Find<std::shared_ptr<DfuOperation>>(operation);
        if (found == nullptr)
            return STDFUPRT_ERROR_BAD_PARAMETER;
        // This reference keeps the operation alive while waiting without the lock, even if
        // STDFUPRT_StopOperation removes it from the table in the meantime.
        running = *found;
    }
    running->WaitFinished();
    return STDFU_NOERROR;
}
