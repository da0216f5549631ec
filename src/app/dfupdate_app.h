#pragma once
// CDFUpdate_corvaneApp: start-up of the window front end, from the language and
// the settings to the main window on the screen.
#include <QString>
#include <memory>

#include "app/main_frame.h"

class CDFUpdate_corvaneApp {
public:
    CDFUpdate_corvaneApp() = default;
    ~CDFUpdate_corvaneApp();
    CDFUpdate_corvaneApp(const CDFUpdate_corvaneApp&) = delete;
    CDFUpdate_corvaneApp& operator=(const CDFUpdate_corvaneApp&) = delete;

    // Needs a QApplication. Reads the settings file back, picks the language and
    // its pack, names the organisation for settings, installs the window's
    // progress bar and message boxes, and shows the main frame. False when the
    // window could not be made.
    bool InitInstance(CMainFrame::Options options = {});

    CMainFrame* frame() const { return m_frame.get(); }

    // The organisation under which settings of the framework are kept.
    static constexpr const char* kOrganization = "Local AppWizard-Generated Applications";

private:
    std::unique_ptr<CMainFrame> m_frame;
};
