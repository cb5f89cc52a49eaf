// libFuzzer target: the El Torito boot record, catalog and loader readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::ElToritoEntry({data, size})) std::abort();
    return 0;
}
