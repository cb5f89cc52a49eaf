// The search for lost NTFS, FAT and Ext volumes: boot sectors (and their
// backups) probed from sector 63 forward, from the device's end backward and
// at each 1 MiB boundary of the space no known volume covers, each confirmed
// by the structures it points to. Only single sectors are read, never the
// whole disk, and the aligned pass asks the storage's progress callback
// whether to go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TStorage;

struct TRecoveredVolume {
    int64_t Start = 0;
    int64_t Size = 0;
    int64_t BootAt = -1;
    int64_t BackupAt = -1;
    bool Found = false;
    uint8_t Type = 0;
};

struct TBootRecordInfo {
    uint64_t TotalSectors = 0;
    int64_t FirstStructure = 0;
    int64_t SecondStructure = 0;
    std::string FsName;
    uint32_t FirstFat = 0;
    uint32_t SecondFat = 0;
    uint8_t Type = 0;
};

bool IsNtfsBootSector(const uint8_t* sector, TBootRecordInfo& info);
bool IsFatBootSector(const uint8_t* sector, TBootRecordInfo& info);
// An Ext superblock (the 1 KiB at byte 1024 of a volume); FirstStructure is
// the sector of the copy in group 1, 0 when the volume keeps none there.
bool IsExtSuperblock(const uint8_t* superblock, uint32_t sectorSize, TBootRecordInfo& info);
bool HasFatSignature(const uint8_t* sector, const TBootRecordInfo& info);

using TRecoveryFound =
    std::function<void(uint8_t type, int32_t index, uint16_t sectorSize, int64_t size, int64_t start)>;

class TPartitionRecovery {
public:
    explicit TPartitionRecovery(TStorage& storage) : Storage(storage) {}
    void Run();
    bool ProbeSector(TRecoveredVolume& candidate, int64_t sector);
    void AddCandidate(const TRecoveredVolume& candidate);
    int32_t FindCandidate(const TRecoveredVolume& candidate) const;

    std::vector<TRecoveredVolume> Candidates;
    std::vector<uint8_t> SectorBuffer;
    TRecoveryFound OnFound;
    TStorage& Storage;
    // Volumes the device's tables already list (start, size): the aligned
    // pass leaves them alone.
    std::vector<std::pair<int64_t, int64_t>> Known;
    // Areas of the device (the whole device, or partitions) that are members
    // of RAID sets or a dynamic disk's partitions: a volume found starting in
    // one is the set's. A set that is read through its members offers none
    // of them; of a set this system does not read (Linux md 1.x), a mirror's
    // copy fits its member and is offered, a volume that runs past the
    // member's end is striped over the others and is not.
    struct TSetMemberArea {
        int64_t Start = 0;
        int64_t Size = 0;
        bool SetRead = false;
    };
    std::vector<TSetMemberArea> SetMembers;

private:
    bool ReadProbe(int64_t sector);
    bool ProbeExt(TRecoveredVolume& candidate, int64_t sector);
    void AlignedPass(int& volumes);
    bool SectorStartsWith(int64_t sector, const char* text);
    bool Readable(int64_t sector);
    bool FatAt(int64_t sector, const TBootRecordInfo& info);
    bool Offer(TRecoveredVolume& candidate, bool bootConfirmed, bool backupConfirmed, int64_t s, int64_t backupShift,
               uint64_t size, uint8_t type);

    int failedReads_ = 0;
};
