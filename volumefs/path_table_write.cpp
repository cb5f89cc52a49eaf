/*
 * Serialises one path-table record at the end of a growing table, in either byte order.
 */
#include "volumefs/path_table_write.h"

#include "volumefs/iso_write_bytes.h"

namespace isowrite {

void AppendPathRecord(std::vector<uint8_t>& table, const _RAW_PATH_ISO& record, uint32_t parentNumber,
                      bool bigEndian) {
    size_t at = table.size();
    size_t n = record.identifier.size();
    table.resize(at + PathRecordSize(record), 0);
    // Taken only after the resize, which may move the buffer. The zero fill already supplies the
    // padding byte behind an odd-length identifier.
    uint8_t* p = table.data() + at;
    p[0] = static_cast<uint8_t>(n);
    p[1] = 0;
    if (bigEndian) {
        PutBe32(p + 2, record.location);
        PutBe16(p + 6, static_cast<uint16_t>(parentNumber));
    } else {
        PutLe32(p + 2, record.location);
        PutLe16(p + 6, static_cast<uint16_t>(parentNumber));
    }
    for (size_t i = 0; i < n; ++i) p[8 + i] = static_cast<uint8_t>(record.identifier[i]);
}

}  // namespace isowrite
