// Dynamic disks written here from the published layout of the logical disk
// manager's database: MBR or GPT disks of
// one disk group holding simple, spanned, striped, mirrored and RAID-5
// volumes, each filled with a known pattern through its own layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ldmtest {

inline constexpr int64_t kDiskSectors = 32768;  // 16 MiB
inline constexpr int64_t kDataStart = 63;
inline constexpr int64_t kConfigSectors = 2048;
inline constexpr int64_t kGptDataStart = 4096;

struct Part {
    int disk;
    int64_t start;   // sectors from the disk's data start
    int64_t offset;  // sectors from the volume's start
    int64_t size;
    int index;
};

struct Volume {
    std::string name;  // "Volume1", "Stripe1", ...
    std::string hint;  // drive hint, "" for none
    int kind;          // 1 simple, 2 span, 3 stripe, 4 mirror, 7 raid 5
    int64_t size;      // sectors
    int64_t chunk;     // stripe and RAID 5
    std::vector<Part> parts;
    std::vector<uint8_t> bytes = {};  // what the volume holds (zeros past its end); empty: the pattern
};

struct Group {
    std::vector<std::filesystem::path> disks;
    std::vector<std::string> diskGuids;
    std::string name = "TestDg0";
    std::string guid = "3b9e1c2a-5f0e-4d7a-9a61-2b0e8f3c4d55";
    std::vector<Volume> volumes;
    bool binaryDiskIds = false;  // version-4 disk records: the identifier as 16 bytes, upper-case in the header
};

// The volumes this suite writes over three disks.
std::vector<Volume> StandardVolumes();
// Writes the disks, their databases and each volume's bytes or pattern (the
// byte at volume offset b is VolumeByte(v, b)).
// GPT disks carry the database in a partition of type 4201 and the data in
// one of type 4200 (sgdisk); MBR disks in their last MiB.
bool WriteGroup(Group& group, const std::filesystem::path& dir, int disks, bool gpt);
uint8_t VolumeByte(size_t volume, uint64_t offset);
// The raw database area (VMDB onwards) as written to each disk.
std::vector<uint8_t> DatabaseBytes(const Group& group);

}  // namespace ldmtest
