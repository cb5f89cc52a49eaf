// libFuzzer target: a whole image opened, walked, read back and extracted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"
#include "tests/fuzz/fuzz_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::IsoOpenEntry({data, size}, fuzzentry::FreshWorkDir(), "in.iso")) std::abort();
    return 0;
}
