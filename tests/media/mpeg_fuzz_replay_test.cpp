// Replays the function the MPEG fuzz target calls (tests/fuzz/mpeg_entry.h)
// on an ffmpeg stream, its RIFF/CDXA form and mutated copies of both, so the
// harness stays compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/mpeg_entry.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

TEST(MpegFuzzReplay, StreamsAndMutations) {
    testsupport::ScratchDir dir;
    const auto clip = mediatest::MakeTargetClip(dir.path(), "ntsc-svcd");
    ASSERT_FALSE(clip.empty());
    std::vector<uint8_t> stream = testsupport::ReadFileBytes(clip);
    stream.resize(2324 * 12);
    const std::vector<uint8_t> inputs[] = {stream, mediatest::CdxaFileOf(stream)};
    std::mt19937 random(49);
    int n = 0;
    for (const auto& input : inputs) {
        for (int copy = 0; copy < 12; ++copy) {
            std::vector<uint8_t> bytes = input;
            // Mutations land in the first packs, where the headers and
            // lengths that steer the walk are.
            for (int i = 0; copy > 0 && i < 6; ++i) bytes[random() % 3000] = static_cast<uint8_t>(random());
            if (copy % 4 == 3) bytes.resize(random() % bytes.size());
            const auto work = dir / ("w" + std::to_string(++n));
            std::filesystem::create_directories(work);
            EXPECT_TRUE(fuzzentry::MpegEntry(bytes, work));
        }
    }
}

}  // namespace
