#pragma once
// CMainFrame: the program's one top-level window, of fixed size, without menu,
// around the view. Its commands (language, regions, About, and with an emulated
// device plugging it in and out) are reached from a menu (a right click, the
// settings glyph in the banner's corner, the Menu key or Shift+F10) and from the
// keyboard shortcuts that menu shows.
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "app/dfupdate_view.h"

class QAbstractButton;
class QAction;
class QMessageBox;

namespace velmar {
class Velmar210Device;
}

class CMainFrame final : public QWidget {
public:
    static constexpr QSize kOuterSize{390, 330};
    static constexpr int kLanguageCommand = 32771;
    static constexpr int kRegionsCommand = 32772;
    static constexpr int kAboutCommand = 57664;

    struct Options {
        CDFUpdate_corvaneView::Options view;
        // The emulated device, when the program runs with one.
        velmar::Velmar210Device* emulatedDevice = nullptr;
    };

    explicit CMainFrame(Options options);
    ~CMainFrame() override;

    CDFUpdate_corvaneView* view() const { return m_view; }
    // The action of a command, for tests and the menu.
    QAction* action(int command) const;
    QAction* plugAction() const { return m_plug; }
    QAction* unplugAction() const { return m_unplug; }
    // The glyph in the banner's corner that opens the command menu.
    QAbstractButton* settingsButton() const { return m_settings; }
    // The menu of the frame's commands at a point of the screen; returns when
    // it closes.
    void ShowCommandMenu(QPoint globalPos);

    void OnLanguage();
    void OnDownloadSettings();
    void OnAbout();
    void OnHelp();
    // The program cannot update anything (its emulated device could not be
    // made): the view says so, a message box gives the reason, and closing the
    // box closes the window.
    void ShowStartupError(const std::string& why);

    // Closes as the user would, but without asking even while the device is
    // being written (a signal or a lost display asks for the close). For good:
    // an open question is dismissed and the frame never asks again.
    void CloseWithoutAsking();
    // Asked before the window closes while the device's database is incomplete
    // (from the first change of its memory until its date is written); true
    // closes. The default shows a Yes/No box, No preselected.
    std::function<bool(const QString& question)> m_confirmClose;

    QString m_title;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QAction* AddCommand(int command, const char* key, const char* fallback,
                        const QKeySequence& shortcut, std::function<void()> run);
    void UpdateDeviceActions();
    // Keeps the outer size at kOuterSize whatever the frame's margins are.
    void FitOuterSize();
    // Names the commands and the glyph in the current language.
    void NameCommands();
    bool AskToClose(const QString& question);

    velmar::Velmar210Device* m_device;
    CDFUpdate_corvaneView* m_view;
    QAction* m_plug = nullptr;
    QAction* m_unplug = nullptr;
    QAction* m_quit = nullptr;
    QAbstractButton* m_settings = nullptr;
    QSize m_margins{0, 0};
    bool m_shown = false;
    bool m_closeWithoutAsking = false;
    QMessageBox* m_question = nullptr;  // the open close question, if any
};
