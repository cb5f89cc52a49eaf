// libFuzzer target: DAA images opened and read at their edges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/archive_entries.h"
#include "tests/fuzz/fuzz_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::DaaEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
