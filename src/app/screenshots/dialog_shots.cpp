/*
 * Makes pictures of the settings dialogs by creating the real dialogs and grabbing them. The
 * language, the regions and the current language module are global state set before the dialogs
 * are built; the caller's language and regions are put back at the end.
 */
#include "app/screenshots/dialog_shots.h"

#include <QCoreApplication>
#include <cstdio>

#include "app/download_dlg.h"
#include "app/language.h"
#include "app/language_dlg.h"
#include "devicelink/gpsl.h"

namespace velmar {

namespace {

bool Save(TemplateDialog& dialog, const QDir& out, const char* file) {
    const QString path = out.filePath(QString::fromLatin1(file));
    const bool shown = dialog.Create();
    QCoreApplication::processEvents();  // lays the dialog out before it is drawn
    if (!shown || !dialog.grab().save(path)) {
        std::fprintf(stderr, "velmar-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    dialog.close();
    return true;
}

// Both dialogs in one language; the selection is shown, never saved.
bool SaveBoth(const QDir& out, std::int32_t language, const char* regionsFile,
              const char* languageFile) {
    g_gpsl.m_language = language;
    g_gpsl.m_queryRegions = "&c=1,7";
    CDownloadDlg regions;
    CLanguageDlg languages;
    // A failed first picture skips the second.
    return Save(regions, out, regionsFile) && Save(languages, out, languageFile);
}

}  // namespace

bool SaveSettingsDialogs(const QDir& out) {
    const std::int32_t language = g_gpsl.m_language;
    const std::string regions = g_gpsl.m_queryRegions;
    UseProgramModule();
    bool ok = SaveBoth(out, 0, "regions_en.png", "language_en.png");
    if (!SelectLanguageModule(8, g_gpsl.m_baseDir)) {
        std::fprintf(stderr, "velmar-screenshots: Lang_GER.Dll is not in the program folder\n");
        ok = false;
    } else {
        // SaveBoth() stands before ok, so the German pictures are tried even if the English ones
        // failed.
        ok = SaveBoth(out, 8, "regions_de.png", "language_de.png") && ok;
    }
    // Reached on either path, so the program's own module is current again even when the pack is
    // missing.
    UseProgramModule();
    g_gpsl.m_language = language;
    g_gpsl.m_queryRegions = regions;
    return ok;
}

}  // namespace velmar
