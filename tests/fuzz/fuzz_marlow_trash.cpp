// libFuzzer target: arbitrary bytes read as a .trashinfo file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/marlow_trash_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::MarlowTrashEntry({data, size})) std::abort();
    return 0;
}
