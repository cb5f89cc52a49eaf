// A device that holds partitions: it reads its partition table once, when it
// is created, and owns one TPartition per record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlow/storage/partition.h"
#include "marlow/storage/storage.h"

class TStorageWithPartitions : public TDevice {
public:
    using TDevice::TDevice;
    ~TStorageWithPartitions() override;

    void GetTypeText(std::string& text) override { text.clear(); }
    int32_t PartitionCount() override { return static_cast<int32_t>(Partitions.size()); }
    TPartition* Partition(int32_t index) override;

    // MBR and EBR chain, GPT, whole-device volume, lost volumes, free areas.
    bool ReadPartitionTable();
    int32_t AddPartition(const TPartitionInformation& info);
    bool AddOrMergePartition(const TPartitionInformation& info);
    int32_t AddVirtualPartition(const std::string& name, int32_t type, int64_t first, int64_t count, bool secondKind);
    void ClearPartitions();
    void SearchLostPartitions();
    void AddRecoveredPartition(uint8_t type, int32_t index, uint16_t sectorSize, int64_t size, int64_t start);
    void AddUnallocatedAreas();
    // The partition of the device's own table that ends where the device's
    // Linux md 0.90 superblock lies, so that the superblock is that
    // partition's and not the whole device's; null when none does.
    const TPartitionInformation* PartitionEndingAtRaidSuperblock() const;
    // The device's drive letter when it has one (floppy); 0 otherwise.
    virtual char16_t DriveLetter() const { return 0; }
    // Name used in the labels of free areas.
    virtual std::u16string AreaDeviceName();

    bool RemovableMedia = false;
    bool IsDevicePath = false;
    std::vector<TPartitionInformation> Partitions;

private:
    struct MbrWalk {
        int tablesRead = 0;
        int32_t number = 0;
        int64_t extendedBase = 0;
    };
    bool ReadMbrChain(int64_t sector, MbrWalk& walk);
    void ReadGpt(bool primary, bool backup);
    int ReadGptEntries(const std::vector<uint8_t>& entries, uint32_t entrySize, uint32_t count);
    void AddWholeDeviceVolume(uint8_t type);
    void ReadTables(bool primaryGpt, bool backupGpt);

    // Set while a table is read only to decide whose a superblock is: records
    // are listed without their partitions.
    bool listOnly_ = false;
};

// Sizes that differ only a little (sectors).
bool SizesClose(int64_t a, int64_t b);
