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

// Sector size of ISO 9660. Its volume descriptors begin at sector 16, byte 32768, which is why 16
// * kSector recurs as a base offset below.
constexpr size_t kSector = 2048;
// Inputs returns one more than this, seven images for each tool. IsoOpenAndContainerEntries works
// out a folder number from the count, so the two must change together.
constexpr int kMutatedCopies = 6;

class FuzzReplay : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path src = dir_ / "src";
        fs::create_directories(src / "sub" / "deeper");
        fs::create_directories(src / "1/2/3/4/5/6/7/8/9/10");  // genisoimage moves it to RR_MOVED
        testsupport::WriteTextFile(src / "1/2/3/4/5/6/7/8/9/10/f", "relocated\n");
        testsupport::WriteTextFile(src / "a.txt", "hello\n");
        // 5000 bytes fill two sectors and part of a third, so the file's length is not a multiple
        // of the sector size.
        testsupport::WriteTextFile(src / "sub" / "b.dat", std::string(5000, 'b'));
        // At 124 characters this name exceeds the 64 that Joliet allows, so the trees of one image
        // hold it differently.
        testsupport::WriteTextFile(src / "sub" / "deeper" / (std::string(120, 'n') + ".txt"), "deep\n");
        // The boot info table asked for below is written into bytes 8 to 63 of this file, so it
        // must be at least 64 bytes long.
        testsupport::WriteFileBytes(src / "boot.img", Bytes(kSector, 0));
        fs::create_symlink("../a.txt", src / "sub" / "link");
        // The order counts: images_ keeps it, and IsoOpenAndContainerEntries expects the
        // genisoimage image second.
        const std::pair<const char*, const char*> makers[] = {
            {"xorriso -as mkisofs -no-pad -R -J -b boot.img -no-emul-boot -boot-info-table", "xorriso.iso"},
            {"genisoimage -quiet -no-pad -r -J -b boot.img -c boot.cat -no-emul-boot -boot-info-table",
             "genisoimage.iso"},
        };
        for (const auto& [maker, name] : makers) {
            const fs::path iso = dir_ / name;
            // A failure here leaves SetUp at once, and GoogleTest then skips the test body, so no
            // test runs on a partly filled images_.
            ASSERT_EQ(RunCommand(std::string(maker) + " -o " + ShellQuote(iso.string()) + " " +
                                 ShellQuote(src.string()) + " >/dev/null 2>&1").status, 0) << maker;
            images_.push_back(testsupport::ReadFileBytes(iso));
        }
    }

    // The image, then copies with bytes of the descriptors and directories overwritten.
    std::vector<Bytes> Inputs(const Bytes& image) const {
        // The untouched image stays first; callers that check extracted files count on that
        // position.
        std::vector<Bytes> out{image};
        // The seed is fixed, so each run and each call for the same image gives the same copies
        // and a failure can be repeated.
        std::mt19937 random(7);
        // Length of the area to damage: from sector 16 to sector 40 or the image's end, at most 24
        // * 2048 = 49152 bytes. The image must be longer than 16 sectors, or the unsigned
        // subtraction wraps round.
        const size_t span = std::min(image.size(), 40 * kSector) - 16 * kSector;
        for (int copy = 0; copy < kMutatedCopies; ++copy) {
            Bytes mutated = image;
            // The same offset can be drawn twice, so a copy differs in at most 64 bytes.
            for (int i = 0; i < 64; ++i) mutated[16 * kSector + random() % span] = static_cast<uint8_t>(random());
            out.push_back(std::move(mutated));
        }
        return out;
    }

    // A fresh folder for one call of an entry.
    fs::path Work(int n) const {
        // An existing folder is no error here, so the folder is fresh only if the caller never
        // repeats a number within a test.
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
            // Numbers run on over both images: this call gets the odd ones and ContainerEntry the
            // even ones, 1 to 14 for xorriso and 15 to 28 for genisoimage.
            EXPECT_TRUE(fuzzentry::IsoOpenEntry(input, Work(++n), "in.iso"));
            EXPECT_TRUE(fuzzentry::ContainerEntry(input, Work(++n)));
        }
    }
    // The untouched tool images extract their files, the moved branch in its place.
    EXPECT_TRUE(fs::exists(dir_ / "work1" / "out" / "sub" / "b.dat"));
    // 2 * (6 + 1) + 1 = 15, the first call on the second image, which is the unchanged genisoimage
    // one with the relocated branch.
    EXPECT_TRUE(fs::exists(dir_ / ("work" + std::to_string(2 * (kMutatedCopies + 1) + 1)) / "out" / "1/2/3/4/5/6/7/8/9/10/f"));
}

