// Damaged and hostile images: each ends quickly with its code, names from
// the image never lead outside the extraction folder, and the fuzz target's
// entry is replayed on crafted and mutated floppies.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/open_disk_image.h"
#include "tests/boot/fat_image_fixtures.h"
#include "tests/fuzz/fat_image_entry.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

struct Placed {
    uint64_t entryOffset;  // of the short entry
    uint32_t cluster;
};

// Where the short entry of `name` lies in the FAT12 root of a floppy image.
Placed InRoot(const std::vector<uint8_t>& image, const std::string& shortName) {
    const uint64_t root = 19 * 512;
    for (uint64_t at = root; at < root + 224 * 32; at += 32)
        if (std::string(image.begin() + long(at), image.begin() + long(at) + 11) == shortName)
            return {at, fatdisk::Le16(&image[at + fatdisk::kDeClusterLow])};
    ADD_FAILURE() << shortName << " not in the root";
    return {0, 0};
}

void SetFat12(std::vector<uint8_t>& image, uint32_t n, uint32_t value) {
    for (uint64_t fat : {512u, 512u + 9 * 512u}) SetFatEntryIn(&image[fat], 9 * 512, 12, n, value);
}

fs::path Floppy(const testsupport::ScratchDir& dir, const std::string& script) {
    const fs::path image = dir / "f.img", src = dir / "src";
    fs::create_directories(src / "DIR");
    testsupport::WriteTextFile(src / "FILE.BIN", std::string(3000, 'f'));
    testsupport::WriteTextFile(src / "DIR" / "IN.TXT", "in");
    testsupport::WriteTextFile(src / "xylophone long", "long-named");
    EXPECT_TRUE(fattest::MakeFat(image, 12, "-s 1", 1440, src));
    if (!script.empty()) fattest::Mtools(image, "mmd", script);
    return image;
}

struct DamageCase {
    const char* name;
    int openCode;     // what opening gives
    int extractCode;  // what extracting gives when the open succeeds
};

class FatDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FatDamage, EndsQuicklyWithItsCode) {
    REQUIRE_TOOL("mkfs.fat");
    const DamageCase& c = GetParam();
    testsupport::ScratchDir dir;
    const fs::path image = Floppy(dir, "");
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
    const std::string which = c.name;
    if (which == "file_chain_loop") {
        const Placed file = InRoot(bytes, "FILE    BIN");
        SetFat12(bytes, file.cluster + 2, file.cluster);  // the third cluster leads back to the first
    } else if (which == "folder_chain_loop") {
        const Placed folder = InRoot(bytes, "DIR        ");
        SetFat12(bytes, folder.cluster, folder.cluster);
    } else if (which == "folder_is_its_own_parent") {
        // An entry inside DIR that names DIR's own cluster as a folder.
        const Placed folder = InRoot(bytes, "DIR        ");
        const uint64_t data = 33 * 512;
        uint8_t* slot = &bytes[data + uint64_t(folder.cluster - 2) * 512 + 3 * 32];
        std::memcpy(slot, "LOOP       ", 11);
        slot[fatdisk::kDeAttributes] = fatdisk::kAttrFolder;
        fatdisk::Put16(slot + fatdisk::kDeClusterLow, uint16_t(folder.cluster));
    } else if (which == "fat_too_small") {
        fatdisk::Put16(&bytes[fatdisk::kBsFatSize16], 1);
    } else if (which == "areas_past_the_file") {
        fatdisk::Put16(&bytes[fatdisk::kBsReservedSectors], 3000);
    } else if (which == "cluster_outside_the_volume") {
        const Placed file = InRoot(bytes, "FILE    BIN");
        SetFat12(bytes, file.cluster, 4000);
    }
    testsupport::WriteFileBytes(image, bytes);

