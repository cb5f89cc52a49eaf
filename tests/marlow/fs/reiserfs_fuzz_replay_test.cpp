// Replays the ReiserFS fuzz target's entry (tests/fuzz/) on an empty
// mkreiserfs volume and a hand-built tree, and on copies with bytes of their
// super block and tree blocks overwritten.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/reiserfs_entry.h"
#include "tests/marlow/fs/reiser_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

constexpr int kMutatedCopies = 40;

TEST(ReiserFsFuzzReplay, RealAndMutatedVolumes) {
    REQUIRE_TOOL("mkreiserfs");
    testsupport::ScratchDir dir;
    ASSERT_TRUE(reisertest::MakeEmptyVolume(dir / "empty.img", ""));
    EXPECT_TRUE(fuzzentry::ReiserFsEntry(testsupport::ReadFileBytes(dir / "empty.img")));
    const auto bytes = reisertest::SampleTree().image;
    EXPECT_TRUE(fuzzentry::ReiserFsEntry(bytes));
    std::mt19937 random(46);
    // The super block, and tree blocks 20 to 24.
    for (int copy = 0; copy < kMutatedCopies; ++copy) {
        auto mutated = bytes;
        for (int i = 0; i < 24; ++i) {
            const size_t at = random() % 4 == 0 ? 0x10000 + random() % 80 : 20 * 4096 + random() % (5 * 4096);
            mutated[at] = static_cast<uint8_t>(random());
        }
        EXPECT_TRUE(fuzzentry::ReiserFsEntry(mutated)) << copy;
    }
    EXPECT_TRUE(fuzzentry::ReiserFsEntry({}));
}

}  // namespace
