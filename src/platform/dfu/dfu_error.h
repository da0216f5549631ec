#pragma once
// A failure of the DFU libraries' own C++ layer: the result code that the
// STDFU* calls return, and a sentence that says which check failed and where.
#include <optional>
#include <string>
#include <utility>

#include "platform/dfu/dfu_types.h"

namespace velmar {

struct DfuError {
    DfuResult code = STDFU_NOERROR;
    std::string message;
};

// A DfuError whose message is formatted like printf's (up to 511 characters).
[[gnu::format(printf, 2, 3)]] DfuError Fail(DfuResult code, const char* format, ...);

// A value or the error that prevented it.
template <typename T>
class DfuOutcome {
public:
    DfuOutcome(T value) : value_(std::move(value)) {}         // NOLINT: implicit on purpose
    DfuOutcome(DfuError error) : error_(std::move(error)) {}  // NOLINT

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const DfuError& error() const { return error_; }

private:
    std::optional<T> value_;
    DfuError error_;
};

}  // namespace velmar
