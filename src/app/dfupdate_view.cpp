#include "app/dfupdate_view.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>
#include <QTimerEvent>

#include "app/announcer.h"
#include "app/banner_picture.h"
#include "app/log_note.h"
#include "app/status_fit.h"
#include "app/status_text.h"
#include "app/text_progress_ctrl.h"
#include "app/view_layout.h"
#include "devicelink/database_source.h"
#include "devicelink/gpsl.h"
#include "devicelink/operation_port.h"
#include "devicelink/update_events.h"
#include "platform/printable_text.h"
#include "platform/resource_module.h"
#include "platform/usb/device_watch.h"
#include "workflow/database_at_start.h"
#include "workflow/timer_handler.h"
#include "workflow/timer_loop.h"
#include "workflow/update_log.h"
#include "workflow/update_state.h"
#include "workflow/update_worker.h"

namespace {
constexpr int kProgressControlId = 10005;
constexpr std::size_t kLongStatus = 155;  // longer texts get the smaller font
constexpr const char* kBannerFile = "D2Ivuza.bmp";

// String `id` of the current language, else the English `fallback`.
QString Text(unsigned id, std::string fallback) {
    velmar::LoadResourceString(id, fallback);
    return QString::fromStdString(fallback);
}
}  // namespace

CDFUpdate_corvaneView::CDFUpdate_corvaneView(QWidget* parent, Options options)
    : QWidget(parent),
      options_(options),
      boxes_(*this),
      failureNotice_(velmar::g_updateCounts.failed.load()),
      statusText_(new velmar::StatusText(this)),  // owned by the view
      announcer_(new velmar::Announcer(this, options.timerPeriodOverrideMs < 0)),
      announcedResults_(velmar::LastDeviceResult().number) {
    setObjectName(QStringLiteral("view"));
    // Black behind everything, no cursor of its own.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);
}

CDFUpdate_corvaneView::~CDFUpdate_corvaneView() {
    OnDestroy();
}

template <typename F>
void CDFUpdate_corvaneView::OnViewThread(F&& call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

void CDFUpdate_corvaneView::OnInitialUpdate() {
    if (initialised_)
        return;
    initialised_ = true;
    LayOut();
    SetTimer(velmar::kPollTimer, velmar::kPollPeriodMs);
    // A device that discovery has just found, or found gone, is seen at once
    // rather than at the next tick of the timer waiting for it.
    velmar::SetDiscoveryListener([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                TickSoonHere(velmar::kDeviceTimer);
                TickSoonHere(velmar::kRemovalTimer);
            },
            Qt::QueuedConnection);
    });
    // The window is shown at once; the database is judged meanwhile, and the
    // worker starts when it passed (PollDatabase).
    if (options_.startWorker)
        database_ = std::make_unique<velmar::DatabaseAtStart>(g_gpsl.m_baseDir);
}

void CDFUpdate_corvaneView::PollDatabase() {
    if (!database_ || worker_ || destroyed_)
        return;
    const velmar::DatabaseVerdict* verdict = database_->Ready();
    if (verdict == nullptr)
        return;
    if (!verdict->Usable()) {
        // No update can be done: no device is waited for, and the status says
        // what is wrong and what to do.
        g_gpsl.m_status.Set(velmar::DatabaseProblemText(*verdict));
        database_.reset();
        update();
        return;
    }
    velmar::SetDatabaseSummary(velmar::DatabaseSummary(*verdict));
    if (const std::string notice = velmar::DatabaseNoticeText(*verdict); !notice.empty())
        databaseNote_ = QStringList{QString::fromStdString(notice)};
    database_.reset();
    worker_ = std::make_unique<velmar::UpdateWorkerThread>(*this);  // sets g_showProgress
    update();
}

void CDFUpdate_corvaneView::LayOut() {
    m_windowRect = QRect(mapToGlobal(QPoint(0, 0)), size());
    m_width = m_windowRect.width();
    m_height = m_windowRect.height();
    const velmar::ViewLayout layout = velmar::ComputeViewLayout(m_width, m_height);
    if (auto* bar = g_progressBar.window(); bar != nullptr && bar->parent() == this)
        bar->setGeometry(layout.progress.ToQRect());
    else
        g_progressBar.Create(this, layout.progress.ToQRect(), kProgressControlId);
    m_statusRect = layout.status.ToQRect();
    m_bannerRect = layout.banner.ToQRect();
    statusText_->setGeometry(m_statusRect);
    announcer_->setGeometry(m_statusRect);
    if (cornerButton_ != nullptr) {
        // In the banner's top right-hand corner, inside the picture.
        const QSize size = cornerButton_->sizeHint();
        cornerButton_->setGeometry(
            QRect(QPoint(m_bannerRect.right() - size.width() - 2, m_bannerRect.top() + 2), size));
        cornerButton_->raise();
    }
    update();
}

