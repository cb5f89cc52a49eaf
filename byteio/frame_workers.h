// Finishing raw CD frames (EDC and the two parity codes) is the costly part
// of burning to the emulated recorder and of writing BIN images, and every
// frame is independent of the others. RunFrameWork shares a run of frames
// among a few long-lived worker threads, so a write command of a few dozen
// frames pays no thread start-up.
#pragma once

#include <cstdint>
#include <functional>

// Calls work(from, to) over disjoint ranges that together cover [0, count),
// on the caller's thread and on the workers, and returns when all are done.
// A run too small to be worth sharing runs on the caller's thread alone.
// Safe to call from several threads at once.
void RunFrameWork(uint32_t count, const std::function<void(uint32_t from, uint32_t to)>& work);
