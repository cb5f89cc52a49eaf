// Replays the functions the UIF and LZMA86 fuzz targets call
// (tests/fuzz/uif_entry.h) on files our writer made, on blocks xz made, and
// on damaged copies of both, so the harnesses stay compiled and working.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/byte_order.h"
#include "tests/containers/uif_fixtures.h"
#include "tests/fuzz/uif_entry.h"
#include "tests/support/fixtures.h"

namespace {

// 80 KiB of a pattern that repeats its shape every 251 bytes, 100 varying bytes and then zeros, so
// it packs well. Sectors 8 to 11 are wholly zero, which puts a zero run inside the first block of
// 16 sectors.
std::vector<uint8_t> Image() {
    std::vector<uint8_t> image(40 * 2048);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251 < 100 ? i / 7 : 0);
    std::fill(image.begin() + 8 * 2048, image.begin() + 12 * 2048, 0);
    return image;
}

TEST(UifFuzzReplay, WrittenFilesAndDamagedCopies) {
    testsupport::ScratchDir dir;
    struct Setting {
        uint8_t scheme;
        bool password;
        uint32_t keyIndex, keySelector;
    };
    const Setting settings[] = {{0, false, 0, 0}, {1, true, 0, 0}, {0, false, 7, 0}, {2, false, 0xFF, 4}};
    // The fixed seed gives the same damage on each run, so a failure can be repeated from the copy
    // number it prints.
    std::mt19937 gen(18);
    int n = 0;
    for (const Setting& s : settings) {
        UIFSaveOptions options = uiftest::Options(s.scheme);
        // 40 sectors at 16 a block are cut into 16, 16 and 8, so a partial last block is replayed
        // too.
        options.sectorsPerBlock = 16;
        if (s.password) {
            options.flags = 1;
            std::strcpy(options.password, fuzzentry::kUifFuzzPassword);
        }
        options.keyIndex = s.keyIndex;
        options.keySelector = s.keySelector;
        const auto path = dir / "base.uif";
        ASSERT_EQ(uiftest::Write(Image(), path, options), 1);
        const auto base = testsupport::ReadFileBytes(path);
        // The whole file opens and reads through the entry.
        const auto work = dir / ("w" + std::to_string(++n));
        std::filesystem::create_directories(work);
        EXPECT_TRUE(fuzzentry::UifEntry(base, work));
        for (int copy = 0; copy < 40; ++copy) {
            auto damaged = base;
            // Most damage lands in the records and trailer, where the reader decides.
            const size_t tailStart = base.size() - std::min<size_t>(base.size(), 200);
            for (int i = 0; i < 1 + copy % 4; ++i) {
                // Copies whose number divides by 3 are hit anywhere, the others in the last 200
                // bytes. Copy 5, for example, gets two changed bytes, both in the tail.
                const size_t at = copy % 3 ? tailStart + gen() % (base.size() - tailStart) : gen() % base.size();
                damaged[at] = static_cast<uint8_t>(gen());
            }
            // Cutting comes after the byte changes because `at` is drawn from the full size and
            // would fall outside a shortened copy. The new length may be 0.
            if (copy % 10 == 9) damaged.resize(gen() % damaged.size());
            EXPECT_TRUE(fuzzentry::UifEntry(damaged, work)) << copy;
        }
    }
}

TEST(UifFuzzReplay, LzmaBlocksAndDamagedCopies) {
    REQUIRE_TOOL("xz");
    testsupport::ScratchDir dir;
    const auto image = Image();
    testsupport::WriteFileBytes(dir / "in", image);
    ASSERT_EQ(testsupport::RunCommand("xz --format=lzma -c " + testsupport::ShellQuote((dir / "in").string()) + " >" +
                                      testsupport::ShellQuote((dir / "out").string())).status, 0);
    // The first two bytes are the room, high byte first, as the loop over rooms below writes them:
    // 0x05 0x00 is 1280.
    std::vector<uint8_t> xzBlock{0x05, 0x00, 0x00};  // room 80 KiB, filter byte 0
    const auto alone = testsupport::ReadFileBytes(dir / "out");
    xzBlock.insert(xzBlock.end(), alone.begin(), alone.end());

    std::vector<uint8_t> ours(image.size() + 1024);
    size_t length = ours.size();
    // `length` goes in as the buffer's capacity and comes back as the bytes produced, which the
    // resize then keeps.
    ASSERT_EQ(Lzma86BlockEncode(ours.data(), &length, image.data(), image.size(), 5), 0);
    ours.resize(length);
    // Two room bytes are enough here, where the xz block needed a third byte of 0 before its
    // stream.
    ours.insert(ours.begin(), {0x05, 0x00});

    std::mt19937 gen(86);
    for (const auto& block : {xzBlock, ours}) {
        EXPECT_TRUE(fuzzentry::Lzma86Entry(block));
        for (int copy = 0; copy < 60; ++copy) {
            auto damaged = block;
            for (int i = 0; i < 1 + copy % 3; ++i) damaged[gen() % damaged.size()] = static_cast<uint8_t>(gen());
            // Copies 5, 11, 17 and so on are also cut short, after the changes, since an emptied
            // block would make the modulus above divide by zero.
            if (copy % 6 == 5) damaged.resize(gen() % damaged.size());
            EXPECT_TRUE(fuzzentry::Lzma86Entry(damaged)) << copy;
        }
        // Every room from too small to ample.
        for (uint32_t room : {0u, 1u, 100u, 5119u, 5120u, 5121u}) {
            auto sized = block;
            sized[0] = static_cast<uint8_t>(room >> 8);
            sized[1] = static_cast<uint8_t>(room);
            EXPECT_TRUE(fuzzentry::Lzma86Entry(sized)) << room;
        }
    }
}

}  // namespace
