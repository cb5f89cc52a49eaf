// Hybrid images made by genisoimage and xorriso carry structures that no
// ISO 9660 or Joliet directory names: HFS and HFS+ volumes (with or without
// an Apple partition map), Xbox headers, backup GUID partition tables and
// checksum tags. Opening finds them; an in-place save writes the Apple
// volumes again, refuses the images it cannot rewrite before writing a byte,
// and keeps clear of, or blanks, the rest, so that hls, fls, sgdisk and xorriso still read what they read before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"
#include "tests/volumefs/hfs_tree_check.h"
#include "volumefs/apple_partition_map.h"
#include "volumefs/xbox_volume.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kAddedBytes = 1000000;

class HybridImages : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(src() / "sub");
        testsupport::WriteTextFile(src() / "a.txt", "hello\n");
        testsupport::WriteTextFile(src() / "sub" / "b.dat", std::string(5000, 'b'));
        testsupport::WriteTextFile(dir_ / "big.bin", std::string(kAddedBytes, 'z'));
    }

    fs::path src() const { return dir_ / "src"; }

    fs::path Make(const std::string& maker, const std::string& name) {
        const fs::path image = dir_ / name;
        const auto r = RunCommand(maker + " -o " + ShellQuote(image.string()) + " " + ShellQuote(src().string()) +
                                  " >/dev/null 2>&1");
        EXPECT_EQ(r.status, 0) << maker;
        return image;
    }

    std::string Tool(const std::string& command) {
        return RunCommand("cd " + ShellQuote(dir_.path().string()) + " && export HOME=$PWD && " + command + " 2>&1").output;
    }

    // Opens the image, adds big.bin to its root and saves it in place.
    int AddAndUpdate(const fs::path& image, QuarnellControl& c) {
        EXPECT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        if (!c.root) return -1;
        EXPECT_EQ(c.root->AddHostPath((dir_ / "big.bin").c_str(), nullptr), 0);
        return c.UpdateImage(nullptr, nullptr);
    }

    testsupport::ScratchDir dir_;
};

struct AppleCase {
    const char* maker;
    bool hfs;
    bool hfsPlus;
    uint32_t partitionStart;  // 512-byte blocks
    // A listing by a tool of its own that names a.txt while the volume is whole.
    const char* lister;
    // The same once a save wrote the volume again, behind its own map.
    const char* listerAfter;
};

constexpr const char* kHls = "hmount hfs.iso >/dev/null && hls -aR; humount";
constexpr const char* kSevenZip = "7z l -thfs hfs.iso";
const AppleCase kAppleCases[] = {
    {"genisoimage -quiet -hfs -J", true, false, 0, kHls, kHls},
    {"genisoimage -quiet -hfs -part -J", true, false, 16, kHls, kHls},
    {"genisoimage -quiet -hfs -probe -mac-name -J", true, false, 0, kHls, kHls},
    {"xorriso -as mkisofs -hfsplus -R -J", false, true, 128, "fls -f hfs -o 128 hfs.iso", kSevenZip},
    {"xorriso -as mkisofs -hfsplus -apm-block-size 2048 -R -J", false, true, 128, "fls -f hfs -o 128 hfs.iso",
     kSevenZip},
};

