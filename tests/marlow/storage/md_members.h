// Member files of a Linux md set written here around a file-system image,
// without a kernel: the data laid out as md lays it (RAID 1 copies, RAID 5
// left-symmetric, RAID 0 in 64 KiB chunks) and the superblock each member carries,
// in the 0.90 format (at the member's end) or the 1.2 format (4 KiB in, the
// data 1 MiB in). `mdadm --examine` reads them as md's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mdtest {

struct MdSet {
    int level = 1;              // 0, 1 or 5
    int disks = 2;
    uint64_t events = 10;
    std::vector<int> out;       // slots the superblocks mark faulty and removed
    std::vector<int> behind = {};  // 0.90 only: members whose superblock counts one event fewer
    bool behindRenamed = false;    // their superblocks name the disks by an older boot's device numbers
    bool v12 = false;           // a 1.2 superblock instead of 0.90
    std::string name = "mdset";  // 1.2 only: the set's name
};

// Writes dir/prefix-N.img for every member N (also those of slots marked
// out, whose files a test may leave unused); empty when the image's size
// does not divide into whole chunks of the members.
std::vector<std::filesystem::path> WriteMembers(const std::filesystem::path& image, const std::filesystem::path& dir,
                                                const std::string& prefix, const MdSet& set);

}  // namespace mdtest
