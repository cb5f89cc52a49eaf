// The bus manager of RAID sets: it hands every disk (and some partitions) to
// the metadata readers and lists one device per set found. A set that holds
// a partition table is a TRaidDevice; a set that is one volume (Linux md,
// VMFS, dynamic volumes) is a TRaidVolume.
#pragma once

#include <memory>

#include "marlow/storage/bus_manager.h"
#include "marlow/storage/raid/raid_detect.h"
#include "marlow/storage/raid/raid_layout.h"
#include "marlow/storage/storage_with_partitions.h"

// Partition-record kinds of the one volume of a TRaidVolume.
inline constexpr uint8_t kPartRaidVolume = 8;
inline constexpr uint8_t kPartLinuxRaidVolume = 9;

class TRaidManager : public TBusManager {
public:
    explicit TRaidManager(TBusManager* hddManager);
    ~TRaidManager() override;

    bool Detect() override;
    bool Rescan() override;
    void EndRescan() override;
    int32_t Count() override { return RecordCount(); }
    TDevice* Device(int32_t index) override;
    TStorage* FindByName(const std::u16string&) override { return nullptr; }
    void GetVolumeName(TPartition* partition, std::string& text) override;

    void ClearRaidInfos();
    // Tidies every description's name; unnamed ones become "Raid Array N"
    // (a layout is never built without a name).
    void NameArrays();
    // Lists description i of Infos as a device (volume when asVolume or its format asks).
    void AddInfoDevice(size_t i, bool asVolume);

    TBusManager* HddManager = nullptr;
    TRaidInfoArray Infos;
};

class TRaidDevice : public TStorageWithPartitions {
public:
    TRaidDevice(TBusManager* manager, const std::u16string& name, const TRaidInfo& info, const int32_t address[4]);
    ~TRaidDevice() override;

    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
    bool Open(bool read, bool write, bool exclusive) override;
    void Close(bool freeReader) override;
    void GetName(bool shortName, std::u16string& text) override;
    bool Detach(TStorage* storage) override;
    bool SameSources(const TDevice& other) const override;

    TRaidInfo Info;
    std::unique_ptr<TAbstractRaid> Layout;
    int32_t OpenCount = 0;
    uint8_t RaidState = 0;

protected:
    TRaidDevice(TBusManager* manager, const std::u16string& name, const TRaidInfo& info, const int32_t address[4],
                bool volume);
    // Present, partition table (devices only), state and its log line.
    void Initialise(bool readTable);
};

class TRaidVolume : public TRaidDevice {
public:
    TRaidVolume(TBusManager* manager, const std::u16string& name, const TRaidInfo& info, const int32_t address[4]);
    ~TRaidVolume() override;

    void GetName(bool shortName, std::u16string& text) override;
    int32_t PartitionCount() override { return VolumePartition ? 1 : 0; }
    TPartition* Partition(int32_t) override { return VolumePartition.get(); }

    std::unique_ptr<TPartition> VolumePartition;
};

std::unique_ptr<TRaidDevice> CreateRaidDevice(TBusManager* manager, const int32_t address[4], const TRaidInfo& info);
// Hides each partition of the other manager's devices whose size and first
// sector repeat those of a partition of the array manager's devices.
void HideMirroredPartitions(TBusManager& arrays, TBusManager& other);
