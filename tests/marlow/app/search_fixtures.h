// The search and properties test disk (search_disk.sh): ext4, FAT32 and NTFS
// volumes on one GPT disk, opened through a device manager of its own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "marlow/devices/device_manager.h"

class TPartition;

namespace marlowtest {

enum SearchVolume { kSearchExt = 0, kSearchFat = 1, kSearchNtfs = 2 };

struct SearchDisk {
    std::filesystem::path dir;
    std::filesystem::path disk;
    std::array<int64_t, 3> starts{};
    std::unique_ptr<TDeviceManager> manager;
    std::array<TPartition*, 3> volumes{};
};

// Builds (once per build tree) and opens the disk; fails the test and
// answers false when a tool is missing or a volume does not open.
bool OpenSearchDisk(SearchDisk& disk);

// Tests over the search disk, opened once for each suite.
class SearchDiskSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disk_ = new SearchDisk;
        if (!OpenSearchDisk(*disk_)) {
            delete disk_;
            disk_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete disk_;
        disk_ = nullptr;
    }
    void SetUp() override {
        if (!disk_) GTEST_FAIL() << "the search disk could not be made";
    }
    inline static SearchDisk* disk_ = nullptr;
};

// One entry of sleuthkit's body listing (fls -m / -r).
struct FlsEntry {
    std::string path;  // "/docs/report.txt"
    bool folder = false;
    bool deleted = false;
    int64_t size = 0;
    std::array<int64_t, 4> times{};  // atime, mtime, ctime, crtime
};
// Every entry but sleuthkit's own virtual files and volume-label entries.
std::map<std::string, FlsEntry> FlsBody(const std::filesystem::path& image, int64_t start);

}  // namespace marlowtest
