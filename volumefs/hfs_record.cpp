/*
 * Decodes the big-endian structures of HFS and HFS+ volumes from byte spans into plain structs,
 * and converts their dates and names. The master directory block or volume header gives the
 * extents of the catalog and extents-overflow files. In each of those B-trees node 0 goes through
 * ParseBTreeHeader, and other nodes through ParseNodeDescriptor, whose record count NodeRecords
 * needs to cut the node up. A catalog key parser then splits a record, and its out.record is the
 * input of the matching record parser. Spans handed back point into the caller's buffer, which
 * must outlive them. A parser that returns false may already have changed its output.
 */
#include "volumefs/hfs_record.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/byte_order.h"
#include "platform/text_codec.h"
#include "volumefs/apple_partition_map.h"
#include "platform/mac_roman.h"
#include "volumefs/hfs_names.h"

namespace volumefs {

namespace {

// Checks no length: the caller must have made sure that count * 4 bytes follow p. Clearing first
// lets a reused vector hold just this record's extents.
void ReadHfsExtents(const uint8_t* p, size_t count, std::vector<HfsExtent>& out) {
    out.clear();
    for (size_t i = 0; i < count; ++i, p += kHfsExtentSize) out.push_back({ReadBe16(p), ReadBe16(p + 2)});
}

void ReadHfsPlusExtents(const uint8_t* p, size_t count, std::vector<HfsExtent>& out) {
    out.clear();
    for (size_t i = 0; i < count; ++i, p += kHfsPlusExtentSize) out.push_back({ReadBe32(p), ReadBe32(p + 4)});
}

// Reads 80 bytes from p without a check (16 of fixed fields, then 8 extents of 8 bytes), so
// callers test their record's full size first. The resource fork of a file record ends exactly at
// that size: 168 + 80 = 248.
void ReadForkData(const uint8_t* p, HfsForkInfo& out) {
    out.logicalSize = ReadBe64(p + kForkLogicalSize);
    out.totalBlocks = ReadBe32(p + kForkTotalBlocks);
    ReadHfsPlusExtents(p + kForkExtents, kHfsPlusExtentsPerRecord, out.extents);
}

}  // namespace

// size & (size - 1) clears the lowest set bit, so it is zero for a single bit: 4096 passes, while
// 1536 leaves 1024 and fails. Zero would pass that test too; the lower bound stops it. The volume
// parsers below don't call this and hand out the block size as stored.
bool IsHfsBlockSize(uint32_t size) { return size >= 512 && (size & (size - 1)) == 0; }

bool ParseMasterDirectoryBlock(std::span<const uint8_t> bytes, MasterDirectoryBlock& out) {
    // The size test must come first, as it guards the signature read; it also covers the last
    // field, the catalog extents at 150 to 161.
    if (bytes.size() < kMdbSize || ReadBe16(bytes.data() + kMdbSignature) != kHfsSignature) return false;
    const uint8_t* p = bytes.data();
    out.createDate = ReadBe32(p + kMdbCreateDate);
    out.modifyDate = ReadBe32(p + kMdbModifyDate);
    out.allocBlockCount = ReadBe16(p + kMdbAllocBlockCount);
    out.allocBlockSize = ReadBe32(p + kMdbAllocBlockSize);
    out.firstAllocBlock = ReadBe16(p + kMdbFirstAllocBlock);
    // The length byte comes from the disc and may exceed the field: a stored 40 is cut to 27,
    // which keeps the copy out of the fields after the name.
    const size_t nameLength = std::min<size_t>(p[kMdbVolumeName], kHfsVolumeNameMax);
    out.volumeName.assign(p + kMdbVolumeName + 1, p + kMdbVolumeName + 1 + nameLength);
    out.embedSignature = ReadBe16(p + kMdbEmbedSignatureField);
    // HFS forks get a size and extents here but no block total: totalBlocks keeps what the
    // caller's struct held, 0 in a fresh one.
    out.extentsFile.logicalSize = ReadBe32(p + kMdbExtentsFileSize);
    ReadHfsExtents(p + kMdbExtentsFileExtents, kHfsExtentsPerRecord, out.extentsFile.extents);
    out.catalogFile.logicalSize = ReadBe32(p + kMdbCatalogFileSize);
    ReadHfsExtents(p + kMdbCatalogFileExtents, kHfsExtentsPerRecord, out.catalogFile.extents);
    return true;
}

bool ParseVolumeHeader(std::span<const uint8_t> bytes, VolumeHeader& out) {
    if (bytes.size() < kVhSize) return false;
    const uint8_t* p = bytes.data();
    out.signature = ReadBe16(p + kVhSignature);
    if (out.signature != kHfsPlusSignature && out.signature != kHfsxSignature) return false;
    out.createDate = ReadBe32(p + kVhCreateDate);
    out.modifyDate = ReadBe32(p + kVhModifyDate);
    out.blockSize = ReadBe32(p + kVhBlockSize);
    out.totalBlocks = ReadBe32(p + kVhTotalBlocks);
    ReadForkData(p + kVhExtentsFork, out.extentsFile);
    ReadForkData(p + kVhCatalogFork, out.catalogFile);
    return true;
}

bool ParseNodeDescriptor(std::span<const uint8_t> node, NodeDescriptor& out) {
    if (node.size() < kNodeDescriptorSize) return false;
    const uint8_t* p = node.data();
    out.forwardLink = ReadBe32(p + kNdForwardLink);
    out.backLink = ReadBe32(p + kNdBackLink);
    // The kind is signed: a leaf's byte 0xFF becomes -1, the value of BTreeNodeKind::Leaf.
    out.kind = static_cast<int8_t>(p[kNdKind]);
    out.height = p[kNdHeight];
    out.recordCount = ReadBe16(p + kNdRecordCount);
    return true;
}

bool ParseBTreeHeader(std::span<const uint8_t> node, bool plus, BTreeHeader& out) {
    NodeDescriptor d;
    if (!ParseNodeDescriptor(node, d) || d.kind != static_cast<int8_t>(BTreeNodeKind::Header) || d.recordCount == 0)
        return false;
    // The first 14 + 106 = 120 bytes of node 0 are enough. The node size read below is not
    // compared with the span, so it can be learned from a short read before whole nodes are
    // loaded.
    if (node.size() < kNodeDescriptorSize + kBthRecordSize) return false;
    const uint8_t* p = node.data() + kNodeDescriptorSize;
    out.depth = ReadBe16(p + kBthDepth);
    out.root = ReadBe32(p + kBthRoot);
    out.leafRecords = ReadBe32(p + kBthLeafRecords);
    out.firstLeaf = ReadBe32(p + kBthFirstLeaf);
    out.lastLeaf = ReadBe32(p + kBthLastLeaf);
    out.nodeSize = ReadBe16(p + kBthNodeSize);
    out.maxKeyLength = ReadBe16(p + kBthMaxKeyLength);
    out.totalNodes = ReadBe32(p + kBthTotalNodes);
    out.freeNodes = ReadBe32(p + kBthFreeNodes);
    // HFS writes 512-byte nodes only; HFS+ any power of two up to 32 KiB.
    if (!plus) return out.nodeSize == kHfsNodeSize;
    return out.nodeSize >= kMinBTreeNodeSize && out.nodeSize <= kMaxBTreeNodeSize && (out.nodeSize & (out.nodeSize - 1)) == 0;
}

// The span must be exactly one node, because the offset table is found from its end. After a
// dropped record, positions in the result no longer match record numbers in the node.
std::vector<std::span<const uint8_t>> NodeRecords(std::span<const uint8_t> node, uint16_t recordCount, size_t* skipped) {
    std::vector<std::span<const uint8_t>> records;
    size_t dropped = 0;
    const size_t size = node.size();
    // The offsets (and the free-space offset after them) fill the node's end.
    if (size < kNodeDescriptorSize || size_t{2} * recordCount + kNodeDescriptorSize > size) {
        if (skipped) *skipped = recordCount;
        return records;
    }
    // Start of the record offsets, which no record may enter: with 3 records in a 512-byte node
    // they sit at 510, 508 and 506, so the limit is 506.
    const size_t limit = size - size_t{2} * recordCount;
    // The table runs backwards: record 0's offset is in the node's last two bytes, record 1's in
    // the two before.
    auto offsetAt = [&](size_t i) -> size_t { return ReadBe16(node.data() + size - 2 * (i + 1)); };
    records.reserve(recordCount);
    for (size_t i = 0; i < recordCount; ++i) {
        const size_t start = offsetAt(i);
        if (start < kNodeDescriptorSize || start >= limit) {
            ++dropped;
            continue;
        }
        // A record ends where the next begins (the last at the free space),
        // unless that place is not after it or lies in the offsets.
        const bool hasFreeOffset = size >= size_t{2} * (recordCount + 1) + kNodeDescriptorSize;
        // For the last record, i + 1 is the free-space slot, read only when the node has room for
        // it beyond the descriptor.
        size_t end = i + 1 < recordCount || hasFreeOffset ? offsetAt(i + 1) : limit;
        // With a limit of 506, a record at 120 whose successor claims 100 becomes 120 to 506. It
        // may then carry bytes of other records, which the parsers below tolerate since they ask
        // for minimum lengths, not exact ones.
        if (end <= start || end > limit) end = limit;
        records.push_back(node.subspan(start, end - start));
    }
    if (skipped) *skipped = dropped;
    return records;
}

bool ParseHfsCatalogKey(std::span<const uint8_t> bytes, CatalogKey& out) {
    if (bytes.size() < kHfsKeyName + 1) return false;
    const size_t keyLength = bytes[0];
    // A key of length 0 marks a deleted record.
    if (keyLength < kHfsKeyName) return false;
    // The key takes keyLength + 1 bytes, rounded up to even: length 7 puts the record at 8, length
    // 8 at 10 after a pad byte.
    const size_t recordAt = (keyLength | 1) + 1;
    const size_t nameLength = bytes[kHfsKeyName];
    // The name must end inside the key, not merely inside the span: 5 bytes need a key length of
    // at least 11. A record start equal to the span's size is accepted and yields an empty record,
    // which the record parser rejects.
    if (nameLength > kHfsNameMax || kHfsKeyName + 1 + nameLength > keyLength + 1 || recordAt > bytes.size())
        return false;
    out.parentId = ReadBe32(bytes.data() + kHfsKeyParent);
    out.hfsName.assign(bytes.data() + kHfsKeyName + 1, bytes.data() + kHfsKeyName + 1 + nameLength);
    // A reused CatalogKey must not keep a name from the other format.
    out.hfsPlusName.clear();
    out.record = bytes.subspan(recordAt);
    return true;
}

bool ParseHfsPlusCatalogKey(std::span<const uint8_t> bytes, CatalogKey& out) {
    if (bytes.size() < kHfsPlusKeyName + 2) return false;
    const size_t keyLength = ReadBe16(bytes.data());
    // The key length leaves out its own two bytes. A 5-unit name gives 4 + 2 + 10 = 16, so the
    // record starts at 18, with no padding step as in HFS.
    const size_t recordAt = keyLength + 2;
    if (keyLength < kHfsPlusKeyName || recordAt > bytes.size()) return false;
    const size_t units = ReadBe16(bytes.data() + kHfsPlusKeyName);
    if (units > kHfsPlusNameMax || kHfsPlusKeyName + 2 + 2 * units > recordAt) return false;
    out.parentId = ReadBe32(bytes.data() + kHfsPlusKeyParent);
    out.hfsName.clear();
    out.hfsPlusName.resize(units);
    for (size_t i = 0; i < units; ++i) out.hfsPlusName[i] = static_cast<char16_t>(ReadBe16(bytes.data() + kHfsPlusKeyName + 2 + 2 * i));
    out.record = bytes.subspan(recordAt);
    return true;
}

bool ParseHfsCatalogRecord(std::span<const uint8_t> record, CatalogRecord& out) {
    if (record.size() < 2) return false;
    const uint8_t* p = record.data();
    // Resetting clears what a reused struct held and leaves zero in the fields HFS lacks, such as
    // accessDate and bsdInfo.
    out = CatalogRecord{};
    switch (p[0]) {
    case 1:
        if (record.size() < kHfsDirRecordSize) return false;
        out.type = CatalogRecordType::Folder;
        out.flags = ReadBe16(p + kHfsDirFlags);
        out.id = ReadBe32(p + kHfsDirId);
        out.createDate = ReadBe32(p + kHfsDirCreateDate);
        out.modifyDate = ReadBe32(p + kHfsDirModifyDate);
        out.backupDate = ReadBe32(p + kHfsDirBackupDate);
        std::memcpy(out.finderInfo, p + kHfsDirFinderInfo, kFinderInfoSize);
        std::memcpy(out.extFinderInfo, p + kHfsDirExtFinderInfo, kFinderInfoSize);
        // These flags are also bytes 8 and 9 of the finderInfo just copied (30 - 22 = 8), so the
        // value exists twice in the struct. The same holds for HFS file records and for HFS+.
        out.finderFlags = ReadBe16(p + kHfsDirFinderFlags);
        return true;
    case 2:
        if (record.size() < kHfsFilRecordSize) return false;
        out.type = CatalogRecordType::File;
        out.flags = p[kHfsFilFlags];
        out.id = ReadBe32(p + kHfsFilId);
        out.createDate = ReadBe32(p + kHfsFilCreateDate);
        out.modifyDate = ReadBe32(p + kHfsFilModifyDate);
        out.backupDate = ReadBe32(p + kHfsFilBackupDate);
        std::memcpy(out.finderInfo, p + kHfsFilFinderInfo, kFinderInfoSize);
        std::memcpy(out.extFinderInfo, p + kHfsFilExtFinderInfo, kFinderInfoSize);
        out.finderFlags = ReadBe16(p + kHfsFilFinderFlags);
        out.dataFork.logicalSize = ReadBe32(p + kHfsFilDataLength);
        out.resourceFork.logicalSize = ReadBe32(p + kHfsFilResourceLength);
        ReadHfsExtents(p + kHfsFilDataExtents, kHfsExtentsPerRecord, out.dataFork.extents);
        ReadHfsExtents(p + kHfsFilResourceExtents, kHfsExtentsPerRecord, out.resourceFork.extents);
        return true;
    // Threads keep id 0 and empty forks, so look at the type before using the other fields.
    case 3: out.type = CatalogRecordType::FolderThread; return true;
    case 4: out.type = CatalogRecordType::FileThread; return true;
    default: return false;
    }
}

bool ParseHfsPlusCatalogRecord(std::span<const uint8_t> record, CatalogRecord& out) {
    if (record.size() < 2) return false;
    const uint8_t* p = record.data();
    out = CatalogRecord{};
    const uint16_t type = ReadBe16(p);
    // Threads are accepted before the size test below, which applies to folder and file records
    // alone.
    if (type == 3 || type == 4) {
        out.type = static_cast<CatalogRecordType>(type);
        return true;
    }
    if (type != 1 && type != 2) return false;
    if (record.size() < (type == 1 ? kHfsPlusDirRecordSize : kHfsPlusFilRecordSize)) return false;
    out.type = static_cast<CatalogRecordType>(type);
    out.flags = ReadBe16(p + kHfsPlusFlags);
    out.id = ReadBe32(p + kHfsPlusId);
    out.createDate = ReadBe32(p + kHfsPlusCreateDate);
    out.modifyDate = ReadBe32(p + kHfsPlusContentModDate);
    out.attributeModDate = ReadBe32(p + kHfsPlusAttributeModDate);
    out.accessDate = ReadBe32(p + kHfsPlusAccessDate);
    out.backupDate = ReadBe32(p + kHfsPlusBackupDate);
    std::memcpy(out.bsdInfo, p + kHfsPlusBsdInfo, kBsdInfoSize);
    std::memcpy(out.finderInfo, p + kHfsPlusFinderInfo, kFinderInfoSize);
    std::memcpy(out.extFinderInfo, p + kHfsPlusExtFinderInfo, kFinderInfoSize);
    out.finderFlags = ReadBe16(p + kHfsPlusFinderFlags);
    if (type == 2) {
        ReadForkData(p + kHfsPlusDataFork, out.dataFork);
        ReadForkData(p + kHfsPlusResourceFork, out.resourceFork);
    }
    return true;
}

bool ParseHfsExtentsRecord(std::span<const uint8_t> bytes, ExtentsKey& key, std::vector<HfsExtent>& extents) {
    // The key is the length byte, fork type, 4-byte file id and 2-byte start block: 8 bytes,
    // already even. With 3 extents a record needs 20.
    const size_t recordAt = kHfsExtentsKeyLength + 1;
    if (bytes.size() < recordAt + kHfsExtentsPerRecord * kHfsExtentSize || bytes[0] != kHfsExtentsKeyLength)
        return false;
    key.forkType = bytes[1];
    key.fileId = ReadBe32(bytes.data() + 2);
    key.startBlock = ReadBe16(bytes.data() + 6);
    ReadHfsExtents(bytes.data() + recordAt, kHfsExtentsPerRecord, extents);
    return true;
}

bool ParseHfsPlusExtentsRecord(std::span<const uint8_t> bytes, ExtentsKey& key, std::vector<HfsExtent>& extents) {
    // 12 bytes of key: a 2-byte length, the fork type, a byte skipped at 3, then file id and start
    // block of 4 bytes each. With 8 extents a record needs 76.
    const size_t recordAt = kHfsPlusExtentsKeyLength + 2;
    if (bytes.size() < recordAt + kHfsPlusExtentsPerRecord * kHfsPlusExtentSize ||
        ReadBe16(bytes.data()) != kHfsPlusExtentsKeyLength)
        return false;
    key.forkType = bytes[2];
    key.fileId = ReadBe32(bytes.data() + 4);
    key.startBlock = ReadBe32(bytes.data() + 8);
    ReadHfsPlusExtents(bytes.data() + recordAt, kHfsPlusExtentsPerRecord, extents);
    return true;
}

int64_t HfsDateToUnixTime(uint32_t date, bool localTime) {
    // Widened before subtracting, so dates before 1970 turn negative instead of wrapping: date 0
    // gives -2082844800.
    const int64_t wall = int64_t{date} - kHfsEpochToUnix;
    if (!localTime) return wall;
    // The count names a wall-clock time of the writer's zone: read it as
    // such in ours, the only zone known here.
    const time_t asUtc = static_cast<time_t>(wall);
    struct tm fields{};
    if (!gmtime_r(&asUtc, &fields)) return wall;
    // gmtime_r left this at 0, meaning standard time, which would shift summer dates by an hour;
    // -1 lets mktime decide. In a zone two hours ahead of UTC, a stored 10:00 comes out as 08:00
    // UTC.
    fields.tm_isdst = -1;
    const time_t real = mktime(&fields);
    return real == static_cast<time_t>(-1) ? wall : static_cast<int64_t>(real);
}

uint32_t UnixTimeToHfsDate(int64_t seconds, bool localTime) {
    int64_t wall = seconds;
    if (localTime) {
        const time_t t = static_cast<time_t>(seconds);
        struct tm fields{};
        // The reverse trick: split into local fields, then count them as if they were UTC. Time 0
        // in a zone one hour ahead gives 3600. The hour repeated when summer time ends maps two
        // instants to one date, so it can't always convert back exactly.
        if (localtime_r(&t, &fields)) wall = static_cast<int64_t>(timegm(&fields));
    }
    const int64_t date = wall + kHfsEpochToUnix;
    // Times before 1904 become 0 and those past early 2040 the largest date, where a bare cast
    // would wrap around.
    return static_cast<uint32_t>(std::clamp<int64_t>(date, 0, UINT32_MAX));
}

std::string HfsNameToUtf8(std::span<const uint8_t> macRoman) {
    // Swapping after the conversion works because in UTF-8 neither separator's byte occurs inside
    // a multi-byte character.
    return SwapHfsSeparators(platform::MacRomanToUtf8(macRoman));
}

std::string HfsPlusNameToUtf8(std::u16string_view units) {
    // The view is read-only, so the swap works on a copy; surrogate units never equal a separator.
    return platform::Utf16ToUtf8(SwapHfsSeparators(std::u16string(units)));
}

bool IsHfsPlusPrivateDataName(std::u16string_view units) {
    constexpr size_t kNuls = 4;
    // The view stops before the terminating NUL, so the full name is 4 + 17 = 21 units. The match
    // is exact, without the catalog's case folding.
    const std::string_view text = kHfsPlusPrivateDataName;
    if (units.size() != kNuls + text.size()) return false;
    for (size_t i = 0; i < kNuls; ++i)
        if (units[i] != 0) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (units[kNuls + i] != static_cast<char16_t>(text[i])) return false;
    return true;
}

}  // namespace volumefs
