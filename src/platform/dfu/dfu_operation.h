#pragma once
// One DFU operation (detach, return, upload, erase, upgrade) on a thread of its
// own. The thread opens the device by the context's path through the current USB
// backend, runs the operation and records progress and failures in the context;
// pollers read a copy at any time. Stop() ends it promptly and joins the thread.
#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/dfu/dfu_requests.h"
#include "platform/dfu/dfuse_format.h"

namespace velmar {

// Runs the operation of `context` to its end on the calling thread. `image` is
// the content of the context's image handle at launch (none for detach/return).
// Percent reaches 100 only when everything is done; a failure leaves the error
// code and text, the last device status and the request in the context.
// An upload puts what it read into the image handle before it reaches 100.
void RunDfuOperation(OperationContextCell& context, const std::optional<DfuseImage>& image,
                     std::stop_token stop);

class DfuOperation {
public:
    // Starts the thread; throws std::system_error when it cannot.
    DfuOperation(DfuOperationContext context, std::optional<DfuseImage> image);
    ~DfuOperation();
    DfuOperation(const DfuOperation&) = delete;
    DfuOperation& operator=(const DfuOperation&) = delete;

    DfuOperationContext Context() const { return context_.Get(); }
    // True once the thread has nothing more to do (done, failed or stopped).
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Blocks until Finished().
    void WaitFinished() const { finished_.wait(false, std::memory_order_acquire); }
    // Asks the thread to end and waits for it; safe to call more than once.
    void Stop();

private:
    OperationContextCell context_;
    std::optional<DfuseImage> image_;
    std::atomic<bool> finished_{false};
    std::jthread thread_;  // started by the constructor once the members above exist
};

// Blocks until the operation behind `operation` has nothing more to do (done or
// failed); it still has to be stopped. For tools and tests that have no timer to
// poll from. STDFUPRT_ERROR_BAD_PARAMETER for an unknown handle.
DfuResult WaitForDfuOperation(DfuHandle operation);

}  // namespace velmar
