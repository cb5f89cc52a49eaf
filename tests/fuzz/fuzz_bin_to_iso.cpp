// libFuzzer target: BIN-to-ISO's descriptor search and copy over a raw file
// made from each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/bin_to_iso_entry.h"
#include "tests/fuzz/fuzz_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::BinToIsoEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
