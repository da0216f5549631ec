#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace velmar {
namespace {

class StderrMessageBox final : public MessageBoxPort {
public:
    void Show(std::string_view text, std::string_view caption, MessageIcon) override {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        if (caption.empty())
            std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        else
            std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                         static_cast<int>(text.size()), text.data());
    }
};

StderrMessageBox g_stderrBox;
std::atomic<MessageBoxPort*> g_port{nullptr};

}  // namespace

MessageBoxPort& CurrentMessageBox() {
    MessageBoxPort* port = g_port.load(std::memory_order_acquire);
    return port ? *port : g_stderrBox;
}

void SetMessageBoxPort(MessageBoxPort* port) { g_port.store(port, std::memory_order_release); }

}  // namespace velmar
