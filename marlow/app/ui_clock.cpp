#include "marlow/app/ui_clock.h"

#include <chrono>

namespace {

class SteadyClock : public TUiClock {
public:
    int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

TUiClock& SystemUiClock() {
    static SteadyClock clock;
    return clock;
}
