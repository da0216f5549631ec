#pragma once
// The message-box port: how code without a window of its own shows a modal box.
#include <string_view>

namespace velmar {

enum class MessageIcon { None, Information, Warning, Error };

class MessageBoxPort {
public:
    virtual ~MessageBoxPort() = default;
    // Shows the box and returns once the user has closed it.
    virtual void Show(std::string_view text, std::string_view caption, MessageIcon icon) = 0;
};

// The process-wide port. Until a front end or a test installs its own, boxes are
// printed on stderr. Passing nullptr restores that default; the answer is the
// port replaced (nullptr: the default).
MessageBoxPort& CurrentMessageBox();
MessageBoxPort* SetMessageBoxPort(MessageBoxPort* port);

inline void ShowMessageBox(std::string_view text, std::string_view caption = {},
                           MessageIcon icon = MessageIcon::None) {
    CurrentMessageBox().Show(text, caption, icon);
}

}  // namespace velmar
