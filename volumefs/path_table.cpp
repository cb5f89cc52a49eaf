/*
 * Turns the raw bytes of a path table into a list of directory records, all or nothing: a broken
 * record or parent number empties the list and fails the parse.
 */
#include "volumefs/path_table.h"

#include "volumefs/byte_fields.h"

namespace volumefs {

int ParsePathTable(std::span<const uint8_t> bytes, uint32_t tableSize, PathTableOrder order,
                   std::vector<PathTableRecord>& out) {
    out.clear();
    if (tableSize > bytes.size()) return kPathTableInvalid;
    const auto table = bytes.first(tableSize);
    const bool big = order == PathTableOrder::Big;
    size_t pos = 0;
    while (pos < table.size()) {
        const uint8_t idLength = table[pos];
        if (idLength == 0) break;  // padding after the last record
        // Records are padded to an even length: a one-byte identifier takes 10 bytes, a four-byte
        // one 12.
        const size_t recordSize = 8u + idLength + (idLength % 2);
        // The last record's padding byte may lie just past a table whose
        // size counts the identifier only.
        if (pos + 8u + idLength > table.size() || out.size() >= kPathTableMaxRecords) {
            out.clear();
            return kPathTableInvalid;
        }
        PathTableRecord record;
        record.extAttrLength = table[pos + 1];
        record.extent = big ? ReadBe32(&table[pos + 2]) : ReadLe32(&table[pos + 2]);
        record.parent = big ? ReadBe16(&table[pos + 6]) : ReadLe16(&table[pos + 6]);
        record.identifier.assign(reinterpret_cast<const char*>(&table[pos + 8]), idLength);
        const size_t number = out.size() + 1;
        // Accepting only earlier parents rules out cycles, so following parents from any record
        // ends at the root, record 1.
        const bool parentOk = number == 1 ? record.parent == 1 : (record.parent >= 1 && record.parent < number);
        if (!parentOk) {
            out.clear();
            return kPathTableInvalid;
        }
        out.push_back(std::move(record));
        pos += recordSize;
    }
    // A table of size zero, or one that starts with a zero byte, has no root and is therefore
    // invalid.
    if (out.empty()) return kPathTableInvalid;
    return kPathTableOk;
}

}  // namespace volumefs
