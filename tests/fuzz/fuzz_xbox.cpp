// libFuzzer target: the input as an Xbox image's root folder table, opened,
// walked, read back and extracted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/xbox_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::XboxTableEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
