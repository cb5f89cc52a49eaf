// libFuzzer target: a drive's answers (features, profiles, full TOC, disc and
// track information, TOC, capacity) read into the layout of a disc in a drive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/disc_layout_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The layer must be up for the builders; with an empty drive list it
    // touches no real drive.
    static const bool started = [] {
        setenv("QUARNELL_EMULATED_DRIVES", "", 1);
        CdcInitialize();
        return true;
    }();
    (void)started;
    if (!fuzzentry::DiscLayoutEntry({data, size})) std::abort();
    return 0;
}
