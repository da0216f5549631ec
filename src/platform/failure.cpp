/*
 * Grows a failure's text at either end while its code stays untouched, and gives each code a fixed
 * name. The lvalue forms edit the object in place and return it for chaining; the rvalue forms
 * reuse them and pass the same object on.
 */
#include "platform/failure.h"

namespace velmar {

// Later contexts end up further out: "c" put within "b" and then "a" reads "a: b: c".
Failure& Failure::Within(std::string_view context) & {
    if (!context.empty())
        text_.insert(0, std::string(context) + ": ");
    return *this;
}

// Here *this is an lvalue, so the call picks the & overload instead of recursing.
Failure&& Failure::Within(std::string_view context) && {
    return std::move(Within(context));
}

Failure& Failure::Noting(std::string_view detail) & {
    if (!detail.empty())
        text_ += " (" + std::string(detail) + ")";
    return *this;
}

Failure&& Failure::Noting(std::string_view detail) && {
    return std::move(Noting(detail));
}

}  // namespace velmar

namespace velmar {

std::string_view FailureCodeName(FailureCode code) {
    switch (code) {
        case FailureCode::Other:
            return "other";
        case FailureCode::DeviceGone:
            return "device gone";
        case FailureCode::Busy:
            return "busy";
        case FailureCode::Stalled:
            return "stalled";
        case FailureCode::TimedOut:
            return "timed out";
        case FailureCode::Refused:
            return "refused";
        case FailureCode::Unsupported:
            return "unsupported";
        case FailureCode::NoAccess:
            return "no access";
        case FailureCode::HostFile:
            return "host file";
        case FailureCode::Database:
            return "database";
        case FailureCode::Stopped:
            return "stopped";
    }
    // Reached only by a value that is none of the enumerators.
    return "other";
}

}  // namespace velmar
