// Cancelling an inference.
#include "enhance/run_cancel.h"

#include <utility>

namespace qpx::app {

void RunCancel::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Under the lock: end() cannot release the run options while they are being terminated.
    if (terminate_) terminate_();
}

bool RunCancel::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool RunCancel::running() const {
    std::lock_guard lock(mutex_);
    return terminate_ != nullptr;
}

bool RunCancel::begin(std::function<void()> terminate) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    terminate_ = std::move(terminate);
    return true;
}

void RunCancel::end() {
    std::lock_guard lock(mutex_);
    terminate_ = nullptr;
}

}  // namespace qpx::app
