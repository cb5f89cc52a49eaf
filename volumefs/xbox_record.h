// Xbox DVD directory tables: the packed entry, the search tree that orders a
// table's entries, and the short descriptor pair an Xbox image carries at
// sectors 16 and 17 (all numbers little-endian).
//
// A table is a binary search tree of its entries: the first entry is the
// root, each entry names its left and right subtrees by offsets in 4-byte
// units from the table's start (0 = none), and names are ordered by their
// bytes with ASCII letters upper-cased. No entry crosses a sector boundary:
// 0xFF fills the rest of a sector and the next entry begins the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace volumefs {

// Entry fields.
constexpr size_t kXboxEntryLeft = 0;
constexpr size_t kXboxEntryRight = 2;
constexpr size_t kXboxEntrySector = 4;
constexpr size_t kXboxEntrySize = 8;
constexpr size_t kXboxEntryAttributes = 12;
constexpr size_t kXboxEntryNameLength = 13;
constexpr size_t kXboxEntryName = 14;
constexpr size_t kXboxEntryAlign = 4;
constexpr uint8_t kXboxAttrHidden = 0x02;
constexpr uint8_t kXboxAttrDirectory = 0x10;
constexpr uint8_t kXboxPadByte = 0xFF;
constexpr size_t kXboxMaxNameBytes = 255;
// Subtree offsets are 16-bit counts of 4-byte units.
constexpr size_t kXboxMaxEntryOffset = 0xFFFF * kXboxEntryAlign;
// Entries a table read follows at most; a table of 16-bit offsets holds
// fewer. The walk keeps its own stack, so a tree shaped as a list costs no
// recursion.
constexpr size_t kXboxMaxTableEntries = 0x10000;

// The Xbox area a new image reserves from sector 32: the volume header, the
// sector after it and room the layout keeps free.
constexpr uint32_t kXboxAreaSectors = 232;
constexpr uint32_t kXboxHeaderSectors = 2;
inline constexpr char kXboxWriterMark[] = "QWIX001";
// An Xbox image holds a whole number of these sectors.
constexpr uint32_t kXboxSizeMultiple = 32;
// Sectors from 16 the Xbox layout keeps for its short descriptors.
constexpr uint32_t kXboxDescriptorArea = 16;

struct XboxEntry {
    uint32_t sector = 0;
    uint32_t size = 0;
    uint8_t attributes = 0;
    std::string name;

    bool IsDirectory() const { return (attributes & kXboxAttrDirectory) != 0; }
};

// 14 + name bytes, rounded up to the entry alignment.
size_t XboxEntryBytes(size_t nameLength);

// Writes one entry at `out` (XboxEntryBytes(name) bytes): subtree offsets,
// fields, name and 0xFF padding.
void PutXboxEntry(uint8_t* out, const XboxEntry& entry, uint16_t left, uint16_t right);

// The search order of entry names: bytes compared with ASCII letters
// upper-cased. Negative, zero or positive.
int CompareXboxNames(std::string_view a, std::string_view b);

// Builds the table of `entries` (any order; they are sorted here) for
// sectors of `sectorSize` bytes: `table` gets whole sectors, 0xFF where no
// entry lies, and `size` the offset behind the entry that ends last. An empty
// list gives an empty table. False when an offset would not fit 16 bits or a
// name is empty or longer than 255 bytes.
bool BuildXboxTable(std::vector<XboxEntry> entries, uint32_t sectorSize, std::vector<uint8_t>& table, uint32_t& size);

enum class XboxTableFault {
    kNone,
    kOffsetOutside,    // a subtree offset or an entry's bytes past the table
    kCrossesSector,    // an entry across a sector boundary
    kLoop,             // an offset reached twice
    kEmptyName,
    kTooManyEntries,
};

// Follows a table's search tree from its first entry. `table` holds the
// table's `size` bytes (at least). Entries come out in tree order (in order);
// on a fault, `entries` holds what was read before it.
XboxTableFault ReadXboxTable(std::span<const uint8_t> table, uint32_t size, uint32_t sectorSize,
                             std::vector<XboxEntry>& entries);

// Text of a table fault for the load diagnostics.
const char* XboxTableFaultText(XboxTableFault fault);

// The short primary descriptor and terminator of an Xbox image at sectors 16
// and 17 (two sectors at `out`, zeroed here first).
void BuildXboxShortDescriptors(uint8_t* out, uint32_t sectorSize, uint32_t volumeSectors);

// The volume header at sector 32 and the writer's mark at the start of the
// sector after it (two sectors at `out`, zeroed here first).
void BuildXboxHeader(uint8_t* out, uint32_t sectorSize, uint32_t rootSector, uint32_t rootSize);

}  // namespace volumefs
