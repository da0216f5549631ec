// Progress texts and the status report of a DFU operation.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "platform/dfu/dfu_files.h"
#include "platform/message_box.h"
#include "platform/progress_bar.h"

namespace {

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf stops at 511 characters and the terminator, so a longer text is cut short and
    // never runs past the buffer.
    std::array<char, 512> text{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    return text.data();
}

// Each text ends in a newline because ReportStatus joins it into the report as a line; for the
// caption's cause the newline is taken off again there.
std::string ErrorLine(DfuResult code) {
    switch (code) {
        case STDFU_NOERROR:
            return "Error Code: no error (!)\n";
        case STDFUPRT_ERROR_THREAD:
            return "Error Code: Unable to launch operation (Thread problem)\n";
        case STDFUPRT_ERROR_ALREADY_RUNNING:
            return "Error Code: DFU already running\n";
        case STDFUPRT_ERROR_BAD_PARAMETER:
            return "Error Code: Bad parameter\n";
        case STDFUPRT_ERROR_BAD_STATE:
            return "Error Code: Bad state machine in firmware\n";
        case STDFUPRT_ERROR_UNEXPECTED:
            return "Error Code: Unexpected error\n";
        case STDFUPRT_ERROR_DFU:
            return "Error Code: DFU error\n";
        case STDFUPRT_ERROR_RETRY:
            return "Error Code: Retry error\n";
        default:
            return Format("Error Code: Unknown error 0x%08X. \n", code);
    }
}

// The kind of a failed operation's result: what the worker decides on.
velmar::FailureCode CodeOf(DfuResult code) {
    switch (code) {
        case STDFUPRT_ERROR_DFU:
            return velmar::FailureCode::Stalled;
        case STDFUPRT_ERROR_RETRY:
            return velmar::FailureCode::TimedOut;
        case STDFUPRT_ERROR_UNSUPPORTED:
            return velmar::FailureCode::Unsupported;
        case STDFUPRT_ERROR_BAD_PARAMETER:
            return velmar::FailureCode::Refused;
        case STDFUFILES_ERROR_FILE_OPEN:
        case STDFUFILES_ERROR_FILE_READ:
        case STDFUFILES_ERROR_FILE_WRITE:
            return velmar::FailureCode::HostFile;
        // Results with no kind of their own end here, among them a thread problem, an operation
        // already running and a bad state in the firmware.
        default:
            return velmar::FailureCode::Other;
    }
}

// Each line brings its own newline and an unlisted operation gives an empty string, so the report
// shows no blank line for it.
std::string OperationLine(std::uint32_t operation) {
    switch (operation) {
        case OPERATION_DETACH:
            return "Operation: DETACH\n";
        case OPERATION_RETURN:
            return "Operation: RETURN\n";
        case OPERATION_UPLOAD:
            return "Operation: UPLOAD\n";
        case OPERATION_UPGRADE:
            return "Operation: UPGRADE\n";
        default:  // the erase included: it has no line of its own
            return "";
    }
}

// The state byte comes from the device and may hold any value, so it is checked before it indexes
// the table: 5 gives STATE_DFU_DOWNLOAD_IDLE, while 11, one past the end, is shown as "(Unknown
// 0x0B)".
std::string StateLine(std::uint8_t state) {
    static constexpr std::array<const char*, 11> kNames = {
        "STATE_IDLE",
        "STATE_DETACH",
        "STATE_DFU_IDLE",
        "STATE_DFU_DOWNLOAD_SYNC",
        "STATE_DFU_DOWNLOAD_BUSY",
        "STATE_DFU_DOWNLOAD_IDLE",
        "STATE_DFU_MANIFEST_SYNC",
        "STATE_DFU_MANIFEST",
        "STATE_DFU_MANIFEST_WAIT_RESET",
        "STATE_DFU_UPLOAD_IDLE",
        "STATE_DFU_ERROR",
    };
    if (state < kNames.size())
        return Format("DFU State: %s\n", kNames[state]);
    return Format("DFU State: (Unknown 0x%02X)\n", state);
}

// Works like StateLine with sixteen names: 0x0F is the last one known, and 0x10 is already printed
// as a number.
std::string StatusLine(std::uint8_t status) {
    static constexpr std::array<const char*, 16> kNames = {
        "STATUS_OK",         "STATUS_errTARGET",      "STATUS_errFILE",     "STATUS_errWRITE",
        "STATUS_errERASE",   "STATUS_errCHECK_ERASE", "STATUS_errPROG",     "STATUS_errVERIFY",
        "STATUS_errADDRESS", "STATUS_errNOTDONE",     "STATUS_errFIRMWARE", "STATUS_errVENDOR",
        "STATUS_errUSBR",    "STATUS_errPOR",         "STATUS_errUNKNOWN",  "STATUS_errSTALLEDPKT",
    };
    if (status < kNames.size())
        return Format("DFU Status: %s\n", kNames[status]);
    return Format("DFU Status: (Unknown 0x%02X)\n", status);
}

// The request's name, from its code (0x02000000 to 0x16000000, by the top
// byte); empty for a code of no request.
std::string RequestName(std::uint32_t request) {
    // The position in the table is the request's top byte, so the order matters; the two leading
    // null entries keep the places of 0 and 1, which name no request.
    static constexpr std::array<const char*, 0x17> kTexts = {
        nullptr,
        nullptr,
        "Getting Device Descriptor",
        "Getting DFU Descriptor",
        "Getting String Descriptor",
        "Getting amount of configurations",
        "Getting Configuration Descriptor",
        "Getting amount of interfaces",
        "Getting amount of alternates",
        "Getting interface Descriptor",
        "Opening device",
        "Closing device",
        "Detach Request",
        "Download Request",
        "Upload Request",
        "Get Status Request",
        "Clear Status Request",
        "Get State Request",
        "Abort Request",
        "Selecting target",
        "Awaiting UNPLUG EVENT",
        "Awaiting PLUG EVENT",
        "Identifying device after reenumeration",
    };
    // 0x0D000000 gives index 13, "Download Request"; 0x0D000001 has low bits set and gets no name,
    // and a top byte of 0x17 or more lies beyond the table.
    const std::uint32_t index = request >> 24;
    if ((request & 0x00FFFFFF) == 0 && index < kTexts.size() && kTexts[index])
        return kTexts[index];
    return {};
}

std::string RequestLine(std::uint32_t request) {
    if (const std::string name = RequestName(request); !name.empty())
        return Format("Request: %s. \n", name.c_str());
    return Format("Request: (unknown 0x%08X). \n", request);
}

// What an operation does to the regions it works on.
std::string_view Action(std::uint32_t operation, bool readingBack) {
    // The views returned point at string literals, so they stay valid after the call. The empty
    // default makes OperationText give no text at all.
    switch (operation) {
        case OPERATION_ERASE:
            return "erasing";
        case OPERATION_UPGRADE:
            return "writing";
        case OPERATION_UPLOAD:
            return readingBack ? "reading back" : "reading";
        case OPERATION_DETACH:
            return "detaching";
        case OPERATION_RETURN:
            return "leaving DFU mode with";
        default:
            return {};
    }
}

// Nothing here puts the former colours back: a bar turned red keeps its colours when ShowMessage
// later changes only the text.
void SetErrorColours(velmar::ProgressBar& bar) {
    bar.SetBackColor(velmar::kWhite);
    bar.SetBarTextColor(velmar::kWhite);
    bar.SetBarColor(velmar::kRed);
    bar.SetTextColor(velmar::kRed);
}

}  // namespace

