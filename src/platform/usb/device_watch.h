#pragma once
// Device discovery that never makes its caller wait on USB.
//
// Enumerating real devices opens each one and reads its strings, and a device
// that answers slowly (or not at all) holds the enumeration for seconds. A
// DeviceWatch therefore enumerates on a thread of its own and hands out the
// list it found last. It enumerates while someone asks: a call of Latest()
// asks for a fresh list, which the thread makes at once when the last one is
// older than a period, or when the backend reports an arrival or removal.
// Nobody asking (an update programming the device, say), it leaves the
// devices alone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace velmar {

// How often discovery looks at the devices while it is asked to.
inline constexpr std::chrono::milliseconds kDiscoveryPeriod{500};

class DeviceWatch {
public:
    DeviceWatch(UsbBackend& backend, std::chrono::milliseconds period = kDiscoveryPeriod);
    ~DeviceWatch();  // stops the thread (an enumeration under way ends first)
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // The interfaces of the last finished enumeration (none before the first);
    // asks for a new one. Never waits on a device.
    std::vector<DfuInterfaceInfo> Latest();
    // How many enumerations have finished.
    std::uint64_t Generation() const;
    // Waits until an enumeration that started after this call has finished,
    // cutting the rest period short (for tests and tools that want a fresh
    // answer and may wait); false when `timeout` passed first.
    bool WaitForFresh(std::chrono::milliseconds timeout);
    // How long the enumeration under way has run; zero when none is.
    std::chrono::milliseconds EnumerationAge() const;
    // Starts no enumeration any more and lets the thread end; true when one is
    // under way, which may go on waiting for a device's answer (the destructor
    // waits for its end).
    bool StopLooking();

private:
    void Run(std::stop_token stop);
    // Waits for the end of a rest period, an arrival or removal, or stop.
    void Rest(const std::stop_token& stop);

    UsbBackend& backend_;
    const std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<DfuInterfaceInfo> latest_;
    std::uint64_t generation_ = 0;                     // enumerations finished
    std::uint64_t started_ = 0;                        // enumerations started
    std::chrono::steady_clock::time_point startedAt_;  // when the last one started
    bool wanted_ = true;     // someone asked since the last enumeration started
    bool hurry_ = false;     // WaitForFresh: end the rest period now
    bool stopping_ = false;  // StopLooking: no enumeration starts any more
    std::jthread thread_;    // last: starts once everything above exists
};

// The present DFU-mode interfaces as discovery sees them. For a backend whose
// enumeration may wait on devices (libusb), the list of a process-wide
// DeviceWatch, so the caller never waits; for any other backend (the emulated
// device, tests' own), the backend's list at once.
std::vector<DfuInterfaceInfo> PresentDfuInterfaces();

// Called on a discovery thread each time one of its enumerations has finished,
// the one after an arrival or removal included: whoever waits for a device to
// come or go may look now rather than at the end of its period. An empty
// function removes it; once that call returns, it is called no more.
void SetDiscoveryListener(std::function<void()> listener);
// Enumerations under way on discovery threads, each until its listener call has
// returned. A loop on virtual time lets no time pass while one works, as it
// does for a DFU operation.
std::size_t DiscoveriesUnderWay();

// How long the process-wide watch's enumeration under way has run (zero when
// none is, or where enumerating does not wait on devices). Enumerations take
// milliseconds; one that lasts is reading the strings of a device that answers
// slowly, which is not listed until it ends: a device arriving.
std::chrono::milliseconds DiscoveryUnderWayFor();
// From how long an enumeration counts as reading a slow device.
inline constexpr std::chrono::milliseconds kSlowDiscovery{1000};

// At the program's end: the process-wide watch starts no enumeration any more.
// True when one is still under way: reading the strings of a device that does
// not answer, it may take many seconds more, and a program whose work is done
// need not wait for it at its exit.
bool StopDiscovery();

// How long a fresh look at the devices may take before the last list is used.
inline constexpr std::chrono::milliseconds kFreshLookWait{2000};
// The present DFU-mode interfaces from an enumeration that started after this
// call, waiting at most `wait` for it (then the last list); at once where
// enumerating does not wait on devices.
std::vector<DfuInterfaceInfo> FreshDfuInterfaces(std::chrono::milliseconds wait);

// The interface at `path` as discovery knows it: strings and memory layouts as
// read at its arrival. Where discovery has not yet seen it, or not yet read it
// completely, it takes one fresh look (for a tool that asks before discovery
// ran), waiting at most `wait`. Nothing when it is not present.
std::optional<DfuInterfaceInfo> PresentDfuInterface(
    std::string_view path, std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace velmar
