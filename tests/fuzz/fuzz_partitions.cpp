// libFuzzer target: partition tables (MBR, EBR chains, GPT), whole-device
// volumes, the lost-volume search and free areas over an in-memory disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/partition_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::PartitionEntry({data, size})) std::abort();
    return 0;
}
