#pragma once
// SIGTERM, SIGINT and SIGHUP close the window as the user would: the worker
// is stopped, the working files of an unfinished update are removed and a
// running operation is ended, instead of the process dying on the spot. The
// handler only writes a byte into a pipe; the window's thread reads it and
// closes the frame, without asking (nobody is there to answer).
#include <QObject>
#include <memory>

class CMainFrame;
class QSocketNotifier;

namespace velmar {

class CloseOnSignals : public QObject {
public:
    explicit CloseOnSignals(CMainFrame& frame);
    ~CloseOnSignals() override;
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

    // True once a signal closed the window: the program then ends as
    // interrupted, like the console.
    bool Received() const { return received_; }

private:
    void OnSignal();

    CMainFrame& frame_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool received_ = false;
};

}  // namespace velmar