void CGPSL::ShowError(std::string_view text) {
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    SetErrorColours(bar);
    bar.SetWindowText(text);
    bar.SetShowText(true);
}

// The cause is stored before the flag is raised, so code that sees g_operationFailed set finds the
// cause already there. An empty caption records the failure but leaves the bar as it is.
void CGPSL::Fail(const velmar::Failure& cause, std::string_view caption) {
    m_failureCause.Set(cause);
    if (!caption.empty())
        ShowError(caption);
    g_operationFailed.store(1);
}

// Builds the phrase from left to right: an upgrade with target "the date", request 0x0D000000 and
// block 2 gives "writing the date, Download Request, block 2". An operation without an action word
// gives an empty string.
std::string CGPSL::OperationText(const DfuOperationContext& context) const {
    const std::string_view action = Action(context.operation, m_readingBack);
    if (action.empty())
        return {};
    std::string text(action);
    if (const std::string target = m_operationTarget.Get(); !target.empty())
        text += " " + target;
    // Without a request the block number is left out too, and the text ends after the action and
    // its target.
    if (context.currentRequest == 0)
        return text;
    const std::string request = RequestName(context.currentRequest);
    text += ", " + (request.empty() ? Format("request 0x%08X", context.currentRequest) : request);
    // Block 0 carries the commands, whose failures name their address themselves.
    if (context.currentBlock != 0)
        text += ", block " + std::to_string(context.currentBlock);
    return text;
}

void CGPSL::ShowMessage(std::string_view text) {
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    bar.SetWindowText(text);
    bar.SetShowText(true);
}

// Makes three texts from one context: the full report for the message box, the caption for the bar
// and the cause for Fail. The message box comes last, when the failure is already recorded and the
// flag raised.
void CGPSL::ReportStatus(const DfuOperationContext& context, std::string_view during) {
    const std::string errorLine = ErrorLine(context.errorCode);
    const std::string report =
        Format("Target: %02i\n", m_target) + errorLine + OperationLine(context.operation) +
        Format("TransferSize: %i\n", context.transferSize) + StateLine(context.lastStatus.bState) +
        StatusLine(context.lastStatus.bStatus) + RequestLine(context.currentRequest) +
        Format("CurrentNBlock: 0x%04X\n", context.currentBlock) +
        Format("CurrentLength: 0x%04X\n", context.currentLength) +
        Format("Percent: %i%%\n", context.percent);

    // The bar shows the error line; the update log gets the precise cause:
    // what failed, where, and what the operation was doing.
    const std::string caption = Format("Target %02i: %s", m_target, errorLine.c_str());
    // The cause is put into running text, so the newline from ErrorLine is removed: "Target 01:
    // Error Code: DFU error" remains, while the caption keeps its line end.
    std::string what = caption;
    while (!what.empty() && what.back() == '\n')
        what.pop_back();
    velmar::Failure cause(CodeOf(context.errorCode), std::move(what));
    // A description passed in `during` takes precedence; only when it is empty is one worked out
    // from the context.
    cause.Noting(context.errorText).Within(during.empty() ? OperationText(context) : during);
    Fail(cause, caption);
    velmar::ShowMessageBox(report);
}
