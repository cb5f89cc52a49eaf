// libFuzzer target: translation texts loaded and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/translation_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::TranslationEntry({data, size})) std::abort();
    return 0;
}
