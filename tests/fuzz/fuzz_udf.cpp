// libFuzzer target: a UDF image opened, its tree walked, files read back and
// the whole tree extracted, checking that nothing lands outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/image_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::IsoOpenEntry({data, size}, fuzzentry::FreshWorkDir(), "in.udf")) std::abort();
    return 0;
}
