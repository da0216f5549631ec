#pragma once
// Text that came from a device (its serial number, its model), made fit to be
// printed and logged: printable ASCII stays, a backslash is doubled and every
// other byte is written as \xHH. A damaged identity byte then shows as what it
// is instead of reaching a terminal or the log raw.
#include <string>
#include <string_view>

namespace velmar {

std::string PrintableText(std::string_view text);

}  // namespace velmar
