// The entries of one FAT folder, one at a time, out of the folder's bytes:
// long names joined to their short entry, deleted entries and those after the
// end mark recognised.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fat {

constexpr size_t kDirEntrySize = 32;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrVolumeId = 0x08;
constexpr uint8_t kAttrDir = 0x10;
// First name byte of a deleted entry.
constexpr uint8_t kDeletedMark = 0xE5;

struct DirEntry {
    std::u16string Name;
    uint8_t Attributes = 0;
    uint16_t CreateTime = 0;
    uint16_t CreateDate = 0;
    uint16_t WriteTime = 0;
    uint16_t WriteDate = 0;
    uint32_t Cluster = 0;
    uint32_t Size = 0;
    bool Deleted = false;
    bool LongName = false;
};

// True when the bytes begin like a folder: "." at byte 0 and at byte 32.
bool HoldsFolder(std::span<const uint8_t> bytes);

class DirCursor {
public:
    // `deletedFromStart`: every entry counts as deleted (a freed folder).
    DirCursor(std::span<const uint8_t> bytes, bool deletedFromStart, bool fat32)
        : bytes_(bytes), deletedFromHere_(deletedFromStart), fat32_(fat32) {}

    // The next entry that is not a long-name piece, the end mark or a dot
    // entry; false at the end of the bytes.
    bool Next(DirEntry& entry);

    // The end mark has been passed (or the folder was freed).
    bool PastEnd() const { return deletedFromHere_; }

private:
    void ResetLongName();
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool deletedFromHere_ = false;
    bool fat32_ = false;
    // The long name being collected, its pieces' checksum and state.
    std::u16string longName_;
    int longPieces_ = 0;
    uint8_t longChecksum_ = 0;
    bool longDeleted_ = false;
    bool longBroken_ = false;
};

// The checksum of an 11-byte short name that its long-name pieces carry.
uint8_t ShortNameChecksum(const uint8_t* name11);

}  // namespace fat
