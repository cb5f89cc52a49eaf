// libFuzzer target: patches of a tool-made image (QUARNELL_FUZZ_BASE names
// it; build_fuzzers.sh sets it) opened, walked, read back and extracted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/image_entries.h"

namespace {

std::vector<uint8_t> g_base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = std::getenv("QUARNELL_FUZZ_BASE");
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "QUARNELL_FUZZ_BASE must name a base image\n");
        std::exit(2);
    }
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) g_base.insert(g_base.end(), chunk, chunk + got);
    std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::IsoPatchEntry(g_base, {data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