// The fixed patch starts at 0x809c = 32924 = 16 * 2048 + 156, where the primary descriptor holds
// its root record. With the eight random patches each image is opened nine times.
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
            // Offsets run from 32768 to 81919. They fit in three bytes, so the fourth offset byte
            // below is a constant 0.
            const uint32_t offset = 16 * kSector + random() % (24 * kSector);
            // Each of the six parts takes nine bytes: four of offset, a length of 4, then the four
            // random bytes pushed next.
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
            // El Torito places its boot record descriptor at sector 17, so the input starts there.
            EXPECT_TRUE(fuzzentry::ElToritoEntry(bytes.subspan(17 * kSector)));
            EXPECT_TRUE(fuzzentry::RockRidgeEntry(bytes.subspan(16 * kSector)));
            // The whole image starts with the system area instead of a descriptor, so the same
            // entry also meets input of another shape.
            EXPECT_TRUE(fuzzentry::RockRidgeEntry(bytes));
            // Inputs alters nothing before sector 16, so this head is the same in all seven
            // inputs; SystemAreaOfXorriso supplies the altered tables.
            EXPECT_TRUE(fuzzentry::PartitionTableEntry(bytes.first(std::min<size_t>(bytes.size(), 1024))));
        }
    }
}

// The partition table target on the system area of a hybrid image with an
// appended partition, and on mutated copies of it.
TEST(FuzzReplayPartitionTable, SystemAreaOfXorriso) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    testsupport::WriteFileBytes(dir / "part.img", Bytes(8192, 0xAB));
    const fs::path iso = dir / "p.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -append_partition 2 0xef " + ShellQuote((dir / "part.img").string()) +
                         " -o " + ShellQuote(iso.string()) + " " + ShellQuote((dir / "part.img").string()) + " 2>/dev/null")
                  .status,
              0);
    Bytes head = testsupport::ReadFileBytes(iso);
    // Keeps two 512-byte blocks: the boot record with its partition table, and the block after it,
    // where a GPT header would lie.
    head.resize(1024);
    EXPECT_TRUE(fuzzentry::PartitionTableEntry(head));
    std::mt19937 random(5);
    for (int copy = 0; copy < 64; ++copy) {
        Bytes mutated = head;
        // Offsets 446 to 525 cover the four 16-byte table entries, the signature at 510 and the
        // first 14 bytes of the next block.
        for (int i = 0; i < 6; ++i) mutated[446 + random() % 80] = uint8_t(random());
        EXPECT_TRUE(fuzzentry::PartitionTableEntry(mutated));
    }
    // One byte short of a full 512-byte boot record, so the signature is cut in half.
    EXPECT_TRUE(fuzzentry::PartitionTableEntry(std::span<const uint8_t>(head).first(511)));
}