TEST_F(HybridImages, HfsAndHfsPlusAreFoundAndKeptByAnInPlaceSave) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("hls");
    REQUIRE_TOOL("fls");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("isoinfo");
    for (const AppleCase& t : kAppleCases) {
        SCOPED_TRACE(t.maker);
        const fs::path image = Make(t.maker, "hfs.iso");
        ASSERT_NE(Tool(t.lister).find("a.txt"), std::string::npos) << Tool(t.lister);
        EXPECT_TRUE(IsHFSImage(image.c_str()));
        if (t.partitionStart != 0) {
            CorvinFile file;
            ASSERT_TRUE(file.Open(image.c_str(), "rb"));
            uint32_t base = 0, count = 0;
            EXPECT_TRUE(FindApplePartitionInFile(&file, base, count));
            EXPECT_EQ(base, t.partitionStart);
            EXPECT_GT(count, 0u);
        }
        {
            // Save As writes the ISO side and the Apple volume again.
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            EXPECT_EQ(c.hfsFound, t.hfs);
            EXPECT_EQ(c.hfsPlusFound, t.hfsPlus);
            EXPECT_EQ(t.hfs ? c.hfsVolume.partitionStart : c.hfsPlusVolume.partitionStart, t.partitionStart);
            EXPECT_NE(c.root->FindChild("a.txt"), nullptr);
            ASSERT_EQ(c.root->AddHostPath((dir_ / "big.bin").c_str(), nullptr), 0);
            ASSERT_EQ(c.WriteImage((dir_ / "copy.iso").c_str(), nullptr, nullptr), 0);
        }
        {
            // In place: the same volumes, the added file in each.
            QuarnellControl c;
            ASSERT_EQ(AddAndUpdate(image, c), 0);
        }
        for (const char* file : {"copy.iso", "hfs.iso"}) {
            SCOPED_TRACE(file);
            const std::string iso = Tool("xorriso -indev " + std::string(file) + " -find / -type f");
            EXPECT_NE(iso.find("'/big.bin'"), std::string::npos) << iso;
            EXPECT_NE(iso.find("'/sub/b.dat'"), std::string::npos) << iso;
            EXPECT_NE(Tool("isoinfo -l -J -i " + std::string(file)).find("big.bin"), std::string::npos);
            EXPECT_TRUE(IsHFSImage((dir_ / file).c_str()));
            EXPECT_EQ(hfstest::CheckWrittenVolume(dir_ / file).files.count("/big.bin"), 1u);
        }
        const std::string after = Tool(t.listerAfter);
        EXPECT_NE(after.find("a.txt"), std::string::npos) << after;
        EXPECT_NE(after.find("big.bin"), std::string::npos) << after;
        fs::remove(dir_ / "copy.iso");
    }
}

// The Apple map takes the image's first blocks: an image whose MBR names a
// partition, or that carries a GUID partition table, keeps them, and is not
// given an Apple volume in place.
TEST_F(HybridImages, AnAppleVolumeIsNotWrittenOverPartitionTables) {
    REQUIRE_TOOL("xorriso");
    testsupport::WriteFileBytes(dir_ / "part.img", Bytes(64 * 1024, 0x5A));
    for (const char* extra : {"", " -appended_part_as_gpt"}) {
        SCOPED_TRACE(extra);
        const fs::path image =
            Make(std::string("xorriso -as mkisofs -R -J -append_partition 2 0xef ") +
                     ShellQuote((dir_ / "part.img").string()) + extra,
                 "parted.iso");
        const Bytes before = ReadFileBytes(image);
        for (const bool plus : {false, true}) {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            (plus ? c.hfsPlusOn : c.hfsOn) = true;
            c.SetModified(true);
            EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrInPlaceAppleOverPartitions);
        }
        EXPECT_TRUE(ReadFileBytes(image) == before);
    }
}

// Rock Ridge makes the tree come from ISO 9660, which knows nothing of the
// Apple volume's resource forks: written again from that tree, the volume
// would lose them, so the save is refused untouched; switched off on
// purpose, the volume goes and the save is made.
TEST_F(HybridImages, ResourceForksATreeCannotCarryAreNotDropped) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("hmount");
    hfsfixtures::WriteAppleDouble(src() / "._a.txt", "TEXTttxt", std::string(3000, 'R'));
    const fs::path image = Make("genisoimage -quiet -hfs --osx-double -R -J", "forks.iso");
    const Bytes before = ReadFileBytes(image);
    {
        QuarnellControl c;
        EXPECT_EQ(AddAndUpdate(image, c), kErrHfsImage);
        EXPECT_TRUE(c.hfsOn && c.rockRidgeFound);
    }
    EXPECT_TRUE(ReadFileBytes(image) == before);
    {
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        c.hfsOn = false;
        c.SetModified(true);
        EXPECT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    }
    EXPECT_NE(Tool("hmount forks.iso").find("not a Macintosh HFS volume"), std::string::npos);
    EXPECT_NE(Tool("xorriso -indev forks.iso -find / -type f").find("'/sub/b.dat'"), std::string::npos);
}

