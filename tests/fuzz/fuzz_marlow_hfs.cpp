// libFuzzer target: Marlow's HFS, HFS+ and HFSX reader over an in-memory
// storage, mounted, walked and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/marlow_hfs_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::MarlowHfsEntry({data, size})) std::abort();
    return 0;
}
