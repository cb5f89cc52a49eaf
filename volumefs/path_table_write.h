// Path tables of a new image: the directory writer prepares one record per
// directory, grouped by depth; the tables are built from those lists in L
// (little-endian) and M (big-endian) order.
#pragma once

#include "byteio/sector_geometry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One prepared path-table record. parentIndex is the zero-based place of the
// parent's record within the previous level (the root's record holds 1).
struct _RAW_PATH_ISO {
    std::string identifier;  // ISO name, or big-endian UCS-2 for Joliet; one 0x00 for the root
    uint32_t location = 0;
    uint32_t parentIndex = 1;
};

namespace isowrite {

// Directory numbers in a path table are 16-bit.
constexpr size_t kMaxPathTableRecords = 65535;

inline size_t PathRecordSize(const _RAW_PATH_ISO& r) {
    return 8 + r.identifier.size() + (r.identifier.size() & 1);
}

// Appends one record as it appears in the table.
void AppendPathRecord(std::vector<uint8_t>& table, const _RAW_PATH_ISO& record, uint32_t parentNumber,
                      bool bigEndian);

}  // namespace isowrite

// Builds a whole table from the level lists (any container of containers of
// record pointers). The table grows in whole 2048-byte sectors, zero behind the
// last record; size receives the bytes of the records. More directories than
// 16-bit numbers can count give 16; otherwise 0.
template <typename Levels>
int BuildPathTable(const Levels& levels, std::vector<uint8_t>& table, uint32_t& size, bool bigEndian) {
    table.clear();
    size = 0;
    size_t count = 0;
    for (size_t level = 0; level < levels.size(); ++level) count += levels[level].size();
    if (count > isowrite::kMaxPathTableRecords) return 16;
    size_t base = 0;
    for (size_t level = 0; level < levels.size(); ++level) {
        if (level >= 2) base += levels[level - 2].size();
        for (size_t i = 0; i < levels[level].size(); ++i) {
            const _RAW_PATH_ISO& record = *levels[level][i];
            uint32_t parent = level == 0 ? 1 : static_cast<uint32_t>(base + record.parentIndex + 1);
            isowrite::AppendPathRecord(table, record, parent, bigEndian);
        }
    }
    size = static_cast<uint32_t>(table.size());
    table.resize((table.size() + kUserDataSize - 1) / kUserDataSize * kUserDataSize + (table.empty() ? kUserDataSize : 0), 0);
    return 0;
}
