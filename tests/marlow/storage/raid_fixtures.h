// Software RAID sets made by mdadm in the fixture VM (0.90, Intel and DDF
// metadata), each holding the same small ext4 image, split into one file
// per member; and the RAID manager run over chosen member files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/raid/raid_manager.h"

namespace raidtest {

struct MadeSet {
    std::string name;      // as the job names it
    uint8_t type;          // what the set should read as
    std::vector<std::filesystem::path> members;
    std::vector<std::string> serials;  // the member disks' serials as the metadata holds them
};

// Builds (once per process, cached by the VM between runs) every set; empty
// with the test failed when the VM cannot.
const std::vector<MadeSet>& VmSets();
// The ext4 image written onto every set.
std::filesystem::path VmImage();

// Disks opened by path and the RAID manager over them.
struct Scan {
    THddManager disks;
    std::unique_ptr<TRaidManager> raid;
    // Opens the files (setting each disk's serial when given) and detects.
    Scan(const std::vector<std::filesystem::path>& files, const std::vector<std::string>& serials = {});
    TRaidDevice* Only();
};

// Reads bytes [0, n) of a set through its device; empty when a read fails.
std::vector<uint8_t> ReadSet(TRaidDevice& device, size_t n);

}  // namespace raidtest
