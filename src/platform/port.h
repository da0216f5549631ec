#pragma once
// A process-wide port: the one implementation of an interface that code anywhere
// in the program reaches, from any thread. Until one is installed, a default
// implementation stands in. The default is made on first use, so a default that
// opens something (libusb) costs nothing in a program that installs its own.
#include <atomic>
#include <concepts>

namespace velmar {

template <class Interface, std::derived_from<Interface> Default>
class ProcessPort {
public:
    constexpr ProcessPort() = default;
    ProcessPort(const ProcessPort&) = delete;
    ProcessPort& operator=(const ProcessPort&) = delete;

    // The installed implementation, else the default. An installed one must
    // outlive its time as the current one and every call still running on it.
    Interface& Current() const {
        if (Interface* installed = installed_.load(std::memory_order_acquire))
            return *installed;
        return DefaultInstance();
    }

    // Installs `port` (nullptr: the default again) and answers the one it
    // replaces (nullptr: the default), so that a caller can put it back.
    Interface* Install(Interface* port) {
        return installed_.exchange(port, std::memory_order_acq_rel);
    }

private:
    static Interface& DefaultInstance() {
        static Default instance;
        return instance;
    }

    std::atomic<Interface*> installed_{nullptr};
};

}  // namespace velmar
