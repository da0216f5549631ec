#pragma once
// The box of a failed DFU operation, words first: which device, what failed
// and what to do next, then the operation's fields (target, error code,
// operation, transfer size, DFU state and status, ...) as its details.
#include <string>
#include <string_view>

namespace velmar {

// The next step after a failed update, in the current language.
inline constexpr unsigned kStringFailedNextStep = 188;

// `report`: the box's text as the device link made it. A DFU status report
// ("Target: 01\nError Code: ...") gets the device's `serial` (printable), the
// update's `cause` (what failed and where) and the next step in front of it;
// any other text is returned as it is.
std::string FailureBoxText(std::string_view report, std::string_view serial,
                           std::string_view cause);

}  // namespace velmar
