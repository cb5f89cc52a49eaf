// libFuzzer target: undo journals replayed into a scratch image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/journal_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::JournalEntry({data, size})) std::abort();
    return 0;
}
