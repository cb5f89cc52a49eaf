// libFuzzer target: .nrg images opened as track images, their raw sectors read and
// their mount records built. With QUARNELL_FUZZ_SEED_DIR set it writes its
// seeds there and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/track_image_entries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("QUARNELL_FUZZ_SEED_DIR")) {
        int n = 0;
        for (const auto& [name, bytes] : fuzzentry::TrackImageSeeds())
            if (name == "in.nrg") fuzzentry::WriteBytes(std::string(dir) + "/seed" + std::to_string(++n), bytes);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::TrackImageEntry({data, size}, fuzzentry::FreshWorkDir(), "in.nrg")) std::abort();
    return 0;
}