void CDFUpdate_corvaneView::SetCornerButton(QWidget* button) {
    cornerButton_ = button;
    if (initialised_)
        LayOut();
}

void CDFUpdate_corvaneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame learns its margins from some window managers only after the
    // first update; the view is then laid out again for its final size.
    if (initialised_ && !destroyed_)
        LayOut();
}

void CDFUpdate_corvaneView::OnDestroy() {
    if (destroyed_.exchange(true))
        return;
    velmar::SetDiscoveryListener(nullptr);  // queues nothing for this view any more
    for (int id = velmar::kPollTimer; id <= velmar::kRemovalTimer; ++id)
        KillTimerHere(id);
    g_updateState.store(WaitRemoval);
    // The worker is ended and joined here, before the globals it uses go. Boxes
    // it waits on close first, so nothing it does needs this thread any more.
    boxes_.Close();
    EndWorker();
}

void CDFUpdate_corvaneView::EndWorker() {
    if (!worker_)
        return;
    worker_->Stop();
    worker_.reset();
    // The device's memory layout stays with the link between updates; with the
    // worker gone nothing reads it any more.
    if (g_gpsl.m_mapping != nullptr) {
        velmar::CurrentOperationPort().DestroyMapping(&g_gpsl.m_mapping);
        g_gpsl.m_mapping = nullptr;
    }
}

void CDFUpdate_corvaneView::AskStop() {
    if (stopAsked_.exchange(true))
        return;
    stateAtStop_.store(g_updateState.exchange(WaitRemoval));
    // A worker waiting for a box the view's thread shows returns; the worker
    // and a running operation stop at their next request.
    boxes_.ReleaseWaiters();
    RequestStop();
}

void CDFUpdate_corvaneView::WaitForStop() {
    AskStop();
    if (destroyed_.exchange(true))
        return;
    velmar::SetDiscoveryListener(nullptr);
    EndWorker();
}

std::uint32_t CDFUpdate_corvaneView::NewTimerRequest(int id) {
    if (id < 0 || id >= velmar::kTimerCount)
        return 0;
    return timerRequests_[static_cast<std::size_t>(id)].fetch_add(1) + 1;
}

std::uint32_t CDFUpdate_corvaneView::TimerRequest(int id) const {
    if (id < 0 || id >= velmar::kTimerCount)
        return 0;
    return timerRequests_[static_cast<std::size_t>(id)].load();
}

void CDFUpdate_corvaneView::SetTimer(int id, unsigned periodMs) {
    const std::uint32_t request = NewTimerRequest(id);
    OnViewThread([this, id, periodMs, request] { StartTimerHere(id, periodMs, request); });
}

void CDFUpdate_corvaneView::KillTimer(int id) {
    NewTimerRequest(id);
    OnViewThread([this, id] { KillTimerHere(id); });
}

void CDFUpdate_corvaneView::Invalidate() {
    // Each status the worker shows reaches a screen reader, in its order: a
    // device's result too, when the next device's update follows at once and
    // the window would paint only the later status.
    // The result and its device are taken here: the worker has just published
    // them, and its next device may be read before this reaches the view. The
    // note is read before the result, which the worker publishes first, so a
    // result's note never comes with the result before it.
    OnViewThread([this, status = g_gpsl.m_status.Get(), note = g_gpsl.m_resultNote.Get(),
                  result = velmar::LastDeviceResult(),
                  serial = velmar::PrintableText(g_gpsl.m_serial)] {
        if (!destroyed_) {
            const QString shown = QString::fromStdString(ShownStatus(status));
            NoteResult(result, serial, shown);
            ExposeStatus(shown, note);
        }
        update();
    });
}

void CDFUpdate_corvaneView::MessageBox(std::string_view text, std::string_view caption,
                                       velmar::MessageIcon icon) {
    boxes_.Show(text, caption, icon);
}

void CDFUpdate_corvaneView::StartTimerHere(int id, unsigned periodMs, std::uint32_t request) {
    if (destroyed_)
        return;  // a request the worker posted before the view closed
    if (request != TimerRequest(id))
        return;  // a later kill or start is on its way
    KillTimerHere(id);
    int period = options_.timerPeriodOverrideMs >= 0 ? options_.timerPeriodOverrideMs
                                                     : static_cast<int>(periodMs);
    timers_[id] = RunningTimer{startTimer(period, Qt::PreciseTimer), request};
}

