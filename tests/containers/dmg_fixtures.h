// UDIF disk images assembled here from a payload: chunks coded by zlib and
// bzip2 themselves, a block table, a binary resource fork, an XML property
// list and the trailer. The parts stay editable so a test can damage them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmgtest {

struct ChunkRecord {
    uint32_t type;
    char comment[5];
    uint64_t firstSector;
    uint64_t sectorCount;
    uint64_t storedOffset;
    uint64_t storedLength;
};

struct DmgParts {
    std::vector<uint8_t> dataFork;
    uint64_t sectorCount = 0;
    uint64_t tableDataOffset = 0;
    // The "+beg" and "+end" marks included.
    std::vector<ChunkRecord> records;
    // An item written in front of the table when not empty, with its own
    // length or leadingItemLength when that is set (0 included).
    std::vector<uint8_t> leadingItem;
    int64_t leadingItemLength = -1;
};

// Chunk kinds the builder cycles through for payload chunks; ranges that
// hold only zeros become zero chunks (types 2 and 0 in turn) whatever the
// cycle says.
DmgParts SplitIntoChunks(const std::vector<uint8_t>& payload, uint32_t chunkSectors,
                         const std::vector<uint32_t>& cycle);

// The whole file: data fork, binary resource fork (when binaryFork), XML
// property list (when xml), trailer.
std::vector<uint8_t> WriteDmg(const DmgParts& parts, bool binaryFork, bool xml);

}  // namespace dmgtest
