#pragma once
// The process environment, read and changed under one lock. glibc's setenv()
// and getenv() must not meet; the program changes its environment only at
// start, before any thread of its own runs (the window takes a Wayland
// activation token out of it, and names a runtime folder where none was set).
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
