#include "platform/resource_module.h"

namespace velmar {

std::optional<std::string> StringTableModule::LoadString(unsigned id) const {
    auto it = strings_.find(id);
    if (it == strings_.end())
        return std::nullopt;
    return it->second;
}

namespace {
const StringTableModule g_emptyModule;
std::atomic<ResourceModule*> g_module{nullptr};
}  // namespace

ResourceModule& CurrentResourceModule() {
    ResourceModule* module = g_module.load(std::memory_order_acquire);
    return module ? *module : const_cast<StringTableModule&>(g_emptyModule);
}

void SetResourceModule(ResourceModule* module) {
    g_module.store(module, std::memory_order_release);
}

bool LoadResourceString(unsigned id, std::string& target) {
    std::optional<std::string> text = CurrentResourceModule().LoadString(id);
    if (!text)
        return false;
    target = std::move(*text);
    return true;
}

}  // namespace velmar
