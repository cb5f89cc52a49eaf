// libFuzzer target: arbitrary bytes read as a Marlow language file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/marlow_language_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::MarlowLanguageEntry({data, size})) std::abort();
    return 0;
}
