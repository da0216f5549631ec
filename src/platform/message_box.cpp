/*
 * Keeps the one process-wide slot for the message-box port, with a stderr printer as its default.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/port.h"

namespace velmar {
namespace {

class StderrMessageBox final : public MessageBoxPort {
public:
    // There is no box to close, so this returns as soon as the text is printed.
    void Show(std::string_view text, std::string_view caption, MessageIcon) override {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        // A string_view need not end in a zero byte, hence the explicit lengths.
        if (caption.empty())
            std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        else
            std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                         static_cast<int>(text.size()), text.data());
    }
};

constinit ProcessPort<MessageBoxPort, StderrMessageBox> g_port;

}  // namespace

MessageBoxPort& CurrentMessageBox() {
    return g_port.Current();
}

MessageBoxPort* SetMessageBoxPort(MessageBoxPort* port) {
    return g_port.Install(port);
}

}  // namespace velmar
