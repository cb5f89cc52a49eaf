// libFuzzer target: see tests/fuzz/raid_entry.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/raid_entry.h"

// Hands each input to RaidMetadataEntry and aborts on false, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::RaidMetadataEntry({data, size})) std::abort();
    return 0;
}
