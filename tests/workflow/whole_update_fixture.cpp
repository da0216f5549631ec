/*
 * Runs whole updates in a test: a view records what the update shows, and a fixture drives the
 * worker thread against an emulated device. SetUp fills the program folder and creates the
 * emulation and the view; StartWorker, RunUpdates and Close then make one session, which a test
 * may repeat. Repaints carry each status to the fixture, which keeps the package file's bytes when
 * the download completes. The view's records sit behind one mutex, and its getters return copies.
 */
#include "whole_update_fixture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "crypto/rijndael.h"
#include "platform/config.h"

namespace velmar::testing {

namespace fs = std::filesystem;

// A restarted timer is listed again and a killed one stays listed, so the record is a history of
// starts, not the running set.
void TestView::SetTimer(int id, unsigned periodMs) {
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(id);
    }
    TimerLoop::SetTimer(id, periodMs);
}

void TestView::OnInvalidate() {
    const std::string status = g_gpsl.m_status.Get();
    {
        std::lock_guard lock(mutex_);
        // Only a repeat in direct succession is dropped: repaints A, A, B, A are kept as A, B, A.
        if (statuses_.empty() || statuses_.back() != status) {
            statuses_.push_back(status);
            log_.push_back("status: " + status);
        }
    }
    // Called after the lock is released, so the callback may use the getters, which take mutex_
    // themselves.
    if (onRepaint)
        onRepaint(status);
}

void TestView::OnMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({std::string(text), std::string(caption), icon});
    log_.push_back("box: " + std::string(text));
}

std::vector<std::string> TestView::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> TestView::Statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<RecordedBox> TestView::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<int> TestView::StartedTimers() const {
    std::lock_guard lock(mutex_);
    return timers_;
}

bool TestView::SawStatus(std::string_view status) const {
    const std::vector<std::string> seen = Statuses();
    return std::find(seen.begin(), seen.end(), status) != seen.end();
}

namespace {

// A file that cannot be opened gives an empty vector, which the repaint callback relies on to skip
// it.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void WholeUpdate::SetUp() {
    WorkflowTest::SetUp();

    // The program folder as the build makes it: configuration and encrypted list.
    const fs::path config = fs::path(VELMAR_TEST_DATA_DIR) / "../../resources/config";
    // copy_file throws if the target exists, so programDir_ must be fresh at each SetUp.
    fs::copy_file(config / "DFUpdate_corvane.conf", programDir_ / "DFUpdate_corvane.conf");
    const std::string key = ReadDatabaseKey(programDir_);
    const std::array<std::uint8_t, 32> chain{};
    CRijndael cipher;
    cipher.SetKey(key, chain, 32, 32, CRijndael::ECB, CRijndael::ZEROES);
    cipher.EncryptFile((fs::path(VELMAR_TEST_DATA_DIR) / "fixtures/cameras.csv").string(),
                       (programDir_ / "Velmar210DB_E.txt").string());

    emulation_ = std::make_unique<EmulationSession>();
    view_ = std::make_unique<TestView>();
    view_->onRepaint = [this](const std::string& status) {
        // A later repaint of the same status, once the working files are
        // gone, keeps the package the update wrote.
        if (status == "Download complete.") {
            std::vector<std::uint8_t> package = ReadBytes(g_gpsl.WorkPath("Velmar210DB.bin"));
            if (!package.empty())
                packages_.push_back(std::move(package));
        }
        if (repaintAction_)
            repaintAction_(status);
    };
    finishedBefore_ = g_updateCounts.Finished();
    completedBefore_ = g_updateCounts.completed.load();
}

// The worker was given a reference to the view, so it has to end before the view is destroyed.
void WholeUpdate::TearDown() {
    Close();
    view_.reset();
    emulation_.reset();
    WorkflowTest::TearDown();
}

void WholeUpdate::StartWorker() {
    view_->SetTimer(kPollTimer, kPollPeriodMs);
    worker_ = std::make_unique<UpdateWorkerThread>(*view_);
}

bool WholeUpdate::RunUpdates(unsigned updates, const std::function<void()>& each) {
    // Counted from this call: with 3 updates finished and 2 asked for, the target is 5.
    const unsigned target = g_updateCounts.Finished() + updates;
    return view_->RunUntil(
        [&] {
            if (each)
                each();
            return g_updateCounts.Finished() >= target && view_->IsTimerRunning(kRemovalTimer);
        },
        std::chrono::hours(1));
}

void WholeUpdate::Close() {
    if (!worker_)
        return;
    // Relies on the timer ids being consecutive from kPollTimer to kRemovalTimer.
    for (int id = kPollTimer; id <= kRemovalTimer; ++id)
        view_->KillTimer(id);
    worker_->Stop();
    worker_.reset();
}

std::vector<std::string> WholeUpdate::LeftoverFiles() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(programDir_)) {
        const std::string name = entry.path().filename().string();
        if (name != "Velmar210DB_E.txt" && name != "DFUpdate_corvane.conf")
            names.push_back(name);
    }
    // Directory iteration has no fixed order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> WholeUpdate::LastPackage() const {
    return packages_.empty() ? std::vector<std::uint8_t>{} : packages_.back();
}

}  // namespace velmar::testing
