// libFuzzer target: An exFAT volume mounted, walked and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fat_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::ExFatEntry({data, size})) std::abort();
    return 0;
}
