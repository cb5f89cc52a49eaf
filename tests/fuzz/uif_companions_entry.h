// The entry the UIF companion fuzz target calls on each input, kept in a
// header so the ordinary suite replays it: the input is a "blss" record;
// the split must either refuse it or give companions whose bytes all lie
// inside the record, with a data extension of its kind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "document/uif_decompress_job.h"

namespace fuzzentry {

inline bool UifCompanionsEntry(std::span<const uint8_t> input) {
    std::vector<UifCompanion> companions;
    std::string extension;
    if (!SplitUifCompanions(input.data(), input.size(), companions, extension)) return true;
    size_t total = 0;
    for (const UifCompanion& companion : companions) total += companion.bytes.size();
    if (input.size() < 4 || total > input.size() - 4) return false;
    return extension == ".bin" || extension == ".mdf" || extension == ".img" || extension == ".nrg";
}

}  // namespace fuzzentry
