/*
 * Decodes raw NTFS record bytes into attribute lists, values and cluster runs without doing any
 * disk reads itself. A record read from the volume needs ApplyFixups before
 * TNtfs_File_Streams::Parse, which does not restore the stride ends. Parse walks the attributes
 * and adds the pieces that an attribute list places in other records, fetching a non-resident list
 * through the caller's callback. ParseAttribute then turns one attribute into sizes plus either a
 * resident value's place or runs from DecodeRuns. Lengths and offsets found in the data are
 * treated as possibly damaged and checked or clipped against the buffer.
 */
#include "marlow/fs/ntfs/ntfs_records.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "marlow/fs/le_fields.h"

namespace ntfs {

namespace {

constexpr uint32_t kAttrHeaderSize = 16;
// Reaches to the end of the initialized size, the 8-byte field at offset 56 that ParseAttribute
// reads last.
constexpr uint32_t kNonResidentHeaderSize = 64;
constexpr uint32_t kListEntryHeaderSize = 26;


}  // namespace

bool IsFileRecord(const uint8_t* record) { return std::memcmp(record, "FILE", 4) == 0; }

// Puts back the two bytes that NTFS replaced at the end of each stride with a check value. Buffers
// without a FILE or INDX signature are left alone and count as good. Run it once per read: a
// second pass would compare restored data with the check value and normally report a mismatch.
bool ApplyFixups(uint8_t* buffer, size_t size) {
    if (buffer == nullptr || size < 8) return false;
    if (std::memcmp(buffer, "FILE", 4) != 0 && std::memcmp(buffer, "INDX", 4) != 0) return true;
    const size_t arrayOffset = Le16(buffer + 4);
    const size_t count = Le16(buffer + 6);
    // Slot 0 holds the check value and the other slots the saved bytes, so a count of 3 covers two
    // strides.
    if (count == 0 || arrayOffset + 2 * count > size) return false;
    const uint8_t* array = buffer + arrayOffset;
    bool matched = true;
    for (size_t i = 1; i < count; ++i) {
        const size_t end = i * kStride;
        if (end > size) return false;
        uint8_t* check = buffer + end - 2;
        // A mismatch means a torn write. The remaining strides are still restored, so a caller may
        // use the record despite the false result.
        if (check[0] != array[0] || check[1] != array[1]) matched = false;
        check[0] = array[2 * i];
        check[1] = array[2 * i + 1];
    }
    return matched;
}

// Sums the bytes the runs cover, leaving out unreadable ones and stopping at the first run whose
// end lies before its start. A sum that overflows is returned as INT64_MAX.
int64_t RunsBytes(const TNtfsRuns& runs) {
    int64_t total = 0;
    for (const TNtfsRun& r : runs) {
        if (r.EndOffset < r.StartOffset) break;
        if (r.IsUnreadable()) continue;
        if (__builtin_add_overflow(total, r.EndOffset - r.StartOffset, &total)) return INT64_MAX;
    }
    return total;
}

// Appends the decoded runs to `runs` and returns false if the list is damaged; the runs found
// before the damage stay in `runs`. In each header byte the low half gives the size of the length
// field and the high half that of the offset field. For example, 21 18 34 56 means 0x18 = 24
// clusters, placed 0x5634 clusters after the previous placed run.
bool DecodeRuns(const uint8_t* list, size_t length, int64_t firstVcn, const TVolumeGeometry& g, TNtfsRuns& runs) {
    size_t pos = 0;
    int64_t vcn = firstVcn;
    int64_t lcn = 0;
    int64_t damagedFrom = -1;  // first cluster of the value whose place is not known
    bool whole = true;
    // Keeping cluster numbers at or below this lets the later multiplications by the cluster size
    // stay within int64_t.
    const int64_t maxVcn = std::numeric_limits<int64_t>::max() / std::max<uint32_t>(g.ClusterSize, 1);
    while (pos < length && list[pos] != 0) {
        const unsigned l = list[pos] & 0x0F;
        const unsigned o = list[pos] >> 4;
        if (l < 1 || l > 8 || o > 8 || pos + 1 + l + o > length) {
            whole = false;
            break;
        }
        uint64_t count = 0;
        for (unsigned i = 0; i < l; ++i) count |= uint64_t{list[pos + 1 + i]} << (8 * i);
        int64_t end = 0;
        if (count == 0 || count > static_cast<uint64_t>(maxVcn) || vcn < 0 ||
            __builtin_add_overflow(vcn, static_cast<int64_t>(count), &end) || end > maxVcn) {
            whole = false;
            break;
        }
        const int64_t clusters = static_cast<int64_t>(count);
        TNtfsRun run;
        run.ClusterCount = clusters;
        // An offset size of 0 marks a sparse run, which has no place on disk and leaves lcn as it
        // was. After a bad place later offsets are not decoded, since each is relative to the one
        // before.
        if (o > 0 && damagedFrom < 0) {
            uint64_t raw = 0;
            for (unsigned i = 0; i < o; ++i) raw |= uint64_t{list[pos + 1 + l + i]} << (8 * i);
            int64_t delta = static_cast<int64_t>(raw);
            // Offsets are signed: a single byte F0 has its top bit set and becomes -16. Eight-byte
            // offsets already carry their sign, and shifting by 64 would be undefined.
            if (o < 8 && (raw & (uint64_t{1} << (8 * o - 1))) != 0)
                delta = static_cast<int64_t>(raw | (~uint64_t{0} << (8 * o)));
            int64_t next = 0;
            int64_t last = 0;
            const bool inside = !__builtin_add_overflow(lcn, delta, &next) && next >= 0 &&
                                !__builtin_add_overflow(next, clusters, &last) &&
                                (g.VolumeClusters <= 0 || last <= g.VolumeClusters);
            if (inside) {
                lcn = next;
                run.Lcn = lcn;
                run.StartSector = lcn * g.SectorsPerCluster;
            } else {
                damagedFrom = vcn;
            }
        }
        if (damagedFrom < 0) {
            run.StartOffset = vcn * static_cast<int64_t>(g.ClusterSize);
            run.EndOffset = end * static_cast<int64_t>(g.ClusterSize);
            runs.push_back(run);
        }
        // Lengths keep counting after a bad place, so the unreadable run can cover the whole rest.
        // With lengths 4, 8 and 2 and a bad second offset, it starts at cluster 4 and spans 10.
        vcn = end;
        pos += 1 + l + o;
    }
    if (damagedFrom >= 0) {
        // Reading there must fail: zeros would pass for the file's data.
        TNtfsRun run;
        run.StartSector = kUnreadableSector;
        run.ClusterCount = vcn - damagedFrom;
        run.StartOffset = damagedFrom * static_cast<int64_t>(g.ClusterSize);
        run.EndOffset = vcn * static_cast<int64_t>(g.ClusterSize);
        runs.push_back(run);
        return false;
    }
    return whole;
}

// Stops at the first zero unit, so the text may be shorter than `units`. The caller must make sure
// that 2 * units bytes can be read.
std::u16string Utf16Text(const uint8_t* p, size_t units) {
    std::u16string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(Le16(p + 2 * i));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

std::u16string AttributeName(const uint8_t* record, uint32_t offset, uint32_t attrLength) {
    const uint32_t units = record[offset + 9];
    const uint32_t nameOffset = Le16(record + offset + 10);
    if (units == 0 || nameOffset >= attrLength) return {};
    const uint64_t start = uint64_t{offset} + nameOffset;
    if (start >= kRecordBuffer) return {};
    // A name running past the record buffer is cut there instead of being rejected.
    const uint64_t fit = std::min<uint64_t>(units, (kRecordBuffer - start) / 2);
    return Utf16Text(record + start, fit);
}

// Returns false for a non-resident attribute or a header that does not fit. A value that starts
// past the attribute's end gives true with a null pointer and zero length, so callers must test
// the pointer too.
bool ResidentValue(const uint8_t* record, uint32_t offset, const uint8_t*& value, uint32_t& length) {
    value = nullptr;
    length = 0;
    if (uint64_t{offset} + 24 > kRecordBuffer || record[offset + 8] != 0) return false;
    const uint32_t attrLength = Le32(record + offset + 4);
    const uint64_t attrEnd = std::min<uint64_t>(uint64_t{offset} + attrLength, kRecordBuffer);
    const uint64_t start = uint64_t{offset} + Le16(record + offset + 20);
    if (start > attrEnd) return true;
    // The stated length is clipped to the attribute: with an attribute of 72 bytes, a value at 24
    // and a stated length of 100, the result is 48.
    length = static_cast<uint32_t>(std::min<uint64_t>(Le32(record + offset + 16), attrEnd - start));
    value = record + start;
    return true;
}

bool ParseAttribute(const uint8_t* record, uint32_t offset, const TVolumeGeometry& g, TNtfsAttrInfo& info) {
    if (uint64_t{offset} + kAttrHeaderSize > kRecordBuffer) return false;
    const uint8_t* a = record + offset;
    const uint32_t attrLength = Le32(a + 4);
    info.Flags = Le16(a + 12);
    info.Runs.clear();
    info.Resident = a[8] == 0;
    if (info.Resident) {
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        if (!ResidentValue(record, offset, value, length)) return false;
        info.CompressionUnit = 0;
        info.ResidentLength = length;
        info.ValueOffset = Le16(a + 20);
        // kRecordBuffer, one past the last valid offset, stands for a value that could not be
        // placed.
        info.ValueRecordOffset = value != nullptr ? static_cast<uint32_t>(value - record) : kRecordBuffer;
        info.DataSize = info.AllocatedSize = info.InitializedSize = length;
        return true;
    }
    if (uint64_t{offset} + kNonResidentHeaderSize > kRecordBuffer) return false;
    info.ResidentLength = 0;
    info.CompressionUnit = Le16(a + 34);
    info.AllocatedSize = static_cast<int64_t>(Le64(a + 40));
    info.DataSize = static_cast<int64_t>(Le64(a + 48));
    info.InitializedSize = static_cast<int64_t>(Le64(a + 56));
    int64_t firstVcn = static_cast<int64_t>(Le64(a + 16));
    // A last cluster one below the first is accepted, because that is how an empty value is stored
    // (first 0, last -1).
    const int64_t lastVcn = static_cast<int64_t>(Le64(a + 24));
    // A damaged header: the pieces are then taken from the start of the value.
    if (firstVcn < 0 || lastVcn < firstVcn - 1) firstVcn = 0;
    const uint64_t listStart = uint64_t{offset} + Le16(a + 32);
    const uint64_t listEnd = std::min<uint64_t>(uint64_t{offset} + attrLength, kRecordBuffer);
    if (listStart >= listEnd) return false;
    // The result is ignored on purpose: a partly damaged list still yields its good runs, and a
    // place that could not be decoded is already in Runs as an unreadable run. Only a list without
    // any run makes the attribute fail.
    DecodeRuns(record + listStart, listEnd - listStart, firstVcn, g, info.Runs);
    return !info.Runs.empty();
}

void TNtfs_File_Streams::ParseListEntries(const std::vector<uint8_t>& value, std::vector<TNtfs_File_Stream>& listed) {
    size_t pos = 0;
    size_t count = 0;
    // The counter includes entries that are skipped below, so it bounds the work even for a huge
    // damaged list.
    while (pos + kListEntryHeaderSize <= value.size() && count++ < kMaxListEntries) {
        const uint8_t* e = value.data() + pos;
        const size_t entryLength = Le16(e + 4);
        // An entry shorter than its header or past the value's end is
        // damage, and no later entry can be placed.
        if (entryLength < kListEntryHeaderSize || entryLength > value.size() - pos) break;
        TNtfs_File_Stream entry;
        entry.Type = Le32(e);
        entry.FromList = true;
        entry.FirstVcn = static_cast<int64_t>(Le64(e + 8));
        // The record number has 48 bits, 32 low and 16 high. Numbers too large for the 32-bit
        // field become kRecordOutOfReach instead of being truncated to some other record's number.
        const uint64_t reference = Le32(e + 16) | (uint64_t{Le16(e + 20)} << 32);
        entry.ReferencedRecord = reference < kRecordOutOfReach ? static_cast<uint32_t>(reference) : kRecordOutOfReach;
        entry.ReferencedSequence = Le16(e + 22);
        entry.AttributeId = Le16(e + 24);
        const size_t nameStart = e[7];
        const size_t units = e[6];
        if (units > 0 && nameStart < entryLength)
            entry.Name = Utf16Text(e + nameStart, std::min(units, (entryLength - nameStart) / 2));
        pos += entryLength;
        // Attributes in this record are already found by Parse's own walk, so listing them again
        // would duplicate them. This relies on Parse setting RecordNumber first, and on `pos`
        // having moved on already.
        if (entry.ReferencedRecord == RecordNumber) continue;
        listed.push_back(entry);
    }
}

bool TNtfs_File_Streams::Parse(const uint8_t* record, uint32_t recordNumber, int64_t recordSector,
                               const TReadListValue& readList) {
    Items.clear();
    OwnCount = 0;
    // Copies kRecordBuffer bytes, so the caller's buffer must be at least that long. `r` points
    // into this copy, which must not be resized during the walk.
    Record.assign(record, record + kRecordBuffer);
    RecordNumber = recordNumber;
    RecordSector = recordSector;
    if (!IsFileRecord(record)) return false;
    const uint8_t* r = Record.data();
    BaseRecord = Le32(r + kRecordBaseReference);
    std::vector<TNtfs_File_Stream> listed;
    bool listSeen = false;
    uint32_t offset = Le16(r + 20);
    while (uint64_t{offset} + kAttrHeaderSize <= kRecordBuffer) {
        const uint32_t type = Le32(r + offset);
        const uint32_t length = Le32(r + offset + 4);
        // A zero length would keep the walk on the same attribute forever. Attributes found before
        // the damage are kept.
        if (type == kAttrEnd || length == 0 || uint64_t{offset} + length > kRecordBuffer) break;
        TNtfs_File_Stream s;
        s.Type = type;
        s.Resident = r[offset + 8] == 0;
        s.Flags = Le16(r + offset + 12);
        s.AttributeId = Le16(r + offset + 14);
        s.Name = AttributeName(r, offset, length);
        s.RecordNumber = recordNumber;
        s.RecordSector = recordSector;
        s.Offset = offset;
        s.Length = length;
        Items.push_back(s);
        if (type == kAttrAttributeList && !listSeen) {
            listSeen = true;  // one list per record; a second one is damage
            std::vector<uint8_t> value;
            if (s.Resident) {
                const uint8_t* v = nullptr;
                uint32_t n = 0;
                if (ResidentValue(r, offset, v, n) && v != nullptr) value.assign(v, v + n);
            } else if (!readList || !readList(r, offset, value)) {
                // A list that cannot be read names no pieces; what the record
                // holds itself is still the file's.
                value.clear();
            }
            ParseListEntries(value, listed);
        }
        offset += length;
    }
    // Items below OwnCount come from this record and have an Offset and Length; those from
    // OwnCount on are list entries that only name another record. With 4 own attributes and a list
    // of 6 that includes those 4, Items holds 6 and OwnCount is 4.
    OwnCount = Items.size();
    Items.insert(Items.end(), listed.begin(), listed.end());
    return !Items.empty();
}

}  // namespace ntfs
