/*
 * Fills caller-supplied buffers with UDF 1.50 structures and does no file access of its own. A
 * tagged descriptor is zeroed, gets its fields at fixed byte offsets, and is sealed last by
 * MakeUdfTag, whose CRC and checksum go stale if a byte they cover changes later. File data goes
 * through SplitIntoLongAds into BuildUdfFileEntry; directory names go through UdfNameSet and
 * BuildUdfFileIdentifier, and TagUdfIdentifiers seals them once the directory is laid out. The
 * volume builders share one UdfVolumeFields, so numbers that must agree between descriptors come
 * from one place. Volume descriptors carry absolute sectors in their tags, while structures inside
 * the partition carry partition-relative blocks.
 */
#include "volumefs/udf_write.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "platform/text_codec.h"
#include "volumefs/udf_record.h"

namespace volumefs {

namespace {

// The revision is kept as hexadecimal digits, so 0x0150 reads as 1.50.
constexpr uint16_t kUdfRevision = 0x0150;
constexpr uint8_t kOsClass = 5;
constexpr uint8_t kDomainWriteProtect = 3;  // hard and soft write protect
constexpr uint8_t kDStringUcs2 = 16;
constexpr uint8_t kDStringBytes = 8;
constexpr char kImplementationId[] = "*Quarnell Maker";
constexpr char kDomainId[] = "*OSTA UDF Compliant";
constexpr char kLvInfoId[] = "*UDF LV Info";
constexpr char kCharsetInfo[] = "OSTA Compressed Unicode";
constexpr char kPartitionContents[] = "+NSR02";

// Descriptor sizes (tag included).
constexpr size_t kVolumeDescriptorSize = 512;
// 440 fixed bytes plus the single 6-byte partition map; another map would change this size, the
// map table length and the map count together.
constexpr size_t kLogicalVolumeSize = 446;
constexpr size_t kUnallocatedSpaceSize = 24;
// 88 bytes up to the implementation use area, plus its 46 bytes.
constexpr size_t kIntegritySize = 134;

// ICB tag values of every entry written.
constexpr uint16_t kStrategy4 = 4;
constexpr uint8_t kFileTypeDirectory = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint16_t kIcbLongAd = 0x0001;
constexpr uint16_t kIcbNonRelocatable = 0x0010;
constexpr uint16_t kIcbArchive = 0x0020;
constexpr uint16_t kIcbContiguous = 0x0200;
constexpr uint32_t kNoId = 0xFFFFFFFF;
// Read and execute for owner, group and others.
constexpr uint32_t kPermissions = 0x000014A5;

// Clears the whole 32-byte identifier, so suffix bytes must be written after this call. Byte 0
// (flags) stays zero and the text is capped at 23 bytes, which keeps the suffix from byte 24 on
// free.
void PutRegid(uint8_t* out, const char* identifier) {
    std::memset(out, 0, 32);
    std::memcpy(out + 1, identifier, std::min<size_t>(std::strlen(identifier), 23));
}

void PutImplementationId(uint8_t* out) {
    PutRegid(out, kImplementationId);
    out[24] = kOsClass;
}

void PutDomainId(uint8_t* out, bool writeProtected) {
    PutRegid(out, kDomainId);
    PutLe16(out + 24, kUdfRevision);
    out[26] = writeProtected ? kDomainWriteProtect : 0;
}

void PutCharspec(uint8_t* out) {
    std::memset(out, 0, 64);
    // Byte 0 stays 0 as the character set type; the size less one leaves out the string's
    // terminator.
    std::memcpy(out + 1, kCharsetInfo, sizeof kCharsetInfo - 1);
}

void PutExtentAd(uint8_t* out, uint32_t length, uint32_t location) {
    PutLe32(out, length);
    PutLe32(out + 4, location);
}

// The top two bits of the length hold the extent type, so a length below 2^30 also says
// "recorded". The partition reference stays 0, the index of the only partition map written.
void PutLongAd(uint8_t* out, uint32_t length, uint32_t block) {
    std::memset(out, 0, 16);
    PutLe32(out, length);
    PutLe32(out + 4, block);
}

bool FitsInByte(char16_t unit) { return unit <= 0xFF; }

// Text whose every unit fits in a byte is stored one byte a character: it
// then holds twice the characters, as the images of most writers store it.
uint8_t CompressionOf(std::u16string_view units) {
    return std::all_of(units.begin(), units.end(), FitsInByte) ? kDStringBytes : kDStringUcs2;
}

// How many of the units fit in `room` units without splitting a pair.
size_t FitUnits(std::u16string_view units, size_t room) {
    if (units.size() <= room) return units.size();
    size_t end = room;
    // A high surrogate in the last place would lose its partner, so it is dropped as well: with
    // room 127 and a pair at units 126 and 127, 126 units are kept.
    if (end > 0 && units[end - 1] >= 0xD800 && units[end - 1] <= 0xDBFF) --end;
    return end;
}

std::u16string CutUnits(std::u16string_view units, size_t room) {
    return std::u16string(units.substr(0, FitUnits(units, room)));
}

// name cut to max units: the stem shortened, ".ext" kept where it can be
// (an extension is cut too when it and the stem both want more than half
// the room), suffix put after the stem.
std::u16string FitName(std::u16string_view name, std::u16string_view suffix, size_t max) {
    size_t dot = name.rfind(u'.');
    // A dot in first place starts no extension, so a name such as ".profile" is all stem.
    const bool hasExt = dot != std::u16string_view::npos && dot > 0;
    std::u16string_view stem = hasExt ? name.substr(0, dot) : name;
    std::u16string_view ext = hasExt ? name.substr(dot) : std::u16string_view();
    if (stem.size() + suffix.size() + ext.size() <= max) return std::u16string(stem) + std::u16string(suffix) + std::u16string(ext);
    // The stem and suffix are promised up to half the room and the extension may take the rest.
    // With max 127, a 10-unit stem and a 200-unit extension, the extension gets 117 units and the
    // stem keeps its 10; with a 200-unit stem and ".txt", the extension stays whole and the stem
    // gets 123.
    const size_t extRoom = max - std::min(stem.size() + suffix.size(), max / 2);
    std::u16string cutExt = CutUnits(ext, extRoom);
    // The inner min keeps this unsigned subtraction from wrapping when the suffix is longer than
    // what the extension left.
    const size_t room = max - cutExt.size() - std::min(suffix.size(), max - cutExt.size());
    return CutUnits(stem, room) + std::u16string(suffix) + cutExt;
}

}  // namespace

// The fields are narrowed without a range check, so the caller must pass valid calendar values.
// The fractions of a second, bytes 9 to 11, stay zero.
void PutUdfTimestamp(uint8_t* out, const UdfTime& t) {
    std::memset(out, 0, 12);
    PutLe16(out + 2, static_cast<uint16_t>(t.year));
    out[4] = static_cast<uint8_t>(t.month);
    out[5] = static_cast<uint8_t>(t.day);
    out[6] = static_cast<uint8_t>(t.hour);
    out[7] = static_cast<uint8_t>(t.minute);
    out[8] = static_cast<uint8_t>(t.second);
}

// Call this after the body is complete. totalLength must be at least 16, or the subtraction wraps,
// and the CRC length must fit its 16-bit field. A 446-byte descriptor gets a CRC length of 430.
void MakeUdfTag(uint8_t* d, uint32_t location, uint16_t identifier, size_t totalLength) {
    const size_t crcLength = totalLength - kUdfTagSize;
    PutLe16(d, identifier);
    PutLe16(d + 2, kUdfDescriptorVersion);
    d[5] = 0;
    PutLe16(d + 6, 0);
    PutLe16(d + 8, UdfCrc16(d + kUdfTagSize, crcLength));
    PutLe16(d + 10, static_cast<uint32_t>(crcLength));
    PutLe32(d + 12, location);
    // The sum takes in the CRC, its length and the location, so those must already be in place; it
    // skips byte 4 itself, whose old content therefore does not matter.
    d[4] = UdfTagChecksum(d);
}

void EncodeUdfDString(uint8_t* field, std::string_view text, size_t n, uint8_t compressionId) {
    std::memset(field, 0, n);
    // An empty d-string is all zeros.
    if (text.empty() || n < 3) return;
    size_t used = 0;
    const std::u16string units = platform::Utf8ToUtf16(text);
    if (compressionId == kDStringUcs2) {
        // One 16-bit unit needs four bytes: the compression id, the unit's two bytes and the final
        // length byte.
        if (n <= 3) return;
        // A 32-byte field holds (32 - 2) / 2 = 15 units, which makes 30 used bytes and a final
        // length byte of 31.
        const size_t count = FitUnits(units, (n - 2) / 2);
        for (size_t i = 0; i < count; ++i) PutBe16(field + 1 + 2 * i, units[i]);
        used = 2 * count;
    } else {
        used = std::min(units.size(), n - 2);
        // Units are tested one at a time, so a surrogate pair becomes two underscores.
        for (size_t i = 0; i < used; ++i) field[1 + i] = FitsInByte(units[i]) ? static_cast<uint8_t>(units[i]) : '_';
    }
    // Nothing may be left after cutting, as when a lone unit of room meets a surrogate pair; the
    // field then stays all zeros like an empty string.
    if (used == 0) {
        field[0] = 0;
        return;
    }
    field[0] = compressionId;
    // The used length counts the compression id as well as the characters.
    field[n - 1] = static_cast<uint8_t>(used + 1);
}

// The whole text decides the compression, even the part that will be cut off. A 128-byte field
// holds 126 one-byte characters, but one character past U+00FF anywhere lowers that to 63 units.
void EncodeUdfText(uint8_t* field, std::string_view text, size_t n) {
    EncodeUdfDString(field, text, n, CompressionOf(platform::Utf8ToUtf16(text)));
}

size_t UdfNameRoom(std::u16string_view name) {
    return CompressionOf(name) == kDStringBytes ? kUdfMaxNameBytes : kUdfMaxNameUnits;
}

// Each piece must start at or after partitionStart, or the unsigned block number wraps. With the
// default start of 16, sector 300 becomes block 284.
std::vector<UdfLongAd> SplitIntoLongAds(const std::vector<UdfWriteExtent>& pieces, uint32_t partitionStart) {
    std::vector<UdfLongAd> out;
    for (const UdfWriteExtent& piece : pieces) {
        uint64_t left = piece.bytes;
        uint32_t sector = piece.sector;
        // The body runs at least once, so an empty piece still yields one descriptor of length 0.
        // A piece of 2^30 bytes yields one of 2^30 - 2048 bytes and one of 2048.
        do {
            const uint64_t take = std::min(left, kUdfMaxExtentBytes);
            out.push_back({static_cast<uint32_t>(take), sector - partitionStart});
            // The sector count is exact because every descriptor before a piece's last takes
            // kUdfMaxExtentBytes, a whole number of blocks.
            sector += static_cast<uint32_t>(take / kUserDataSize);
            left -= take;
        } while (left > 0);
    }
    return out;
}

bool BuildUdfFileEntry(uint8_t* b, const UdfEntryFields& f) {
    // The limit is (2048 - 176) / 16 = 117 descriptors. The check comes before the first write, so
    // a refused block is left untouched.
    if (f.extents.size() > kUdfMaxEntryExtents) return false;
    std::memset(b, 0, kUserDataSize);
    PutLe16(b + 20, kStrategy4);
    PutLe16(b + 24, 1);
    b[27] = f.directory ? kFileTypeDirectory : kFileTypeFile;
    // Data kept in place in several extents need not follow one another.
    bool contiguous = true;
    for (size_t i = 0; i + 1 < f.extents.size(); ++i) {
        // Rounds up to whole blocks: 5000 bytes take 3, so an extent at block 10 counts as
        // contiguous only if the next starts at 13.
        const uint64_t extentBlocks = (uint64_t(f.extents[i].length) + kUserDataSize - 1) / kUserDataSize;
        if (uint64_t(f.extents[i].block) + extentBlocks != f.extents[i + 1].block) contiguous = false;
    }
    PutLe16(b + 34, kIcbLongAd | kIcbNonRelocatable | kIcbArchive | (contiguous ? kIcbContiguous : 0));
    // All ones in the owner and group ids means that none is specified.
    PutLe32(b + 36, kNoId);
    PutLe32(b + 40, kNoId);
    PutLe32(b + 44, kPermissions);
    PutLe16(b + 48, f.linkCount);
    PutLe64(b + 56, f.informationLength);
    // Blocks recorded, rounded up from the information length; an empty file records 0.
    PutLe64(b + 64, (f.informationLength + kUserDataSize - 1) / kUserDataSize);
    PutUdfTimestamp(b + 72, f.time);
    PutUdfTimestamp(b + 84, f.time);
    PutUdfTimestamp(b + 96, f.time);
    PutLe32(b + 108, 1);
    PutImplementationId(b + 128);
    PutLe64(b + 160, f.uniqueId);
    // With no extended attributes, the allocation descriptors start right after the 176-byte
    // header.
    PutLe32(b + 168, 0);
    PutLe32(b + 172, static_cast<uint32_t>(f.extents.size() * kUdfLongAdSize));
    for (size_t i = 0; i < f.extents.size(); ++i)
        PutLongAd(b + kUdfFileEntrySize + i * kUdfLongAdSize, f.extents[i].length, f.extents[i].block);
    // The tag covers the header and the descriptors in use, not the rest of the block: two extents
    // give 176 + 32 = 208 bytes.
    MakeUdfTag(b, f.ownBlock, kUdfTagFileEntry, kUdfFileEntrySize + f.extents.size() * kUdfLongAdSize);
    return true;
}

namespace {

// Bytes of a name's identifier field: its compression id and its units.
size_t NameFieldBytes(std::u16string_view name) {
    const size_t units = FitUnits(name, UdfNameRoom(name));
    if (units == 0) return 0;
    return 1 + units * (CompressionOf(name) == kDStringBytes ? 1 : 2);
}

}  // namespace

// Rounds up to a multiple of four: a six-letter plain name takes 38 + 7 = 45 bytes, so 48. An
// empty name gives 40, the size of a parent identifier.
size_t UdfFidSize(std::u16string_view name) { return (kUdfFidHeaderSize + NameFieldBytes(name) + 3) & ~size_t{3}; }

// `out` must have room for UdfFidSize(name) bytes. The tag is left zero because its location
// depends on where the identifier lands in the directory; TagUdfIdentifiers fills it in.
size_t BuildUdfFileIdentifier(uint8_t* out, std::u16string_view name, bool directory, uint32_t entryBlock) {
    const size_t units = FitUnits(name, UdfNameRoom(name));
    const uint8_t compression = CompressionOf(name);
    const size_t size = UdfFidSize(name);
    // Clearing the full size also zeroes the padding after the name, which the CRC will cover.
    std::memset(out, 0, size);
    PutLe16(out + 16, 1);
    out[kUdfFidCharacteristics] = directory ? kUdfFidDirectory : 0;
    out[kUdfFidNameLength] = static_cast<uint8_t>(NameFieldBytes(name));
    PutLongAd(out + kUdfFidIcb, kUserDataSize, entryBlock);
    PutLe16(out + kUdfFidImplUseLength, 0);
    if (units) {
        uint8_t* field = out + kUdfFidHeaderSize;
        field[0] = compression;
        for (size_t i = 0; i < units; ++i) {
            if (compression == kDStringBytes) field[1 + i] = static_cast<uint8_t>(name[i]);
            else PutBe16(field + 1 + 2 * i, name[i]);
        }
    }
    return size;
}

void BuildUdfParentIdentifier(uint8_t* out, uint32_t parentEntryBlock) {
    std::memset(out, 0, kUdfParentFidSize);
    PutLe16(out + 16, 1);
    out[kUdfFidCharacteristics] = kUdfFidDirectory | kUdfFidParent;
    PutLongAd(out + kUdfFidIcb, kUserDataSize, parentEntryBlock);
}

// Walks identifiers packed back to back, finding each size from its own length fields, so those
// must be filled in first. `length` must end with the last identifier: zero padding after it would
// read as 40-byte identifiers and be tagged too. The data is taken to lie in consecutive blocks.
void TagUdfIdentifiers(uint8_t* data, size_t length, uint32_t dataBlock) {
    for (size_t at = 0; at + kUdfFidHeaderSize <= length;) {
        uint8_t* fid = data + at;
        const size_t size = (kUdfFidHeaderSize + ReadLe16(fid + kUdfFidImplUseLength) + fid[kUdfFidNameLength] + 3) &
                            ~size_t{3};
        if (at + size > length) break;
        // The location is the block where the identifier begins, even if it runs into the next:
        // with dataBlock 50, offset 2040 gives 50 and offset 2048 gives 51.
        MakeUdfTag(fid, dataBlock + static_cast<uint32_t>(at / kUserDataSize), kUdfTagFileIdentifier, size);
        at += size;
    }
}

// Reserves the names that fit before any is cut, so a shortened name cannot take the place of one
// kept whole, whatever order Name is called in.
UdfNameSet::UdfNameSet(const std::vector<std::u16string>& names) {
    for (const std::u16string& name : names)
        if (name.size() <= UdfNameRoom(name)) taken_.insert(name);
}

// Call once for each long name: a second call with the same name finds its first result taken and
// returns a numbered one. A name that fits comes back unchecked and is not recorded, so it should
// have been in the constructor's list.
std::u16string UdfNameSet::Name(std::u16string_view name) {
    const size_t room = UdfNameRoom(name);
    if (name.size() <= room) return std::u16string(name);
    std::u16string cut = FitName(name, u"", room);
    if (taken_.insert(cut).second) return cut;
    // The counter belongs to the cut form, so later clashes on it go on from the last number tried
    // instead of starting again at 1.
    uint32_t& next = nextSuffix_[cut];
    for (;;) {
        const std::string digits = "_" + std::to_string(++next);
        // The suffix takes its room from the stem. For 300 letters and ".txt" with room 254, the
        // first result has 250 letters and ".txt", the next 248 letters, "_1" and ".txt".
        const std::u16string candidate = FitName(name, std::u16string(digits.begin(), digits.end()), room);
        if (taken_.insert(candidate).second) return candidate;
    }
}

// These blocks have no descriptor tag. The identifier is exactly five bytes, copied without a
// terminator.
void BuildUdfRecognitionDescriptor(uint8_t* block, const char identifier[5]) {
    std::memset(block, 0, kUserDataSize);
    block[0] = 0;
    std::memcpy(block + 1, identifier, 5);
    block[6] = 1;
}

void BuildUdfPrimaryDescriptor(uint8_t* b, uint32_t sector, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    // Volume descriptor sequence number; the builders use 0 to 4 in the order BuildUdfSequence
    // places them.
    PutLe32(b + 16, 0);
    PutLe32(b + 20, 0);
    EncodeUdfText(b + 24, v.label, 32);
    PutLe16(b + 56, 1);
    PutLe16(b + 58, 1);
    PutLe16(b + 60, 2);
    PutLe16(b + 62, 2);
    PutLe32(b + 64, 1);
    PutLe32(b + 68, 1);
    // A kept field is copied only at its exact size of 128 bytes; any other size, empty included,
    // falls back to encoding volumeSetId.
    if (v.keptVolumeSetId.size() == kUdfPrimaryVolumeSetIdSize)
        std::memcpy(b + kUdfPrimaryVolumeSetId, v.keptVolumeSetId.data(), kUdfPrimaryVolumeSetIdSize);
    else
        EncodeUdfDString(b + kUdfPrimaryVolumeSetId, v.volumeSetId, kUdfPrimaryVolumeSetIdSize, kDStringBytes);
    PutCharspec(b + 200);
    PutCharspec(b + 264);
    PutUdfTimestamp(b + 376, v.now);
    PutImplementationId(b + 388);
    MakeUdfTag(b, sector, kUdfTagPrimary, kVolumeDescriptorSize);
}

void BuildUdfImplementationUseDescriptor(uint8_t* b, uint32_t sector, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    PutLe32(b + 16, 1);
    PutRegid(b + 20, kLvInfoId);
    // Revision and OS class lie in the suffix of the identifier at byte 20, which PutRegid has
    // just cleared, so they must follow it.
    PutLe16(b + 44, kUdfRevision);
    b[46] = kOsClass;
    PutCharspec(b + 52);
    EncodeUdfText(b + 116, v.label, 128);
    PutImplementationId(b + 352);
    MakeUdfTag(b, sector, kUdfTagImplementationUse, kVolumeDescriptorSize);
}

void BuildUdfPartitionDescriptor(uint8_t* b, uint32_t sector, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    PutLe32(b + 16, 2);
    PutLe16(b + 20, 1);
    // Partition number 0; the partition map in the logical volume descriptor names the same
    // number, and the two must change together.
    PutLe16(b + 22, 0);
    PutRegid(b + 24, kPartitionContents);
    PutLe32(b + 184, v.accessType);
    PutLe32(b + 188, v.partitionStart);
    // Without a bitmap its extent stays zero, which declares none. The position is a partition
    // block, not a sector.
    if (v.bitmapBytes != 0) {
        PutLe32(b + kUdfPartitionBitmap, v.bitmapBytes);
        PutLe32(b + kUdfPartitionBitmap + 4, v.bitmapBlock);
    }
    PutLe32(b + 192, v.partitionLength);
    PutImplementationId(b + 196);
    MakeUdfTag(b, sector, kUdfTagPartition, kVolumeDescriptorSize);
}

void BuildUdfLogicalVolumeDescriptor(uint8_t* b, uint32_t sector, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    PutLe32(b + 16, 3);
    PutCharspec(b + 20);
    EncodeUdfText(b + 84, v.label, 128);
    PutLe32(b + 212, kUserDataSize);
    PutDomainId(b + 216, v.writeProtected);
    // The file set is addressed by partition block, so fileSetSector must not lie before
    // partitionStart.
    PutLongAd(b + 248, kUserDataSize, v.fileSetSector - v.partitionStart);
    // The map table is 6 bytes long and holds one map: type 1, length 6, volume sequence number 1,
    // partition number 0.
    PutLe32(b + 264, 6);
    PutLe32(b + 268, 1);
    PutImplementationId(b + 272);
    PutExtentAd(b + kUdfLvIntegrityExtent, v.integritySectors * kUserDataSize, v.integritySector);
    b[440] = 1;
    b[441] = 6;
    PutLe16(b + 442, 1);
    PutLe16(b + 444, 0);
    MakeUdfTag(b, sector, kUdfTagLogicalVolume, kLogicalVolumeSize);
}

void BuildUdfUnallocatedSpaceDescriptor(uint8_t* b, uint32_t sector) {
    std::memset(b, 0, kUserDataSize);
    PutLe32(b + 16, 4);
    // No allocation descriptors follow, so the descriptor ends at byte 24.
    PutLe32(b + 20, 0);
    MakeUdfTag(b, sector, kUdfTagUnallocatedSpace, kUnallocatedSpaceSize);
}

void BuildUdfTerminatingDescriptor(uint8_t* b, uint32_t location) {
    std::memset(b, 0, kUserDataSize);
    MakeUdfTag(b, location, kUdfTagTerminating, kVolumeDescriptorSize);
}

void BuildUdfIntegrityDescriptor(uint8_t* b, uint32_t sector, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    PutUdfTimestamp(b + 16, v.now);
    // Type 1 marks the volume as closed, its contents consistent.
    PutLe32(b + 28, 1);
    PutLe64(b + 40, v.nextUniqueId);
    PutLe32(b + 72, 1);
    // The implementation use area is 46 bytes: a 32-byte identifier, two 32-bit counts and three
    // 16-bit revisions. It starts at 88 because one partition has one free and one size entry of 4
    // bytes each before it.
    PutLe32(b + 76, 46);
    PutLe32(b + 80, v.freeBlocks);
    PutLe32(b + 84, v.partitionLength);
    PutImplementationId(b + 88);
    PutLe32(b + 120, v.files);
    PutLe32(b + 124, v.directories);
    PutLe16(b + 128, kUdfRevision);
    PutLe16(b + 130, kUdfRevision);
    PutLe16(b + 132, kUdfRevision);
    MakeUdfTag(b, sector, kUdfTagIntegrity, kIntegritySize);
}

void BuildUdfFileSetDescriptor(uint8_t* b, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    PutUdfTimestamp(b + 16, v.now);
    PutLe16(b + 28, 3);
    PutLe16(b + 30, 3);
    PutLe32(b + 32, 1);
    PutLe32(b + 36, 1);
    PutCharspec(b + 48);
    EncodeUdfText(b + 112, v.label, 128);
    PutCharspec(b + 240);
    if (v.keptFileSetId.size() == kUdfFileSetIdentifierSize)
        std::memcpy(b + kUdfFileSetIdentifier, v.keptFileSetId.data(), kUdfFileSetIdentifierSize);
    else
        EncodeUdfText(b + kUdfFileSetIdentifier, v.label, kUdfFileSetIdentifierSize);
    PutLongAd(b + 400, kUserDataSize, v.rootEntryBlock);
    PutDomainId(b + 416, v.writeProtected);
    // The file set lies inside the partition, so its tag holds a partition block where the volume
    // descriptors hold a sector.
    MakeUdfTag(b, v.fileSetSector - v.partitionStart, kUdfTagFileSet, kVolumeDescriptorSize);
}

void BuildUdfAnchor(uint8_t* b, uint32_t sector, const UdfVolumeFields& v) {
    std::memset(b, 0, kUserDataSize);
    // The extents span all 16 sectors of each sequence, though BuildUdfSequence fills only the
    // first six; the reserve starts 16 sectors after the main one.
    PutExtentAd(b + kUdfAnchorMainExtent, kUdfSequenceSectors * kUserDataSize, v.descriptorArea);
    PutExtentAd(b + kUdfAnchorReserveExtent, kUdfSequenceSectors * kUserDataSize,
                v.descriptorArea + kUdfSequenceSectors);
    MakeUdfTag(b, sector, kUdfTagAnchor, kVolumeDescriptorSize);
}

// One bit a block, rounded up to bytes after the 24-byte header: 1000 blocks give 149 bytes, 1001
// give 150. The sum is made in 64 bits so that the + 7 cannot wrap for a very large count.
uint32_t UdfSpaceBitmapBytes(uint32_t blocks) { return uint32_t(kUdfBitmapData + (uint64_t(blocks) + 7) / 8); }

void BuildUdfSpaceBitmap(uint8_t* out, uint32_t block, uint32_t blocks, const std::vector<bool>& free) {
    const uint32_t bytes = UdfSpaceBitmapBytes(blocks);
    std::memset(out, 0, bytes);
    PutLe32(out + 16, blocks);
    PutLe32(out + kUdfBitmapBytes, bytes - uint32_t(kUdfBitmapData));
    // Blocks past the end of `free` keep a zero bit and so count as used. Bits fill from the
    // lowest up: block 10 is bit 2 of byte 25.
    for (uint32_t i = 0; i < blocks && i < free.size(); ++i)
        if (free[i]) out[kUdfBitmapData + i / 8] |= uint8_t(1u << (i % 8));
    // The CRC covers the two counts only: a large bitmap passes the 16-bit
    // CRC length.
    MakeUdfTag(out, block, kUdfTagSpaceBitmap, kUdfBitmapData);
}

// `blocks` must hold six blocks; nothing after them is written. Tags contain their own sector, so
// a reserve copy needs its own call with its own `first`, not a copy of the main sequence's bytes.
void BuildUdfSequence(uint8_t* blocks, uint32_t first, const UdfVolumeFields& v) {
    BuildUdfPrimaryDescriptor(blocks, first, v);
    BuildUdfImplementationUseDescriptor(blocks + kUserDataSize, first + 1, v);
    BuildUdfPartitionDescriptor(blocks + 2 * kUserDataSize, first + 2, v);
    BuildUdfLogicalVolumeDescriptor(blocks + 3 * kUserDataSize, first + 3, v);
    BuildUdfUnallocatedSpaceDescriptor(blocks + 4 * kUserDataSize, first + 4);
    BuildUdfTerminatingDescriptor(blocks + 5 * kUserDataSize, first + 5);
}

}  // namespace volumefs
