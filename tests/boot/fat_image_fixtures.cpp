#include "tests/boot/fat_image_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "boot/fat_layout.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace fatimage {

namespace {

void Collect(const CorvinDIObject* node, const std::string& prefix, std::set<std::string>& out) {
    for (const CorvinDIObject* child : node->Children) {
        const std::string path = prefix.empty() ? child->Name : prefix + "/" + child->Name;
        out.insert(path);
        if (child->IsFolder()) Collect(child, path, out);
    }
}

}  // namespace

std::set<std::string> TreePaths(const CorvinDIObject* root) {
    std::set<std::string> out;
    Collect(root, "", out);
    return out;
}

std::set<std::string> MdirPaths(const fs::path& image) {
    const auto r = RunCommand("LANG=C.UTF-8 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -/ -a -b -i " +
                              ShellQuote(image.string()) + " ::/");
    std::set<std::string> out;
    // An empty root is "not found" to mdir -b.
    if (r.status != 0 && r.output.empty()) return out;
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("::/", 0) != 0) continue;
        line = line.substr(3);
        if (!line.empty() && line.back() == '/') line.pop_back();
        if (!line.empty()) out.insert(line);
    }
    return out;
}

std::set<std::string> FlsPaths(const fs::path& image) { return fattest::FlsPaths(image, false); }

bool FsckClean(const fs::path& image) { return fattest::FsckFat(image); }

std::unique_ptr<CorvinFATControl> OpenFat(const fs::path& image) {
    auto doc = std::make_unique<CorvinFATControl>();
    const int rc = doc->Open(image.c_str());
    EXPECT_EQ(rc, 0) << image;
    return rc == 0 ? std::move(doc) : nullptr;
}

std::unique_ptr<CorvinFATControl> NewFloppy(const fs::path& folder, int kind) {
    SetFatImageTempFolder(folder.string());
    auto doc = std::make_unique<CorvinFATControl>();
    const int rc = doc->NewImage(kind);
    EXPECT_EQ(rc, 0) << "kind " << kind;
    return rc == 0 ? std::move(doc) : nullptr;
}

bool MakeFatWithClusters(const fs::path& image, int type, int sectorsPerCluster, uint32_t clusters, uint64_t kib) {
    std::string options = "-s " + std::to_string(sectorsPerCluster);
    if (type == 32) options += " -R 32";
    if (!fattest::MakeFat(image, type, options, kib, {})) return false;
    std::vector<uint8_t> bs = testsupport::ReadFileBytes(image);
    uint8_t* b = bs.data();
    const uint32_t bps = fatdisk::Le16(b + fatdisk::kBsBytesPerSector);
    const uint32_t fatSize = fatdisk::Le16(b + fatdisk::kBsFatSize16) ? fatdisk::Le16(b + fatdisk::kBsFatSize16)
                                                             : fatdisk::Le32(b + fatdisk::kBsFat32Size);
    const uint32_t rootSectors = (fatdisk::Le16(b + fatdisk::kBsRootEntries) * 32 + bps - 1) / bps;
    const uint32_t system = fatdisk::Le16(b + fatdisk::kBsReservedSectors) + b[fatdisk::kBsFatCount] * fatSize + rootSectors;
    const uint64_t total = system + uint64_t(clusters) * sectorsPerCluster;
    const uint64_t entries = uint64_t(clusters) + 2;
    const uint64_t needed = type == 12 ? (entries * 3 + 1) / 2 : entries * uint64_t(type / 8);
    if (needed > uint64_t(fatSize) * bps) {
        ADD_FAILURE() << "the FAT mkfs.fat made holds too few entries for " << clusters << " clusters";
        return false;
    }
    if (total < 65536 && type != 32) {
        fatdisk::Put16(b + fatdisk::kBsTotalSectors16, uint16_t(total));
        fatdisk::Put32(b + fatdisk::kBsTotalSectors32, 0);
    } else {
        fatdisk::Put16(b + fatdisk::kBsTotalSectors16, 0);
        fatdisk::Put32(b + fatdisk::kBsTotalSectors32, uint32_t(total));
    }
    bs.resize(size_t(total * bps), 0);
    // FAT32 keeps a copy of the boot sector that checkers compare.
    const uint16_t backup = type == 32 ? fatdisk::Le16(bs.data() + 50) : 0;
    if (backup) std::copy(bs.begin(), bs.begin() + 90, bs.begin() + long(backup) * bps);
    // FAT entries past the last cluster stay free: checkers read them as
    // beyond the volume.
    testsupport::WriteFileBytes(image, bs);
    return true;
}

CorvinDIObject* FindPath(CorvinDIObject* root, const std::string& path) {
    CorvinDIObject* at = root;
    std::istringstream in(path);
    std::string part;
    while (at && std::getline(in, part, '/')) at = at->FindChild(part.c_str());
    return at;
}

std::string DirectoryBytes(const fs::path& image, uint64_t offset, size_t count) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    return bytes;
}

}  // namespace fatimage
