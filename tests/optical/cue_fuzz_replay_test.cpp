// Replays the function the CUE fuzz target calls (tests/fuzz/cue_entry.h) on
// a few sheets and mutated copies, so the harness stays compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/cue_entry.h"
#include "tests/support/fixtures.h"

namespace {

TEST(CueFuzzReplay, SheetsAndMutations) {
    testsupport::ScratchDir dir;
    const std::string sheets[] = {
        "FILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:20\n    INDEX 01 00:00:30\n",
        "REM SESSION 01\nFILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
        "REM SESSION 02\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:10\n",
    };
    std::mt19937 random(11);
    int n = 0;
    for (const std::string& sheet : sheets) {
        for (int copy = 0; copy < 20; ++copy) {
            std::string text = sheet;
            for (int i = 0; copy > 0 && i < 3; ++i) text[random() % text.size()] = "0123456789: \n\"AX"[random() % 16];
            const auto work = dir / ("w" + std::to_string(++n));
            std::filesystem::create_directories(work);
            EXPECT_TRUE(fuzzentry::CueEntry({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, work));
        }
    }
    // Both sheets as written lay out over the backing file the entry makes.
    for (const std::string& sheet : sheets) {
        const auto work = dir / ("w" + std::to_string(++n));
        std::filesystem::create_directories(work);
        testsupport::WriteTextFile(work / "track.bin", std::string(fuzzentry::kCueBackingBytes, 'z'));
        testsupport::WriteTextFile(work / "disc.cue", sheet);
        std::string error;
        EXPECT_NE(emulated::EmulatedDisc::OpenCue((work / "disc.cue").string(), error), nullptr) << error;
    }
}

}  // namespace
