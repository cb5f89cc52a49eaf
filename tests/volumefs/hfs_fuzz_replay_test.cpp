// Replays the HFS fuzz target's entry (tests/fuzz/fuzz_hfs.cpp) on volumes
// that hformat, genisoimage and xorriso make now and on copies whose master
// directory block or volume header and catalog carry random bytes, so the
// loaders meet their hostile paths.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/hfs_entry.h"
#include "tests/fuzz/inplace_entry.h"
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

// Volumes hformat, genisoimage and xorriso make, with the byte where each
// begins: at the start, or in the map's HFS partition. Empty when a tool
// failed.
std::vector<std::pair<Bytes, uint64_t>> ToolVolumes(const fs::path& dir) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "a.txt", "alpha\n");
    testsupport::WriteTextFile(src / "sub" / "b.bin", std::string(5000, 'b'));
    const fs::path hfs = Hformat(dir / "vol.hfs", 800, "Vol");
    const fs::path part = dir / "part.iso", plus = dir / "plus.iso";
    if (Hfs(dir, "hmount " + ShellQuote(hfs.string()) + " >/dev/null && hmkdir :sub && hcopy -r " +
                     ShellQuote((src / "a.txt").string()) + " : && hcopy -r " +
                     ShellQuote((src / "sub" / "b.bin").string()) + " :sub:; s=$?; humount; exit $s").status != 0 ||
        RunCommand("genisoimage -quiet -hfs -part -o " + ShellQuote(part.string()) + " " + ShellQuote(src.string())).status != 0 ||
        RunCommand("xorriso -as mkisofs -quiet --norock -hfsplus -o " + ShellQuote(plus.string()) + " " +
                   ShellQuote(src.string()) + " 2>/dev/null").status != 0)
        return {};
    return {{testsupport::ReadFileBytes(hfs), 0},
            {testsupport::ReadFileBytes(part), 16 * 512},
            {testsupport::ReadFileBytes(plus), 128 * 512}};
}

// Runs `entry` on each tool-made volume and its damaged copies.
void Replay(bool (*entry)(std::span<const uint8_t>, const fs::path&), unsigned seedBase) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const auto volumes = ToolVolumes(dir.path());
    ASSERT_FALSE(volumes.empty());
    int n = 0;
    for (size_t i = 0; i < volumes.size(); ++i) {
        for (const Bytes& input : Mutated(volumes[i].first, volumes[i].second, unsigned(seedBase + i))) {
            const fs::path work = dir / ("work" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(entry(input, work)) << "volume " << i << " copy " << n;
            fs::remove_all(work);
        }
    }
}

}  // namespace

TEST(HfsFuzzReplay, SearchOpenWalkReadAndExtract) { Replay(fuzzentry::HfsEntry, 1); }

// The in-place save's entry (tests/fuzz/fuzz_hfs_inplace.cpp): old headers
// and maps looked for, forks kept or moved and the volume written again or
// cleared, all over hostile bytes.
TEST(HfsFuzzReplay, SavedInPlaceWithTheAppleVolume) { Replay(fuzzentry::HfsInPlaceEntry, 101); }
