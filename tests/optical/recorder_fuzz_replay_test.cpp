// Replays the functions the recorder fuzz targets call (tests/fuzz/
// recorder_entry.h) on real stores and answers and on mutated copies, so the
// harnesses stay compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "optical/cdc_burn_commands.h"
#include "tests/fuzz/recorder_entry.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;

namespace {

// Works on its own copy, so the caller can mutate the same original again. Four bytes among the
// first limit get random values; a position may be hit twice. The bytes must not be empty, as the
// span is a divisor.
std::vector<uint8_t> Mutated(std::vector<uint8_t> bytes, std::mt19937& random, size_t limit) {
    const size_t span = std::min(bytes.size(), limit);
    for (int i = 0; i < 4; ++i) bytes[random() % span] = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace

TEST(RecorderFuzzReplay, StoresAndAnswersWithMutations) {
    testsupport::ScratchDir scratch;
    const std::string store = (scratch / "disc.store").string();
    std::vector<std::vector<uint8_t>> answers;
    {
        // The layer lives only in this block, so the drive has let go of the store before the file
        // is read below.
        EmulatedLayer layer(",media=cd-r,store=" + store);
        _CDC_HANDLE1* d = layer.Handle(0);
        uint8_t page[kCdcWriteParametersLength];
        CdcBuildWriteParameters(page, cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, cdcwp::kMode1, false);
        ASSERT_TRUE(CdcModeSelect10(d, 1, 0, page, sizeof(page)));
        const std::vector<uint8_t> data = PatternBytes(20 * 2048, 5);
        ASSERT_TRUE(CdcWrite10(d, 0, 20, data.data(), 20 * 2048));
        ASSERT_TRUE(CdcSynchronizeCache(d));
        ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 0));
        // The answers cover mode sense, configuration (one feature, then all), format capacities,
        // performance and the invisible track.
        for (const std::vector<uint8_t>& cdb : std::vector<std::vector<uint8_t>>{
                 {0x5A, 0, 0x2A, 0, 0, 0, 0, 1, 0, 0}, {0x46, 2, 0, 0, 0, 0, 0, 4, 0, 0},
                 {0x46, 0, 0, 0, 0, 0, 0, 4, 0, 0}, {0x23, 0, 0, 0, 0, 0, 0, 4, 0, 0},
                 {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 50, 3, 0}, {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 64, 0}})
            answers.push_back(RunRaw(d, cdb, 1024).data);
    }
    std::vector<uint8_t> header = testsupport::ReadFileBytes(store);
    header.resize(emulated::kStoreHeaderBytes);
    // A fixed seed gives the same mutations on each run, so a failure can be repeated.
    std::mt19937 random(29);
    int n = 0;
    for (int copy = 0; copy < 40; ++copy) {
        // Copy 0 goes in unchanged; in the others the damage falls within the first 64 + 3 * 32 =
        // 160 bytes.
        std::vector<uint8_t> input = copy == 0 ? header : Mutated(header, random, 64 + 3 * 32);
        input[0] |= copy % 2 == 0 ? 0 : 1;  // odd copies get a checksum that holds
        const auto work = scratch / ("w" + std::to_string(++n));
        std::filesystem::create_directories(work);
        EXPECT_TRUE(fuzzentry::StoreEntry(input, work));
    }
    for (const std::vector<uint8_t>& answer : answers) {
        EXPECT_TRUE(fuzzentry::AnswersEntry(answer));
        for (int copy = 0; copy < 20; ++copy) {
            std::vector<uint8_t> cut = Mutated(answer, random, 48);
            // The remainder plus one gives a length from 1 to the full size, so a cut answer is
            // never empty.
            cut.resize(random() % cut.size() + 1);
            EXPECT_TRUE(fuzzentry::AnswersEntry(cut));
        }
    }
}
