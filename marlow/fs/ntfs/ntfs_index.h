// Folder indexes ($I30 roots and INDX blocks) and reparse points, parsed from
// bytes already in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marlow/base/file_record.h"

namespace ntfs {

// The entries of one folder as they are parsed.
struct IndexListing {
    uint64_t VolumeBytes = 0;  // files larger than the volume (as declared) are damage
    std::vector<TFileRecord> Records;
};

// The $INDEX_ROOT value: false when it indexes something other than names.
bool ParseIndexRoot(const uint8_t* value, size_t length, IndexListing& listing, bool& hasAllocation);
// One INDX block, fixed up here; false when it is not one or is torn.
bool ParseIndexBlock(uint8_t* block, size_t length, IndexListing& listing);
// Entries from `start` to the last-entry flag or the end of the buffer.
void ParseIndexEntries(const uint8_t* buffer, size_t length, size_t start, IndexListing& listing);

// The target of a junction or an absolute symbolic link as a path of the
// volume ("\dir\target"); empty for other tags, relative links and damage.
std::u16string ParseReparseTarget(const uint8_t* value, size_t length);

// Attributes of a $FILE_NAME's flags: the folder bit moved to 0x10, the
// program's own bits cleared, the link bit set for a reparse point.
uint32_t AttributesOfNameFlags(uint32_t flags);

}  // namespace ntfs
