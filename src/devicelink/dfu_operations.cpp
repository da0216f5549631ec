// The two DFU operations of an update: each starts on the worker thread and
// blocks it until the view's timer handler has seen the operation through.
#include <concepts>
#include <cstdio>
#include <string>

#include "devicelink/gpsl.h"
#include "devicelink/operation_port.h"
#include "devicelink/update_events.h"
#include "platform/dfu/dfu_activity.h"
#include "platform/failure.h"
#include "platform/hex_text.h"
#include "platform/progress_bar.h"
#include "platform/velmar210_memory.h"

namespace {

using velmar::device_memory::kTarget;
constexpr std::string_view kUpgradeNoData =
    "Unable to find data for that device/target from the file ...";
constexpr std::string_view kUploadNoData = "Unable to find data for that target in the dfu file...";
constexpr std::string_view kNoMapping = "Unable to read the memory layout of the device";
constexpr std::string_view kImageRefused = "The device's memory cannot take the image";
constexpr std::string_view kStopped = "stopped before the operation was launched";

// Replaces the device's mapping with a fresh one; false when it cannot be read
// or describes no target 1.
bool RenewMapping(CGPSL& link) {
    if (link.m_mapping != nullptr) {
        velmar::CurrentOperationPort().DestroyMapping(&link.m_mapping);
        link.m_mapping = nullptr;
    }
    link.m_alternateCount = 0;
    if (velmar::CurrentOperationPort().CreateMapping(link.m_devicePath, &link.m_mapping,
                                                     &link.m_alternateCount) != STDFU_NOERROR) {
        link.m_mapping = nullptr;
        link.m_alternateCount = 0;
        return false;
    }
    // The record of target 1 is the second of the array; a device with fewer
    // targets has no memory for the update.
    return link.m_mapping != nullptr && link.m_alternateCount > kTarget;
}

// Opens the DfuSe file and takes out its image for target 1 (0 when it has none).
// Returns the result of opening the file.
DfuResult TakeTargetImage(std::string_view path, DfuHandle& chosen) {
    chosen = 0;
    DfuHandle file = 0;
    std::uint8_t count = 0;
    DfuResult opened =
        STDFUFILES_OpenExistingDFUFile(path, &file, nullptr, nullptr, nullptr, &count);
    if (opened != STDFU_NOERROR)
        return opened;
    for (int index = 0; index < count; ++index) {
        DfuHandle image = 0;
        if (STDFUFILES_ReadImageFromDFUFile(file, index, &image) != STDFU_NOERROR)
            continue;
        std::uint8_t alternate = 0;
        if (STDFUFILES_GetImageAlternate(image, &alternate) == STDFU_NOERROR &&
            alternate == kTarget) {
            chosen = image;
            break;
        }
        STDFUFILES_DestroyImage(&image);
    }
    STDFUFILES_CloseDFUFile(file);
    return opened;
}

void DestroyIfSet(DfuHandle& image) {
    if (image != 0)
        STDFUFILES_DestroyImage(&image);
    image = 0;
}

void PrepareProgressBar(velmar::ColorRef color) {
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    bar.SetPos(0);
    bar.SetWindowText("");
    bar.SetShowText(true);
    bar.SetBackColor(velmar::kWhite);
    bar.SetBarTextColor(velmar::kWhite);
    bar.SetBarColor(color);
    bar.SetTextColor(color);
}

DfuOperationContext NewContext(const CGPSL& link, std::uint32_t operation, DfuHandle image) {
    DfuOperationContext context;
    context.operation = operation;
    context.image = image;
    context.devicePath = link.m_devicePath;
    return context;
}

// The region of the device's memory that starts at `address`, by its use.
std::string RegionName(std::uint32_t address) {
    namespace memory = velmar::device_memory;
    if (address == memory::kPackageAddress)
        return "the database package";
    if (address == memory::kDateAddress)
        return "the date block";
    if (address == memory::kIdentityBlock.address)
        return "the identity block";
    return "the memory";
}

// The regions that the image covers ("the date block at 0x003E0000 (10
// bytes)"), for the cause of a failure.
std::string RegionsOf(DfuHandle image) {
    std::uint32_t count = 0;
    if (STDFUFILES_GetImageNbElement(image, &count) != STDFU_NOERROR)
        return {};
    std::string text;
    for (std::uint32_t rank = 0; rank < count; ++rank) {
        DfuImageElement element;  // without data: its address and size
        if (STDFUFILES_GetImageElement(image, rank, &element) != STDFU_NOERROR)
            continue;
        if (!text.empty())
            text += " and ";
        text += RegionName(element.address) + " at " + velmar::HexText(element.address) + " (" +
                std::to_string(element.dataSize) + " bytes)";
    }
    return text;
}

// The failure of `operation` before it was launched: `what` within what it
// was to do.
void FailBeforeLaunch(CGPSL& link, std::uint32_t operation, std::string_view what,
                      bool shown = true) {
    DfuOperationContext doing;
    doing.operation = operation;
    link.Fail(velmar::Failure(std::string(what)).Within(link.OperationText(doing)),
              shown ? what : std::string_view());
}

// Reports a file that cannot be opened the way a failed operation is reported,
// naming the file; the bar then says what is missing.
void ReportOpenFailure(CGPSL& link, DfuResult result, std::string_view text,
                       const std::string& path) {
    DfuOperationContext context;
    context.errorCode = result;
    link.ReportStatus(context, "opening " + path);
    link.ShowError(text);
}

// Ends a runner that the program's close released: the update ends anyway,
// nothing is told.
void MarkFailed() {
    g_operationFailed.store(1);
}

// Why nothing may be launched (under g_operationMutex): a stop was asked for,
// or the image filter refused the image (the target cannot take it); empty
// when the launch may go ahead.
std::string Refusal(DfuResult filtered) {
    if (StopRequested())
        return std::string(kStopped);
    if (filtered != STDFU_NOERROR) {
        char text[96];
        std::snprintf(text, sizeof text, "%s (0x%08X)", kImageRefused.data(),
                      static_cast<unsigned>(filtered));
        return text;
    }
    return {};
}

// Ends a runner whose operation was not launched; a stop is not shown, the
// program is closing.
void Refuse(CGPSL& link, std::uint32_t operation, const std::string& why) {
    FailBeforeLaunch(link, operation, why, why != kStopped);
}

// Waits for the timer handler's signal; a closed event (the program is closing)
// counts as an operation that did not end.
void WaitFor(velmar::AutoResetEvent& event) {
    if (!event.Wait())
        MarkFailed();
}

// The common start of both operations: a fresh mapping and the image of target 1
// from the DfuSe file, for `operation`. Returns 0, after telling the user and
// marking the operation failed, when either is missing.
DfuHandle PrepareTargetImage(CGPSL& link, const std::string& dfuPath, std::uint32_t operation,
                             std::string_view noData) {
    g_operationFailed.store(0);
    link.m_target = kTarget;
    link.m_operationTarget.Set("the image of " + dfuPath);
    if (!RenewMapping(link)) {
        FailBeforeLaunch(link, operation, kNoMapping);
        return 0;
    }
    DfuHandle chosen = 0;
    DfuResult opened = TakeTargetImage(dfuPath, chosen);
    if (opened != STDFU_NOERROR) {
        ReportOpenFailure(link, opened, noData, dfuPath);
        return 0;
    }
    if (chosen == 0) {
        FailBeforeLaunch(link, operation, noData);
        return 0;
    }
    link.m_operationTarget.Set(RegionsOf(chosen));
    return chosen;
}

// The launch and its tail, alike for both operations. Under g_operationMutex,
// `takeImage` fills m_image from the image of the context and answers the
// filters' result; the operation is launched unless a stop was asked for or the
// filters refuse, and `launched` runs once it runs. A refusal or a failed launch
// is reported; otherwise the worker waits on `done` until the timer handler has
// seen the operation through.
template <std::invocable TakeImage, std::invocable Launched>
void LaunchAndWait(CGPSL& link, DfuOperationContext context, velmar::AutoResetEvent& done,
                   TakeImage takeImage, Launched launched) {
    DfuHandle chosen = context.image;
    DfuResult result = STDFU_NOERROR;
    std::string refusal;
    {
        // The timer handler polls m_operation and m_image; it sees them only
        // once both are filled and the event is cleared for this launch.
        std::lock_guard lock(g_operationMutex);
        DestroyIfSet(link.m_image);
        const DfuResult filtered = takeImage();
        done.Reset();
        // A stop asked for before this point must not reach the device; the
        // filters' refusal (an image the target cannot take) neither.
        refusal = Refusal(filtered);
        if (refusal.empty())
            result = velmar::CurrentOperationPort().Launch(&context, &link.m_operation);
        if (!refusal.empty() || result != STDFU_NOERROR) {
            // Nothing runs that would take the images over (a write without
            // an erase keeps its image in m_image itself).
            link.m_operation = 0;
            if (link.m_image == chosen)
                link.m_image = 0;
            DestroyIfSet(link.m_image);
            DestroyIfSet(chosen);
        } else {
            launched();
        }
    }
    if (!refusal.empty()) {
        Refuse(link, context.operation, refusal);
        return;
    }
    if (result != STDFU_NOERROR) {
        context.image = 0;
        context.errorCode = result;
        link.ReportStatus(context);
        return;
    }
    // An operation that ended while the lock above was held found the view's
    // poll locked out; it is told again, so that it need not wait a period.
    if (velmar::WorkingDfuOperations() == 0)
        velmar::NotifyDfuActivityListener();
    WaitFor(done);
}

}  // namespace

