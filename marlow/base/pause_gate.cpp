/*
 * Counts nested holds under one mutex and parks workers on a condition variable until the count is
 * back at zero.
 */
#include "marlow/base/pause_gate.h"

void TPauseGate::Hold() {
    std::lock_guard guard(lock_);
    ++holds_;
}

void TPauseGate::Release() {
    {
        std::lock_guard guard(lock_);
        // A release without a hold must not take the count below zero, where WaitWhileHeld would
        // wait.
        if (holds_ > 0) --holds_;
        if (holds_ > 0) return;
    }
    released_.notify_all();
}

void TPauseGate::ReleaseAll() {
    {
        std::lock_guard guard(lock_);
        holds_ = 0;
    }
    released_.notify_all();
}

bool TPauseGate::Held() const {
    std::lock_guard guard(lock_);
    return holds_ > 0;
}

void TPauseGate::WaitWhileHeld() {
    std::unique_lock guard(lock_);
    if (holds_ == 0) return;
    ++waiting_;
    released_.wait(guard, [this] { return holds_ == 0; });
    --waiting_;
}

int TPauseGate::Waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
}
