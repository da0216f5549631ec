#include "app/failure_notice.h"

namespace velmar {

FailureNotice::Shown FailureNotice::Observe(unsigned failures, const std::string& status,
                                            const std::string& failedText,
                                            const std::string& connectText) {
    if (failures != failures_) {
        failures_ = failures;
        holding_ = true;
        barRestored_ = false;
    }
    if (!holding_ || status == failedText)
        return {status, false};
    if (status == connectText) {
        const bool restore = !barRestored_;
        barRestored_ = true;
        return {failedText + "\n" + connectText, restore};
    }
    // Any other text: the next device has started.
    holding_ = false;
    return {status, false};
}

}  // namespace velmar
