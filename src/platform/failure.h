#pragma once
// A failure told in words: the layer that meets it says what went wrong, and
// each layer it passes through on its way up puts its own context in front
// ("erasing the date block at 0x003E0000: " + what the layer below said).
// Success is the absence of a Failure (Status).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmar {

class Failure {
public:
    explicit Failure(std::string what) : text_(std::move(what)) {}

    // Puts `context` and ": " in front; an empty context adds nothing.
    Failure& Within(std::string_view context) &;
    Failure&& Within(std::string_view context) &&;
    // Adds `detail` after the text as a clause of its own: " (detail)"; an
    // empty detail adds nothing.
    Failure& Noting(std::string_view detail) &;
    Failure&& Noting(std::string_view detail) &&;

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// No value: it worked.
using Status = std::optional<Failure>;

}  // namespace velmar
