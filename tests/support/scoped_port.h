#pragma once
// Installs a process-wide port for a scope and puts back the one it replaced,
// also when a test fails half-way or scopes nest:
//
//     ScopedPort<SetClock> today(&fixedClock);
//     ScopedPort<SetUsbBackend> libusb(nullptr);  // the default for this scope
//
// `Install` is the port's setter, which answers the port it replaces.
#include <type_traits>

namespace velmar::test {

template <auto Install>
class ScopedPort {
public:
    using Pointer = decltype(Install(nullptr));
    static_assert(std::is_pointer_v<Pointer>, "the setter must answer the port it replaces");

    explicit ScopedPort(Pointer port) : previous_(Install(port)) {}
    ~ScopedPort() { Install(previous_); }
    ScopedPort(const ScopedPort&) = delete;
    ScopedPort& operator=(const ScopedPort&) = delete;

private:
    Pointer previous_;
};

}  // namespace velmar::test
