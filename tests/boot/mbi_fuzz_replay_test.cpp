// Replays the multi-boot project fuzz target's entry (tests/fuzz/mbi_entry.h)
// on a file our writer made and on cut and damaged copies of it.
#include <gtest/gtest.h>

#include <random>

#include "tests/boot/multi_boot_fixtures.h"
#include "tests/fuzz/mbi_entry.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

TEST(MbiFuzzReplay, WrittenFileAndDamagedCopies) {
    testsupport::ScratchDir dir;
    testsupport::WriteTextFile(dir / "a.img", "image bytes");
    CorvinMultiBootImage model;
    model.ResetToDefault();
    model.HelpLines = {"help"};
    mbitest::Add(model, kBootItemReboot, 'R', "reboot");
    model.DefaultItem = mbitest::Add(model, kBootItemImage, 'A', "image", dir / "a.img");
    mbitest::Add(model, kBootItemDrive, 'D', "disk", {}, 0x80);
    ASSERT_EQ(model.SaveToFile((dir / "base.mbi").c_str()), 0);
    const auto base = testsupport::ReadFileBytes(dir / "base.mbi");

    std::vector<std::vector<uint8_t>> inputs = {base, {}};
    for (size_t cut = 1; cut < base.size(); cut += 7) inputs.emplace_back(base.begin(), base.begin() + long(cut));
    std::mt19937 random(48);
    for (int copy = 0; copy < 200; ++copy) {
        std::vector<uint8_t> mutated = base;
        // Most changes land on the header and the counts and lengths.
        for (int i = 0; i < 4; ++i) {
            const size_t at = random() % (copy % 2 ? 64 : mutated.size());
            mutated[at] = uint8_t(random());
        }
        inputs.push_back(std::move(mutated));
    }
    int n = 0;
    for (const auto& input : inputs) {
        const fs::path work = dir / ("w" + std::to_string(n++));
        fs::create_directories(work);
        EXPECT_TRUE(fuzzentry::MbiEntry(input, work)) << "input " << n - 1;
    }
}
