// libFuzzer target: the list files of the ADD_FILES and ADD_TO verbs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/import_list_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::ImportListEntry({data, size})) std::abort();
    return 0;
}
