// libFuzzer target: an NTFS volume mounted, walked and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/ntfs_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::NtfsEntry({data, size})) std::abort();
    return 0;
}
