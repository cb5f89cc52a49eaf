// libFuzzer target: a UDF (or ISO 9660) image opened and saved in place with
// UDF switched on, then opened again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/inplace_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::UdfInPlaceEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
