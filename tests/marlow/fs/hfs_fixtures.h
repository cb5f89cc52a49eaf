// HFS volumes made by hfsutils and genisoimage, HFS+ volumes made by xorriso
// and carved from their Apple partition map, for the HFS reader's tests, and
// what hls says of a volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "marlow/fs/hfs/hfs_reader.h"
#include "tests/support/fixtures.h"

namespace hfstest {

// Runs a shell command with HOME in `home`: hfsutils keep their current
// volume there, so parallel tests must not share it.
testsupport::CommandResult Hfs(const std::filesystem::path& home, const std::string& command);

// A MacBinary II file of one file with both forks (hcopy -m takes it in).
std::vector<uint8_t> MacBinary(const std::string& name, const std::string& data, const std::string& resource);
// The two forks of a MacBinary file (as hcopy -m writes one out).
bool MacBinaryForks(const std::vector<uint8_t>& file, std::string& data, std::string& resource);

std::unique_ptr<THFS> MountHfs(TStorage& storage, bool deletedMode);

// The bytes of the first partition of `type` in an Apple partition map, copied
// out of `image`; false when there is none.
bool CarveApplePartition(const std::filesystem::path& image, const std::string& type,
                         const std::filesystem::path& out);

// Grows a carved HFS+ volume (xorriso leaves no free block and sets the
// software lock) to `blocks` allocation blocks, as far as its allocation file
// covers: the new blocks free but the last, which takes the alternate header.
// False when the allocation file is too small.
bool GrowHfsPlus(std::vector<uint8_t>& volume, uint32_t blocks);

struct HlsEntry {
    bool folder = false;
    uint64_t data = 0;
    uint64_t resource = 0;
    bool operator==(const HlsEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const HlsEntry& entry);
// hls -alR of the volume in `image`: "dir/name" (UTF-8) to what it shows.
std::map<std::string, HlsEntry> HlsListing(const std::filesystem::path& home, const std::filesystem::path& image);

// A name in Mac Roman bytes as printf(1) writes them in a shell word.
std::string PrintfMacRoman(const std::string& utf8);

}  // namespace hfstest
