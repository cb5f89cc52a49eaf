// libFuzzer target: the input as a multi-boot project file, loaded, its data
// blocks read, and saved again when it loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/mbi_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::MbiEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
