// libFuzzer target: requests a peer sends the drive service, checked as the
// service checks them. With QUARNELL_FUZZ_SEED_DIR set it writes its seeds
// there and exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/fuzz/qvd_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("QUARNELL_FUZZ_SEED_DIR")) {
        int n = 0;
        for (const auto& bytes : fuzzentry::QvdRequestSeeds()) {
            std::ofstream out(std::string(dir) + "/seed" + std::to_string(++n), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::QvdRequestEntry({data, size})) std::abort();
    return 0;
}
