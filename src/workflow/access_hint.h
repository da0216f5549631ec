#pragma once
// The status text for a device that is plugged in but that this user may not
// open (no access rule, or a session without a seat): it says so and what to do.
#include <string>
#include <string_view>

#include "platform/window.h"

namespace velmar {

// The hint for a program installed (the installed rule's path) or running from
// a program folder (the command that installs the rule shipped there). The
// text comes from the current string table; the path replaces its "%s".
std::string AccessHintText(bool installed, std::string_view rulePath);

// Called by the view's timer while the worker waits for a device that was not
// found: shows the hint while a present DFU device cannot be opened and puts
// back the status it replaced once that is over. Runs on the timer's thread.
void ShowAccessHint(Window& view);
// The device was found: the worker sets the status from now on.
void ForgetAccessHint();

}  // namespace velmar
