#pragma once
// The window port: what the update worker and the timer handler ask of the main
// view's window. Every call may come from the worker thread as well as from the
// user-interface thread; an implementation marshals what needs its own thread.
#include <string_view>

#include "platform/message_box.h"

namespace velmar {

class Window {
public:
    virtual ~Window() = default;
    // Starts timer `id`, or restarts it with the new period when it runs already.
    // At every tick the front end calls the view's timer handler with `id` on its
    // user-interface thread.
    virtual void SetTimer(int id, unsigned periodMs) = 0;
    // Stops timer `id`; a timer that does not run is ignored.
    virtual void KillTimer(int id) = 0;
    // Repaints the whole client area (status text and banner), with erase.
    virtual void Invalidate() = 0;
    // A modal box owned by the window; returns once the user has closed it.
    virtual void MessageBox(std::string_view text, std::string_view caption, MessageIcon icon) = 0;
};

}  // namespace velmar
