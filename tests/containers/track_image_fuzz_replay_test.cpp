// Replays the function the track-image fuzz targets call
// (tests/fuzz/track_image_entries.h) on their seeds and on mutated copies, so
// the harness stays compiled and the readers meet damaged descriptors in the
// ordinary suite.
#include <gtest/gtest.h>

#include <random>

#include "containers/track_image_file.h"
#include "containers/image_factory.h"
#include "tests/fuzz/track_image_entries.h"
#include "tests/support/fixtures.h"

TEST(TrackImageFuzzReplay, SeedsOpenAndMutationsFailCleanly) {
    testsupport::ScratchDir dir;
    const auto seeds = fuzzentry::TrackImageSeeds();
    // Every seed is a descriptor the engine opens over the backing files.
    int n = 0;
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name + " " + std::to_string(n));
        const auto work = dir / ("seed" + std::to_string(++n));
        std::filesystem::create_directories(work);
        fuzzentry::WriteBackingFiles(work);
        ASSERT_TRUE(fuzzentry::WriteDescriptorInput(work, name.c_str(), bytes));
        std::unique_ptr<CorvinFile> file(CreateImageFile((work / name).c_str(), 0));
        EXPECT_TRUE(file->Open((work / name).c_str(), "rb"));
        EXPECT_NE(BuildMountRecord((work / name).c_str(), 0, 1), nullptr);
    }
    std::mt19937 random(19);
    for (const auto& [name, bytes] : seeds) {
        const auto work = dir / ("m" + std::to_string(++n));
        std::filesystem::create_directories(work);
        for (int copy = 0; copy < 40; ++copy) {
            auto input = bytes;
            const int changes = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < changes; ++i) {
                const size_t at = random() % input.size();
                switch (random() % 4) {
                case 0: input[at] = static_cast<uint8_t>(random()); break;
                case 1: input[at] = static_cast<uint8_t>("0129:\n\r\"[=xAF"[random() % 13]); break;
                case 2: input[at] ^= 0x80; break;
                default: input.resize(at + 1); break;
                }
            }
            ASSERT_TRUE(fuzzentry::TrackImageEntry(input, work, name.c_str()));
        }
    }
}
