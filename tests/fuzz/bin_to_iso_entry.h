// The entry the BIN-to-ISO fuzz target calls on each input, kept in a header
// so the ordinary suite replays it: the input is a raw file; the descriptor
// search must name a real 01 "CD001" inside one record, and the conversion
// must either write an ISO whose sector 16 is that descriptor or fail with a
// known code and leave nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>

#include "byteio/raw_file.h"
#include "document/simple_convert.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

inline bool BinToIsoEntry(std::span<const uint8_t> input, const std::filesystem::path& work) {
    constexpr size_t kRecord = 2352, kSector = 2048;
    const auto source = work / "in.bin", target = work / "out.iso";
    if (!WriteBytes(source, input)) return true;
    uint64_t offset = 0;
    CorvinRAWFile* raw = RawFileOpen(source.c_str(), "rb");
    if (raw == nullptr) return true;
    const EngineErrorCode found = FindRawPrimaryDescriptor(*raw, input.size(), offset);
    RawFileClose(raw);
    if (found == 0 && (offset + 6 > input.size() || offset % kRecord > kRecord - 7 || input[offset] != 1 ||
                       std::memcmp(input.data() + offset + 1, "CD001", 5) != 0))
        return false;
    ConvertListener quiet;
    const EngineErrorCode code = ConvertBinToIso(source.string(), target.string(), quiet);
    std::error_code ec;
    if (code != 0) return (code == 26 || code == 67) && !std::filesystem::exists(target, ec);
    if (found != 0) return false;
    const auto size = std::filesystem::file_size(target, ec);
    if (ec || size % kSector != 0 || size < 17 * kSector) return false;
    FILE* out = std::fopen(target.c_str(), "rb");
    uint8_t head[6] = {};
    const bool read = out && std::fseek(out, 16 * kSector, SEEK_SET) == 0 && std::fread(head, 1, 6, out) == 6;
    if (out) std::fclose(out);
    return read && std::memcmp(head, input.data() + offset, 6) == 0;
}

}  // namespace fuzzentry