namespace {

// The erase of the sectors that the image of basePath + ".dfu" covers, then,
// unless `eraseOnly`, the upgrade that writes the image.
void EraseAndProgram(CGPSL& link, std::string_view basePath, bool eraseOnly) {
    DfuHandle chosen =
        PrepareTargetImage(link, std::string(basePath) + ".dfu", OPERATION_ERASE, kUpgradeNoData);
    if (chosen == 0)
        return;

    DfuOperationContext context = NewContext(link, OPERATION_ERASE, chosen);
    context.launchFlags = link.m_skipBlank;
    LaunchAndWait(
        link, context, g_stepEvent,
        [&] {
            // The erase covers what the image covers; m_image keeps what is
            // written next. Without it the timer handler ends with the erase.
            const DfuMapping* target = &link.m_mapping[kTarget];
            DfuResult upgradeFiltered = STDFU_NOERROR;
            if (!eraseOnly) {
                STDFUFILES_DuplicateImage(chosen, &link.m_image);
                upgradeFiltered = STDFUFILES_FilterImageForOperation(
                    link.m_image, target, OPERATION_UPGRADE, link.m_skipBlank != 0);
            }
            const DfuResult eraseFiltered = STDFUFILES_FilterImageForOperation(
                chosen, target, OPERATION_ERASE, link.m_skipBlank != 0);
            return upgradeFiltered != STDFU_NOERROR ? upgradeFiltered : eraseFiltered;
        },
        [&] {
            if (g_showProgress.load() == 1)
                PrepareProgressBar(velmar::kGreen);
        });
}

}  // namespace

