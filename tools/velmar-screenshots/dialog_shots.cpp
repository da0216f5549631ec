/*
 * Shows dialogs and the main frame one after another, waits for each to be drawn, and writes it as
 * a PNG. The two batch functions choose a language module, then send their windows through
 * SavePicture, which gets its pixels from WindowPicture. The dialogs and the status text depend on
 * the shared g_gpsl, so each batch keeps the values it overwrites and puts them back at the end.
 * One failed picture makes the batch answer false but does not end it.
 */
#include "dialog_shots.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <string>

#include "app/about_dialog.h"
#include "app/download_dlg.h"
#include "app/language.h"
#include "app/language_dlg.h"
#include "app/main_frame.h"
#include "devicelink/gpsl.h"
#include "platform/resource_module.h"
#include "workflow/update_state.h"

namespace velmar {

namespace {

// Read by both Settle and WindowPicture, so set it before the first picture.
bool g_realWindows = false;

struct Language {
    std::int32_t number;
    const char* code;
};
// The numbers are not array positions: 8 follows 5. `number` selects the module, while `code` only
// ends up in file names.
constexpr Language kLanguages[] = {{0, "en"}, {1, "fr"}, {2, "nl"}, {3, "fi"},
                                   {4, "sv"}, {5, "es"}, {8, "de"}};

// Lets the window system catch up: the window manager frames a new window and
// the window paints itself some time after it is shown.
void Settle(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    // Until a frame is added, frameGeometry() has the same size as the window itself, so a
    // difference shows that framing is done. Offscreen this is true at once and the wait below is
    // skipped.
    auto framed = [&] {
        return !g_realWindows ||
               (window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
                window.frameGeometry().size() != window.size());
    };
    // Generous: a window manager on a loaded machine frames late.
    while (clock.elapsed() < 10000 && !framed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    // Runs in both modes, because a framed window may still have paint events queued.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (g_realWindows)
            QThread::msleep(20);
    }
}

bool Save(TemplateDialog& dialog, const QDir& out, const QString& file) {
    if (!dialog.Create()) {
        std::fprintf(stderr, "velmar-screenshots: no template for %s\n", qPrintable(file));
        return false;
    }
    const bool saved = SavePicture(dialog, out, file);
    dialog.close();
    return saved;
}

// Both dialogs in one language; the selection is shown, never saved.
bool SaveBoth(const QDir& out, std::int32_t language, const char* code) {
    // Overwrites the shared settings without restoring them; SaveSettingsDialogs does that for
    // both of its calls.
    g_gpsl.m_language = language;
    g_gpsl.m_queryRegions = "&c=1,7";
    CDownloadDlg regions;
    CLanguageDlg languages;
    return Save(regions, out, QStringLiteral("regions_%1.png").arg(QLatin1String(code))) &&
           Save(languages, out, QStringLiteral("language_%1.png").arg(QLatin1String(code)));
}

}  // namespace

bool SavePicture(QWidget& window, const QDir& out, const QString& file) {
    const QString path = out.filePath(file);
    const QPixmap picture = WindowPicture(window);
    // A null pixmap measures 0x0, so a failed grab is caught here too.
    if (picture.width() <= 1 || picture.height() <= 1) {
        std::fprintf(stderr, "velmar-screenshots: no picture of the window for %s (%dx%d)\n",
                     qPrintable(file), picture.width(), picture.height());
        return false;
    }
    if (!picture.save(path)) {
        std::fprintf(stderr, "velmar-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

void UseRealWindows(bool real) {
    g_realWindows = real;
}

QPixmap WindowPicture(QWidget& window) {
    Settle(window);
    if (!g_realWindows)
        return window.grab();
    // The screen as it shows the window, with the window manager's frame; a
    // window still being framed (or not yet mapped: a frame of a single pixel)
    // is taken again.
    QPixmap picture;
    // Window 0 means the whole screen, so the rectangle is in screen coordinates and takes in the
    // frame. After five tries the last picture is returned even if its size never matched.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QRect frame = window.frameGeometry();
        picture =
            window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        if (picture.size() == frame.size() && frame.width() > 1 && frame.height() > 1)
            break;
        Settle(window);
    }
    return picture;
}

bool SaveSettingsDialogs(const QDir& out) {
    const std::int32_t language = g_gpsl.m_language;
    const std::string regions = g_gpsl.m_queryRegions;
    UseProgramModule();
    bool ok = SaveBoth(out, 0, "en");
    AboutDialog about(nullptr);
    // Save stands left of `&& ok` so that it still runs after an earlier failure.
    ok = Save(about, out, QStringLiteral("about_en.png")) && ok;
    if (!SelectLanguageModule(8, g_gpsl.m_baseDir)) {
        std::fprintf(stderr, "velmar-screenshots: Lang_GER.Dll is not in the program folder\n");
        ok = false;
    } else {
        ok = SaveBoth(out, 8, "de") && ok;
    }
    UseProgramModule();
    g_gpsl.m_language = language;
    g_gpsl.m_queryRegions = regions;
    return ok;
}

bool SaveEveryLanguage(const QDir& out, CMainFrame& frame) {
    bool ok = true;
    const std::string status = g_gpsl.m_status.Get();
    for (const Language& language : kLanguages) {
        if (!SelectLanguageModule(language.number, g_gpsl.m_baseDir)) {
            std::fprintf(stderr, "velmar-screenshots: no pack for language %d\n", language.number);
            ok = false;
            // A missing pack costs only this language its two pictures.
            continue;
        }
        const QString code = QLatin1String(language.code);
        AboutDialog about(&frame);
        ok = Save(about, out, QStringLiteral("about_%1.png").arg(code)) && ok;
        // The window as it waits for a device in this language.
        std::string waiting = status;
        LoadResourceString(kStringConnect, waiting);
        g_gpsl.m_status.Set(waiting);
        // update() only queues the repaint; the event rounds in Settle, reached through
        // SavePicture, deliver it before the grab.
        frame.view()->update();
        ok = SavePicture(frame, out, QStringLiteral("waiting_%1.png").arg(code)) && ok;
    }
    UseProgramModule();
    g_gpsl.m_status.Set(status);
    return ok;
}

}  // namespace velmar
