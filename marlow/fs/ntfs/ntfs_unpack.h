// One compression unit of a compressed NTFS attribute: a sequence of LZNT1
// chunks, each giving up to 4096 bytes of output.
#pragma once

#include <cstddef>
#include <cstdint>

// Output of one chunk.
constexpr uint32_t kLznt1ChunkSize = 4096;

class TNTFS_Unpack {
public:
    TNTFS_Unpack(uint32_t clusterSize, uint32_t unitSize) : ClusterSize(clusterSize), UnitSize(unitSize) {}

    // Decompresses the unit's bytes into the destination, which is zeroed
    // first over its whole size. Answers the bytes produced (the data ends at
    // an end marker or the end of the source), or -1 when a chunk carries an
    // unknown signature or does not fit its source: damaged data is reported,
    // never turned into zeros. Never reads past the source nor writes past
    // the destination.
    int64_t Decompress(const uint8_t* source, size_t sourceLength, size_t destinationSize, uint8_t* destination);

    uint32_t ClusterSize = 0;
    uint32_t UnitSize = 0;
};

// The count of length bits of a back-reference token made at byte p of a
// chunk (12 up to p = 16, one less each time p - 1 doubles, at least 4).
int Lznt1LengthBits(uint32_t p);