TEST_F(HybridImages, APlainImageIsStillSavedInPlace) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = Make("xorriso -as mkisofs -R -J", "plain.iso");
    EXPECT_FALSE(IsHFSImage(image.c_str()));
    QuarnellControl c;
    ASSERT_EQ(AddAndUpdate(image, c), 0);
    EXPECT_FALSE(c.hfsFound || c.hfsPlusFound || c.hfsMapWithoutVolume || c.xboxFound);
    EXPECT_NE(Tool("xorriso -indev plain.iso -find / -type f").find("'/big.bin'"), std::string::npos);
}

// A genisoimage image whose system area gets an Apple partition map that
// claims endless entries and names an HFS partition past the end of the file.
TEST_F(HybridImages, ADamagedMapOpensThroughIsoAndIsRefused) {
    REQUIRE_TOOL("genisoimage");
    const fs::path image = Make("genisoimage -quiet -J -R", "damaged.iso");
    Bytes bytes = ReadFileBytes(image);
    auto putBe = [&](size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    };
    putBe(0, volumefs::kDriverDescriptorSignature, 2);
    putBe(2, 512, 2);
    for (uint32_t entry = 1; entry <= 2; ++entry) {
        const size_t at = entry * 512;
        putBe(at, volumefs::kMapEntrySignature, 2);
        putBe(at + volumefs::kPmMapEntries, 0xFFFFFFFF, 4);
        putBe(at + volumefs::kPmStartBlock, entry == 1 ? 1 : 0x7FFFFFF0, 4);
        putBe(at + volumefs::kPmBlockCount, 100, 4);
        std::strcpy(reinterpret_cast<char*>(&bytes[at + volumefs::kPmType]),
                    entry == 1 ? "Apple_partition_map" : "Apple_HFS");
    }
    testsupport::WriteFileBytes(image, bytes);
    QuarnellControl c;
    EXPECT_EQ(AddAndUpdate(image, c), kErrHfsImage);
    EXPECT_FALSE(c.hfsFound || c.hfsPlusFound);
    EXPECT_TRUE(c.hfsMapWithoutVolume);
    EXPECT_TRUE(ReadFileBytes(image) == bytes);
}

// An Xbox volume header at sector 32 of an xorriso image (a sector no tree
// uses): the image opens as Xbox, and rewriting it as Xbox would lose the
// ISO 9660 tree.
TEST_F(HybridImages, AnXboxHeaderIsFoundAndAnInPlaceSaveIsRefused) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = Make("xorriso -as mkisofs -R -J", "xbox.iso");
    Bytes bytes = ReadFileBytes(image);
    const size_t at = volumefs::kXboxHeaderSector * kSector;
    ASSERT_GT(bytes.size(), at + kSector);
    ASSERT_TRUE(std::all_of(&bytes[at], &bytes[at + kSector], [](uint8_t b) { return b == 0; }));
    std::memcpy(&bytes[at], volumefs::kXboxSignature, volumefs::kXboxSignatureSize);
    std::memcpy(&bytes[at + volumefs::kXboxTrailingSignature], volumefs::kXboxSignature,
                volumefs::kXboxSignatureSize);
    testsupport::WriteFileBytes(image, bytes);
    QuarnellControl c;
    EXPECT_EQ(AddAndUpdate(image, c), kErrInPlaceXboxVolume);
    EXPECT_TRUE(c.xboxFound && c.isoVolumeBesideXbox);
    EXPECT_TRUE(ReadFileBytes(image) == bytes);
}

// A boot loader's rescue disc (GPT, an Apple map and HFS+ beside the ISO
// 9660 tree) is refused in place with its reason, untouched.
TEST_F(HybridImages, ARescueDiscIsRefusedInPlaceWithItsReason) {
    REQUIRE_TOOL("grub-mkrescue");
    fs::create_directories(dir_ / "rescue");
    testsupport::WriteTextFile(dir_ / "rescue" / "note.txt", "rescue\n");
    const fs::path image = dir_ / "rescue.iso";
    ASSERT_EQ(RunCommand("timeout 120 grub-mkrescue -o " + ShellQuote(image.string()) + " " +
                         ShellQuote((dir_ / "rescue").string()) + " >/dev/null 2>&1")
                  .status,
              0);
    const Bytes before = ReadFileBytes(image);
    QuarnellControl c;
    EXPECT_EQ(AddAndUpdate(image, c), kErrInPlaceAppleOverPartitions);
    EXPECT_TRUE(ReadFileBytes(image) == before);
    const std::string text = EngineErrorText(kErrInPlaceAppleOverPartitions).Text();
    EXPECT_NE(text.find("partition table"), std::string::npos) << text;
    EXPECT_NE(text.find("Save As"), std::string::npos) << text;
}

