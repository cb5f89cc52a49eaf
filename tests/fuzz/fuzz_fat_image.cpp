// libFuzzer target: the input laid over a new floppy's FATs, root and data,
// opened as a disk image, walked and extracted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fat_image_entry.h"
#include "tests/fuzz/fuzz_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::FatFloppyEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
