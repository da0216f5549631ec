#pragma once
// Whole updates on virtual time: the real worker, timer handler, DFU libraries,
// cipher and package builder against the emulated Velmar210, with a program
// folder that holds a small encrypted camera list and the configuration file.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/emulated/emulation.h"
#include "workflow/timer_loop.h"
#include "workflow/update_worker.h"
#include "workflow_fixture.h"

namespace velmar::testing {

inline bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The view of the tests: a loop on virtual time that keeps every status text it
// was asked to show, every timer it was asked to start and every box.
class TestView : public TimerLoop {
public:
    TestView() : TimerLoop(Time::Virtual) {}

    void SetTimer(int id, unsigned periodMs) override;
    std::vector<std::string> Statuses() const;
    std::vector<RecordedBox> Boxes() const;
    std::vector<int> StartedTimers() const;
    bool SawStatus(std::string_view status) const;
    // Statuses ("status: ...") and boxes ("box: ...") in the order they came.
    std::vector<std::string> Log() const;

    // Called on the worker's thread at every repaint, with the status shown.
    std::function<void(const std::string& status)> onRepaint;

protected:
    void OnInvalidate() override;
    void OnMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<RecordedBox> boxes_;
    std::vector<int> timers_;
    std::vector<std::string> log_;
};

class WholeUpdate : public WorkflowTest {
protected:
    static constexpr std::uint32_t kDateAddress = 0x003E0000;
    static constexpr std::uint32_t kIdentityAddress = 0x003FB000;
    static constexpr unsigned kCameras = 12;

    void SetUp() override;
    void TearDown() override;

    // Starts the view's poll timer and the worker, as the view's first update does.
    void StartWorker();
    // Runs the loop until `updates` more updates have ended and the worker waits
    // for the device to go; false when that did not happen within a virtual hour.
    bool RunUpdates(unsigned updates, const std::function<void()>& each = {});
    // Closes the program: timers off, worker released and joined.
    void Close();

    Velmar210Device& Device() { return emulation_->Device(); }
    std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t length) {
        return Device().ReadMemory(1, address, length);
    }
    // The files an update leaves in the program folder, besides the shipped ones.
    std::vector<std::string> LeftoverFiles() const;
    // The package as it stood when "Download complete." was shown.
    std::vector<std::uint8_t> LastPackage() const;

    std::unique_ptr<EmulationSession> emulation_;
    FixedClock clock_{CalendarDate{2015, 3, 7}};
    const test::ScopedPort<SetClock> clockPort_{&clock_};
    const test::ScopedPort<SetOperationPort> libraryPort_{nullptr};  // the real protocol library
    std::unique_ptr<TestView> view_;
    std::unique_ptr<UpdateWorkerThread> worker_;
    unsigned finishedBefore_ = 0;
    unsigned completedBefore_ = 0;
    std::vector<std::vector<std::uint8_t>> packages_;  // one per completed update
    // What a test does at a repaint (on the worker's thread), besides keeping the package.
    std::function<void(const std::string& status)> repaintAction_;
};

}  // namespace velmar::testing
