#pragma once
// Modal message boxes owned by a window, for any thread. A caller on the
// window's thread gets the box at once; a caller on another thread (the update
// worker) has the box shown by the window's thread and blocks until it is
// closed. Close() ends that: open boxes go, waiting callers return, and later
// callers return at once, so a closing window never waits for the worker.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "platform/message_box.h"

namespace velmar {

class ModalBoxes final : public MessageBoxPort {
public:
    explicit ModalBoxes(QWidget& owner) : owner_(owner) {}
    ~ModalBoxes() override { Close(); }

    void Show(std::string_view text, std::string_view caption, MessageIcon icon) override;
    // Window's thread only.
    void Close();
    // Any thread: waiting callers return and later callers return at once, as
    // after Close(), but the boxes on the screen stay.
    void ReleaseWaiters();
    // Boxes shown and not yet closed; window's thread only (tests).
    QMessageBox* OpenBox() const { return open_; }

private:
    QMessageBox* MakeBox(std::string_view text, std::string_view caption, MessageIcon icon);

    QWidget& owner_;
    QPointer<QMessageBox> open_;
    std::mutex mutex_;
    std::condition_variable closedBox_;
    bool closed_ = false;
};

}  // namespace velmar
