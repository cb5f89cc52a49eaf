// Replays the HFS fuzz target's entry (tests/fuzz/fuzz_hfs.cpp) on volumes
// that hformat, genisoimage and xorriso make now and on copies whose master
// directory block or volume header and catalog carry random bytes, so the
// loaders meet their hostile paths.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/hfs_entry.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"

using namespace hfsfixtures;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr int kMutatedCopies = 16;

// Copies with bytes of the volume's header and of its catalog overwritten.
std::vector<Bytes> Mutated(const Bytes& image, uint64_t volumeByte, unsigned seed) {
    const CatalogPlace place = FindCatalog(image, volumeByte);
    const size_t header = size_t(volumeByte) + 1024;
    const size_t catalog = size_t(place.catalogByte);
    const size_t catalogBytes = std::min<size_t>(size_t(place.nodeSize) * 8, image.size() - catalog);
    std::vector<Bytes> out{image};
    std::mt19937 random(seed);
    for (int copy = 0; copy < kMutatedCopies; ++copy) {
        Bytes mutated = image;
        for (int i = 0; i < 6; ++i) {
            const bool inHeader = random() % 4 == 0;
            const size_t at = inHeader ? header + random() % 512 : catalog + random() % catalogBytes;
            mutated[at] = uint8_t(random());
        }
        out.push_back(std::move(mutated));
    }
    return out;
}

}  // namespace

TEST(HfsFuzzReplay, SearchOpenWalkReadAndExtract) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "a.txt", "alpha\n");
    testsupport::WriteTextFile(src / "sub" / "b.bin", std::string(5000, 'b'));
    const fs::path hfs = Hformat(dir / "vol.hfs", 800, "Vol");
    ASSERT_EQ(Hfs(dir.path(), "hmount " + ShellQuote(hfs.string()) + " >/dev/null && hmkdir :sub && hcopy -r " +
                                  ShellQuote((src / "a.txt").string()) + " : && hcopy -r " +
                                  ShellQuote((src / "sub" / "b.bin").string()) + " :sub:; s=$?; humount; exit $s").status, 0);
    const fs::path part = dir / "part.iso", plus = dir / "plus.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs -part -o " + ShellQuote(part.string()) + " " + ShellQuote(src.string())).status, 0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet --norock -hfsplus -o " + ShellQuote(plus.string()) + " " +
                         ShellQuote(src.string()) + " 2>/dev/null").status, 0);
    // Where each volume begins: at the start, or in the map's HFS partition.
    const std::pair<fs::path, uint64_t> images[] = {{hfs, 0}, {part, 16 * 512}, {plus, 128 * 512}};
    int n = 0;
    for (size_t i = 0; i < std::size(images); ++i) {
        const Bytes image = testsupport::ReadFileBytes(images[i].first);
        for (const Bytes& input : Mutated(image, images[i].second, unsigned(i + 1))) {
            const fs::path work = dir / ("work" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(fuzzentry::HfsEntry(input, work)) << images[i].first << " copy " << n;
            fs::remove_all(work);
        }
    }
}
