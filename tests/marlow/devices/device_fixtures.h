// The device manager's test disk: a GPT disk with ext4, FAT32, exFAT and
// NTFS volumes (four_volume_disk.sh), built once per build tree, and walks
// and reads through the manager alone, next to sleuthkit's view of the disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marlow/devices/device_manager.h"
#include "marlow/storage/storage_with_partitions.h"

namespace devicetest {

enum Volume { kExt = 0, kFat = 1, kExFat = 2, kNtfs = 3 };

struct FourVolumeDisk {
    std::filesystem::path dir;   // the disk and the images stored in it
    std::filesystem::path disk;
    std::array<int64_t, 4> starts{};
};

// The disk with `many` small files per volume; fails the test (and answers
// false) when a tool is missing or fails.
bool BuildDisk(int many, FourVolumeDisk& out);

// The drive-name tests' GPT disk (named_disk.sh): FAT16, ext2, ext4 and
// exFAT volumes whose entry numbers do not follow the disk order; empty (and
// the test failed) when a tool is missing.
std::filesystem::path BuildNamedDisk();
// A made-up machine under root whose one disk "vda" is that disk, with the
// kernel's partitions vda1..vda4 (numbered as the GPT entries), the ext2
// volume mounted as "/", the ext4 one as "/home/tester" and the FAT16 one as
// "/home/tester/My Papers"; the user's home holds Desktop and "My Papers",
// and user-dirs.dirs names "My Papers" as the documents folder.
void MakeNamedMachine(const std::filesystem::path& root, const std::filesystem::path& disk);

// A manager that finds no host disks (detection looks at an empty tree).
std::unique_ptr<TDeviceManager> MakeManager();
// The disk or image file opened by path through the manager.
TStorageWithPartitions* OpenByPath(TDeviceManager& manager, const std::filesystem::path& path);
// The partition of a device that starts at a sector; null when none.
TPartition* PartitionAt(TStorageWithPartitions& device, int64_t start);
// Opens the partition at `start` with mode 18 and answers it.
TPartition* OpenVolume(TDeviceManager& manager, TStorageWithPartitions& device, int64_t start);

// Every entry below the root through FindFirst/FindNext of the manager, by
// "/"-separated UTF-8 path; dot entries left out, links not followed.
std::map<std::string, TFileRecord> ListThroughManager(TDeviceManager& manager, TStorage* partition);
// A file's bytes through TBlockFileStream; "<short>" when fewer arrived.
std::string ReadThroughManager(TDeviceManager& manager, const TFileRecord& record);

// fls -r -p of allocated entries (volume-label entries and sleuthkit's own
// "$" files left out): path to its address for icat.
std::map<std::string, std::string> FlsAllocated(const std::filesystem::path& image, int64_t start);
std::string Icat(const std::filesystem::path& image, int64_t start, const std::string& address);

std::string Utf8Name(const TFileRecord& record);

// One tag of blkid's probe of the volume at a sector of a disk or image
// ("LABEL", "TYPE", ...); empty when blkid finds none.
std::string Blkid(const std::filesystem::path& disk, int64_t start, const char* tag);
// sgdisk's table: (first sector, name) per entry, in disk order.
std::vector<std::pair<int64_t, std::string>> SgdiskEntries(const std::filesystem::path& disk);

}  // namespace devicetest
