// A question a worker thread puts to the user: run on the UI thread while
// the worker waits for the answer (called on the UI thread, it runs at once).
#pragma once

#include <functional>

bool AskOnUiThread(const std::function<bool()>& ask);
