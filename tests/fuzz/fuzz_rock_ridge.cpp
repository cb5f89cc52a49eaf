// libFuzzer target: directory records and their Rock Ridge entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::RockRidgeEntry({data, size})) std::abort();
    return 0;
}
