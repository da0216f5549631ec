#pragma once
// The program's icon, built into its resources at every size it is drawn in.
#include <QIcon>

namespace velmar {

// The icon of the window, the About box and the desktop's task list.
QIcon ProgramIcon();

}  // namespace velmar
