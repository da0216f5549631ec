#pragma once
// CDFUpdate_corvaneView: the one window inside the main frame. It shows the
// banner picture, the status text and the progress bar on black, runs the
// update worker, and is the window the worker and the timer handler drive.
#include <QRect>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/batch_summary.h"
#include "app/failure_notice.h"
#include "app/log_note.h"
#include "app/modal_boxes.h"
#include "app/progress_speech.h"
#include "platform/window.h"
#include "workflow/device_results.h"
#include "workflow/update_state.h"

class QFont;
class QPainter;

namespace velmar {
struct StatusFit;
class Announcer;
class DatabaseAtStart;
class StatusText;
class UpdateWorkerThread;
}  // namespace velmar

class CDFUpdate_corvaneView final : public QWidget, public velmar::Window {
public:
    struct Options {
        bool startWorker = true;
        // Every timer runs at this period instead of its own (0 = as fast as the
        // event loop turns), and ticks only while every thread of the update
        // waits; tests use it to run whole updates quickly and alike on any machine.
        int timerPeriodOverrideMs = -1;
    };

    explicit CDFUpdate_corvaneView(QWidget* parent, Options options);
    explicit CDFUpdate_corvaneView(QWidget* parent) : CDFUpdate_corvaneView(parent, Options{}) {}
    ~CDFUpdate_corvaneView() override;

    // The first update: lays the view out, creates the progress bar, starts
    // timer 0 and the update worker. Later calls do nothing. The layout is
    // computed again only when the window system changes the view's size
    // afterwards (a frame whose margins became known late).
    void OnInitialUpdate();
    // The destroy handler: stops timers 0 to 4, parks the worker in WaitRemoval
    // and ends it. Later calls do nothing.
    void OnDestroy();
    // A stop for an end that cannot count on the view's thread (the display
    // went away), from any thread. AskStop() returns at once: it notes the
    // state the update was in, parks the worker in WaitRemoval and releases
    // whatever it waits for. WaitForStop() then ends the worker and a running
    // operation as OnDestroy() does, once; the timers and boxes stay, and
    // OnDestroy() does nothing after it.
    void AskStop();
    void WaitForStop();
    // The state the update was in when AskStop() first came.
    UpdateState StateAtStop() const { return stateAtStop_.load(); }

    // The window port; any thread.
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    void Invalidate() override;
    void MessageBox(std::string_view text, std::string_view caption,
                    velmar::MessageIcon icon) override;

    // A small button kept in the top right-hand corner of the banner.
    void SetCornerButton(QWidget* button);

    velmar::ModalBoxes& boxes() { return boxes_; }
    // The view's thread only.
    bool IsTimerRunning(int id) const { return timers_.contains(id); }

    // The status text to draw: the worker's, or a failure kept in sight until
    // the next device starts. View's thread only.
    std::string ShownStatus();
    std::string ShownStatus(const std::string& status);

    // The status text as assistive technologies read it.
    velmar::StatusText* statusText() const { return statusText_; }
    // What a screen reader is told without moving to the window.
    velmar::Announcer* announcer() const { return announcer_; }

    // The font of a status text of this many characters.
    static QFont StatusFont(std::size_t length);
    // True when `status` is the failed update's text, under which the view
    // names the update log.
    static bool ShowsFailure(const QString& status);

    QRect m_windowRect;
    QRect m_statusRect;
    QRect m_bannerRect;
    int m_width = 0;
    int m_height = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();
    // Ends the worker and a running operation; the first caller of OnDestroy()
    // or WaitForStop() only.
    void EndWorker();
    // Once the database judged at start has its verdict: starts the worker,
    // or shows why no update can be done.
    void PollDatabase();
    // The last device's result (velmar::DeviceResultText), then where a failed
    // update's log is, or a note that something cannot be written.
    QStringList NoteLines(bool failed, const std::string& resultNote) const;
    void PaintLogNote(QPainter& painter, const QStringList& lines,
                      const velmar::StatusFit& fit) const;
    // Hands the status as drawn, and the note under it, to the status text
    // that screen readers read.
    void ExposeStatus(const QString& status, const std::string& resultNote);
    // Tells a screen reader of a status that is news (a problem, a wait) and
    // the progress bar's phase steps.
    void Announce(const QString& status);
    // A device's result (`serial` its device's) when it is new: said with what
    // the shown `status` adds to it, and at the end of several devices their
    // summary, which then stays under the result.
    void NoteResult(const velmar::DeviceResult& result, const std::string& serial,
                    const QString& status);
    void AnnounceProgress();
    // `request`: the timer's request number when SetTimer asked for it; a
    // start that a later request overtook is not made.
    void StartTimerHere(int id, unsigned periodMs, std::uint32_t request);
    void KillTimerHere(int id);
    // Counts the SetTimer and KillTimer requests for timer `id`, at once on
    // the asking thread; 0 for a number outside the view's timers.
    std::uint32_t NewTimerRequest(int id);
    std::uint32_t TimerRequest(int id) const;
    // A tick of timer `id` now, if it runs (its own ticks go on as before).
    void TickSoonHere(int id);
    // Runs `call` on the view's thread: at once there, else queued.
    template <typename F>
    void OnViewThread(F&& call);

    const Options options_;
    velmar::ModalBoxes boxes_;
    struct RunningTimer {
        int qtId = 0;
        std::uint32_t request = 0;  // the SetTimer request that started it
    };
    std::map<int, RunningTimer> timers_;  // by timer number
    // A tick whose timer the worker has asked since to stop or restart is not
    // handled: the worker may already have gone on past what it was for (the
    // request reaches this thread later than the worker's next step).
    std::array<std::atomic<std::uint32_t>, velmar::kTimerCount> timerRequests_{};
    std::unique_ptr<velmar::UpdateWorkerThread> worker_;
    // The database judged at start; the worker starts once it passed.
    std::unique_ptr<velmar::DatabaseAtStart> database_;
    QStringList databaseNote_;  // its malformed last line, left out
    velmar::FailureNotice failureNotice_;
    velmar::WriteProblemNote writeProblems_;
    QWidget* cornerButton_ = nullptr;
    velmar::StatusText* statusText_;
    velmar::Announcer* announcer_;
    QString announcedStatus_;
    unsigned announcedResults_;  // LastDeviceResult().number when last told
    velmar::ProgressSpeech progressSpeech_;
    velmar::BatchSummary batch_;
    QString summary_;  // of the last several devices, under their last result
    bool initialised_ = false;
    std::atomic<bool> destroyed_{false};
    std::atomic<bool> stopAsked_{false};
    std::atomic<UpdateState> stateAtStop_{WaitRemoval};
};
