// libFuzzer target: drive answers (TOC, sessions, full TOC, descriptors, boot
// record and catalog) given to the decisions of the disc copy jobs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/copy_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::CopyAnswersEntry({data, size})) std::abort();
    return 0;
}
