// libFuzzer target: .ccd control files opened as track images, their raw sectors read and
// their mount records built. With QUARNELL_FUZZ_SEED_DIR set it writes its
// seeds there and exits.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/track_image_entries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzentry::WriteSeedsWhenAsked("in.ccd");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzentry::TrackImageTarget({data, size}, "in.ccd");
    return 0;
}
