/*
 * Passes a cancel from any thread to the control being worked on, with one lock guarding the
 * pointer and its use.
 */
#include "document/cancel_reach.h"

#include "imagemodel/quarnell_control.h"

void CancelReach::Watch(QuarnellControl* control) {
    std::lock_guard hold(lock_);
    watched_ = control;
}

void CancelReach::Request() {
    std::lock_guard hold(lock_);
    if (watched_) watched_->SetCancelRequested(true);
}

CancelWatch::CancelWatch(CancelReach& reach, QuarnellControl& control) : reach_(reach), control_(&control) {
    // Down first: a cancel that comes once it is watched stays raised.
    control_->SetCancelRequested(false);
    reach_.Watch(control_);
}

void CancelWatch::End() {
    if (!control_) return;
    // Unwatched before the flag is lowered, or a cancel in between would raise it again.
    reach_.Watch(nullptr);
    control_->SetCancelRequested(false);
    control_ = nullptr;
}
