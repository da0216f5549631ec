#include "app/dfupdate_app.h"

#include <QApplication>

#include "app/language.h"
#include "app/program_icon.h"
#include "app/settings_file.h"
#include "app/text_progress_ctrl.h"
#include "devicelink/gpsl.h"
#include "platform/message_box.h"
#include "platform/progress_bar.h"
#include "platform/resource_module.h"

CDFUpdate_corvaneApp::~CDFUpdate_corvaneApp() {
    if (!m_frame)
        return;
    // The worker ends first; then the ports stop pointing at the window, and
    // only then does the window go.
    m_frame->view()->OnDestroy();
    velmar::SetMessageBoxPort(nullptr);
    velmar::SetProgressBar(nullptr);
    m_frame.reset();
}

bool CDFUpdate_corvaneApp::InitInstance(CMainFrame::Options options) {
    // The choices of an earlier run: language, regions and the size estimate.
    velmar::ReadSettings(g_gpsl);
    g_gpsl.m_language = velmar::LanguageFromQuery(g_gpsl.m_queryLanguage);
    // A pack that is missing leaves the program in English; the number is kept.
    velmar::SelectLanguageModule(g_gpsl.m_language, g_gpsl.m_baseDir);

    QCoreApplication::setOrganizationName(kOrganization);
    QCoreApplication::setApplicationName(QStringLiteral("DFUpdate_corvane"));
    QApplication::setWindowIcon(velmar::ProgramIcon());

    velmar::SetProgressBar(&g_progressBar);
    m_frame = std::make_unique<CMainFrame>(options);
    velmar::SetMessageBoxPort(&m_frame->view()->boxes());
    m_frame->show();
    return true;
}
