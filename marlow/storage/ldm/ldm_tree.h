// The volume manager database of a dynamic disk: 128-byte VBLK records
// (volumes, components, partitions, disks), records longer than one block
// assembled from their fragments, linked into a tree and turned into one
// RAID description per volume. Every number is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "marlow/storage/raid/raid_detect.h"

inline constexpr size_t kVblkSize = 128;
inline constexpr size_t kVblkHeader = 16;
inline constexpr size_t kVblkFieldsAt = 24;
inline constexpr uint32_t kVblkMaxData = 2048;
inline constexpr uint16_t kVblkMaxFragments = 8;

inline constexpr uint8_t kVblkVolume = 0x51;
inline constexpr uint8_t kVblkComponent = 0x32;
inline constexpr uint8_t kVblkPartition = 0x33;
inline constexpr uint8_t kVblkDisk3 = 0x34;
inline constexpr uint8_t kVblkDisk4 = 0x44;
inline constexpr uint8_t kVblkGroup3 = 0x35;
inline constexpr uint8_t kVblkGroup4 = 0x45;

struct TVBLK {
    uint32_t Sequence = 0;
    uint32_t Group = 0;
    uint16_t RecordNumber = 0;
    uint16_t RecordCount = 0;
    uint16_t Status = 0;
    uint8_t Flags = 0;
    uint8_t Type = 0;
    uint32_t DataLength = 0;
    uint64_t Id = 0;
    std::string Name;
    // volume
    std::string VolumeType;
    uint64_t ComponentCount = 0;
    uint64_t VolumeSize = 0;
    uint8_t PartitionType = 0;
    std::string DriveHint;
    // component
    std::string State;
    uint8_t ComponentType = 0;
    uint64_t PartitionCount = 0;
    uint64_t ParentId = 0;  // component: its volume; partition: its component
    uint64_t StripeSize = 0;
    uint64_t Columns = 0;
    // partition
    uint64_t Start = 0;
    uint64_t VolumeOffset = 0;
    uint64_t Size = 0;
    uint64_t DiskId = 0;
    uint64_t Index = 0;
    // disk: its identifier text (version 3) or 16 bytes (version 4)
    std::string DiskIdent;
};

// Parses one assembled record; false when it is not a VBLK.
bool ParseVblk(std::span<const uint8_t> record, TVBLK& vblk);

class TLdmTree {
public:
    struct TNode {
        uint64_t Id = 0;
        TVBLK Record;
        int Next = -1;        // next sibling in the parent's list
        int FirstChild = -1;  // for a partition: its disk
    };

    void Parse(std::span<const uint8_t> area);
    void AddVolumes(TRaidInfoArray& infos) const;

    std::vector<TNode> Volumes;
    std::vector<TNode> Components;
    std::vector<TNode> Partitions;
    std::vector<TNode> Disks;

private:
    struct TFragments {
        uint32_t Group = 0;
        uint16_t Count = 0;
        uint16_t Received = 0;
        uint8_t Seen = 0;  // bit per block number
        std::vector<uint8_t> Buffer;
    };
    void AddVblkNode(const TVBLK& vblk);
    void Link();
};

bool RaidInfoEqual(const TRaidInfo& a, const TRaidInfo& b, bool compareStorages);
