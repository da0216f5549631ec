/*
 * Recognises a DFU status report by its opening word and sets a summary line above it.
 */
#include "app/failure_box_text.h"

#include "platform/resource_module.h"

namespace velmar {

std::string FailureBoxText(std::string_view report, std::string_view serial,
                           std::string_view cause) {
    if (!report.starts_with("Target: "))
        return std::string(report);
    std::string next = "Unplug the Velmar210 and plug it in again to update it again.";
    LoadResourceString(kStringFailedNextStep, next);
    std::string text = "Velmar210 " + std::string(serial.empty() ? "?" : serial) + ": ";
    // With no cause, the report's first line stands in; without a newline, find gives npos and
    // substr takes everything.
    text += cause.empty() ? std::string(report.substr(0, report.find('\n'))) : std::string(cause);
    return text + "\n" + next + "\n\n" + std::string(report);
}

}  // namespace velmar
