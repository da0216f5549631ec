#pragma once
// Bytes of the camera list as a message shows them: a message goes to the
// console, the window and the update log, which all expect valid text, while
// the list may hold any byte.
#include <string>
#include <string_view>

namespace velmar {

// At most `limit` bytes of `bytes` in double quotes ("..." marks a cut);
// printable ASCII as it is, every other byte (and the quote and backslash) as
// \xNN.
std::string ShownText(std::string_view bytes, std::size_t limit = 24);

}  // namespace velmar
