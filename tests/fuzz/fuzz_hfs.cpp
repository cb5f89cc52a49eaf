// libFuzzer target: an image searched for an Apple partition map and an HFS
// or HFS+ volume, opened through the HFS and HFS+ loaders, walked, read back
// and extracted, checking that nothing lands outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/hfs_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::HfsEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
