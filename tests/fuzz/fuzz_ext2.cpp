// libFuzzer target: an Ext2/Ext3/Ext4 volume mounted, walked and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/ext2_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::Ext2Entry({data, size})) std::abort();
    return 0;
}