// The zisofs target's input made from a file xorriso compressed: the ZF
// entry's body, then the stored bytes; then mutated copies of it.
TEST(FuzzReplayZisofs, CompressedFilesOfXorriso) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    std::string text;
    // The text comes to 168890 bytes, more than the 128 KiB of the largest zisofs block, so the
    // stored file has several blocks and pointers to them.
    for (int i = 0; i < 30000; ++i) text += std::to_string(i) + "\n";
    testsupport::WriteTextFile(dir / "z.txt", text);
    const fs::path iso = dir / "z.iso";
    ASSERT_EQ(RunCommand("xorriso -outdev " + ShellQuote(iso.string()) + " -map " + ShellQuote((dir / "z.txt").string()) +
                         " /z.txt -set_filter_r --zisofs / -- -commit >/dev/null 2>&1").status, 0);
    const Bytes image = testsupport::ReadFileBytes(iso);
    // The top byte is widened before its shift; as a plain int, a value of 0x80 or more would be
    // shifted into the sign bit.
    auto le32 = [&](size_t at) { return uint32_t(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t(image[at + 3]) << 24); };
    const size_t root = 16 * kSector + 156;
    // A directory record holds its extent's sector at 2 and its length at 10, both little-endian
    // first, so le32 reads them directly.
    const size_t dirStart = size_t(le32(root + 2)) * kSector;
    Bytes input;
    // The first byte of a record is its length and so the step to the next one. A zero means that
    // no more records follow in the sector, and the walk ends there.
    for (size_t at = dirStart; at < dirStart + le32(root + 10) && image[at]; at += image[at]) {
        const std::string record(image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + image[at]));
        const size_t zf = record.find("ZF");
        if (zf == std::string::npos) continue;
        // A ZF entry is 16 bytes long: signature, length and version take four, and the remaining
        // 12 are the body that opens the input.
        input.assign(record.begin() + std::ptrdiff_t(zf + 4), record.begin() + std::ptrdiff_t(zf + 16));
        const size_t data = size_t(le32(at + 2)) * kSector;
        input.insert(input.end(), image.begin() + std::ptrdiff_t(data), image.begin() + std::ptrdiff_t(data + le32(at + 10)));
    }
    // Without a ZF entry the input stays empty; more than 12 bytes proves that stored data follows
    // the body.
    ASSERT_GT(input.size(), 12u);
    EXPECT_TRUE(fuzzentry::ZisofsEntry(input));
    std::mt19937 random(11);
    for (int copy = 0; copy < 64; ++copy) {
        Bytes mutated = input;
        // The first 256 bytes hold the entry body and the start of the stored file with its header
        // and block pointers, where damage changes how the rest is read.
        for (int i = 0; i < 8; ++i) mutated[random() % std::min<size_t>(mutated.size(), 256)] = uint8_t(random());
        EXPECT_TRUE(fuzzentry::ZisofsEntry(mutated));
    }
    // The cuts give no input, one byte less than the entry body, the body with only eight stored
    // bytes, and an end amid the data.
    for (size_t cut : {size_t(0), size_t(11), size_t(20), input.size() / 2})
        EXPECT_TRUE(fuzzentry::ZisofsEntry(std::span<const uint8_t>(input).first(cut)));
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
    // The second name for the same content lets the --hardlinks command hide one name from the
    // HFS+ tree and the other from the remaining trees.
    fs::create_hard_link(src / "sub" / "b.dat", src / "sub" / "Read Me");
    const std::string mbr = "/usr/lib/ISOLINUX/isohdpfx.bin";
    const char* const makers[] = {
        "genisoimage -quiet -hfs -part -J",
        "xorriso -as mkisofs -hfsplus -apm-block-size 2048 -R -J",
        "xorriso -as mkisofs -R -J --md5",
        // One file under another name in each tree.
        "xorriso -as mkisofs --hardlinks -hfsplus -R -J -hide-hfsplus b.dat -hide 'Read Me' -hide-joliet 'Read Me'",
    };
    std::vector<std::string> commands(std::begin(makers), std::end(makers));
    testsupport::WriteFileBytes(src / "efi.img", Bytes(32 * kSector, 0));
    // This command is added last, so the random bytes used on the four images before it are the
    // same whether or not the file is installed.
    if (fs::exists(mbr))
        commands.push_back("xorriso -as mkisofs -R -J -isohybrid-mbr " + mbr +
                           " -e efi.img -no-emul-boot -isohybrid-gpt-basdat");
    std::mt19937 random(12);
    int n = 0;
    for (const std::string& maker : commands) {
        const fs::path iso = dir / "in.iso";
        // The tool's own words go into the failure message.
        const auto made = RunCommand(maker + " -o " + ShellQuote(iso.string()) + " " + ShellQuote(src.string()) +
                                     " 2>&1 >/dev/null");
        // The output holds only stderr, because the command sends stderr to the pipe before it
        // discards stdout.
        ASSERT_EQ(made.status, 0) << maker << "\n" << made.output;
        const Bytes image = testsupport::ReadFileBytes(iso);
        const size_t span = std::min<size_t>(image.size(), 32 * kSector);
        for (int copy = 0; copy <= kMutatedCopies; ++copy) {
            Bytes input = image;
            // Copy 0 skips the loop and stays as the tool made it. Unlike Inputs, the damage may
            // start at byte 0, so it reaches the maps and partition tables.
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