void CGPSL::StartUpgrade(std::string_view basePath) {
    EraseAndProgram(*this, basePath, false);
}

void CGPSL::StartErase(std::string_view basePath) {
    EraseAndProgram(*this, basePath, true);
}

void CGPSL::StartWrite(std::string_view basePath) {
    DfuHandle chosen = PrepareTargetImage(*this, std::string(basePath) + ".dfu", OPERATION_UPGRADE,
                                          kUpgradeNoData);
    if (chosen == 0)
        return;
    LaunchAndWait(
        *this, NewContext(*this, OPERATION_UPGRADE, chosen), g_stepEvent,
        [&] {
            // The upgrade runs on m_image itself, as one chained after an erase.
            const DfuResult filtered = STDFUFILES_FilterImageForOperation(
                chosen, &m_mapping[kTarget], OPERATION_UPGRADE, m_skipBlank != 0);
            m_image = chosen;
            return filtered;
        },
        [&] {
            if (g_showProgress.load() == 1)
                PrepareProgressBar(velmar::kGreen);
        });
}

void CGPSL::StartUpload(std::string_view dfuFilePath) {
    DfuHandle chosen =
        PrepareTargetImage(*this, std::string(dfuFilePath), OPERATION_UPLOAD, kUploadNoData);
    if (chosen == 0)
        return;

    LaunchAndWait(
        *this, NewContext(*this, OPERATION_UPLOAD, chosen), g_identityEvent,
        [&] {
            const DfuResult filtered = STDFUFILES_FilterImageForOperation(
                chosen, &m_mapping[kTarget], OPERATION_UPLOAD, false);
            STDFUFILES_DuplicateImage(chosen, &m_image);
            return filtered;
        },
        // The upload always shows itself, whatever g_showProgress says.
        [] { PrepareProgressBar(velmar::kTeal); });
}
