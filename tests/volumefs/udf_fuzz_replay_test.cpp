// Replays the UDF fuzz target's entry (tests/fuzz/fuzz_udf.cpp) on images
// that genisoimage and mkudffs make now and on damaged copies of them whose
// tags were made sound again, so the loader meets its hostile paths.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/image_entries.h"
#include "tests/fuzz/inplace_entry.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/udf_fixtures.h"

namespace fs = std::filesystem;
using namespace udffixtures;

namespace {

constexpr size_t kSector = 2048;
constexpr int kMutatedCopies = 12;
constexpr uint16_t kTagIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 256, 257, 258, 259, 261, 264};

// Copies with bytes of the UDF descriptors overwritten, most of them
// re-tagged so the damage gets past the tag checks.
std::vector<Bytes> Mutated(const Bytes& image, unsigned seed) {
    std::vector<size_t> tags;
    for (uint16_t id : kTagIds)
        for (size_t at : FindSectorTags(image, id)) tags.push_back(at);
    std::vector<Bytes> out{image};
    if (tags.empty()) return out;
    std::mt19937 random(seed);
    for (int copy = 0; copy < kMutatedCopies; ++copy) {
        Bytes mutated = image;
        for (int i = 0; i < 8; ++i) {
            const size_t at = tags[random() % tags.size()];
            // Mostly the fields past the tag: lengths, counts and addresses.
            for (int b = 0; b < 4; ++b) mutated[at + 16 + random() % (kSector - 16)] = uint8_t(random());
            if (random() % 4 != 0 && Le16(mutated, at + 10) <= kSector - 16) Retag(mutated, at);
        }
        out.push_back(std::move(mutated));
    }
    return out;
}

// A bridge by genisoimage and a volume of each partition kind by mkudffs.
std::vector<Bytes> ToolImages(const fs::path& dir) {
    std::vector<Bytes> images;
    images.push_back(testsupport::ReadFileBytes(GenisoimageUdf(UdfTree(dir / "src"), dir / "bridge.iso")));
    // The sparable layout needs 1500 blocks at least.
    const std::pair<const char*, uint32_t> volumes[] = {{"hd", 300}, {"cdrw", 1500}, {"cdr", 300}};
    for (const auto& [media, blocks] : volumes)
        images.push_back(testsupport::ReadFileBytes(Mkudffs(media, 2048, media, dir / (std::string(media) + ".img"), blocks)));
    return images;
}

// Runs `entry` on each tool-made image and its damaged copies.
template <typename Entry>
void Replay(unsigned seedBase, Entry entry) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("mkudffs");
    testsupport::ScratchDir dir;
    const std::vector<Bytes> images = ToolImages(dir.path());
    int n = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        for (const Bytes& input : Mutated(images[i], unsigned(seedBase + i))) {
            const fs::path work = dir / ("work" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(entry(input, work));
            fs::remove_all(work);
        }
    }
}

}  // namespace

TEST(UdfFuzzReplay, OpenWalkReadAndExtract) {
    Replay(1, [](const Bytes& input, const fs::path& work) { return fuzzentry::IsoOpenEntry(input, work, "in.udf"); });
}

// The in-place save's entry (tests/fuzz/fuzz_udf_inplace.cpp) on the same
// images and damaged copies: the tree is made contiguous, the volume
// rewritten, stale anchors and descriptors looked for, all over hostile bytes.
TEST(UdfFuzzReplay, SavedInPlaceWithUdf) {
    Replay(101, [](const Bytes& input, const fs::path& work) { return fuzzentry::UdfInPlaceEntry(input, work); });
}
