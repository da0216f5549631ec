/*
 * Enumerates USB devices on a background thread and hands callers the last finished list. A
 * request sets a flag and wakes the thread, which enumerates without holding the lock, publishes
 * the list under a higher generation, calls the listener and rests for a period. Counters of
 * started and finished enumerations, kept under one mutex, tell whether one is under way and
 * whether a result is fresh. The free functions share one process-wide watch, or ask the backend
 * directly when its enumeration does not wait on devices.
 */
#include "platform/usb/device_watch.h"

#include <atomic>
#include <memory>

namespace velmar {

namespace {

std::atomic<std::size_t> g_underWay{0};
std::mutex g_listenerMutex;
std::function<void()> g_listener;

void NotifyDiscoveryListener() {
    // Held during the call, so that replacing the listener waits for a running one; a listener
    // must therefore not call SetDiscoveryListener itself.
    std::lock_guard lock(g_listenerMutex);
    if (g_listener)
        g_listener();
}

}  // namespace

void SetDiscoveryListener(std::function<void()> listener) {
    std::lock_guard lock(g_listenerMutex);
    g_listener = std::move(listener);
}

std::size_t DiscoveriesUnderWay() {
    return g_underWay.load(std::memory_order_acquire);
}

DeviceWatch::DeviceWatch(UsbBackend& backend, std::chrono::milliseconds period)
    : backend_(backend), period_(period), thread_([this](std::stop_token stop) { Run(stop); }) {}

DeviceWatch::~DeviceWatch() {
    // The join follows in the destructor of `thread_`: declared last, it is destroyed first, while
    // the mutex and the list still exist.
    thread_.request_stop();
    wake_.notify_all();
    backend_.InterruptHotplugWait();  // the thread may be waiting for one
}

std::vector<DfuInterfaceInfo> DeviceWatch::Latest() {
    std::lock_guard lock(mutex_);
    if (!wanted_) {
        wanted_ = true;
        wake_.notify_all();
    }
    return latest_;
}

std::uint64_t DeviceWatch::Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool DeviceWatch::WaitForFresh(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // An enumeration already under way may have missed the latest change and does not count. With
    // 5 started and 4 finished, its end brings the generation to 5, and the wait goes on until 6.
    const std::uint64_t after = started_;
    wanted_ = true;
    hurry_ = true;
    wake_.notify_all();
    backend_.InterruptHotplugWait();
    return wake_.wait_for(lock, timeout, [&] { return generation_ > after; });
}

std::chrono::milliseconds DeviceWatch::EnumerationAge() const {
    std::lock_guard lock(mutex_);
    if (started_ == generation_)
        return std::chrono::milliseconds::zero();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 startedAt_);
}

bool DeviceWatch::StopLooking() {
    bool underWay = false;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock that Run holds when it starts an enumeration, so none can start after
        // `underWay` was read.
        stopping_ = true;
        underWay = started_ > generation_;
    }
    thread_.request_stop();
    wake_.notify_all();
    backend_.InterruptHotplugWait();
    return underWay;
}

void DeviceWatch::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            // This wait answers true when `wanted_` is already set, even after a stop request,
            // hence the separate look at `stopping_`.
            if (!wake_.wait(lock, stop, [&] { return wanted_; }) || stopping_)
                return;
            // Cleared before enumerating, so that a request made meanwhile stays set and leads to
            // another enumeration.
            wanted_ = false;
            hurry_ = false;
            ++started_;
            startedAt_ = std::chrono::steady_clock::now();
            g_underWay.fetch_add(1, std::memory_order_acq_rel);
        }
        std::vector<DfuInterfaceInfo> found = backend_.Enumerate();
        {
            std::lock_guard lock(mutex_);
            latest_ = std::move(found);
            ++generation_;
        }
        wake_.notify_all();
        // Still counted while the listener runs: a loop on virtual time sees
        // the waiting timers due now before it may let time pass.
        NotifyDiscoveryListener();
        g_underWay.fetch_sub(1, std::memory_order_acq_rel);
        Rest(stop);
    }
}

