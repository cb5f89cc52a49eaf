// The entries of one directory block: live entries in record order, and in
// deleted-files mode the names still standing in the slack after each entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ext2 {

struct DirEntry {
    uint32_t Inode = 0;
    uint8_t Type = 0;  // the entry's file type; 0 when the volume has none
    std::string Name;  // on-disk bytes
    bool Deleted = false;
};

struct DirBlockOptions {
    bool HasFileType = true;  // the name length is 8 bits, followed by the type
    bool DeletedMode = false;
    bool ScanSlack = true;    // false for blocks of an index (their slack is not names)
};

// Appends the entries of the block; "." and ".." and entries of inode 0 are
// left out. Answers false (with `damage` set) when a record does not fit its
// block: the entries before it are kept, the rest of the block is not read.
bool ParseDirBlock(const uint8_t* block, uint32_t blockSize, const DirBlockOptions& options,
                   std::vector<DirEntry>& out, std::string& damage);

}  // namespace ext2
