// libFuzzer target: drive answers given to the decoders of the recording
// commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/recorder_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::AnswersEntry({data, size})) std::abort();
    return 0;
}
