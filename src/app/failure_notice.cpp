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
    // The failure may carry its detail on a second line (an incomplete database).
    if (!holding_ || status == failedText || status.starts_with(failedText + "\n"))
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
