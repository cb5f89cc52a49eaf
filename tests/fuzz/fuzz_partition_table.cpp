// libFuzzer target: the MBR and GPT header of an image's system area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::PartitionTableEntry({data, size})) std::abort();
    return 0;
}
