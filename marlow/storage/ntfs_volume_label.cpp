/*
 * Reads the name of an NTFS volume straight from its on-disk structures. The boot sector gives the
 * cluster and record size, from which the byte offset of the volume's record follows; the record
 * is then repaired, and its attributes are walked up to the name. The mirror is tried when the
 * first copy yields nothing, and if no name turns up the result is an empty string.
 */
#include <cstring>
#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/volume_labels.h"

namespace {

constexpr size_t kRecordSize = 1024;
constexpr size_t kMaxRecordSize = 4096;  // on disks of 4 KiB sectors
constexpr size_t kRecordSizeField = 0x40;
constexpr size_t kStride = 512;
constexpr uint32_t kVolumeRecord = 3;
constexpr uint32_t kVolumeName = 0x60;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Puts back the last two bytes of each 512-byte stride, which NTFS swaps for a sequence number on
// disk. Slot 0 of the array is that number, so a count of 3 repairs two strides: bytes 510 and
// 511, then 1022 and 1023.
bool FixUp(std::vector<uint8_t>& r) {
    const size_t array = Le16(r.data() + 4);
    const size_t count = Le16(r.data() + 6);
    if (count == 0 || array + 2 * count > r.size() || (count - 1) * kStride > r.size()) return false;
    for (size_t i = 1; i < count; ++i) {
        r[i * kStride - 2] = r[array + 2 * i];
        r[i * kStride - 1] = r[array + 2 * i + 1];
    }
    return true;
}

// The $VOLUME_NAME of the $Volume record at `offset`: empty when there is
// none or it does not lie whole inside the record.
std::u16string LabelAt(TPartition& partition, uint64_t offset, size_t recordSize) {
    std::vector<uint8_t> r(recordSize, 0);
    if (offset > INT64_MAX || !partition.ReadAt(r.data(), static_cast<int64_t>(recordSize), static_cast<int64_t>(offset)))
        return {};
    if (std::memcmp(r.data(), "FILE", 4) != 0 || !FixUp(r)) return {};
    size_t pos = Le16(r.data() + 20);
    while (pos + 24 <= recordSize) {
        const uint32_t type = Le32(r.data() + pos);
        const uint32_t length = Le32(r.data() + pos + 4);
        // A length of zero would keep the walk in place forever.
        if (type == kAttrEnd || length == 0 || length > recordSize - pos) break;
        // Byte 8 is zero for a resident attribute, whose value lies in the record itself.
        if (type == kVolumeName && r[pos + 8] == 0) {
            const size_t valueLength = Le32(r.data() + pos + 16);
            const size_t value = pos + Le16(r.data() + pos + 20);
            if (value > recordSize || valueLength > recordSize - value) return {};
            std::u16string label;
            for (size_t i = 0; i + 1 < valueLength; i += 2) {
                const char16_t c = static_cast<char16_t>(Le16(r.data() + value + i));
                if (c == 0) break;
                label.push_back(c);
            }
            return label;
        }
        pos += length;
    }
    return {};
}

}  // namespace

// The label without mounting: record 3 ($Volume) of the MFT, then of its
// mirror, found by byte offset whatever the sector size.
std::u16string NtfsReadVolumeLabel(TPartition& partition) {
    std::vector<uint8_t> boot(512, 0);
    if (!partition.ReadAt(boot.data(), 512, 0)) return {};
    const uint64_t cluster = uint64_t{Le16(boot.data() + 11)} * boot[13];
    if (cluster == 0) return {};
    // The record size: clusters when positive, 2^-n bytes when negative.
    const int8_t sizeField = static_cast<int8_t>(boot[kRecordSizeField]);
    // The byte 0xF6 is -10 and gives 1 << 10 = 1024; zero or anything below -31 falls back to
    // 1024.
    const uint64_t recordSize = sizeField > 0    ? sizeField * cluster
                                : sizeField < 0 && sizeField >= -31 ? uint64_t{1} << -sizeField
                                                                    : kRecordSize;
    if (recordSize < kRecordSize || recordSize > kMaxRecordSize) return {};
    for (const size_t field : {size_t{48}, size_t{56}}) {
        const uint64_t lcn = Le64(boot.data() + field);
        // The bound keeps the offset below from wrapping past 64 bits.
        if (lcn == 0 || lcn > (UINT64_MAX - kVolumeRecord * recordSize) / cluster) continue;
        const std::u16string label = LabelAt(partition, lcn * cluster + kVolumeRecord * recordSize, recordSize);
        if (!label.empty()) return label;
    }
    return {};
}
