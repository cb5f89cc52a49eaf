// libFuzzer target: an HFS or HFS+ image (or any other) opened and saved in
// place with its Apple volume written again or switched off, then opened
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/inplace_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::HfsInPlaceEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
