// libFuzzer target: the Exec reader of desktop entries over each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/desktop_entry_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::DesktopEntryEntry({data, size})) std::abort();
    return 0;
}
