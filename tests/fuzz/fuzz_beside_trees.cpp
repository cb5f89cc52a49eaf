// libFuzzer target: the backup GUID partition table, checksum tag and
// checksum array pointer readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::BesideTreesEntry({data, size})) std::abort();
    return 0;
}
