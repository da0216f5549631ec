#include "app/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about_dialog.h"
#include "app/download_dlg.h"
#include "app/language.h"
#include "app/language_dlg.h"
#include "app/settings_button.h"
#include "devicelink/gpsl.h"
#include "devicelink/update_events.h"
#include "platform/resource_module.h"
#include "platform/usb/emulated/velmar210_device.h"
#include "velmar/version.h"
#include "workflow/update_state.h"

namespace {

const QString kVersionSuffix = QStringLiteral("(v%1)").arg(QLatin1String(velmar::kVersion));
constexpr unsigned kCaptionString = 104;

}  // namespace

CMainFrame::CMainFrame(Options options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_device(options.emulatedDevice) {
    setObjectName(QStringLiteral("mainFrame"));
    m_confirmClose = [this](const QString& question) { return AskToClose(question); };
    // The caption is set once: a later change of language leaves it.
    std::string title;
    velmar::LoadResourceString(kCaptionString, title);
    m_title = QString::fromStdString(title) + kVersionSuffix;
    setWindowTitle(m_title);
    // No sizing, no minimise or maximise; the outer size is corrected once the
    // window system tells the frame's margins (see showEvent).
    setFixedSize(kOuterSize);

    m_view = new CDFUpdate_corvaneView(this, options.view);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    AddCommand(kLanguageCommand, "menu/32771", "Language...", QKeySequence(Qt::CTRL | Qt::Key_L),
               [this] { OnLanguage(); });
    AddCommand(kRegionsCommand, "menu/32772", "Regions...", QKeySequence(Qt::CTRL | Qt::Key_R),
               [this] { OnDownloadSettings(); });
    AddCommand(kAboutCommand, "menu/57664", "About DFUpdate_corvane...", QKeySequence(Qt::Key_F1),
               [this] { OnAbout(); });
    AddCommand(0, "menu/help", "Help", QKeySequence(Qt::SHIFT | Qt::Key_F1), [this] { OnHelp(); });
    if (m_device != nullptr) {
        m_plug = AddCommand(0, "menu/plug", "Plug in the emulated Velmar210",
                            QKeySequence(Qt::CTRL | Qt::Key_P), [this] {
                                m_device->Plug();
                                UpdateDeviceActions();
                            });
        m_unplug = AddCommand(0, "menu/unplug", "Unplug the emulated Velmar210",
                              QKeySequence(Qt::CTRL | Qt::Key_U), [this] {
                                  m_device->Unplug();
                                  UpdateDeviceActions();
                              });
        UpdateDeviceActions();
    }
    // Closing asks as the window's close button does while a device is written.
    m_quit =
        AddCommand(0, "menu/quit", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });

    // The menu is found without knowing of the right click: a glyph in the
    // banner's corner, the Menu key and Shift+F10.
    m_settings = new velmar::SettingsButton(m_view);
    connect(m_settings, &QAbstractButton::clicked, this,
            [this] { ShowCommandMenu(m_settings->mapToGlobal(QPoint(0, m_settings->height()))); });
    m_view->SetCornerButton(m_settings);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            ShowCommandMenu(m_settings->mapToGlobal(QPoint(0, m_settings->height())));
        });
    }
    NameCommands();
}

CMainFrame::~CMainFrame() {
    m_view->OnDestroy();
}

QAction* CMainFrame::AddCommand(int command, const char* key, const char* fallback,
                                const QKeySequence& shortcut, std::function<void()> run) {
    auto* action = new QAction(velmar::UiText(key, fallback), this);
    action->setData(command);
    // Kept to name the command again after a change of language.
    action->setProperty("textKey", QByteArray(key));
    action->setProperty("fallback", QByteArray(fallback));
    action->setShortcut(shortcut);
    action->setShortcutVisibleInContextMenu(true);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(run));
    addAction(action);  // the shortcut works without the menu open
    return action;
}

QAction* CMainFrame::action(int command) const {
    for (QAction* a : actions())
        if (a->data().toInt() == command && command != 0)
            return a;
    return nullptr;
}

void CMainFrame::UpdateDeviceActions() {
    if (m_device == nullptr)
        return;
    bool plugged = m_device->IsPlugged();
    m_plug->setEnabled(!plugged);
    m_unplug->setEnabled(plugged);
}

void CMainFrame::OnLanguage() {
    CLanguageDlg dialog(this);
    dialog.DoModal();
    // Drawn again in the chosen language: the commands and the view. The caption
    // keeps the text the frame was made with.
    NameCommands();
    update();
    m_view->update();
}

