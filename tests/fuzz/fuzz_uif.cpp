// libFuzzer target: UIF files opened, read and verified.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/uif_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::UifEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
