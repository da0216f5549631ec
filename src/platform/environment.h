#pragma once
// The process environment, read and changed under one lock. The window hands
// a Wayland activation token on to Qt through the environment while the
// update's threads read the folders they work in from it; glibc's setenv()
// and getenv() must not meet, so the updater's own code reads through here
// and the one change is made through here too.
#include <functional>
#include <optional>
#include <string>

namespace velmar {

// A copy of the variable's value, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// Runs `change`, which sets or unsets variables, while no reader of this
// layer reads.
void ChangeEnvironment(const std::function<void()>& change);

}  // namespace velmar
