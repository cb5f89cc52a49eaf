// libFuzzer target: what a drop carries, decoded as each of our formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/drop_payload_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::DropPayloadEntry({data, size})) std::abort();
    return 0;
}
