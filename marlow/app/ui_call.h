// Calls on the UI thread from any thread: queued (the caller goes on) or
// waited for (the caller blocks until the call has run). The calls travel
// through a queue of our own under a standard mutex, so every hand-over is
// visible to ThreadSanitizer (Qt's own queue uses locks it cannot see); Qt
// only wakes the UI thread to drain it.
#pragma once

#include <QObject>
#include <functional>

// Runs the call on the thread of `target` later (at once when already on
// it); dropped when the target is destroyed first.
void PostToUi(QObject* target, std::function<void()> call);
// Runs the call on the thread of `target` and waits for it (at once when
// already on it). The call does not run when the target is destroyed first.
void RunOnUi(QObject* target, const std::function<void()>& call);