    const auto start = std::chrono::steady_clock::now();
    int code = -1;
    auto doc = OpenDiskImage(image.string(), &code);
    EXPECT_EQ(code, c.openCode);
    if (doc) {
        // Told to overwrite, an extraction whose copy of FILE.BIN fails keeps
        // the user's file under that name as it was, and leaves no other.
        fs::create_directories(dir / "out");
        testsupport::WriteTextFile(dir / "users.bin", "the user's own FILE.BIN\n");
        fs::copy_file(dir / "users.bin", dir / "out" / "FILE.BIN");
        EXPECT_EQ(doc->Root->Extract((dir / "out").c_str(), 1, nullptr, nullptr), c.extractCode);
        EXPECT_EQ(RunCommand("cmp " + ShellQuote((dir / "users.bin").string()) + " " +
                             ShellQuote((dir / "out" / "FILE.BIN").string()))
                      .status,
                  0);
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Images, FatDamage,
                         ::testing::Values(DamageCase{"file_chain_loop", 0, kDiBadCluster},
                                           DamageCase{"folder_chain_loop", kDiBadCluster, 0},
                                           DamageCase{"folder_is_its_own_parent", kDiBadFolder, 0},
                                           DamageCase{"fat_too_small", kDiNotFatVolume, 0},
                                           DamageCase{"areas_past_the_file", kDiNotFatVolume, 0},
                                           DamageCase{"cluster_outside_the_volume", 0, kDiBadCluster}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatHostile, PartitionedDiskImageIsNotAVolume) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "disk.img";
    ASSERT_EQ(RunCommand("truncate -s 8M " + ShellQuote(image.string())).status, 0);
    ASSERT_EQ(RunCommand("echo 'start=2048, type=6' | sfdisk -q " + ShellQuote(image.string())).status, 0);
    ASSERT_EQ(RunCommand("mkfs.fat -F 12 --offset 2048 " + ShellQuote(image.string()) + " 4096 >/dev/null 2>&1").status, 0);
    int code = 0;
    EXPECT_FALSE(OpenDiskImage(image.string(), &code));
    EXPECT_EQ(code, kDiNotFatVolume);
    EXPECT_FALSE(OpenDiskImage((dir / "missing.img").string(), &code));
    EXPECT_EQ(code, kDiOpenFailed);
}

TEST(FatHostile, NamesFromTheImageStayInsideTheExtractionFolder) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = Floppy(dir, "");
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
    // The long name's first part (the entry before the short one) becomes
    // "..", then "a/b".
    const Placed shortEntry = InRoot(bytes, "XYLOPH~1   ");
    uint8_t* lfn = &bytes[shortEntry.entryOffset - 32];
    ASSERT_EQ(lfn[fatdisk::kDeAttributes], fatdisk::kAttrLongName);
    lfn[1] = '.';
    lfn[3] = '.';
    lfn[5] = lfn[6] = 0;
    testsupport::WriteFileBytes(image, bytes);
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->Root->FindChild(".."));
    const fs::path out = dir / "box" / "out";
    fs::create_directories(dir / "box");
    ASSERT_EQ(doc->Root->Extract(out.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(out / "_.."), std::vector<uint8_t>({'l', 'o', 'n', 'g', '-', 'n', 'a', 'm', 'e', 'd'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "box"), fs::directory_iterator{}), 1);

    lfn[1] = 'a';
    lfn[3] = '/';
    lfn[5] = 'b';
    lfn[7] = lfn[8] = 0;
    testsupport::WriteFileBytes(image, bytes);
    doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Root->Extract((dir / "out2").c_str(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "out2" / "a_b"));
}

TEST(FatHostile, BrokenLongNameFallsBackToTheShortName) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    const fs::path image = Floppy(dir, "");
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
    const Placed shortEntry = InRoot(bytes, "XYLOPH~1   ");
    bytes[shortEntry.entryOffset - 32 + fatdisk::kLnChecksum] ^= 0x55;
    testsupport::WriteFileBytes(image, bytes);
    auto doc = fatimage::OpenFat(image);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Root->FindChild("XYLOPH~1"));
}

TEST(FatFuzzReplay, CraftedAndMutatedFloppiesOpenWalkAndExtractInsideTheirFolder) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    std::vector<std::vector<uint8_t>> inputs;
    // The system area and first clusters of a tool-filled floppy, and of an
    // empty new one.
    const std::vector<uint8_t> filled = testsupport::ReadFileBytes(Floppy(dir, ""));
    inputs.emplace_back(filled.begin() + 512, filled.begin() + 48 * 512);
    inputs.emplace_back();
    std::mt19937 random(47);
    for (int copy = 0; copy < 60; ++copy) {
        std::vector<uint8_t> mutated = inputs[0];
        for (int i = 0; i < 12; ++i) mutated[random() % mutated.size()] = uint8_t(random());
        inputs.push_back(std::move(mutated));
    }
    int n = 0;
    for (const auto& input : inputs) {
        const fs::path work = dir / ("w" + std::to_string(n++));
        fs::create_directories(work);
        EXPECT_TRUE(fuzzentry::FatFloppyEntry(input, work)) << "input " << n - 1;
    }
}

}  // namespace
