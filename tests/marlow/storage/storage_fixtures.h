// Disk images made by real partitioning tools, opened through the disk
// manager, and the listings of those tools parsed for comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "marlow/storage/hard_drive.h"
#include "marlow/storage/hdd_manager.h"

namespace storagetest {

struct Extent {
    int64_t start = 0;
    int64_t size = 0;
    bool operator==(const Extent&) const = default;
    bool operator<(const Extent& o) const { return start < o.start || (start == o.start && size < o.size); }
};

// Runs a shell command; fails the test (and answers false) when it fails.
bool Sh(const std::string& command);
std::string Out(const std::string& command);

// A sparse file of the given size.
void MakeSparse(const std::filesystem::path& path, uint64_t bytes);
// Writes bytes at a byte offset of an existing file.
void Patch(const std::filesystem::path& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadAtOffset(const std::filesystem::path& path, uint64_t offset, size_t n);

// Partitions (not free areas) of a device, by start.
std::vector<TPartitionInformation> Listed(TStorageWithPartitions& device);
std::vector<TPartitionInformation> FreeAreas(TStorageWithPartitions& device);
std::vector<Extent> Extents(const std::vector<TPartitionInformation>& parts);

std::vector<Extent> SfdiskExtents(const std::filesystem::path& image);
std::vector<Extent> SgdiskExtents(const std::filesystem::path& image);
// Partition slots of mmls (not meta entries, not unallocated ones).
std::vector<Extent> MmlsExtents(const std::filesystem::path& image);
std::vector<Extent> MmlsUnallocated(const std::filesystem::path& image);
// blkid -p at a byte offset: TYPE and VERSION.
std::string BlkidType(const std::filesystem::path& image, uint64_t offset);
std::string BlkidVersion(const std::filesystem::path& image, uint64_t offset);
// Lost volumes testdisk's search logs (start, size in sectors), from its
// cylinder/head/sector columns at 255 heads and 63 sectors.
std::vector<Extent> TestdiskFound(const std::filesystem::path& image, const std::filesystem::path& work);

// Type byte the storage model gives a volume blkid names.
uint8_t TypeByteOfBlkid(const std::string& type, const std::string& version);

}  // namespace storagetest
