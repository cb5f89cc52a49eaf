// Apple UDIF disk images ("DMG"): the first partition of the block table in
// the binary resource fork, presented as a plain image of its 512-byte
// sectors. Chunks are stored raw, as zeros, or compressed by zlib or bzip2;
// an image with any other chunk kind is refused when it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/corvin_file.h"

// The records, all big-endian. Block-table offsets count from the "mish"
// signature; chunk offsets from the start of a chunk record.
namespace udif {

constexpr size_t kTrailerSize = 512;
constexpr size_t kTrailerSignature = 0;         // "koly"
constexpr size_t kTrailerDataForkLength = 32;   // u64
constexpr size_t kTrailerResourceFork = 40;     // u64, from the start of the file

constexpr size_t kTableSectorCount = 16;        // u64
constexpr size_t kTableDataOffset = 24;         // u64, where the chunk data start
constexpr size_t kTableFirstChunk = 204;        // the "+beg" comment record
constexpr size_t kChunkRecordSize = 40;
constexpr size_t kChunkTypeField = 0;           // u32
constexpr size_t kChunkCommentText = 4;         // 4 characters
constexpr size_t kChunkFirstSector = 8;         // u64, from the partition start
constexpr size_t kChunkSectorCount = 16;        // u64
constexpr size_t kChunkStoredOffset = 24;       // u64, from the data offset
constexpr size_t kChunkStoredLength = 32;       // u64

constexpr uint32_t kSectorSize = 512;

enum ChunkType : uint32_t {
    kChunkZeroFill = 0,
    kChunkRaw = 1,
    kChunkIgnored = 2,  // reads as zeros
    kChunkZlib = 0x80000005,
    kChunkBzip2 = 0x80000006,
    kChunkComment = 0x7FFFFFFE,
    kChunkEnd = 0xFFFFFFFF,
};

}  // namespace udif

// One chunk of the table, kept sorted by first sector.
struct _UDIF_BLOCK_CONTROL {
    uint32_t type;
    uint32_t firstSector;
    uint32_t sectorCount;
    uint64_t compressedOffset;
    uint32_t compressedLength;
};

// True when the file is longer than the trailer, ends in a "koly" trailer,
// and the trailer's data fork and resource fork lie in front of it.
bool IsUDIFImage(const char* path);

class CorvinUDIFFile : public CorvinFile {
public:
    CorvinUDIFFile();
    ~CorvinUDIFFile() override;

    bool Open(const char* path, const char* mode) override;
    // Delivers fewer bytes than asked at the end of the image, and where a
    // chunk cannot be read or decoded.
    uint32_t Read(void* buffer, uint32_t bytes) override;
    // Clamps to 0 and to the image size.
    int Seek(uint32_t low, int32_t high, int origin) override;
    uint64_t Tell() override;
    void Close() override;

    std::vector<_UDIF_BLOCK_CONTROL> chunks;
    uint32_t cachedChunk = 0;
    uint64_t dataOffset = 0;
    uint64_t hostSize = 0;
    uint64_t dataForkLength = 0;
    uint32_t sectorCount = 0;
    uint32_t sectorSize = udif::kSectorSize;
    uint64_t position = 0;
    // Decoded bytes of cachedChunk; empty when none is held.
    std::vector<uint8_t> cache;

private:
    bool ReadTable();
    bool ReadBlockTable(uint64_t tableAt);
    bool CheckTable();
    // Index of the chunk holding the sector, or -1.
    int FindChunk(uint64_t sector) const;
    bool DecodeChunk(uint32_t index, std::vector<uint8_t>& out);
    void Reset();
};
