// How long a test's helper waits for a condition before it gives up: only a
// test that hangs gets there, however loaded the machine (CI runs the suite
// with as many jobs as cores beside sanitizer builds).
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr int kHungTestMs = 300000;

// Polls `done` (off any event loop) until it holds or kHungTestMs has
// passed; answers whether it held.
template <typename Condition>
bool WaitUntil(Condition done) {
    const auto hung = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHungTestMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= hung) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
