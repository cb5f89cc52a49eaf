// libFuzzer target: a drive's full TOC checked against an opened disc before
// a CD append.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/append_toc_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::AppendTocEntry({data, size})) std::abort();
    return 0;
}
