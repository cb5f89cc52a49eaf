// libFuzzer target: the audio page's playlist reader over each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/m3u_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::M3uEntry({data, size})) std::abort();
    return 0;
}
