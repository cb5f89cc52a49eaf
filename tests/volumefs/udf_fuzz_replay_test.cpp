// Replays the UDF fuzz target's entry (tests/fuzz/fuzz_udf.cpp) on images
// that genisoimage, mkudffs and udfclient make now and on damaged copies of
// them whose tags were made sound again, so the loader meets its hostile
// paths (extended entries and allocation descriptors, blocks of 512 to 4096
// bytes among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/fuzz/image_entries.h"
#include "tests/fuzz/inplace_entry.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/udf_fixtures.h"
#include "volumefs/udf_record.h"

namespace fs = std::filesystem;
using namespace udffixtures;

namespace {

constexpr int kMutatedCopies = 12;
constexpr uint16_t kTagIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 256, 257, 258, 259, 261, 264, 266};

struct ToolImage {
    Bytes bytes;
    size_t block = 2048;
};

// Offsets of the block-aligned descriptors with a sound tag checksum.
std::vector<size_t> BlockTags(const Bytes& image, size_t block) {
    std::vector<size_t> found;
    for (size_t at = 16 * 2048; at + block <= image.size(); at += block) {
        const uint16_t id = Le16(image, at);
        if (std::find(std::begin(kTagIds), std::end(kTagIds), id) != std::end(kTagIds) &&
            volumefs::UdfTagChecksum(&image[at]) == image[at + 4] && image[at + 5] == 0 && (image[at + 2] == 2 || image[at + 2] == 3))
            found.push_back(at);
    }
    return found;
}

// Runs `use` on the image, then on copies with bytes of the UDF descriptors
// overwritten, most of them re-tagged so the damage gets past the tag checks.
// Each copy is made in place and undone after use: copying whole images of
// many MiB for every input cost more than the entries themselves.
template <typename Use>
void ForEachMutated(ToolImage& tool, unsigned seed, Use use) {
    Bytes& image = tool.bytes;
    const size_t block = tool.block;
    use(static_cast<const Bytes&>(image));
    const std::vector<size_t> tags = BlockTags(image, block);
    if (tags.empty()) return;
    std::mt19937 random(seed);
    for (int copy = 0; copy < kMutatedCopies; ++copy) {
        // The descriptors as they were before this copy touched them.
        std::map<size_t, Bytes> saved;
        for (int i = 0; i < 8; ++i) {
            const size_t at = tags[random() % tags.size()];
            saved.try_emplace(at, image.begin() + long(at), image.begin() + long(at + block));
            // Mostly the fields past the tag: lengths, counts and addresses.
            for (int b = 0; b < 4; ++b) image[at + 16 + random() % (block - 16)] = uint8_t(random());
            if (random() % 4 != 0 && Le16(image, at + 10) <= block - 16) Retag(image, at);
        }
        use(static_cast<const Bytes&>(image));
        for (const auto& [at, bytes] : saved) std::copy(bytes.begin(), bytes.end(), image.begin() + long(at));
    }
}

// A bridge by genisoimage, a volume of each partition kind by mkudffs, and
// 2.01 volumes of extended entries in each block size filled by udfclient,
// one of them with its big file's descriptors rewritten as extended ones.
std::vector<ToolImage> ToolImages(const fs::path& dir) {
    std::vector<ToolImage> images;
    images.push_back({testsupport::ReadFileBytes(GenisoimageUdf(UdfTree(dir / "src"), dir / "bridge.iso"))});
    // The sparable layout needs 1500 blocks at least.
    const std::pair<const char*, uint32_t> volumes[] = {{"hd", 300}, {"cdrw", 1500}, {"cdr", 300}};
    for (const auto& [media, blocks] : volumes)
        images.push_back({testsupport::ReadFileBytes(Mkudffs(media, 2048, media, dir / (std::string(media) + ".img"), blocks))});
    const fs::path source = ToolSource(dir / "tool");
    // udfclient writes nothing to a small volume of 4096-byte blocks: that
    // one keeps only its root, in an extended entry too.
    const std::pair<uint32_t, uint64_t> volumes201[] = {{2048, 24ull << 20}, {512, 12ull << 20}, {4096, 4ull << 20}};
    for (const auto& [block, bytes] : volumes201) {
        const fs::path image = dir / ("udf201-" + std::to_string(block) + ".img");
        images.push_back({testsupport::ReadFileBytes(UdfclientVolume("--udfrev=0x0201", block, bytes, source, image)), block});
    }
    images.push_back({WithExtendedAds(images[4].bytes, "big.bin"), 2048});
    return images;
}

// Runs `entry` on each tool-made image and its damaged copies.
template <typename Entry>
void Replay(unsigned seedBase, Entry entry) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("mkudffs");
    REQUIRE_TOOL("udfclient");
    testsupport::ScratchDir dir;
    std::vector<ToolImage> images = ToolImages(dir.path());
    int n = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        ForEachMutated(images[i], unsigned(seedBase + i), [&](const Bytes& input) {
            const fs::path work = dir / ("work" + std::to_string(++n));
            fs::create_directories(work);
            EXPECT_TRUE(entry(input, work));
            fs::remove_all(work);
        });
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
