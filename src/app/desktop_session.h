#pragma once
// What the window front end checks before Qt starts: Qt ends the process with
// an abort and a misleading hint when its display does not answer, and warns
// on stderr when the session has no runtime folder.
#include <optional>
#include <string>

namespace velmar {

// Ends every sentence about a display the window cannot use.
inline constexpr char kConsoleHint[] = "; run DFUpdate_corvane --console to update on the terminal";

// Makes the process ready for its window. Where XDG_RUNTIME_DIR is not set,
// points it at a private folder of this user's (made 0700 in the temporary
// folder), which Qt and the working folder then share. Then checks that the
// display Qt is going to open (X11 or Wayland) answers. Returns a sentence saying what is wrong
// (no display, or one that does not answer), or nothing.
std::optional<std::string> PrepareDesktopSession();

}  // namespace velmar
