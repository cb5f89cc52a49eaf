// libFuzzer target: a ReiserFS volume mounted, walked and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/reiserfs_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::ReiserFsEntry({data, size})) std::abort();
    return 0;
}