void CDFUpdate_corvaneView::KillTimerHere(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    killTimer(it->second.qtId);
    timers_.erase(it);
}

void CDFUpdate_corvaneView::TickSoonHere(int id) {
    const auto running = timers_.find(id);
    if (destroyed_ || running == timers_.end() || running->second.request != TimerRequest(id))
        return;
    if (options_.timerPeriodOverrideMs >= 0 && !velmar::EveryUpdateThreadWaits())
        return;  // as for a tick of the tests' timer period
    OnViewTimer(*this, id);
}

void CDFUpdate_corvaneView::timerEvent(QTimerEvent* event) {
    PollDatabase();
    if (writeProblems_.Poll(velmar::g_updateCounts.Finished()))
        update();
    for (const auto& [timer, running] : timers_)
        if (running.qtId == event->timerId()) {
            // A copy: the handler may kill the timer, and its entry with it.
            const int id = timer;
            if (running.request != TimerRequest(id))
                return;  // stopped or restarted by the worker meanwhile
            // With the tests' timer period a tick stands for time passing, which
            // it may only do while every thread of the update waits; the timer
            // comes again at the event loop's next turn.
            if (options_.timerPeriodOverrideMs >= 0 && !velmar::EveryUpdateThreadWaits())
                return;
            // The status behind an open box stays what the box is about.
            if (id == velmar::kDownloadingTimer && boxes_.OpenBox() != nullptr)
                return;
            OnViewTimer(*this, id);
            // A status that changed while the window is not painted (hidden,
            // minimised) still reaches a screen reader.
            if (id == velmar::kPollTimer && !destroyed_) {
                // A note whose result the view has not taken yet waits for the
                // worker's Invalidate, which brings the result (and after the
                // last device the summary) with it.
                const std::string note = g_gpsl.m_resultNote.Get();
                if (velmar::LastDeviceResult().number == announcedResults_)
                    ExposeStatus(QString::fromStdString(ShownStatus()), note);
                AnnounceProgress();
            }
            return;
        }
    QWidget::timerEvent(event);
}

QFont CDFUpdate_corvaneView::StatusFont(std::size_t length) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);  // a similar face where Tahoma is missing
    font.setBold(true);
    font.setPixelSize(length > kLongStatus ? 16 : 19);
    return font;
}

std::string CDFUpdate_corvaneView::ShownStatus() {
    return ShownStatus(g_gpsl.m_status.Get());
}

std::string CDFUpdate_corvaneView::ShownStatus(const std::string& status) {
    std::string failed = "Update Failed.";
    std::string connect = "Connect the Velmar210.";
    velmar::LoadResourceString(velmar::kStringFailed, failed);
    velmar::LoadResourceString(velmar::kStringConnect, connect);
    const auto shown =
        failureNotice_.Observe(velmar::g_updateCounts.failed.load(), status, failed, connect);
    if (shown.leaveErrorColors)
        g_progressBar.LeaveErrorColors();
    // Between two devices connected together the next one is already there:
    // it is not asked for, its update is about to start.
    if (shown.status == connect && !g_gpsl.m_resultNote.Get().empty() &&
        velmar::LastDeviceResult().waiting > 0) {
        std::string wait = "Please Wait....";
        velmar::LoadResourceString(velmar::kStringPleaseWait, wait);
        return wait;
    }
    return shown.status;
}

void CDFUpdate_corvaneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    // Read at every paint, as the picture may be replaced while the program runs.
    const qreal ratio = devicePixelRatioF();
    const QImage banner = velmar::LoadBanner(g_gpsl.m_baseDir + kBannerFile, ratio);
    if (!banner.isNull()) {
        // On a scaled screen a picture without its sharp twin is at least not blocky.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio > 1);
        painter.drawImage(m_bannerRect, banner);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    const QString status = QString::fromStdString(ShownStatus());
    const std::string resultNote = g_gpsl.m_resultNote.Get();
    ExposeStatus(status, resultNote);
    // The status and the note under it are shown whole: wrapped, and smaller
    // when together they are taller than the area.
    const QStringList note = NoteLines(ShowsFailure(status), resultNote);
    const velmar::StatusFit fit = velmar::FitStatus(
        status, note, m_statusRect, StatusFont(static_cast<std::size_t>(status.size())));
    painter.setFont(fit.statusFont);
    painter.setPen(Qt::white);
    painter.drawText(m_statusRect, fit.statusFlags, velmar::Breakable(status));
    PaintLogNote(painter, note, fit);
}

