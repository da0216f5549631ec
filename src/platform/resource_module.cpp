/*
 * Looks up strings by number in the one installed module and fills their "%s" marks; when the
 * module lacks a string, the text the caller passed in stays.
 */
#include "platform/resource_module.h"

#include "platform/port.h"

namespace velmar {

std::optional<std::string> StringTableModule::LoadString(unsigned id) const {
    auto it = strings_.find(id);
    if (it == strings_.end())
        return std::nullopt;
    return it->second;
}

namespace {
constinit ProcessPort<ResourceModule, StringTableModule> g_module;
}  // namespace

ResourceModule& CurrentResourceModule() {
    return g_module.Current();
}

ResourceModule* SetResourceModule(ResourceModule* module) {
    return g_module.Install(module);
}

bool LoadResourceString(unsigned id, std::string& target) {
    std::optional<std::string> text = CurrentResourceModule().LoadString(id);
    if (!text)
        return false;
    target = std::move(*text);
    return true;
}

std::string FilledResourceString(unsigned id, std::string fallback,
                                 std::initializer_list<std::string_view> values) {
    // The answer can be ignored: on a miss `fallback` still holds the caller's text.
    LoadResourceString(id, fallback);
    std::size_t from = 0;
    for (std::string_view value : values) {
        const std::size_t at = fallback.find("%s", from);
        if (at == std::string::npos)
            break;
        fallback.replace(at, 2, value);
        // With "%s of %s" and the values "a%s" and "b", the second search starts at 3, giving "a%s
        // of b".
        from = at + value.size();
    }
    return fallback;
}

}  // namespace velmar
