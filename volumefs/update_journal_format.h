// The on-disk layout of the undo journal, shared by the update that writes it
// and the open that replays it.
//
// Header: magic, header size (fixed part plus the image's path), path length,
// old host length, device and inode of the image file, CRC-32 of the fixed
// part before the CRC and of the path; the image's real path follows.
// Record of old bytes: tag, data length, host offset, CRC-32, flags; the old
// bytes follow (unless they were all zeros), then (unless the bytes are only cut away) one CRC-32 of the
// new bytes the save writes there for each check block of the range. A
// record of a later write over saved bytes: tag, block length, host offset,
// CRC-32, flags, then the block's new CRC-32. A cut record names the length
// the save cuts the file to. Every record's CRC-32 covers all its bytes but
// the CRC field. Offsets are those of the host file, so replay needs no
// container to find them.
//
// Journals of the first layout (kMagicV2) carry no CRCs of new bytes: replay
// cannot tell whether the file still is the image they were written for, so
// it never applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace updatejournal {

constexpr char kMagic[8] = {'Q', 'J', 'O', 'U', 'R', 'N', 'L', '3'};
constexpr char kMagicV2[8] = {'Q', 'J', 'O', 'U', 'R', 'N', 'L', '2'};
constexpr uint32_t kFixedHeaderSize = 64;
constexpr size_t kHdrMagic = 0, kHdrSize = 8, kHdrPathLength = 12, kHdrHostLength = 16, kHdrDevice = 24,
                 kHdrInode = 32, kHdrCrc = 40;
// Longest image path a journal records.
constexpr uint32_t kMaxPathLength = 4096;

constexpr char kPieceTag[4] = {'P', 'I', 'E', 'C'};
constexpr char kNewBlockTag[4] = {'N', 'E', 'W', 'B'};
constexpr char kCutTag[4] = {'C', 'U', 'T', 'F'};
constexpr uint32_t kPieceHeaderSize = 24;
constexpr size_t kPieceTagAt = 0, kPieceLength = 4, kPieceOffset = 8, kPieceCrc = 16, kPieceFlags = 20;
// The old bytes of a piece are only cut away by the save: no new CRCs follow.
constexpr uint32_t kPieceCutOnly = 1;
// The old bytes were all zeros (free space, mostly): they are not stored.
constexpr uint32_t kPieceOldZeros = 2;
// New bytes are checked in blocks of this size from the piece's offset.
constexpr uint32_t kCheckBlock = 2048;
constexpr uint32_t kNewBlockRecordSize = kPieceHeaderSize + 4;

constexpr uint32_t CheckBlocks(uint32_t length) { return (length + kCheckBlock - 1) / kCheckBlock; }
// A record's CRC-32: its header but the CRC field, then the rest.
uint32_t RecordCrc(const uint8_t* header, const uint8_t* rest, size_t restLength);
// Earlier versions stored 0 as the CRC of every cut record (their CRC of a
// record with no body came out 0); such journals still replay.
constexpr uint32_t kEarlierCutCrc = 0;

struct Header {
    uint64_t hostLength = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string path;  // the image's real path when the update began
};

// kTorn: ours, but written only in part (the update never got further);
// kOldLayout: ours, of the first layout; kForeign: not a journal of ours.
enum class HeaderState { kValid, kTorn, kOldLayout, kForeign };

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t length);
// The header's bytes (its size is kFixedHeaderSize plus the path's length).
std::string BuildHeader(const Header& header);
// in holds the first `have` bytes of the journal (at most
// kFixedHeaderSize + kMaxPathLength).
HeaderState ParseHeader(const uint8_t* in, size_t have, Header& header);

bool WriteAll(int fd, const uint8_t* data, size_t length, uint64_t at);
bool ReadAll(int fd, uint8_t* data, size_t length, uint64_t at);
// Makes a name created or removed in the folder open at folder (an O_PATH
// descriptor will do) durable.
void SyncFolder(int folder);

}  // namespace updatejournal
