// The playlist fuzz target's entry over crafted playlists: limits at their
// edges, comments, blanks, control characters, and random mutations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/m3u_entry.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(M3uFuzzReplay, CraftedAndMutatedPlaylistsParseOrAreRefused) {
    // The order matters: the mutation loop picks entries 2, 3 and 4, that is the mixed playlist,
    // the line exactly at the limit and the line one byte over it. An entry inserted before them
    // changes what gets mutated.
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        Bytes("\n\n#EXTM3U\n"),
        Bytes(" a.mp3 \r\n\t/abs/b.wav\x7f\n# c.mp3\n\n"),
        Bytes(std::string(kMaxPlaylistLineBytes, 'x')),
        Bytes(std::string(kMaxPlaylistLineBytes + 1, 'x')),
        Bytes("a\n" + std::string(kMaxPlaylistLineBytes + 1, ' ') + "\nb"),
        Bytes(std::string(kMaxPlaylistBytes + 1, '\n')),
        Bytes(std::string("\0a\0\n", 4)),
    };
    // The fixed seed gives the same mutants on every run, so a failing index can be reproduced.
    // Input 8 + n is mutant number n.
    std::mt19937 random(60);
    for (int copy = 0; copy < 40; ++copy) {
        std::vector<uint8_t> mutated = inputs[2 + copy % 3];
        // The literal holds eight characters, so the index stops short of its terminating NUL.
        for (int i = 0; i < 8 && !mutated.empty(); ++i) mutated[random() % mutated.size()] = "#\n\r \t/a\x01"[random() % 8];
        inputs.push_back(std::move(mutated));
    }
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(fuzzentry::M3uEntry(inputs[i])) << "input " << i;
}

}  // namespace