// xorriso's partition offset starts an MBR partition inside the volume with a
// descriptor set and directories of its own, which the save would leave stale.
TEST_F(HybridImages, ASecondVolumeInAPartitionIsRefused) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = Make("xorriso -as mkisofs -partition_offset 16 -R -J", "offset.iso");
    const Bytes before = ReadFileBytes(image);
    QuarnellControl c;
    EXPECT_EQ(AddAndUpdate(image, c), kErrInPlaceVolumeInPartition);
    EXPECT_TRUE(c.isoVolumeInPartition);
    // The refusal says why, and what to do instead.
    const std::string text = EngineErrorText(kErrInPlaceVolumeInPartition).Text();
    EXPECT_NE(text.find("second ISO 9660 volume in a partition"), std::string::npos) << text;
    EXPECT_NE(text.find("Save As"), std::string::npos) << text;
    EXPECT_TRUE(ReadFileBytes(image) == before);
}

// A bootable hybrid with a GUID partition table whose backup lies inside the
// volume, and an Apple map whose "Apple_HFS" partition is the EFI boot image.
TEST_F(HybridImages, ABackupPartitionTableInsideTheVolumeIsKept) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("sgdisk");
    REQUIRE_TOOL("mkfs.fat");
    const std::string mbr = "/usr/lib/ISOLINUX/isohdpfx.bin";
    ASSERT_TRUE(fs::exists(mbr)) << "the isolinux package provides " << mbr;
    ASSERT_EQ(RunCommand("mkfs.fat -C " + ShellQuote((src() / "efi.img").string()) + " 1440 >/dev/null").status, 0);
    const fs::path image = Make("xorriso -as mkisofs -R -J -isohybrid-mbr " + mbr +
                                    " -e efi.img -no-emul-boot -isohybrid-gpt-basdat -isohybrid-apm-hfsplus",
                                "gpt.iso");
    const Bytes before = ReadFileBytes(image);
    // The backup table: entries and header in the last 33 blocks of the volume.
    const size_t backupBytes = 33 * 512;
    ASSERT_EQ(std::string(before.end() - 512, before.end() - 504), "EFI PART");
    {
        // No new data may be placed over the backup, whatever its size.
        QuarnellControl opened;
        ASSERT_EQ(opened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        const uint32_t end = static_cast<uint32_t>(before.size() / kSector);
        ASSERT_EQ(opened.volumeSpaceSize, end);
        for (uint32_t s = static_cast<uint32_t>((before.size() - backupBytes) / kSector); s < end; ++s)
            EXPECT_EQ(opened.memMgr.FindFreeRun(s), nullptr) << s;
    }
    // The partition of the whole image, up to the backup.
    const std::string reported = Tool("xorriso -indev gpt.iso -report_system_area plain | tr -s ' '");
    const size_t first = reported.find("GPT start and size : 1 0 ");
    ASSERT_NE(first, std::string::npos) << reported;
    const size_t partitionBlocks = std::stoul(reported.substr(first + 25));
    QuarnellControl c;
    ASSERT_EQ(AddAndUpdate(image, c), 0);
    const Bytes after = ReadFileBytes(image);
    ASSERT_GT(after.size(), before.size());
    // The backup moved to the new end; the partitions of the whole image grew
    // with it and keep their 4 KiB alignment (sgdisk says no more than it did
    // of the hybrid MBR before).
    ASSERT_EQ(std::string(after.end() - 512, after.end() - 504), "EFI PART");
    const std::string verify = Tool("sgdisk -v gpt.iso");
    EXPECT_EQ(verify.find("CRC"), std::string::npos) << verify;
    EXPECT_EQ(verify.find("secondary header"), std::string::npos) << verify;
    EXPECT_EQ(verify.find("boundary"), std::string::npos) << verify;
    const std::string blocks = std::to_string(after.size() / 512);
    const std::string growth = std::to_string((after.size() - before.size()) / 512 + partitionBlocks);
    const std::string report = Tool("xorriso -indev gpt.iso -report_system_area plain | tr -s ' '");
    for (const std::string& line : {"MBR partition : 1 0x80 0x00 0 " + blocks, "GPT start and size : 1 0 " + growth})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // The backup header is the last block.
    const size_t range = report.find("GPT lba range : 64 ");
    ASSERT_NE(range, std::string::npos) << report;
    const std::string rangeLine = report.substr(range, report.find('\n', range) - range);
    EXPECT_EQ(rangeLine.substr(rangeLine.rfind(' ') + 1), std::to_string(after.size() / 512 - 1)) << rangeLine;
    EXPECT_NE(Tool("xorriso -indev gpt.iso -find / -type f").find("'/big.bin'"), std::string::npos);
}

