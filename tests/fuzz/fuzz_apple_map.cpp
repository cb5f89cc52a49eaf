// libFuzzer target: the Apple partition map and HFS volume search, and the
// Xbox volume header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::AppleMapEntry({data, size})) std::abort();
    return 0;
}
