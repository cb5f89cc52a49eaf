// The one way a job's question reaches the user: the question is queued to
// the UI thread and runs there (its dialog's own loop keeps the window
// alive) while the asking worker waits for the answer. A worker never asks
// while it holds a document's lock: the window may be reading the document
// meanwhile. Called on the UI thread, the question runs at once.
#pragma once

#include <atomic>
#include <functional>

// cancel, when given, ends the wait with false once set: a job cancelled
// while its question is open does not wait for the answer (the question's
// dialog still runs, and its answer is dropped).
bool AskOnUiThread(const std::function<bool()>& ask, const std::atomic<bool>* cancel = nullptr);
