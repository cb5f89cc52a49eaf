// How long a test's helper waits for a condition before it gives up: only a
// test that hangs gets there, however loaded the machine (CI runs the suite
// with as many jobs as cores beside sanitizer builds).
#pragma once

namespace testsupport {

inline constexpr int kHungTestMs = 300000;

}  // namespace testsupport
