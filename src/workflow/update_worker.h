#pragma once
// The update worker: the thread that carries each plugged-in device through one
// update, and waits on g_stepEvent whenever the user-interface thread has to
// check something first (the view's timer handler does that).
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/dfu/dfu_types.h"
#include "platform/window.h"
#include "workflow/update_state.h"

// The thread procedure. It returns only when the program closes (the events it
// waits on are closed), after removing the working files of an unfinished update.
void UpdateWorker(velmar::Window& view);

namespace velmar {

// How many updates ended in Complete and in Failed since the program started;
// front ends that stop after one device watch them.
struct UpdateCounts {
    std::atomic<unsigned> completed{0};
    std::atomic<unsigned> failed{0};
    unsigned Finished() const { return completed.load() + failed.load(); }
};
extern UpdateCounts g_updateCounts;

// How long an update waits for its device to come back after it was
// unplugged (the device wait's limit: a console run's --timeout); then the
// update fails. Set before the worker starts.
inline constexpr std::chrono::seconds kDefaultReturnWait{30};
void SetDeviceReturnWait(std::chrono::seconds wait);

// Stops the DFU operation that still runs, if any, notes whether it changed the
// device's memory (g_deviceIncomplete) and releases its images. Returns its
// last context, when one ran.
std::optional<DfuOperationContext> EndRunningOperation();

// Runs UpdateWorker on a thread of its own for `view`, as the view's first update
// starts it, and ends it cleanly.
class UpdateWorkerThread {
public:
    explicit UpdateWorkerThread(Window& view);
    ~UpdateWorkerThread();
    UpdateWorkerThread(const UpdateWorkerThread&) = delete;
    UpdateWorkerThread& operator=(const UpdateWorkerThread&) = delete;

    // Stores WaitRemoval, releases the worker from whatever it waits for, joins
    // it, then ends a DFU operation that is still running. The front end stops
    // its timers first; the worker's own calls to the view must not need the
    // calling thread (a user-interface thread that is joining cannot serve them).
    void Stop();

private:
    std::thread thread_;
};

}  // namespace velmar
