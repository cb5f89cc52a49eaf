// Partitions: the record a device keeps per partition, free area and recovered
// volume, and TPartition, the storage that reads through its device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlow/storage/storage.h"

// Kinds of partition records.
inline constexpr uint8_t kPartMbr = 0;            // MBR entry or recovered volume
inline constexpr uint8_t kPartWholeDevice = 1;    // device without partition table
inline constexpr uint8_t kPartWholeVolume = 2;    // floppy or drive-letter volume
inline constexpr uint8_t kPartUser = 3;           // described by the user
inline constexpr uint8_t kPartUserSecond = 4;
inline constexpr uint8_t kPartWholeDevicePath = 5;  // whole device opened by device path
inline constexpr uint8_t kPartGpt = 6;
inline constexpr uint8_t kPartUnallocated = 7;

// What a partition is a part of when it belongs to a set: its sectors hold
// the set's volumes, read through the set, and none of its own.
enum class TSetPart : uint8_t {
    None,
    DynamicDisk,  // the 0x42 entry of an MBR dynamic disk, a GPT disk's LDM data or metadata partition
    LinuxRaid,    // a member of a Linux md set, known by its 0.90 superblock
};

// Free areas below this many sectors start hidden.
inline constexpr int64_t kSmallUnallocatedArea = 0x4000;

class TPartition;
class TStorageWithPartitions;

// The name field of a 128-byte GPT entry.
std::u16string GptEntryName(const uint8_t* entry);

struct TPartitionInformation {
    uint8_t Kind = 0;
    int64_t Start = 0;
    int64_t Size = 0;
    uint8_t Type = 0;
    uint8_t Type2 = 0;
    std::u16string Label;
    std::string TypeText;
    std::string VolumePath;
    std::vector<std::string> Strings;
    int32_t Number = 0;
    TPartition* Partition = nullptr;  // owned by the device
    uint8_t MbrEntry[16] = {};
    uint8_t GptEntry[128] = {};
    bool Hidden = false;
};

// The serial's halves as the volume table keys them.
struct TBootSectorInformation {
    uint32_t Words[4] = {0, 0, 0, 0};
};

class TPartition : public TVolume {
public:
    TPartition(TStorageWithPartitions* device, const TPartitionInformation& info);
    ~TPartition() override;

    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
    bool Open(bool read, bool write, bool exclusive) override;
    void Close(bool freeReader) override;
    void GetName(bool shortName, std::u16string& text) override;
    void Flush() override;
    bool Detach(TStorage* storage) override;
    void GetTypeText(std::string& text) override { text = Info.TypeText; }
    TSourceIdentity SourceIdentity() const override;

    bool DetectType();
    void ReadVolumeSerial(TBootSectorInformation& information);

    // The name the GPT entry gives the partition; empty for other tables.
    std::u16string GptName() const;

    std::vector<uint8_t> BootSector;
    TPartitionInformation Info;
    // Read once when the partition is made, so that lists never read the disk.
    std::u16string VolumeLabel;
    std::string FileSystemKind;
    // Found by the table's own entry or an md superblock when the partition is made.
    TSetPart SetPart = TSetPart::None;
    TStorageWithPartitions* Device = nullptr;
};
