// Replays the functions the image-reader fuzz targets call (tests/fuzz/) on
// images that xorriso and genisoimage make now and on mutated copies of them,
// so the harness stays compiled and working under the ordinary build.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/image_entries.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kSector = 2048;
constexpr int kMutatedCopies = 6;

class FuzzReplay : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path src = dir_ / "src";
        fs::create_directories(src / "sub" / "deeper");
        fs::create_directories(src / "1/2/3/4/5/6/7/8/9/10");  // genisoimage moves it to RR_MOVED
        testsupport::WriteTextFile(src / "1/2/3/4/5/6/7/8/9/10/f", "relocated\n");
        testsupport::WriteTextFile(src / "a.txt", "hello\n");
        testsupport::WriteTextFile(src / "sub" / "b.dat", std::string(5000, 'b'));
        testsupport::WriteTextFile(src / "sub" / "deeper" / (std::string(120, 'n') + ".txt"), "deep\n");
        testsupport::WriteFileBytes(src / "boot.img", Bytes(kSector, 0));
        fs::create_symlink("../a.txt", src / "sub" / "link");
        const std::pair<const char*, const char*> makers[] = {
            {"xorriso -as mkisofs -no-pad -R -J -b boot.img -no-emul-boot -boot-info-table", "xorriso.iso"},
            {"genisoimage -quiet -no-pad -r -J -b boot.img -c boot.cat -no-emul-boot -boot-info-table",
             "genisoimage.iso"},
        };
        for (const auto& [maker, name] : makers) {
            const fs::path iso = dir_ / name;
            ASSERT_EQ(RunCommand(std::string(maker) + " -o " + ShellQuote(iso.string()) + " " +
                                 ShellQuote(src.string()) + " >/dev/null 2>&1").status, 0) << maker;
            images_.push_back(testsupport::ReadFileBytes(iso));
        }
    }

    // The image, then copies with bytes of the descriptors and directories overwritten.
    std::vector<Bytes> Inputs(const Bytes& image) const {
        std::vector<Bytes> out{image};
        std::mt19937 random(7);
        const size_t span = std::min(image.size(), 40 * kSector) - 16 * kSector;
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            Bytes mutated = image;
            for (int i = 0; i < 64; ++i) mutated[16 * kSector + random() % span] = static_cast<uint8_t>(random());
            out.push_back(std::move(mutated));
        }
        return out;
    }

    // A fresh folder for one call of an entry.
    fs::path Work(int n) const {
        const fs::path work = dir_ / ("work" + std::to_string(n));
        fs::create_directories(work);
        return work;
    }

    testsupport::ScratchDir dir_;
    std::vector<Bytes> images_;
};

TEST_F(FuzzReplay, IsoOpenAndContainerEntries) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    int n = 0;
    for (const Bytes& image : images_) {
        for (const Bytes& input : Inputs(image)) {
            EXPECT_TRUE(fuzzentry::IsoOpenEntry(input, Work(++n), "in.iso"));
            EXPECT_TRUE(fuzzentry::ContainerEntry(input, Work(++n)));
        }
    }
    // The untouched tool images extract their files, the moved branch in its place.
    EXPECT_TRUE(fs::exists(dir_ / "work1" / "out" / "sub" / "b.dat"));
    EXPECT_TRUE(fs::exists(dir_ / ("work" + std::to_string(2 * (kMutatedCopies + 1) + 1)) / "out" / "1/2/3/4/5/6/7/8/9/10/f"));
}

TEST_F(FuzzReplay, IsoPatchEntry) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    // Offset (little-endian), length, bytes: the root record's length cleared,
    // then random patches of the descriptors and directories.
    std::vector<Bytes> patches{{0x9c, 0x80, 0, 0, 1, 0}};
    std::mt19937 random(3);
    for (int i = 0; i < 8; ++i) {
        Bytes patch;
        for (int p = 0; p < 6; ++p) {
            const uint32_t offset = 16 * kSector + random() % (24 * kSector);
            patch.insert(patch.end(), {uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), 0, 4});
            for (int b = 0; b < 4; ++b) patch.push_back(static_cast<uint8_t>(random()));
        }
        patches.push_back(std::move(patch));
    }
    int n = 0;
    for (const Bytes& image : images_)
        for (const Bytes& patch : patches) EXPECT_TRUE(fuzzentry::IsoPatchEntry(image, patch, Work(++n)));
}

TEST_F(FuzzReplay, BootAndRockRidgeEntries) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    for (const Bytes& image : images_) {
        for (const Bytes& input : Inputs(image)) {
            const auto bytes = std::span<const uint8_t>(input);
            EXPECT_TRUE(fuzzentry::ElToritoEntry(bytes.subspan(17 * kSector)));
            EXPECT_TRUE(fuzzentry::RockRidgeEntry(bytes.subspan(16 * kSector)));
            EXPECT_TRUE(fuzzentry::RockRidgeEntry(bytes));
        }
    }
}

}  // namespace

namespace {

// Hybrid images of the tools now, whole and with bytes of their first 64 KiB
// (maps, partition tables, descriptors, tags) overwritten, through the probes
// of what lies beside the trees and through a whole open.
TEST(FuzzReplayHybrid, AppleMapAndBesideTreesEntries) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "a.txt", "hello\n");
    testsupport::WriteTextFile(src / "sub" / "b.dat", std::string(5000, 'b'));
    const std::string mbr = "/usr/lib/ISOLINUX/isohdpfx.bin";
    const char* const makers[] = {
        "genisoimage -quiet -hfs -part -J",
        "xorriso -as mkisofs -hfsplus -apm-block-size 2048 -R -J",
        "xorriso -as mkisofs -R -J --md5",
    };
    std::vector<std::string> commands(std::begin(makers), std::end(makers));
    testsupport::WriteFileBytes(src / "efi.img", Bytes(32 * kSector, 0));
    if (fs::exists(mbr))
        commands.push_back("xorriso -as mkisofs -R -J -isohybrid-mbr " + mbr +
                           " -e efi.img -no-emul-boot -isohybrid-gpt-basdat");
    std::mt19937 random(12);
    int n = 0;
    for (const std::string& maker : commands) {
        const fs::path iso = dir / "in.iso";
        ASSERT_EQ(RunCommand(maker + " -o " + ShellQuote(iso.string()) + " " + ShellQuote(src.string()) +
                             " >/dev/null 2>&1").status, 0) << maker;
        const Bytes image = testsupport::ReadFileBytes(iso);
        const size_t span = std::min<size_t>(image.size(), 32 * kSector);
        for (int copy = 0; copy <= kMutatedCopies; ++copy) {
            Bytes input = image;
            for (int i = 0; copy > 0 && i < 48; ++i) input[random() % span] = static_cast<uint8_t>(random());
            EXPECT_TRUE(fuzzentry::AppleMapEntry(input)) << maker;
            EXPECT_TRUE(fuzzentry::BesideTreesEntry(input)) << maker;
            const fs::path work = dir / ("w" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(fuzzentry::IsoOpenEntry(input, work, "in.iso")) << maker;
        }
    }
}

}  // namespace
