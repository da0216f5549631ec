#pragma once
// A failure told in words and kept by its kind: the layer that meets it says
// what went wrong and of which kind it is (a device that left, one that is
// busy, a host file ...), and each layer it passes through on its way up puts
// its own context in front ("erasing the date block at 0x003E0000: " + what
// the layer below said). The kind survives every context: decisions test it,
// never the words. Success is the absence of a Failure (Status).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmar {

// What kind of failure: what a caller may decide on.
enum class FailureCode {
    Other,        // nothing more precise is known
    DeviceGone,   // the device left (unplugged, reset, gone from the bus)
    Busy,         // another program holds the device
    Stalled,      // the device refused a request (a stall or an error status)
    TimedOut,     // the device did not answer in time, or stayed busy too long
    Refused,      // the host refused the request before sending it (a layout, an image)
    Unsupported,  // the device lacks what the request needs
    NoAccess,     // the system refused to open the device (no permission)
    HostFile,     // a file or folder of the host could not be made, read or written
    Database,     // the camera database cannot be used
    Stopped,      // a stop was asked for
};

// The name of a code, for tests and logs ("device gone").
std::string_view FailureCodeName(FailureCode code);

class Failure {
public:
    explicit Failure(std::string what) : text_(std::move(what)) {}
    Failure(FailureCode code, std::string what) : text_(std::move(what)), code_(code) {}

    // Puts `context` and ": " in front; an empty context adds nothing.
    Failure& Within(std::string_view context) &;
    Failure&& Within(std::string_view context) &&;
    // Adds `detail` after the text as a clause of its own: " (detail)"; an
    // empty detail adds nothing.
    Failure& Noting(std::string_view detail) &;
    Failure&& Noting(std::string_view detail) &&;

    const std::string& Text() const { return text_; }
    FailureCode Code() const { return code_; }
    bool Is(FailureCode code) const { return code_ == code; }

private:
    std::string text_;
    FailureCode code_ = FailureCode::Other;
};

// No value: it worked.
using Status = std::optional<Failure>;

}  // namespace velmar
