// Replays the function the disc-copy fuzz target calls (tests/fuzz/
// copy_entry.h) on the answers real discs give and on mutated copies, so the
// harness stays compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/copy_entry.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;

namespace {

// The answers a copy job meets on one disc, in the entry's order.
std::vector<uint8_t> AnswersOf(_CDC_HANDLE1* drive, uint32_t descriptorBlock, uint32_t catalogBlock) {
    std::vector<uint8_t> input;
    // Pads with zeros or cuts each answer to its fixed size, so the next one starts at the same
    // offset whatever the drive returned.
    auto add = [&input](std::vector<uint8_t> part, size_t size) {
        part.resize(size);
        input.insert(input.end(), part.begin(), part.end());
    };
    // READ(10) for one block, with the address high byte first: block 11600 goes out as 0, 0,
    // 0x2D, 0x50.
    auto sector = [drive](uint32_t block) {
        return RunRaw(drive, {0x28, 0, uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block),
                              0, 0, 1, 0},
                      2048)
            .data;
    };
    add(RunRaw(drive, {0x43, 0, 0, 0, 0, 0, 1, 0x03, 0x24, 0}, fuzzentry::kCopyTocBytes).data,
        fuzzentry::kCopyTocBytes);
    add(RunRaw(drive, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12).data, fuzzentry::kCopySessionBytes);
    // Format 2 asks for the full TOC from session 1 on, with room for 0x0400 = 1024 bytes.
    add(RunRaw(drive, {0x43, 2, 2, 0, 0, 0, 1, 0x04, 0, 0}, 1024).data, fuzzentry::kCopyFullTocBytes);
    add(sector(descriptorBlock), 2048);
    add(sector(17), 2048);
    add(sector(catalogBlock), 2048);
    return input;
}

}  // namespace

TEST(CopyFuzzReplay, AnswersOfRealDiscsAndMutations) {
    for (const char* tool : {"xorriso", "genisoimage", "mkfs.fat"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    const auto tree = scratch / "boot-tree";
    std::filesystem::create_directories(tree);
    // 1440 KiB is a floppy size that El Torito emulation accepts; -b below names the image by its
    // path inside the tree.
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -C " + testsupport::ShellQuote(tree / "floppy.img") +
                                      " 1440 >/dev/null 2>&1").status, 0);
    const auto bootIso = scratch / "boot.iso";
    ASSERT_EQ(testsupport::RunCommand("xorriso -as mkisofs -quiet -b floppy.img -c boot.cat -o " +
                                      testsupport::ShellQuote(bootIso) + " " + testsupport::ShellQuote(tree) +
                                      " 2>&1").status, 0);
    EmulatedLayer layer(cd.cue.string() + ";" + bootIso.string());
    // Volume descriptors start 16 blocks into a session, hence the offset from the second
    // session's start.
    std::vector<std::vector<uint8_t>> seeds = {AnswersOf(layer.Handle(0), cd.secondStart + 16, 18)};
    // Block 17 holds the boot record, whose catalog address starts at byte 71, low byte first:
    // 0x21, 0, 0 means block 33. The size check must come before those bytes are indexed.
    const std::vector<uint8_t> record = RunRaw(layer.Handle(1), {0x28, 0, 0, 0, 0, 17, 0, 0, 1, 0}, 2048).data;
    ASSERT_EQ(record.size(), 2048u);
    seeds.push_back(AnswersOf(layer.Handle(1), 16, record[71] | record[72] << 8 | record[73] << 16));

    // The first seed is a real two-session answer set: the entry sees both
    // tracks and the second session's start.
    {
        const std::vector<uint8_t>& s = seeds[0];
        CdcTocHeader header{};
        _Array<_CDC_TOC_DESC> toc;
        ASSERT_TRUE(CdcDecodeTocBlocks(s.data(), fuzzentry::kCopyTocBytes, header, toc));
        EXPECT_EQ(toc.Count(), 2);
        uint32_t start = 0, track = 0;
        copyjob::SessionStart(s.data() + fuzzentry::kCopyTocBytes, 12, 2, start, track);
        EXPECT_EQ(start, cd.secondStart + 16);
        EXPECT_EQ(track, 2u);
    }
    // A fixed seed makes each run try the same mutations, so a failure can be repeated.
    std::mt19937 random(23);
    for (const std::vector<uint8_t>& seed : seeds) {
        EXPECT_TRUE(fuzzentry::CopyAnswersEntry(seed));
        for (int copy = 0; copy < 200; ++copy) {
            std::vector<uint8_t> input = seed;
            for (int i = 0; i < 8; ++i) {
                // Most mutations land in the answers' headers and the fields read.
                const size_t part = random() % 3 == 0 ? random() % input.size() : random() % 64;
                // Five times in six the change is aimed past the TOC answer, at its end or 12
                // bytes further on.
                const size_t base = (random() % 6 == 0) ? 0 : fuzzentry::kCopyTocBytes + 12 * (random() % 2);
                // Base plus part can run past the end, so the index is held to the last byte.
                input[std::min(input.size() - 1, base + part)] = static_cast<uint8_t>(random());
            }
            // Copies 0, 10, 20 and so on are also cut to a random length, from empty to one byte
            // short of whole. The cut comes after the changes, which need a non-empty input for
            // their modulo.
            if (copy % 10 == 0) input.resize(random() % input.size());
            EXPECT_TRUE(fuzzentry::CopyAnswersEntry(input));
        }
    }
}
