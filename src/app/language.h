#pragma once
// The program's resource modules: its own English one and the language pack of
// the current language, and which of the two is current.
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "resources/qt_resource_module.h"

// The program's own module, saved at start-up.
extern std::shared_ptr<velmar::QtResourceModule> g_exeResources;
// The loaded pack of the current language, or none.
extern std::shared_ptr<velmar::QtResourceModule> g_languageDll;

namespace velmar {

// The pack file of a language number ("Lang_GER.Dll"), empty when the language
// is the program's own.
std::string_view LanguagePackName(std::int32_t language);
// The language number held in an "&o=N" text: its last character as a digit,
// 0 when it is not one (or the text is empty).
std::int32_t LanguageFromQuery(std::string_view query);

// Makes `language` current: loads its pack from the program folder when it has
// one and it loads, and makes the pack (else the program's own module) the one
// strings come from. Packs loaded before stay loaded. Returns false when the
// language has a pack that could not be loaded.
bool SelectLanguageModule(std::int32_t language, const std::string& programFolder);
// Forgets the current pack and makes the program's own module current.
void UseProgramModule();

// The current module, from which every text of the window is taken.
const QtResourceModule& CurrentModule();
// A keyed text of the current module; `fallback` when it lacks it.
QString UiText(std::string_view key, const char* fallback);

}  // namespace velmar
