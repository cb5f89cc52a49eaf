// libFuzzer target: the split of a UIF file's "blss" record into the
// companion files of a CD image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/uif_companions_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::UifCompanionsEntry({data, size})) std::abort();
    return 0;
}
