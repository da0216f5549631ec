#include "app/language.h"

#include <vector>

#include "platform/resource_module.h"

std::shared_ptr<velmar::QtResourceModule> g_exeResources;
std::shared_ptr<velmar::QtResourceModule> g_languageDll;

namespace velmar {

namespace {
// Every pack ever loaded stays loaded until the program ends: strings already
// handed out or being looked up on another thread may come from it.
std::vector<std::shared_ptr<QtResourceModule>> g_loadedPacks;

const QtResourceModule& ProgramModule() {
    if (!g_exeResources)
        g_exeResources = QtResourceModule::Program();
    return *g_exeResources;
}
}  // namespace

std::string_view LanguagePackName(std::int32_t language) {
    switch (language) {
        case 1:
            return "Lang_FRA.Dll";
        case 2:
            return "Lang_DUT.Dll";
        case 3:
            return "Lang_FIN.Dll";
        case 4:
            return "Lang_SWD.Dll";
        case 5:
            return "Lang_SPN.Dll";
        case 8:
            return "Lang_GER.Dll";
        default:
            return {};
    }
}

std::int32_t LanguageFromQuery(std::string_view query) {
    if (query.empty() || query.back() < '0' || query.back() > '9')
        return 0;
    return query.back() - '0';
}

bool SelectLanguageModule(std::int32_t language, const std::string& programFolder) {
    ProgramModule();
    g_languageDll.reset();
    std::string_view name = LanguagePackName(language);
    bool loaded = true;
    if (!name.empty()) {
        // Only the program folder is searched: a pack is data the program trusts.
        g_languageDll = QtResourceModule::LoadPack(programFolder + std::string(name));
        loaded = g_languageDll != nullptr;
        if (loaded)
            g_loadedPacks.push_back(g_languageDll);
    }
    SetResourceModule(g_languageDll ? g_languageDll.get() : g_exeResources.get());
    return loaded;
}

void UseProgramModule() {
    ProgramModule();
    g_languageDll.reset();
    SetResourceModule(g_exeResources.get());
}

const QtResourceModule& CurrentModule() {
    return g_languageDll ? *g_languageDll : ProgramModule();
}

QString UiText(std::string_view key, const char* fallback) {
    auto text = CurrentModule().Text(key);
    return QString::fromStdString(text ? *text : std::string(fallback));
}

}  // namespace velmar
