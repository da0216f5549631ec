// Progress texts and the status report of a DFU operation.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "devicelink/gpsl.h"
#include "platform/message_box.h"
#include "platform/progress_bar.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    std::array<char, 512> text{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    return text.data();
}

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

std::string RequestLine(std::uint32_t request) {
    // Request codes 0x02000000 to 0x16000000, by their top byte.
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
    const std::uint32_t index = request >> 24;
    if ((request & 0x00FFFFFF) == 0 && index < kTexts.size() && kTexts[index])
        return Format("Request: %s. \n", kTexts[index]);
    return Format("Request: (unknown 0x%08X). \n", request);
}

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

void CGPSL::ShowMessage(std::string_view text) {
    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    bar.SetWindowText(text);
    bar.SetShowText(true);
}

void CGPSL::ReportStatus(const DfuOperationContext& context) {
    const std::string errorLine = ErrorLine(context.errorCode);
    const std::string report =
        Format("Target: %02i\n", m_target) + errorLine + OperationLine(context.operation) +
        Format("TransferSize: %i\n", context.transferSize) + StateLine(context.lastStatus.bState) +
        StatusLine(context.lastStatus.bStatus) + RequestLine(context.currentRequest) +
        Format("CurrentNBlock: 0x%04X\n", context.currentBlock) +
        Format("CurrentLength: 0x%04X\n", context.currentLength) +
        Format("Percent: %i%%\n", context.percent);

    velmar::ProgressBar& bar = velmar::CurrentProgressBar();
    SetErrorColours(bar);
    bar.SetWindowText(Format("Target %02i: %s", m_target, errorLine.c_str()));
    bar.SetShowText(true);
    // The update log gets the precise cause: what failed and where.
    std::string cause = Format("Target %02i: %s", m_target, errorLine.c_str());
    while (!cause.empty() && cause.back() == '\n')
        cause.pop_back();
    if (!context.errorText.empty())
        cause += " (" + context.errorText + ")";
    m_failureCause.Set(std::move(cause));
    velmar::ShowMessageBox(report);
}
