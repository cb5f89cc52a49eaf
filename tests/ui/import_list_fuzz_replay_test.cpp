// Replays the function the import-list fuzz target calls
// (tests/fuzz/import_list_entry.h) on seed lists and mutated copies.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/import_list_entry.h"

namespace {

TEST(ImportListFuzzReplay, SeedsAndMutations) {
    const std::string seeds[] = {"\"/tmp/a b\" \"/tmp/c\"\n", "word_1\tword2 \"unterminated", "\"\" \"x\"",
                                 "/shext add_to \"x y\" /IMPORT z", std::string("a\0b", 3)};
    // The fixed seed repeats the same mutations on each run, so a failing input comes back.
    std::mt19937 random(56);
    for (const std::string& seed : seeds) {
        for (int copy = 0; copy < 60; ++copy) {
            std::string text = seed;
            // Copy 0 passes the seed unchanged. The other 59 overwrite three bytes at random
            // positions, which may coincide, so the length never changes.
            for (int i = 0; copy > 0 && !text.empty() && i < 3; ++i)
                text[random() % text.size()] = "\" \t\n_a/\\\x00\xff"[random() % 10];
            EXPECT_TRUE(fuzzentry::ImportListEntry({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
        }
    }
}

}  // namespace
