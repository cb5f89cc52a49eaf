// libFuzzer target: patches of the data track of a raw BIN followed by audio
// (QUARNELL_FUZZ_BASE names it; build_fuzzers.sh sets it), saved in place
// beside its sheet; a byte changed past the data track is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/inplace_entry.h"

namespace {

std::vector<uint8_t> g_base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = std::getenv("QUARNELL_FUZZ_BASE");
    if (!path || !fuzzentry::ReadBytes(path, g_base) || g_base.empty()) {
        std::fprintf(stderr, "QUARNELL_FUZZ_BASE must name a base BIN\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::BinInPlaceEntry(g_base, {data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
