// Replays the language-file fuzz target's entry (tests/fuzz/) on the German
// file, a CP1251 file and mutations of both.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/marlow_language_entry.h"
#include "tests/support/fixtures.h"

namespace {

// Feeds the fuzz entry whole seed files first, then 40 damaged copies of each seed that is not
// empty. The entry must return true for each input, however broken the file is.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MarlowLanguageFuzzReplay, RealAndMutatedFiles) {
    std::vector<std::vector<uint8_t>> seeds = {
        testsupport::ReadFileBytes(std::string(QUARNELL_BIN_DIR) + "/lng/deutsch.lng"),
        Bytes("[fileinfo]\ncharset=204\n[msg]\n1=\xcf\xf0\xe8\\n|\n[errcode]\n2=\xe8\n[forms]\n0=\xff\n"),
        Bytes("[fileinfo]\ncharset=128\n[msg]\n0=\x82\xa0\x81\\\x81|\n"),  // Shift-JIS trail bytes '\' and '|'
        Bytes("[msg]\n5=" + std::string(3000, '\xe4') + "\n6=" + std::string(1500, 'x') + "\xc3\xa4\n"),
        Bytes(""),
    };
    // Makes sure the real German file was read, since an empty seed would skip its mutations.
    ASSERT_GT(seeds[0].size(), 1000u);
    // A fixed seed repeats the same mutations, so a reported round can be run again.
    std::mt19937 random(61);
    for (const auto& seed : seeds) {
        ASSERT_TRUE(fuzzentry::MarlowLanguageEntry(seed));
        for (int round = 0; round < 40 && !seed.empty(); ++round) {
            std::vector<uint8_t> mutated = seed;
            // Writes 1 to 8 random bytes: round 7 writes 8, round 8 writes 1 again.
            for (int flips = 0; flips < 1 + round % 8; ++flips)
                mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
            // Cutting comes after the writes because the new length may be 0, and the index above
            // is taken modulo the size.
            if (round % 5 == 4) mutated.resize(random() % mutated.size());
            ASSERT_TRUE(fuzzentry::MarlowLanguageEntry(mutated)) << "round " << round;
        }
    }
}

}  // namespace
