#include "platform/dfu/dfu_error.h"

#include <cstdarg>
#include <cstdio>

namespace velmar {

DfuError Fail(DfuResult code, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer text to 511 characters and still ends it with a null.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return {code, text};
}

}  // namespace velmar
