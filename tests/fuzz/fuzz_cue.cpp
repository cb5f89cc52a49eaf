// libFuzzer target: CUE sheets parsed and laid out as an emulated disc.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/cue_entry.h"
#include "tests/fuzz/fuzz_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::CueEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
