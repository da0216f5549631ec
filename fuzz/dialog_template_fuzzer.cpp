// Dialog template text as a resource module carries it.
#include <stdexcept>
#include <string_view>

#include "app/dialog_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only std::runtime_error counts as a refusal of the text; any other exception leaves this
    // function uncaught and ends the run as a crash.
    try {
        const auto dialog = velmar::DialogTemplate::Parse(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.dlg");
        dialog.Key("caption");
        for (const auto& control : dialog.controls)
            dialog.Find(control.id);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