void CMainFrame::OnDownloadSettings() {
    CDownloadDlg dialog(this);
    dialog.DoModal();
}

void CMainFrame::OnHelp() {
    // The manual page, in the desktop's help viewer; without one, where to read it.
    if (QDesktopServices::openUrl(QUrl(QStringLiteral("man:DFUpdate_corvane(1)"))))
        return;
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    velmar::UiText("updater/help",
                                   "The manual of the updater: man DFUpdate_corvane\n"
                                   "(in a terminal), or README.md beside its sources."),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("helpBox"));
    box.exec();
}

void CMainFrame::OnAbout() {
    velmar::AboutDialog about(this);
    about.DoModal();
}

void CMainFrame::ShowStartupError(const std::string& why) {
    // The status holds the sentence in the lines the language gives it; the box
    // adds the reason.
    const QString sentence =
        velmar::UiText("window/emulation", "The emulated Velmar210\ncould not be started.");
    g_gpsl.m_status.Set(sentence.toStdString());
    m_view->update();
    const std::string text =
        QString(sentence).replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString() + "\n\n" + why;
    QTimer::singleShot(0, this, [this, text] {
        std::string caption = "Velmar210 Updater Error";
        velmar::LoadResourceString(velmar::kStringErrorCaption, caption);
        m_view->boxes().Show(text, caption, velmar::MessageIcon::Error);
        close();
    });
}

void CMainFrame::NameCommands() {
    for (QAction* a : actions())
        a->setText(velmar::UiText(a->property("textKey").toByteArray().toStdString(),
                                  a->property("fallback").toByteArray().constData()));
    const QString settings = velmar::UiText("menu/settings", "Settings (Menu key, Shift+F10)");
    m_settings->setToolTip(settings);
    m_settings->setAccessibleName(settings);
}

void CMainFrame::ShowCommandMenu(QPoint globalPos) {
    UpdateDeviceActions();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("contextMenu"));
    for (QAction* a : actions()) {
        if (a == m_plug || a == m_quit)
            menu.addSeparator();
        menu.addAction(a);
    }
    menu.exec(globalPos);
}

void CMainFrame::contextMenuEvent(QContextMenuEvent* event) {
    ShowCommandMenu(event->globalPos());
}

void CMainFrame::FitOuterSize() {
    // The outer size includes the window system's frame where it has one. A
    // window manager tells the frame's margins when it has put the window into
    // its frame, which may be well after the window was shown; Qt learns them
    // with the next move or resize.
    const QSize margins = frameGeometry().size() - geometry().size();
    if (margins == m_margins || margins.width() < 0 || margins.height() < 0)
        return;
    m_margins = margins;
    setFixedSize(kOuterSize - margins);
}

void CMainFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitOuterSize();
    if (m_shown)
        return;
    m_shown = true;
    // The view's first update runs once the frame has its size.
    QTimer::singleShot(0, m_view, [view = m_view] { view->OnInitialUpdate(); });
}

bool CMainFrame::AskToClose(const QString& question) {
    QMessageBox box(QMessageBox::Question, m_title, question, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::No);
    m_question = &box;
    const bool yes = box.exec() == QMessageBox::Yes;
    m_question = nullptr;
    return yes;
}

void CMainFrame::CloseWithoutAsking() {
    // Final: a question still open is dismissed, and the close it belongs to
    // goes on once the box has gone.
    m_closeWithoutAsking = true;
    if (m_question != nullptr)
        m_question->reject();
    close();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitOuterSize();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitOuterSize();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // From the first request that changes the device's memory until its date
    // is written, closing stops the update in the middle and leaves the device
    // with an incomplete database. Whatever state the worker is in meanwhile
    // (erasing, writing, reading back, writing the date) does not matter.
    if (!m_closeWithoutAsking && g_deviceIncomplete.load() != 0) {
        QString question = QStringLiteral(
            "The Velmar210 is being updated. Closing now leaves it with an incomplete database "
            "that must be updated again. Close anyway?");
        std::string text;
        if (velmar::LoadResourceString(velmar::kStringConfirmClose, text))
            question = QString::fromStdString(text);
        // The update goes on while the question is open; "No" lets it end
        // as it would have. A signal meanwhile closes regardless.
        if (!m_confirmClose(question) && !m_closeWithoutAsking) {
            event->ignore();
            return;
        }
    }
    m_view->OnDestroy();
    QWidget::closeEvent(event);
}
