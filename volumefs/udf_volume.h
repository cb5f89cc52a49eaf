// What the UDF reader keeps of an opened image's UDF volume: where its
// recognition and descriptor sequences lie, its block size, its partitions,
// and the last descriptor tag that failed a check.
#pragma once

#include "byteio/sector_geometry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct UdfTagFailure {
    uint32_t kind = 0;
    uint32_t location = 0;
    uint32_t expected = 0;
    uint32_t found = 0;
};

// Kinds of UDF partition maps.
enum UDFPartitionKind : uint32_t { kUdfPartitionUnknown = 0, kUdfPartitionPhysical = 1, kUdfPartitionVirtual = 2, kUdfPartitionSparable = 3 };

// Sparing information of a sparable partition: what the map says, then the
// remapped packets of the sparing table once it was read.
struct UDFSparingInfo {
    uint32_t entryCount = 0;
    uint32_t tableCount = 0;
    uint16_t packetLength = 0;
    uint32_t locations[4] = {};
    // Pairs of original block and mapped sector.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
};

// One partition map of the opened UDF logical volume; its index is the
// partition reference number.
struct UDFPartition {
    uint32_t kind = kUdfPartitionUnknown;
    uint32_t number = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    int32_t bitmapPosition = -1;
    uint32_t bitmapLength = 0;
    bool hasSparing = false;
    UDFSparingInfo sparing;
    // Block numbers of a virtual partition, one per virtual block.
    std::vector<uint32_t> vat;
    std::vector<uint8_t> bitmapCopy;
    std::vector<uint8_t> fullBitmap;
};

struct UdfVolumeState {

    // Sectors of the volume recognition sequence.
    uint32_t udfNsrSector = 0;
    uint32_t udfBoot2Sector = 0;
    uint32_t udfBea01Sector = 0;
    uint32_t udfTea01Sector = 0;

    uint32_t udfMainSequenceLocation = 0;
    uint32_t udfMainSequenceLength = 0;
    uint32_t udfReserveSequenceLocation = 0;
    uint32_t udfReserveSequenceLength = 0;
    uint32_t udfNsrVersion = 0;
    bool udfVersionCheck = false;
    UdfTagFailure udfLastTagFailure;
    uint32_t udfBlockSize = kUserDataSize;
    uint32_t udfBlockMask = kUserDataSize - 1;
    uint32_t udfSectorsPerBlock = 1;
    uint8_t udfPrimaryDescriptor[512] = {};
    // The logical volume's integrity sequence extent (bytes, first block).
    uint32_t udfIntegrityLength = 0;
    uint32_t udfIntegrityLocation = 0;
    // The partition descriptor's access type (1 read-only, 2 write-once,
    // 3 rewritable, 4 overwritable) and whether it names an unallocated
    // space table.
    uint32_t udfAccessType = 0;
    bool udfSpaceTable = false;
    // The file set descriptor's identifier field, as read.
    uint8_t udfFileSetIdentifier[32] = {};
    // The logical volume's identifier as the image held it, whichever tree
    // was loaded: saves label the UDF volume so until a label is set.
    std::string udfVolumeLabel;
    std::vector<UDFPartition> udfPartitions;
};
