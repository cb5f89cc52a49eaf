// The main window's test disks and machines: a GPT and an MBR disk holding
// the same ext4, FAT32 and NTFS volumes (drive_disks.sh, built once per build
// tree), and made-up roots whose /sys/block lists them as the machine's disks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace marlowtest {

struct DriveDisks {
    std::filesystem::path dir;
    std::filesystem::path gpt;
    std::filesystem::path mbr;
    std::array<int64_t, 3> starts{};  // ext4, FAT32, NTFS
};

// Fails the test (and answers false) when a tool is missing or fails.
bool BuildDriveDisks(DriveDisks& out);

// A made-up machine under root: each (name, image) becomes /sys/block/NAME
// with the image's size and /dev/NAME leading to the image; an empty image
// path lists a disk whose node is missing (it cannot be opened).
void MakeMachine(const std::filesystem::path& root,
                 const std::vector<std::pair<std::string, std::filesystem::path>>& disks);

// A tool's output; fails the test when it exits with an error.
std::string ToolOutput(const std::string& command);

}  // namespace marlowtest
