/*
 * Packs folder entries into Xbox directory tables, reads such tables back, and fills the fixed
 * descriptor and header sectors of an image. When building, the entries are checked, sorted by
 * folded name and placed by recursive halving; each is written once the offsets of its two
 * subtrees are known. Reading follows the stored offsets in order with a stack of its own, and
 * checks each offset and length against the table's size before using it.
 */
#include "volumefs/xbox_record.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "volumefs/iso_write_bytes.h"
#include "volumefs/volume_descriptor.h"
#include "volumefs/xbox_volume.h"

namespace volumefs {

namespace {

// Fields of the short primary descriptor.
constexpr size_t kPvdVolumeSpaceSize = 80;
constexpr size_t kPvdVolumeSetSize = 120;
constexpr size_t kPvdVolumeSequence = 124;
constexpr size_t kPvdBlockSize = 128;
constexpr size_t kPvdTextsStart = 190;  // volume set identifier .. bibliographic file identifier
// 190 + 623 = 813, where the first date begins.
constexpr size_t kPvdTextsBytes = 623;
// The dates lie 17 bytes apart: 16 digits, then a time zone byte that the digit fill leaves at
// zero.
constexpr size_t kPvdDates[] = {813, 830, 847, 864};
constexpr size_t kPvdDateDigits = 16;
constexpr size_t kPvdFileStructureVersion = 881;

uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// Lays a sorted list out as a balanced tree, each subtree's root first, so
// that the table's first entry is the whole tree's root.
class TableLayout {
public:
    TableLayout(const std::vector<XboxEntry>& sorted, uint32_t sectorSize, std::vector<uint8_t>& table)
        : sorted_(sorted), sectorSize_(sectorSize), table_(table) {}

    bool Place() {
        table_.clear();
        cursor_ = 0;
        fits_ = true;
        Subtree(0, sorted_.size());
        return fits_;
    }
    uint32_t Size() const { return static_cast<uint32_t>(cursor_); }

private:
    // The subtree of sorted_[lo, hi); its offset in 4-byte units, 0 when empty.
    uint16_t Subtree(size_t lo, size_t hi) {
        if (lo >= hi || !fits_) return 0;
        // The upper middle becomes the subtree's root: of five entries, index 2 is placed first,
        // then 1 and 0, then 4 and 3. Halving keeps the recursion about log2 of the count deep.
        const size_t mid = lo + (hi - lo) / 2;
        const XboxEntry& entry = sorted_[mid];
        const size_t bytes = XboxEntryBytes(entry.name.size());
        // With 2048-byte sectors, a cursor at 2040 and a 16-byte entry would reach 2056, so the
        // entry moves to 2048 and the skipped bytes keep their 0xFF.
        if (cursor_ % sectorSize_ + bytes > sectorSize_) cursor_ += sectorSize_ - cursor_ % sectorSize_;
        const size_t at = cursor_;
        if (at > kXboxMaxEntryOffset) {
            fits_ = false;
            return 0;
        }
        // Claimed before the recursion, so the root stays at offset 0 and its descendants land
        // behind it; offset 0 is thus free to mean "no subtree".
        cursor_ += bytes;
        const size_t sectors = (cursor_ + sectorSize_ - 1) / sectorSize_;
        if (table_.size() < sectors * sectorSize_) table_.resize(sectors * sectorSize_, kXboxPadByte);
        const uint16_t left = Subtree(lo, mid);
        const uint16_t right = Subtree(mid + 1, hi);
        // Written last because both subtree offsets must be known, and addressed by index because
        // the recursion may have reallocated the table.
        PutXboxEntry(&table_[at], entry, left, right);
        return static_cast<uint16_t>(at / kXboxEntryAlign);
    }

