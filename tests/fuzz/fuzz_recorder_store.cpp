// libFuzzer target: a recorder store's header decoded and, when it decodes,
// opened as a recordable disc and asked for its answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/fuzz_work.h"
#include "tests/fuzz/recorder_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::StoreEntry({data, size}, fuzzentry::FreshWorkDir())) std::abort();
    return 0;
}