void DeviceWatch::Rest(const std::stop_token& stop) {
    const auto end = std::chrono::steady_clock::now() + period_;
    if (!backend_.HasHotplug()) {
        std::unique_lock lock(mutex_);
        // Latest() notifies too, but only `hurry_` or a stop ends this rest early, so frequent
        // asking does not shorten the period.
        wake_.wait_until(lock, stop, end, [&] { return hurry_; });
        return;
    }
    auto hurried = [&] {
        std::lock_guard lock(mutex_);
        return hurry_;
    };
    // A stop or a hurry interrupts the wait; a device that came or went ends
    // it too: look again now rather than at the period's end.
    while (!stop.stop_requested() && !hurried()) {
        // Worked out anew each round, so an interrupted wait does not restart the period: of 500
        // ms, 380 are left after 120.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return;
        if (backend_.WaitForHotplug(left))
            return;
    }
}

namespace {

// One watch per backend that waits; the backend outlives it (libusb's is a
// static made before the first watch).
struct ProcessWatch {
    std::mutex mutex;
    std::unique_ptr<DeviceWatch> watch;
    UsbBackend* watched = nullptr;
};
ProcessWatch& TheWatch() {
    static ProcessWatch watch;
    return watch;
}

DeviceWatch& WatchOf(UsbBackend& backend) {
    ProcessWatch& the = TheWatch();
    std::lock_guard lock(the.mutex);
    if (the.watched != &backend) {
        // The old watch is ended first, which waits for its enumeration under way; references to
        // it are invalid from here on.
        the.watch.reset();
        the.watch = std::make_unique<DeviceWatch>(backend);
        the.watched = &backend;
    }
    return *the.watch;
}

std::optional<DfuInterfaceInfo> Find(std::vector<DfuInterfaceInfo> present, std::string_view path) {
    for (DfuInterfaceInfo& info : present)
        if (SameDevicePath(info.path, path))
            return std::move(info);
    return std::nullopt;
}

}  // namespace

bool StopDiscovery() {
    ProcessWatch& the = TheWatch();
    std::lock_guard lock(the.mutex);
    return the.watch && the.watch->StopLooking();
}

std::vector<DfuInterfaceInfo> PresentDfuInterfaces() {
    UsbBackend& backend = CurrentUsbBackend();
    if (!backend.EnumerationWaitsOnDevices())
        return backend.Enumerate();
    return WatchOf(backend).Latest();
}

std::chrono::milliseconds DiscoveryUnderWayFor() {
    if (!CurrentUsbBackend().EnumerationWaitsOnDevices())
        return std::chrono::milliseconds::zero();
    ProcessWatch& the = TheWatch();
    std::lock_guard lock(the.mutex);
    return the.watch ? the.watch->EnumerationAge() : std::chrono::milliseconds::zero();
}

std::vector<DfuInterfaceInfo> FreshDfuInterfaces(std::chrono::milliseconds wait) {
    UsbBackend& backend = CurrentUsbBackend();
    if (!backend.EnumerationWaitsOnDevices())
        return backend.Enumerate();
    DeviceWatch& watch = WatchOf(backend);
    // The answer does not matter here: after a time-out, Latest() still gives the last finished
    // list.
    watch.WaitForFresh(wait);
    return watch.Latest();
}

std::optional<DfuInterfaceInfo> PresentDfuInterface(std::string_view path,
                                                    std::chrono::milliseconds wait) {
    UsbBackend& backend = CurrentUsbBackend();
    if (!backend.EnumerationWaitsOnDevices())
        return Find(backend.Enumerate(), path);
    DeviceWatch& watch = WatchOf(backend);
    std::optional<DfuInterfaceInfo> found = Find(watch.Latest(), path);
    // An entry with an open failure was not read completely, so it gets a fresh look; if that
    // times out, the incomplete entry is returned.
    if (found && found->openFailure == UsbError::None)
        return found;
    if (watch.WaitForFresh(wait))
        found = Find(watch.Latest(), path);
    return found;
}

}  // namespace velmar
