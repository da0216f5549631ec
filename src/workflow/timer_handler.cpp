#include "workflow/timer_handler.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/device_memory.h"
#include "devicelink/gpsl.h"
#include "devicelink/operation_port.h"
#include "devicelink/update_events.h"
#include "platform/failure.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"
#include "platform/usb/device_hold.h"
#include "platform/velmar210_identity.h"
#include "workflow/access_hint.h"
#include "workflow/update_state.h"

namespace {

constexpr std::string_view kUnsupported = "This feature is not supported by this firmware.";
constexpr std::string_view kDefaultTitle = "DFUpdate_Tessaro";
constexpr std::string_view kNoElements = "Unable to get elements from read image...";
constexpr std::string_view kNoData = "Unable to get data from read image...";
constexpr std::string_view kEmptyIdentity = "No identity data in the read image...";

std::string Percent(int value) {
    return std::to_string(value) + "%";
}

void ShowOnBar(int percent) {
    if (g_showProgress.load() != 1)
        return;
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    bar.SetWindowText(Percent(percent));
    bar.SetPos(percent);
}

// The phase of the update an operation stands for, shown before its
// percentage; the identity read shows the percentage alone.
std::string PhaseCaption(std::uint32_t operation, int percent) {
    unsigned id = 0;
    std::string phase;
    if (operation == OPERATION_ERASE) {
        id = velmar::kStringErasing;
        phase = "Erasing";
    } else if (operation == OPERATION_UPGRADE) {
        id = velmar::kStringProgramming;
        phase = "Programming";
    } else if (operation == OPERATION_UPLOAD && g_gpsl.m_readingBack) {
        id = velmar::kStringVerifying;
        phase = "Verifying";
    } else {
        return Percent(percent);
    }
    velmar::LoadResourceString(id, phase);
    return phase + " " + Percent(percent);
}

void ShowOperationOnBar(std::uint32_t operation, int percent) {
    if (g_showProgress.load() != 1)
        return;
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    bar.SetWindowText(PhaseCaption(operation, percent));
    bar.SetPos(percent);
}

void Animate() {
    g_gpsl.m_animation = (g_gpsl.m_animation + 1) % 100;
    ShowOnBar(g_gpsl.m_animation);
}

// Replaces only the request to wait that the packaging started under: the
// worker may have shown the result, a failure or the request to reconnect since
// this tick was due, and that stays.
void ShowDownloading(velmar::Window& view) {
    view.KillTimer(velmar::kDownloadingTimer);
    std::string pleaseWait;
    std::string downloading;
    if (velmar::LoadResourceString(velmar::kStringPleaseWait, pleaseWait) &&
        velmar::LoadResourceString(velmar::kStringDownloading, downloading) &&
        g_gpsl.m_status.ReplaceIf(pleaseWait, std::move(downloading)))
        view.Invalidate();
}

// While no Velmar210 is present: says so when another DFU device is, or when
// a device is still being identified (its strings come slowly), and goes back
// to the waiting text when it is gone. Only these texts are replaced; "the
// Velmar210 connect .." stays while the worker waits in Program.
void ShowWaitingFor(velmar::Window& view) {
    std::string connect = "Connect the Velmar210.";
    velmar::LoadResourceString(velmar::kStringConnect, connect);
    std::string foreign = "A DFU device that is not a Velmar210 is connected.";
    velmar::LoadResourceString(velmar::kStringForeignDevice, foreign);
    std::string identifying = "A device is connected and is being identified. Please wait.";
    velmar::LoadResourceString(velmar::kStringIdentifying, identifying);
    const std::string shown = g_gpsl.m_status.Get();
    const std::string wanted = g_gpsl.m_deviceBeingRead ? identifying
                               : g_gpsl.m_foreignDevice ? foreign
                                                        : connect;
    if (shown != wanted && (shown == connect || shown == foreign || shown == identifying) &&
        g_gpsl.m_status.ReplaceIf(shown, wanted))
        view.Invalidate();
}

// Takes the serial number and the model text out of one identity element.
void TakeIdentity(const std::vector<std::uint8_t>& data) {
    velmar::Velmar210Identity identity = velmar::Velmar210Identity::Decode(data);
    g_gpsl.m_serial = std::move(identity.serial);
    g_gpsl.m_model = std::move(identity.model);
}

// An upload that ended with an image the update cannot use.
bool FailUpload(const DfuOperationContext& context, std::string_view what) {
    g_gpsl.Fail(velmar::Failure(std::string(what)).Within(g_gpsl.OperationText(context)), what);
    return false;
}

// Reads the identity (or the read-back) out of the image that the upload of
// `context` filled; false when it holds no data.
bool ReadIdentity(const DfuOperationContext& context) {
    const DfuHandle image = context.image;
    std::uint32_t count = 0;
    if (STDFUFILES_GetImageNbElement(image, &count) != STDFU_NOERROR)
        return FailUpload(context, kNoElements);
    if (count == 0)
        return FailUpload(context, kEmptyIdentity);
    for (std::uint32_t rank = 0; rank < count; ++rank) {
        DfuImageElement element;
        if (STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
            return FailUpload(context, kNoData);
        std::vector<std::uint8_t> data(element.dataSize);
        element.data = data.data();
        if (!data.empty() && STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
            return FailUpload(context, kNoData);
        if (g_gpsl.m_readingBack)
            g_gpsl.m_readBack.insert(g_gpsl.m_readBack.end(), data.begin(), data.end());
        else if (element.address == velmar::device_memory::kDateAddress)
            g_gpsl.m_dateBlock = std::move(data);  // what the device held before
        else
            TakeIdentity(data);
    }
    return true;
}

void DestroyImage(DfuHandle& image) {
    if (image != 0)
        STDFUFILES_DestroyImage(&image);
    image = 0;
}

// Releases the runner that waits for this operation.
void ReleaseRunner(std::uint32_t operation, bool failed) {
    if (failed)
        g_operationFailed.store(1);
    if (operation == OPERATION_UPLOAD)
        g_identityEvent.Set();
    else
        g_stepEvent.Set();
}

// The report and the message box may stay open a while (modal); the lock is let
// go before them, once the operation's handles are settled.
void OnOperationError(velmar::Window& view, DfuOperationContext& context,
                      std::unique_lock<std::mutex>& lock) {
    DfuOperationContext stopped;
    velmar::CurrentOperationPort().Stop(g_gpsl.m_operation, &stopped);
    NoteMemoryChange(stopped);
    if (context.operation == OPERATION_UPGRADE)
        g_gpsl.m_image = 0;  // the context's own image, released below
    else if (context.operation == OPERATION_UPLOAD)
        DestroyImage(g_gpsl.m_image);
    DestroyImage(context.image);
    g_gpsl.m_operation = 0;
    lock.unlock();
    if (velmar::HeldDeviceDeparted(context.devicePath)) {
        // The held device left: no error to show, the worker waits for it
        // to come back.
        g_gpsl.Fail(velmar::Failure(velmar::FailureCode::DeviceGone,
                                    "the Velmar210 was disconnected during the update")
                        .Within(g_gpsl.OperationText(context)),
                    {});
    } else if (context.errorCode == STDFUPRT_ERROR_UNSUPPORTED) {
        std::string title(kDefaultTitle);
        velmar::LoadResourceString(velmar::kStringAppTitle, title);
        view.MessageBox(kUnsupported, title, velmar::MessageIcon::None);
    } else {
        g_gpsl.ReportStatus(context);
    }
    ReleaseRunner(context.operation, true);
}

void OnOperationEnd(DfuOperationContext& context, std::unique_lock<std::mutex>& lock) {
    DfuOperationContext stopped;
    velmar::CurrentOperationPort().Stop(g_gpsl.m_operation, &stopped);
    NoteMemoryChange(stopped);
    if (context.operation == OPERATION_ERASE && StopRequested()) {
        // The update is being stopped: nothing more is written.
        DestroyImage(context.image);
        DestroyImage(g_gpsl.m_image);
        g_gpsl.m_operation = 0;
        lock.unlock();
        ReleaseRunner(OPERATION_UPGRADE, true);
        return;
    }
    if (context.operation == OPERATION_ERASE && g_gpsl.m_image != 0) {
        // The erase is done: the same context now writes what m_image holds.
        DestroyImage(context.image);
        context.operation = OPERATION_UPGRADE;
        context.image = g_gpsl.m_image;
        g_gpsl.m_operation = 0;
        DfuResult launched = velmar::CurrentOperationPort().Launch(&context, &g_gpsl.m_operation);
        if (launched != STDFU_NOERROR) {
            context.errorCode = launched;
            g_gpsl.m_operation = 0;
            DestroyImage(g_gpsl.m_image);
            lock.unlock();
            g_gpsl.ReportStatus(context);
            ReleaseRunner(OPERATION_UPGRADE, true);
        }
        return;
    }
    if (g_showProgress.load() == 1)
        velmar::CurrentProgressBar().SetPos(100);
    g_gpsl.m_operation = 0;
    bool failed = false;
    if (context.operation == OPERATION_UPLOAD) {
        failed = g_gpsl.m_image == 0 || !ReadIdentity(context);
        DestroyImage(g_gpsl.m_image);
    } else if (context.operation == OPERATION_UPGRADE) {
        g_gpsl.ShowMessage("100%");
        g_gpsl.m_image = 0;  // the context holds the same image
        g_updateState.store(Complete);
    }
    DestroyImage(context.image);
    ReleaseRunner(context.operation, failed);
}

void PollOperation(velmar::Window& view) {
    // A runner that is filling in a new operation holds the lock; this tick
    // then leaves the poll to the next one rather than block.
    std::unique_lock lock(g_operationMutex, std::try_to_lock);
    if (!lock.owns_lock() || g_gpsl.m_operation == 0)
        return;
    DfuOperationContext context;
    velmar::CurrentOperationPort().GetStatus(g_gpsl.m_operation, &context);
    NoteMemoryChange(context);
    if (context.errorCode != STDFU_NOERROR) {
        OnOperationError(view, context, lock);
        return;
    }
    ShowOperationOnBar(context.operation, context.percent);
    if (context.percent == 100)
        OnOperationEnd(context, lock);
}

}  // namespace

void OnViewTimer(velmar::Window& view, int timerId) {
    switch (timerId) {
        case velmar::kPollTimer:
            PollOperation(view);
            break;
        case velmar::kDeviceTimer:
            if (g_gpsl.FindDevice(velmar::kDeviceName)) {
                velmar::ForgetAccessHint();
                // Stopped before the worker is released: a worker that starts
                // the timer again at once must keep it.
                view.KillTimer(velmar::kDeviceTimer);
                g_stepEvent.Set();
            } else {
                ShowWaitingFor(view);
                velmar::ShowAccessHint(view);  // a device we may not open comes first
            }
            break;
        case velmar::kAnimationTimer:
            Animate();
            break;
        case velmar::kYieldTimer:
            // Once: a second tick before the worker's own kill arrives would
            // release its next wait, which is for something else.
            view.KillTimer(velmar::kYieldTimer);
            g_stepEvent.Set();
            break;
        case velmar::kRemovalTimer:
            if (g_gpsl.UpdatedDeviceLeftOrAnotherWaits()) {
                view.KillTimer(velmar::kRemovalTimer);
                g_stepEvent.Set();
            }
            break;
        case velmar::kDownloadingTimer:
            ShowDownloading(view);
            break;
        default:
            break;
    }
}
