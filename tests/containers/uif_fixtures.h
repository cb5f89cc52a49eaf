// Helpers for the UIF tests: writing a UIF file from bytes, reading one back,
// and a builder of small hand-made files for the damaged-file cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/uif_writer.h"

namespace uiftest {

// Options with the given scheme and nothing enciphered.
UIFSaveOptions Options(uint8_t scheme = 0);

// Writes `image` (from a file holding it) as a UIF file at `out`. Returns the
// writer's result (1 success) and leaves options.result as the writer set it.
int Write(const std::vector<uint8_t>& image, const std::filesystem::path& out, UIFSaveOptions& options);

// Opens `path` as a UIF image (with the password, when given, preset) and
// reads all of it; `opened` tells whether Open succeeded.
std::vector<uint8_t> ReadBack(const std::filesystem::path& path, bool& opened, const char* password = nullptr);

// A hand-made file: blocks stored back to back, a stored block table, and a
// trailer whose fields the test may change before Build.
struct Builder {
    struct Entry {
        uint64_t offset;
        uint32_t storedLength, firstSector, sectorCount, type;
    };
    std::vector<uint8_t> data;
    std::vector<Entry> entries;
    uint32_t sectorCount = 0, sectorSize = 2048, lastSectorBytes = 0, flags = 0;
    uint16_t revision = 1, version = 8;
    uint32_t entryCountOverride = 0;  // nonzero: the count the table claims
    int64_t recordAreaOverride = -1;  // >= 0: the record-area offset the trailer claims

    // Adds a stored (plain) block of whole sectors and its entry.
    void AddStored(const std::vector<uint8_t>& bytes, uint32_t firstSector, uint32_t sectorCount);
    void AddZeroRun(uint32_t firstSector, uint32_t sectorCount);
    std::vector<uint8_t> Build() const;
};

}  // namespace uiftest
