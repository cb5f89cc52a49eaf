// ISO 9660 path tables as read from an image (L order little-endian, M order
// big-endian): one record per directory, each naming its parent by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "byteio/engine_error.h"

namespace volumefs {

// Directory numbers are 16-bit, so no table holds more records than this.
constexpr size_t kPathTableMaxRecords = 65535;

enum class PathTableOrder { Little, Big };

struct PathTableRecord {
    uint8_t extAttrLength = 0;
    uint32_t extent = 0;
    uint16_t parent = 0;     // 1-based number of the parent's record
    std::string identifier;  // raw identifier bytes (UCS-2 for a Joliet table)
};

// Results of ParsePathTable (engine codes).
constexpr int kPathTableOk = kErrSuccess;
constexpr int kPathTableInvalid = kErrInvalidDirectory;

// Parses a whole table of `tableSize` bytes held in `bytes` (the sectors read
// for it). Invalid (and `out` cleared): the size is past the bytes, a record
// runs past the table, has an empty identifier, the first record is not a
// root that is its own parent, or a parent number does not name an earlier
// record. Zero bytes after the last record are padding.
int ParsePathTable(std::span<const uint8_t> bytes, uint32_t tableSize, PathTableOrder order,
                   std::vector<PathTableRecord>& out);

}  // namespace volumefs
