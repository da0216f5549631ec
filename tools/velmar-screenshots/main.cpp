// velmar-screenshots: runs the window against the emulated Velmar210 and saves
// pictures of it waiting for a device, programming, complete and failed, of the
// window in French, and of the settings dialogs in English and in German.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/dfupdate_app.h"
#include "app/language.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/gpsl.h"
#include "dialog_shots.h"
#include "platform/usb/emulated/emulation.h"
#include "workflow/update_state.h"

namespace {

// One step: once `ready` answers true the picture is taken (unless `file` is
// null) and `then` moves the device on.
struct Shot {
    const char* file;
    std::function<bool()> ready;
    std::function<void()> then;
};

bool StatusIs(const char* text) {
    return g_gpsl.m_status.Get() == text;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmar-screenshots"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Saves PNG pictures of the updater's window during emulated updates."));
    parser.addHelpOption();
    const QCommandLineOption real(
        QStringLiteral("real"),
        QStringLiteral("Take the windows from the screen, with the window manager's frame "
                       "(run it in an X display with a window manager: scripts/with-xvfb)."));
    const QCommandLineOption everyLanguage(
        QStringLiteral("all-languages"),
        QStringLiteral("Also save the About box and the waiting window in every language."));
    parser.addOption(real);
    parser.addOption(everyLanguage);
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("Where the pictures go (made if missing)."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "velmar-screenshots: expected the output folder\n");
        return 2;
    }
    velmar::UseRealWindows(parser.isSet(real));
    const QDir out(parser.positionalArguments().first());
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "velmar-screenshots: cannot make %s\n", qPrintable(out.path()));
        return 1;
    }

    // The program folder of the build: banner, database and configuration.
    velmar::ResetGpsl(VELMAR_DIST_DIR "/DFUpdate_corvane");
    velmar::EmulationSession emulation;
    velmar::Velmar210Device& device = emulation.Device();
    device.Unplug();
    // Programming takes a realistic while, so that it can be caught half-way.
    device.SetPollTimeouts(5, 20);
    CDFUpdate_corvaneApp updater;
    CMainFrame::Options options;
    // The view's own timer periods: a shortened period ticks only while every
    // thread of the update waits, and would skip the programming's middle.
    options.emulatedDevice = &device;
    updater.InitInstance(options);
    CMainFrame& frame = *updater.frame();

    int status = 0;
    std::vector<Shot> shots = {
        {"waiting.png", [] { return StatusIs("Connect the Velmar210."); }, [&] { device.Plug(); }},
        {"programming.png",
         [] {
             const CTextProgressCtrl::State bar = g_progressBar.state();
             return bar.m_barColor == velmar::kGreen && bar.m_pos >= 40 && bar.m_pos <= 80;
         },
         {}},
        {"complete.png", [] { return StatusIs("Download complete."); },
         [&] {
             // The next device fails to be written.
             velmar::Velmar210Faults faults;
             faults.writeErrorAt = 0x00010000;
             device.SetFaults(faults);
             device.Unplug();
         }},
        {nullptr, [] { return StatusIs("Connect the Velmar210."); }, [&] { device.Plug(); }},
        {"failed.png",
         [&] {
             // Close the report the failure shows, then wait for the end of the update.
             if (QMessageBox* box = frame.view()->boxes().OpenBox())
                 box->close();
             // The failure's first line; a second one may say what to do next.
             return g_gpsl.m_status.Get().starts_with("Update Failed.");
         },
         [&] {
             // French from here on (the caption keeps its English text), without
             // saving the choice into the program folder.
             velmar::SelectLanguageModule(1, g_gpsl.m_baseDir);
             device.Unplug();
         }},
        {"main_fr.png", [] { return StatusIs("Connectez le Velmar210."); }, {}},
    };
    if (parser.isSet(everyLanguage))
        shots.push_back({nullptr, [] { return true; },
                         [&] {
                             if (!velmar::SaveEveryLanguage(out, frame))
                                 status = 1;
                         }});

    std::size_t next = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (next == shots.size())
            return;
        Shot& shot = shots[next];
        if (!shot.ready())
            return;
        if (shot.file != nullptr &&
            !velmar::SavePicture(frame, out, QString::fromLatin1(shot.file)))
            status = 1;
        if (shot.then)
            shot.then();
        if (++next == shots.size())
            frame.close();
    });
    poll.start(5);
    // A stuck update must not keep the build waiting.
    QTimer::singleShot(120000, [&] {
        const CTextProgressCtrl::State bar = g_progressBar.state();
        std::fprintf(stderr,
                     "velmar-screenshots: no picture %s after two minutes (status \"%s\", "
                     "bar at %d: \"%s\")\n",
                     next < shots.size() && shots[next].file ? shots[next].file : "",
                     g_gpsl.m_status.Get().c_str(), bar.m_pos, bar.m_text.c_str());
        status = 1;
        frame.close();
    });
    QApplication::exec();
    if (!velmar::SaveSettingsDialogs(out))
        status = 1;
    return status;
}
