#pragma once
// Pictures of the dialogs and windows for the README: the settings dialogs in
// English and German, the About box, and (on request) the About box and the
// waiting window in every language.
#include <QDir>
#include <QPixmap>

class CMainFrame;

namespace velmar {

// Pictures are taken of the windows as the screen shows them, with the window
// manager's frame, instead of as the widgets draw themselves offscreen.
void UseRealWindows(bool real);
// A picture of a shown top-level window.
QPixmap WindowPicture(QWidget& window);
// Takes the picture of `window` and saves it as `file` in `out`. Answers false,
// and says why, when it could not be written or is no real picture (empty, or
// a single pixel: a window that was never shown on the screen).
bool SavePicture(QWidget& window, const QDir& out, const QString& file);

// Saves regions_en.png, language_en.png, regions_de.png, language_de.png and
// about_en.png; the German pack is taken from the program folder. Answers false
// when a picture could not be taken or written. Leaves the English module current.
bool SaveSettingsDialogs(const QDir& out);

// Saves about_LANG.png and waiting_LANG.png (the window waiting for a device) for
// each of the seven languages. Leaves the English module current.
bool SaveEveryLanguage(const QDir& out, CMainFrame& frame);

}  // namespace velmar
