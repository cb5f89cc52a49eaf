// libFuzzer target: LZMA86 blocks and raw LZMA1 streams decoded into a
// bounded room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/uif_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::Lzma86Entry({data, size})) std::abort();
    return 0;
}