bool CDFUpdate_corvaneView::ShowsFailure(const QString& status) {
    // The failure's text may have a second line under it (what to do next).
    const std::optional<std::string> failed =
        velmar::CurrentResourceModule().LoadString(velmar::kStringFailed);
    return failed && (status == QString::fromStdString(*failed) ||
                      status.startsWith(QString::fromStdString(*failed) + QLatin1Char('\n')));
}

QStringList CDFUpdate_corvaneView::NoteLines(bool failed, const std::string& resultNote) const {
    // Only a log the failed update's record went into is named.
    QStringList lines;
    if (failed)
        lines = velmar::LogNoteLines(velmar::WrittenUpdateLog());
    if (lines.isEmpty())
        lines = writeProblems_.Lines();
    if (lines.isEmpty())
        lines = databaseNote_;
    if (!resultNote.empty()) {
        QStringList result = QString::fromStdString(resultNote).split(QLatin1Char('\n'));
        if (!summary_.isEmpty())
            result << summary_;
        lines = result + lines;
    }
    return lines;
}

void CDFUpdate_corvaneView::ExposeStatus(const QString& status, const std::string& resultNote) {
    statusText_->SetText(status,
                         NoteLines(ShowsFailure(status), resultNote).join(QLatin1Char(' ')));
    Announce(status);
}

void CDFUpdate_corvaneView::Announce(const QString& status) {
    // The routine texts of every update: the progress and the results say more.
    const QStringList routine{Text(velmar::kStringConnect, "Connect the Velmar210."),
                              Text(velmar::kStringPleaseWait, "Please Wait...."),
                              Text(velmar::kStringDownloading, "Downloading data")};
    const QStringList results{Text(velmar::kStringComplete, "Download complete."),
                              Text(velmar::kStringFailed, "Update Failed.")};
    QStringList lines = status.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const bool result = !lines.isEmpty() && results.contains(lines.front());
    if (status == announcedStatus_)
        return;
    announcedStatus_ = status;
    // A result's further lines come with the result.
    if (result)
        return;
    lines.removeIf([&](const QString& line) { return routine.contains(line); });
    if (!lines.isEmpty())
        announcer_->Say(lines.join(QLatin1Char('\n')), velmar::Announcer::Kind::Kept);
}

void CDFUpdate_corvaneView::NoteResult(const velmar::DeviceResult& result,
                                       const std::string& serial, const QString& status) {
    if (result.number == announcedResults_)
        return;
    announcedResults_ = result.number;
    progressSpeech_ = {};
    const QStringList skipped{Text(velmar::kStringConnect, "Connect the Velmar210."),
                              Text(velmar::kStringComplete, "Download complete."),
                              Text(velmar::kStringFailed, "Update Failed.")};
    // The device and its result, what the status adds to it (that the device
    // must be updated again), then how many still wait.
    QStringList told = QString::fromStdString(result.text).split(QLatin1Char('\n'));
    const QStringList lines = status.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty() && skipped.indexOf(lines.front()) > 0)
        for (qsizetype i = lines.size() - 1; i >= 1; --i)
            if (!skipped.contains(lines[i]))
                told.insert(1, lines[i]);
    announcer_->Say(told.join(QLatin1Char('\n')), velmar::Announcer::Kind::Kept);
    summary_ = QString::fromStdString(batch_.Add(serial, result.completed, result.waiting));
    if (!summary_.isEmpty())
        announcer_->Say(summary_, velmar::Announcer::Kind::Kept);
}

void CDFUpdate_corvaneView::AnnounceProgress() {
    const std::string phases[] = {Text(velmar::kStringErasing, "Erasing").toStdString(),
                                  Text(velmar::kStringProgramming, "Programming").toStdString(),
                                  Text(velmar::kStringVerifying, "Verifying").toStdString()};
    if (const std::string step = progressSpeech_.Next(g_progressBar.GetWindowText(), phases);
        !step.empty())
        announcer_->Say(QString::fromStdString(step), velmar::Announcer::Kind::Passing);
}

void CDFUpdate_corvaneView::PaintLogNote(QPainter& painter, const QStringList& lines,
                                         const velmar::StatusFit& fit) const {
    if (lines.isEmpty())
        return;
    painter.setFont(fit.noteFont);
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    // At the foot of the status area, each line wrapped rather than cut.
    const int width = m_statusRect.width();
    int top = m_statusRect.bottom() + 1 - fit.noteHeight;
    for (const QString& text : lines) {
        const int height = velmar::WrappedHeight(fit.noteFont, fit.noteFlags, width, text);
        painter.drawText(QRect(m_statusRect.left(), top, width, height), fit.noteFlags,
                         velmar::Breakable(text));
        top += height;
    }
}
