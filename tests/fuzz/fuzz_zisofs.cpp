// libFuzzer target: zisofs headers, block pointers and compressed blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::ZisofsEntry({data, size})) std::abort();
    return 0;
}
