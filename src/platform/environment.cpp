#include "platform/environment.h"

#include <cstdlib>
#include <mutex>

namespace velmar {
namespace {

// Constant-initialised and never destroyed: safe from any thread, at any time.
std::mutex g_environmentMutex;

}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
    std::lock_guard lock(g_environmentMutex);
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

void ChangeEnvironment(const std::function<void()>& change) {
    std::lock_guard lock(g_environmentMutex);
    change();
}

}  // namespace velmar
