// libFuzzer target: MPEG program streams, RIFF/CDXA files and Video-CD track
// sectors through the source scanner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/mpeg_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::MpegEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