    const std::vector<XboxEntry>& sorted_;
    const size_t sectorSize_;
    std::vector<uint8_t>& table_;
    size_t cursor_ = 0;
    bool fits_ = true;
};

}  // namespace

size_t XboxEntryBytes(size_t nameLength) {
    return (kXboxEntryName + nameLength + kXboxEntryAlign - 1) / kXboxEntryAlign * kXboxEntryAlign;
}

void PutXboxEntry(uint8_t* out, const XboxEntry& entry, uint16_t left, uint16_t right) {
    const size_t bytes = XboxEntryBytes(entry.name.size());
    // Padding goes in first and the fields overwrite it: a 5-byte name ends at byte 19, so one
    // 0xFF remains to fill 20.
    std::memset(out, kXboxPadByte, bytes);
    PutLe16(out + kXboxEntryLeft, left);
    PutLe16(out + kXboxEntryRight, right);
    PutLe32(out + kXboxEntrySector, entry.sector);
    PutLe32(out + kXboxEntrySize, entry.size);
    out[kXboxEntryAttributes] = entry.attributes;
    out[kXboxEntryNameLength] = static_cast<uint8_t>(entry.name.size());
    std::memcpy(out + kXboxEntryName, entry.name.data(), entry.name.size());
}

// The direction of the folding matters: '_' (0x5F) sorts after the letters here, while folding to
// lower case would put it before them. Bytes compare unsigned, so those from 0x80 up follow ASCII.
int CompareXboxNames(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const uint8_t x = UpperAscii(static_cast<uint8_t>(a[i])), y = UpperAscii(static_cast<uint8_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool BuildXboxTable(std::vector<XboxEntry> entries, uint32_t sectorSize, std::vector<uint8_t>& table, uint32_t& size) {
    table.clear();
    size = 0;
    // The longest name needs (14 + 255 + 3) / 4 * 4 = 272 bytes; in a smaller sector such an entry
    // could not avoid crossing a boundary.
    if (sectorSize < XboxEntryBytes(kXboxMaxNameBytes)) return false;
    for (const XboxEntry& e : entries)
        if (e.name.empty() || e.name.size() > kXboxMaxNameBytes) return false;
    // Names that differ only in case are not refused; they keep the caller's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const XboxEntry& a, const XboxEntry& b) { return CompareXboxNames(a.name, b.name) < 0; });
    TableLayout layout(entries, sectorSize, table);
    if (!layout.Place()) {
        table.clear();
        return false;
    }
    size = layout.Size();
    return true;
}

XboxTableFault ReadXboxTable(std::span<const uint8_t> table, uint32_t size, uint32_t sectorSize,
                             std::vector<XboxEntry>& entries) {
    entries.clear();
    if (size == 0) return XboxTableFault::kNone;
    if (table.size() < size || sectorSize == 0) return XboxTableFault::kOffsetOutside;
    // One flag per 4-byte unit, the step in which offsets count; the extra one covers a size that
    // is not a multiple of 4.
    std::vector<bool> visited(size / kXboxEntryAlign + 1, false);
    // In-order walk: the pending entries down the left spine of each subtree.
    std::vector<size_t> spine;
    auto descend = [&](size_t offset) -> XboxTableFault {
        while (true) {
            // The first test keeps size - offset from wrapping; the second ensures the fixed 14
            // bytes are there before the left offset is read.
            if (offset >= size || size - offset < kXboxEntryName) return XboxTableFault::kOffsetOutside;
            if (visited[offset / kXboxEntryAlign]) return XboxTableFault::kLoop;
            if (spine.size() + entries.size() >= kXboxMaxTableEntries) return XboxTableFault::kTooManyEntries;
            visited[offset / kXboxEntryAlign] = true;
            spine.push_back(offset);
            const size_t left = size_t{ReadLe16(&table[offset + kXboxEntryLeft])} * kXboxEntryAlign;
            if (left == 0) return XboxTableFault::kNone;
            offset = left;
        }
    };
    if (XboxTableFault f = descend(0); f != XboxTableFault::kNone) return f;
    while (!spine.empty()) {
        const size_t offset = spine.back();
        // This entry's left subtree has been read by now, so the entry is next in order; its right
        // subtree comes before the ancestors still on the stack.
        spine.pop_back();
        const uint8_t* p = &table[offset];
        const size_t nameLength = p[kXboxEntryNameLength];
        if (nameLength == 0) return XboxTableFault::kEmptyName;
        if (size - offset < kXboxEntryName + nameLength) return XboxTableFault::kOffsetOutside;
        if (offset % sectorSize + kXboxEntryName + nameLength > sectorSize) return XboxTableFault::kCrossesSector;
        XboxEntry entry;
        entry.sector = ReadLe32(p + kXboxEntrySector);
        entry.size = ReadLe32(p + kXboxEntrySize);
        entry.attributes = p[kXboxEntryAttributes];
        entry.name.assign(reinterpret_cast<const char*>(p + kXboxEntryName), nameLength);
        entries.push_back(std::move(entry));
        const size_t right = size_t{ReadLe16(p + kXboxEntryRight)} * kXboxEntryAlign;
        if (right != 0)
            if (XboxTableFault f = descend(right); f != XboxTableFault::kNone) return f;
    }
    return XboxTableFault::kNone;
}

const char* XboxTableFaultText(XboxTableFault fault) {
    switch (fault) {
    case XboxTableFault::kNone: return "";
    case XboxTableFault::kOffsetOutside: return "entry lies past its folder table's end";
    case XboxTableFault::kCrossesSector: return "entry crosses a sector boundary";
    case XboxTableFault::kLoop: return "folder table's search tree loops";
    case XboxTableFault::kEmptyName: return "entry without a name";
    case XboxTableFault::kTooManyEntries: return "folder table holds too many entries";
    }
    return "";
}

void BuildXboxShortDescriptors(uint8_t* out, uint32_t sectorSize, uint32_t volumeSectors) {
    std::memset(out, 0, size_t{2} * sectorSize);
    out[0] = kDescriptorPrimary;
    std::memcpy(out + 1, "CD001", 5);
    out[6] = 1;
    isowrite::PutBoth32(out + kPvdVolumeSpaceSize, volumeSectors);
    isowrite::PutBoth16(out + kPvdVolumeSetSize, 1);
    isowrite::PutBoth16(out + kPvdVolumeSequence, 1);
    isowrite::PutBoth16(out + kPvdBlockSize, static_cast<uint16_t>(sectorSize));
    // The system and volume identifiers at 8 and 40 lie before this range and keep their zeros.
    std::memset(out + kPvdTextsStart, ' ', kPvdTextsBytes);
    for (size_t date : kPvdDates) std::memset(out + date, '0', kPvdDateDigits);
    out[kPvdFileStructureVersion] = 1;
    uint8_t* terminator = out + sectorSize;
    terminator[0] = kDescriptorTerminator;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
}

void BuildXboxHeader(uint8_t* out, uint32_t sectorSize, uint32_t rootSector, uint32_t rootSize) {
    // Needs sectors of at least 2048 bytes, since the trailing signature fills bytes 2028 to 2047.
    std::memset(out, 0, size_t{2} * sectorSize);
    std::memcpy(out, kXboxSignature, kXboxSignatureSize);
    PutLe32(out + kXboxRootSector, rootSector);
    PutLe32(out + kXboxRootSize, rootSize);
    std::memcpy(out + kXboxTrailingSignature, kXboxSignature, kXboxSignatureSize);
    std::memcpy(out + sectorSize, kXboxWriterMark, sizeof kXboxWriterMark - 1);
}

}  // namespace volumefs
