// libFuzzer target: the HFS and HFS+ B-tree parsers over bytes taken as a
// catalog or extents overflow file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/marlow_hfs_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::HfsBTreeEntry({data, size})) std::abort();
    return 0;
}
