/*
 * Turns NTFS folder indexes and reparse values, already in memory, into file records and link
 * targets. The root and block parsers check their container, work out where the entries begin and
 * hand over to one shared entry walk. That walk appends to the caller's listing, so a single
 * listing can gather a root and its blocks one after another. VolumeBytes has to be set before the
 * first call, because file sizes are tested against it.
 */
#include "marlow/fs/ntfs/ntfs_index.h"

#include <algorithm>
#include <cstring>

#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/fs/ntfs/ntfs_records.h"

namespace ntfs {

namespace {

constexpr size_t kEntryHeader = 16;
constexpr size_t kNameHeader = 66;
// 16 bytes of entry header, 66 of name header and 2 for one UTF-16 unit: the shortest entry that
// can carry a name.
constexpr size_t kMinEntry = 84;
constexpr uint16_t kLastEntry = 2;
constexpr uint8_t kDosNamespace = 2;
constexpr uint32_t kNameFlagFolder = 0x10000000;
constexpr uint32_t kProgramBits = kAttrDeleted | 0x10000 | 0x20000 | kAttrLink | 0x80000 | kAttrRawRequest |
                                  kAttrSeveralNames;
constexpr uint32_t kIndexRootHeader = 16;
constexpr uint32_t kIndxHeader = 24;
constexpr uint32_t kTagMountPoint = 0xA0000003;
constexpr uint32_t kTagSymlink = 0xA000000C;


}  // namespace

uint32_t AttributesOfNameFlags(uint32_t flags) {
    uint32_t a = flags;
    if (a & kNameFlagFolder) a = (a & ~kNameFlagFolder) | kAttrDirectory;
    a &= ~kProgramBits;
    // Has to follow the clearing above, since kAttrLink is itself one of kProgramBits.
    if (a & kAttrReparse) a |= kAttrLink;
    return a;
}

void ParseIndexEntries(const uint8_t* buffer, size_t length, size_t start, IndexListing& listing) {
    size_t pos = start;
    while (pos + kMinEntry <= length) {
        const uint8_t* e = buffer + pos;
        const uint16_t entryLength = Le16(e + 8);
        // The last entry only closes the list, so it is tested before its name is looked at.
        if (Le16(e + 12) & kLastEntry) break;
        const uint8_t* fn = e + kEntryHeader;
        // The loop condition leaves room for at least one unit here, so the subtraction cannot
        // wrap; a longer claimed name is cut at the buffer's end.
        const size_t units = std::min<size_t>(fn[64], (length - pos - kEntryHeader - kNameHeader) / 2);
        const uint8_t nameSpace = fn[65];
        std::u16string name = Utf16Text(fn + kNameHeader, units);
        const uint32_t attributes = AttributesOfNameFlags(Le32(fn + 56));
        const uint64_t size = Le64(fn + 48);
        const bool folder = (attributes & kAttrDirectory) != 0;
        const bool mayExceedVolume = (attributes & (kAttrSparse | kAttrCompressed)) != 0;
        const bool listed = nameSpace != kDosNamespace && !name.empty() && name != u"." && name != u".." &&
                            (folder ? size == 0 : (size < listing.VolumeBytes || mayExceedVolume));
        if (listed) {
            TFileRecord r;
            InitFileRecord(r, Le32(e), Le32(fn));
            r.Attributes = attributes;
            r.CreationTime = Le64(fn + 8);
            r.LastWriteTime = Le64(fn + 16);
            r.LastAccessTime = Le64(fn + 32);
            r.Size = size;
            SetRecordName(r, name.substr(0, kRecordNameUnits - 1));
            listing.Records.push_back(r);
        }
        if (entryLength < kEntryHeader) break;  // the walk would not move on
        pos += entryLength;
    }
}

bool ParseIndexRoot(const uint8_t* value, size_t length, IndexListing& listing, bool& hasAllocation) {
    hasAllocation = false;
    if (value == nullptr || length < 32) return true;
    if (Le32(value) != kAttrFileName) return false;
    hasAllocation = (value[kIndexRootHeader + 12] & 1) != 0;
    // The offset counts from the index header and not from the value's start: 16 stored there
    // gives 32.
    const size_t start = size_t{kIndexRootHeader} + Le32(value + kIndexRootHeader);
    ParseIndexEntries(value, length, start, listing);
    return true;
}

bool ParseIndexBlock(uint8_t* block, size_t length, IndexListing& listing) {
    if (length != kIndexBlockSize || std::memcmp(block, "INDX", 4) != 0) return false;
    // A torn block (a sector written and another not) holds names of two
    // moments: none of it is taken.
    if (!ApplyFixups(block, length)) return false;
    const size_t start = size_t{kIndxHeader} + Le32(block + kIndxHeader);
    ParseIndexEntries(block, length, start, listing);
    return true;
}

std::u16string ParseReparseTarget(const uint8_t* value, size_t length) {
    if (value == nullptr || length < 16) return {};
    const uint32_t tag = Le32(value);
    size_t buffer = 0;
    if (tag == kTagMountPoint)
        buffer = 16;
    else if (tag == kTagSymlink)
        buffer = 20;
    else
        return {};
    const size_t offset = buffer + Le16(value + 8);
    const size_t bytes = Le16(value + 10);
    // The offset is tested first, so that the subtraction cannot wrap.
    if (offset > length || bytes > length - offset) return {};
    std::u16string name = Utf16Text(value + offset, bytes / 2);
    if (name.size() <= 4 || name.compare(0, 4, u"\\??\\") != 0) return {};  // relative: not followed
    name.erase(0, 4);
    const size_t slash = name.find(u'\\');
    // Drops a drive: C:\dir becomes \dir. A Volume{...} name has its first backslash far later,
    // stays uncut and is refused below.
    if (slash != std::u16string::npos && slash >= 2 && slash <= 15) name.erase(0, slash);
    if (name.empty() || name.front() != u'\\') return {};
    return name;
}

}  // namespace ntfs
