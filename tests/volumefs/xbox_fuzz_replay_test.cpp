// Replays the Xbox fuzz target's entry (tests/fuzz/fuzz_xbox.cpp) on folder
// tables of built images and of our table builder, and on damaged copies of
// them, and the whole-image entry on built images with damaged tables.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/xbox_entry.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/xbox_fixtures.h"
#include "volumefs/xbox_record.h"

namespace fs = std::filesystem;
using namespace xboxfixtures;

namespace {

constexpr int kMutatedCopies = 10;

// Copies with bytes overwritten at random places of the given ranges.
std::vector<Bytes> Mutated(const Bytes& input, const std::vector<std::pair<size_t, size_t>>& ranges, unsigned seed) {
    std::vector<Bytes> out{input};
    std::mt19937 random(seed);
    for (int copy = 0; copy < kMutatedCopies; ++copy) {
        Bytes mutated = input;
        for (int i = 0; i < 6; ++i) {
            const auto& [from, to] = ranges[random() % ranges.size()];
            // An empty range is skipped, as its length would be a zero divisor; such a copy gets
            // fewer than six writes.
            if (from < to) mutated[from + random() % (to - from)] = uint8_t(random());
        }
        out.push_back(std::move(mutated));
    }
    return out;
}

Node SmallTree() {
    return Folder("", {File("a.txt", "alpha"), File("empty", ""),
                       Folder("dir", {File("b.bin", std::string(3000, 'b')), Folder("inner", {File("c", "c")})}),
                       Folder("none", {})});
}

TEST(XboxFuzzReplay, RootTablesOpenWalkReadAndExtract) {
    testsupport::ScratchDir dir;
    std::vector<Bytes> tables;
    // Entries naming the table's own sector (264), the sectors after it and
    // sectors past the image.
    std::vector<volumefs::XboxEntry> entries = {
        {264, 64, volumefs::kXboxAttrDirectory, "self"},  {265, 100, 0, "file"},
        {266, 0, volumefs::kXboxAttrDirectory, "empty"},  {0xFFFFFFF0u, 10, 0, "far"},
        {265, 5000, volumefs::kXboxAttrHidden, "Hidden"},
    };
    Bytes table;
    uint32_t size = 0;
    ASSERT_TRUE(volumefs::BuildXboxTable(entries, kSector, table, size));
    tables.push_back(table);
    const Bytes image = BuildImage(SmallTree());
    const Placed folder = Find(image, "/dir");
    // This table keeps its exact size, unlike a copy of whole sectors: "b.bin" and "inner" take 20
    // bytes each, so the input is 40 bytes and damage always lands in an entry.
    tables.emplace_back(image.begin() + ptrdiff_t(size_t(folder.sector) * kSector),
                        image.begin() + ptrdiff_t(size_t(folder.sector) * kSector + folder.size));
    int n = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
        // Two tables with eleven inputs each make 22 calls, each table with its own seed.
        for (const Bytes& input : Mutated(tables[i], {{0, tables[i].size()}}, unsigned(i + 1))) {
            const fs::path work = dir / ("table" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(fuzzentry::XboxTableEntry(input, work));
            // Each input gets a fresh folder, so nothing extracted from one can affect the next.
            fs::remove_all(work);
        }
    }
}

TEST(XboxFuzzReplay, DamagedImagesOpenWalkReadAndExtract) {
    testsupport::ScratchDir dir;
    int n = 0;
    for (Shape shape : {Shape::kRightChain, Shape::kLeftChain}) {
        const Bytes image = BuildImage(SmallTree(), {shape, false, true});
        std::vector<std::pair<size_t, size_t>> tables;
        for (const char* folder : {"/", "/dir", "/dir/inner"}) {
            const Placed table = Find(image, folder);
            tables.emplace_back(size_t(table.sector) * kSector, size_t(table.sector) * kSector + table.size);
        }
        // Only table bytes are damaged; the volume header and file data stay whole. A table is
        // picked before a byte, so the 16 bytes of "/dir/inner" are hit about as often as the
        // root's 80. The two shapes use seeds 7 and 8.
        for (const Bytes& input : Mutated(image, tables, unsigned(shape == Shape::kLeftChain) + 7)) {
            const fs::path work = dir / ("image" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(fuzzentry::IsoOpenEntry(input, work, "in.iso"));
            fs::remove_all(work);
        }
    }
}

}  // namespace