// Checksum tags over the descriptors and the tree would be stale after the
// save; a reader that checks them would refuse the image, so they go.
TEST_F(HybridImages, StaleChecksumTagsAreBlanked) {
    REQUIRE_TOOL("xorriso");
    const fs::path image = Make("xorriso -as mkisofs -R -J --md5", "md5.iso");
    const std::string loadChecked = "xorriso -md5 on -indev md5.iso -find / -type f";
    ASSERT_NE(Tool(loadChecked).find("'/a.txt'"), std::string::npos);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_GE(c.checksumTagSectors.size(), 2u);
    const std::vector<uint32_t> tags = c.checksumTagSectors;
    // A small edit: most free sectors, the tags among them, stay as they were.
    c.SetVolumeLabel("EDITED");
    c.SetModified(true);
    ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    c.CloseImage();
    const Bytes after = ReadFileBytes(image);
    for (uint32_t sector : tags)
        EXPECT_NE(std::string(after.begin() + sector * kSector, after.begin() + sector * kSector + 9), "libisofs_")
            << sector;
    const std::string listing = Tool(loadChecked);
    EXPECT_NE(listing.find("'/sub/b.dat'"), std::string::npos) << listing;
    EXPECT_NE(Tool("isoinfo -d -i md5.iso").find("Volume id: EDITED"), std::string::npos);
}

}  // namespace

namespace {

// A boot loader hidden from every tree whose catalog entry loads only its
// first 2048 bytes: the rest of it must survive a save that adds small files.
TEST_F(HybridImages, TheTailOfAHiddenBootImageIsKept) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    std::string loader(4 * kSector, '\0');
    for (size_t i = 0; i < loader.size(); ++i) loader[i] = static_cast<char>(i * 31 + 7);
    testsupport::WriteTextFile(src() / "boot.img", loader);
    const char* const makers[] = {
        "xorriso -as mkisofs -R -J -b boot.img -no-emul-boot -boot-load-size 4 -hide boot.img -hide-joliet boot.img "
        "-hide boot.cat -hide-joliet boot.cat",
        "genisoimage -quiet -R -J -b boot.img -c boot.cat -no-emul-boot -boot-load-size 4 -hide boot.img "
        "-hide-joliet boot.img -hide boot.cat -hide-joliet boot.cat",
    };
    for (const char* maker : makers) {
        SCOPED_TRACE(maker);
        const fs::path image = Make(maker, "hidden.iso");
        uint32_t at = 0;
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_TRUE(c.IsBootable());
            at = c.bootImageSector;
            for (int i = 0; i < 4; ++i) {
                const fs::path small = dir_ / ("s" + std::to_string(i) + ".txt");
                testsupport::WriteTextFile(small, std::string(100, char('a' + i)));
                ASSERT_EQ(c.root->AddHostPath(small.c_str(), nullptr), 0);
            }
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        const Bytes after = ReadFileBytes(image);
        ASSERT_GE(after.size(), size_t{at} * kSector + loader.size());
        const Bytes expected(loader.begin(), loader.end());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin() + size_t{at} * kSector)) << at;
        EXPECT_NE(Tool("xorriso -indev hidden.iso -find / -type f").find("'/s3.txt'"), std::string::npos);
    }
}

}  // namespace
