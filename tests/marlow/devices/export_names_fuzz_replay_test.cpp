// Replays the export-name fuzz target's entry (tests/fuzz/) on hostile names
// and random mutations of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/fuzz/export_names_entry.h"

namespace {

// Each UTF-16 unit goes out low byte first whatever the host's byte order, so u"." becomes 2E 00.
// Nothing is converted, so lone surrogates get through unchanged.
std::vector<uint8_t> Utf16(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

TEST(ExportNamesFuzzReplay, HostileAndMutatedNames) {
    const std::filesystem::path target = std::filesystem::path(QUARNELL_TEST_SCRATCH) / "export-names-fuzz";
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    const std::vector<std::u16string> seeds = {
        u"..", u".", u"..\\..\\..\\etc\\passwd", u"/abs/path", u"a/b\\c", u"\\\\server\\share",
        u"x\\.\\..\\y", std::u16string(300, u'a') + u"\\f", u"\u0001\u001f\\\u007f", u"\xd800\\\xdfff",
        u"name.", u"", u"\\", u"con:\\*?<>|\"",
    };
    // The fixed seed makes the sequence repeat, so a failing round fails again on the next run.
    std::mt19937 random(65);
    for (const std::u16string& seed : seeds) {
        const std::vector<uint8_t> bytes = Utf16(seed);
        ASSERT_TRUE(fuzzentry::ExportNamesEntry(bytes, target));
        // The empty seed runs once unmutated and skips this loop, where the modulo by its size
        // would divide by zero.
        for (int round = 0; round < 30 && !bytes.empty(); ++round) {
            std::vector<uint8_t> mutated = bytes;
            // One to four writes: round 0 makes one, round 3 four. Two may land on the same byte.
            for (int flips = 0; flips < 1 + round % 4; ++flips) {
                static const uint8_t kPicks[] = {'.', '\\', '/', 0, 1, 'a'};
                mutated[random() % mutated.size()] = kPicks[random() % sizeof kPicks];
            }
            ASSERT_TRUE(fuzzentry::ExportNamesEntry(mutated, target)) << "round " << round;
        }
    }
}

}  // namespace
