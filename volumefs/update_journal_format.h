// The on-disk layout of the undo journal, shared by the update that writes it
// and the open that replays it.
//
// Header: magic, header size (fixed part plus the image's path), path length,
// old host length, device and inode of the image file, CRC-32 of the fixed
// part before the CRC and of the path; the image's real path follows.
// Record: tag, data length, host offset, CRC-32 over the first 16 bytes and
// the data; the old bytes follow. Offsets are those of the host file, so
// replay needs no container to find them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace updatejournal {

constexpr char kMagic[8] = {'Q', 'J', 'O', 'U', 'R', 'N', 'L', '2'};
constexpr uint32_t kFixedHeaderSize = 64;
constexpr size_t kHdrMagic = 0, kHdrSize = 8, kHdrPathLength = 12, kHdrHostLength = 16, kHdrDevice = 24,
                 kHdrInode = 32, kHdrCrc = 40;
// Longest image path a journal records.
constexpr uint32_t kMaxPathLength = 4096;

constexpr char kPieceTag[4] = {'P', 'I', 'E', 'C'};
constexpr uint32_t kPieceHeaderSize = 24;
constexpr size_t kPieceTagAt = 0, kPieceLength = 4, kPieceOffset = 8, kPieceCrc = 16;

struct Header {
    uint64_t hostLength = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string path;  // the image's real path when the update began
};

// kTorn: ours, but written only in part (the update never got further);
// kForeign: not a journal of ours at all.
enum class HeaderState { kValid, kTorn, kForeign };

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t length);
// The header's bytes (its size is kFixedHeaderSize plus the path's length).
std::string BuildHeader(const Header& header);
// in holds the first `have` bytes of the journal (at most
// kFixedHeaderSize + kMaxPathLength).
HeaderState ParseHeader(const uint8_t* in, size_t have, Header& header);

bool WriteAll(int fd, const uint8_t* data, size_t length, uint64_t at);
bool ReadAll(int fd, uint8_t* data, size_t length, uint64_t at);
// Makes a created or removed name durable.
void SyncFolderOf(const std::string& path);

}  // namespace updatejournal
