// libFuzzer target: undo journals replayed into a scratch image. With
// QUARNELL_FUZZ_SEED_DIR set it writes its seeds there and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/journal_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("QUARNELL_FUZZ_SEED_DIR")) {
        int n = 0;
        for (const auto& bytes : fuzzentry::JournalSeeds())
            if (!fuzzentry::WriteBytes(std::string(dir) + "/seed" + std::to_string(++n), bytes)) std::exit(1);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::JournalEntry({data, size})) std::abort();
    return 0;
}
