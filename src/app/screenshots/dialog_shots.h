#pragma once
// Pictures of the settings dialogs for the README, in English and in German.
#include <QDir>

namespace velmar {

// Saves regions_en.png, language_en.png, regions_de.png and language_de.png;
// the German pack is taken from the program folder. Answers false when a
// picture could not be taken or written. Leaves the English module current.
bool SaveSettingsDialogs(const QDir& out);

}  // namespace velmar
