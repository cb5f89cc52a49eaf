// libFuzzer target: the NTFS parsers that work on bytes alone: one MFT
// record (fixups, attribute catalogue and its list's entries, attributes,
// run lists), an index block, reparse data, an LZNT1 unit and $EFS metadata.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/ntfs_parts_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzentry::NtfsPartsEntry({data, size})) std::abort();
    return 0;
}
