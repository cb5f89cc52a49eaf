// Milliseconds of a monotonic clock for the progress windows' timers; tests
// put a clock of their own in its place.
#pragma once

#include <cstdint>

class TUiClock {
public:
    virtual ~TUiClock() = default;
    virtual int64_t NowMs() const = 0;
};

// The steady clock of the system.
TUiClock& SystemUiClock();
