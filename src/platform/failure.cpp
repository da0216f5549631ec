#include "platform/failure.h"

namespace velmar {

Failure& Failure::Within(std::string_view context) & {
    if (!context.empty())
        text_.insert(0, std::string(context) + ": ");
    return *this;
}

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
