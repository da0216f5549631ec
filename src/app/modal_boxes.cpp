/*
 * Shows a message box and blocks the caller until it is closed, whichever thread calls. On the
 * window's thread the box runs its own event loop; from another thread the work is queued to the
 * window's thread and the caller sleeps on closedBox_. mutex_ guards closed_ and the done flag,
 * while open_ is left to the window's thread alone.
 */
#include "app/modal_boxes.h"

#include <QMessageBox>
#include <QThread>
#include <memory>

#include "app/failure_box_text.h"
#include "devicelink/gpsl.h"
#include "platform/printable_text.h"

namespace velmar {

namespace {
QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

QMessageBox* ModalBoxes::MakeBox(std::string_view text, std::string_view caption,
                                 MessageIcon icon) {
    // A failed operation's report opens with its device, the cause in words
    // and the next step.
    const std::string shown =
        FailureBoxText(text, PrintableText(g_gpsl.m_serial), g_gpsl.m_failureCause.Get());
    auto* box = new QMessageBox(ToQtIcon(icon), QString::fromUtf8(caption.data(), caption.size()),
                                QString::fromStdString(shown), QMessageBox::Ok, &owner_);
    box->setObjectName(QStringLiteral("messageBox"));
    // Closing deletes the box, and the QPointer open_ then becomes null by itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    open_ = box;
    return box;
}

void ModalBoxes::Show(std::string_view text, std::string_view caption, MessageIcon icon) {
    if (QThread::currentThread() == owner_.thread()) {
        {
            // The lock ends before exec(), whose nested event loop may run Close() and take mutex_
            // again.
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
        }
        MakeBox(text, caption, icon)->exec();
        return;
    }

    // Another thread: the window's thread shows the box; this one waits for it
    // to be closed, or for Close().
    auto done = std::make_shared<bool>(false);
    std::unique_lock lock(mutex_);
    if (closed_)
        return;
    // The texts are copied because Close() can release the caller while this call is still queued.
    QMetaObject::invokeMethod(
        &owner_,
        [this, done, text = std::string(text), caption = std::string(caption), icon] {
            {
                std::lock_guard lock(mutex_);
                if (closed_)
                    return;
            }
            QMessageBox* box = MakeBox(text, caption, icon);
            QObject::connect(box, &QMessageBox::finished, &owner_, [this, done] {
                std::lock_guard lock(mutex_);
                *done = true;
                closedBox_.notify_all();
            });
            // Unlike exec(), open() returns at once; the finished handler wakes the caller later.
            box->open();
        },
        Qt::QueuedConnection);
    // Waiting gives up mutex_, which the queued call needs before it can show anything.
    closedBox_.wait(lock, [&] { return *done || closed_; });
}

void ModalBoxes::ReleaseWaiters() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closedBox_.notify_all();
}

void ModalBoxes::Close() {
    ReleaseWaiters();
    if (open_)
        open_->close();
}

}  // namespace velmar
