/*
 * Turns one ext2 directory block into entries by walking its records, each of which gives the
 * distance to the next. On request it also searches the unused space behind each record's name,
 * where removed entries can survive because removal only lengthens the record before them. Live
 * records must fit the block exactly or the walk stops, while leftovers merely have to look
 * plausible.
 */
#include "marlow/fs/ext2/ext2_dir.h"

#include <cstdio>
#include <cstring>

#include "marlow/fs/ext2/ext2_layout.h"
#include "marlow/fs/le_fields.h"

namespace ext2 {
namespace {

constexpr uint32_t kMaxRecLenBlock = 65536;

// Rounds up to the next multiple of 4: 10 becomes 12, and 12 stays 12.
uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }

uint32_t RecordLength(const uint8_t* p, uint32_t blockSize) {
    const uint32_t len = Le16(p + kDeRecLen);
    // 64 KiB blocks store a record that fills the block as 0 or 65535.
    if (blockSize >= kMaxRecLenBlock && (len == 0 || len == 65535)) return kMaxRecLenBlock;
    return len;
}

uint32_t NameLength(const uint8_t* p, bool hasFileType) {
    return hasFileType ? p[kDeNameLen] : Le16(p + kDeNameLen);
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// A name left in slack counts only when it looks like an entry.
bool PlausibleDeleted(const uint8_t* p, uint32_t room, const DirBlockOptions& o) {
    // The room is checked before any field is read, so the header is never taken from beyond the
    // slack.
    if (room < kDeHeader) return false;
    const uint32_t inode = Le32(p + kDeInode);
    const uint32_t recLen = Le16(p + kDeRecLen);
    const uint32_t nameLen = NameLength(p, o.HasFileType);
    if (inode == 0 || nameLen == 0 || kDeHeader + nameLen > room) return false;
    if (recLen < kDeHeader + nameLen || recLen % 4 != 0) return false;
    if (o.HasFileType && p[kDeFileType] > kTypeLast) return false;
    for (uint32_t i = 0; i < nameLen; ++i)
        if (p[kDeHeader + i] == 0 || p[kDeHeader + i] == '/') return false;
    return true;
}

void ScanSlack(const uint8_t* block, uint32_t from, uint32_t to, const DirBlockOptions& o,
               std::vector<DirEntry>& out) {
    // Records start on 4-byte boundaries, so a live name ending at byte 10 puts the first
    // candidate at 12.
    uint32_t s = Align4(from);
    while (s + kDeHeader <= to) {
        const uint8_t* p = block + s;
        if (!PlausibleDeleted(p, to - s, o)) {
            s += 4;
            continue;
        }
        const uint32_t nameLen = NameLength(p, o.HasFileType);
        DirEntry e;
        e.Inode = Le32(p + kDeInode);
        e.Type = o.HasFileType ? p[kDeFileType] : 0;
        e.Name.assign(reinterpret_cast<const char*>(p + kDeHeader), nameLen);
        e.Deleted = true;
        if (!IsDotName(e.Name)) out.push_back(std::move(e));
        // Skips only the entry's own header and name, not its stored length, which may cover
        // further removed entries.
        s += Align4(kDeHeader + nameLen);
    }
}

}  // namespace

// Entries are appended to `out`. On a record that does not fit, the walk stops with `damage` set,
// and the entries found before it stay in `out`.
bool ParseDirBlock(const uint8_t* block, uint32_t blockSize, const DirBlockOptions& options,
                   std::vector<DirEntry>& out, std::string& damage) {
    uint32_t off = 0;
    while (off + kDeHeader <= blockSize) {
        const uint8_t* p = block + off;
        const uint32_t recLen = RecordLength(p, blockSize);
        const uint32_t nameLen = NameLength(p, options.HasFileType);
        // The minimum length also guarantees progress, as a length of 0 would repeat the same
        // record for ever. The subtraction cannot wrap, because the loop condition keeps `off`
        // inside the block.
        if (recLen < kDeHeader || recLen % 4 != 0 || recLen > blockSize - off || kDeHeader + nameLen > recLen) {
            char line[128];
            std::snprintf(line, sizeof line, "directory record of length %u at byte %u does not fit its block",
                          recLen, off);
            damage = line;
            return false;
        }
        const uint32_t inode = Le32(p + kDeInode);
        // The checksum tail poses as an unused record; what follows its header is a checksum, not
        // slack.
        const bool tail = inode == 0 && recLen == kTailRecLen && nameLen == 0 && options.HasFileType &&
                          p[kDeFileType] == kTailType;
        if (inode != 0 && nameLen > 0) {
            DirEntry e;
            e.Inode = inode;
            e.Type = options.HasFileType ? p[kDeFileType] : 0;
            e.Name.assign(reinterpret_cast<const char*>(p + kDeHeader), nameLen);
            e.Name.resize(std::strlen(e.Name.c_str()));  // the name ends at a zero byte
            if (!e.Name.empty() && !IsDotName(e.Name)) out.push_back(std::move(e));
        }
        // Records with inode 0 are not listed themselves, but the space behind them is still
        // searched.
        if (options.DeletedMode && options.ScanSlack && !tail)
            ScanSlack(block, off + kDeHeader + nameLen, off + recLen, options, out);
        off += recLen;
    }
    return true;
}

}  // namespace ext2
