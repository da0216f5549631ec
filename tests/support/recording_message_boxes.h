#pragma once
// A message-box port that keeps every box instead of showing it; boxes may come
// from any thread (the worker's, the operations').
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace velmar::test {

struct RecordedBox {
    std::string text;
    std::string caption;
    MessageIcon icon;
};

class RecordingMessageBoxes : public MessageBoxPort {
public:
    void Show(std::string_view text, std::string_view caption, MessageIcon icon) override {
        std::lock_guard lock(mutex_);
        boxes_.push_back({std::string(text), std::string(caption), icon});
    }
    std::vector<RecordedBox> Boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    // The boxes' texts alone, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const RecordedBox& box : Boxes())
            texts.push_back(box.text);
        return texts;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedBox> boxes_;
};

}  // namespace velmar::test
