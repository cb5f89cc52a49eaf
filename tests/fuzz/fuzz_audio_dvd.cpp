// libFuzzer target: WAV headers, ID3 tags, DVD-Video IFO heads and VIDEO_TS
// folders on the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/audio_dvd_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::WaveAndTagsEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    if (!fuzzentry::DvdPlanEntry({data, size})) std::abort();
    if (!fuzzentry::DvdHostFolderEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
