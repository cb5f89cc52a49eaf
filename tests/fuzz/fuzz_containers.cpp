// libFuzzer target: the image-file containers (ISO, BIN, CIF) opened and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/image_entries.h"
#include "tests/fuzz/fuzz_work.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::ContainerEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
