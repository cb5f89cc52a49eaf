/*
 * One atomic flag behind three functions, so threads can set and poll it without locking.
 */
#include "marlow/app/stop_flag.h"

#include <atomic>

namespace {
std::atomic<bool> gStop{false};
}

bool StopRequested() { return gStop.load(std::memory_order_acquire); }
void RequestStop() { gStop.store(true, std::memory_order_release); }
void ClearStopRequest() { gStop.store(false, std::memory_order_release); }
