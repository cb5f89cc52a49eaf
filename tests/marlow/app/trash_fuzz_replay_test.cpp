// Replays the trash reader's fuzz entry (tests/fuzz/) on entries as gio
// writes them and on mutations of them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/marlow_trash_entry.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MarlowTrashFuzzReplay, WellFormedAndMutatedEntries) {
    const std::vector<std::vector<uint8_t>> seeds = {
        Bytes("[Trash Info]\nPath=/home/user/my%20notes.txt\nDeletionDate=2026-12-14T05:00:00\n"),
        Bytes("[Trash Info]\r\nPath=relative/%C3%A4%25.txt\r\nDeletionDate=2026-12-14T05:00:00\r\n"),
        Bytes("# c\n[Other]\nPath=/x\n[Trash Info]\nPath=%2F%2e%2e%2Fetc\n"),
    };
    // The fixed seed gives the same mutations on every run, so the round number printed by a
    // failure is enough to reproduce it.
    std::mt19937 random(62);
    for (const auto& seed : seeds) {
        ASSERT_TRUE(fuzzentry::MarlowTrashEntry(seed));
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> mutated = seed;
            // Between 1 and 6 bytes are overwritten: round 0 writes one, round 5 six. About one
            // written byte in three is '%', which lands broken escapes in front of the decoder.
            for (int flips = 0; flips < 1 + round % 6; ++flips)
                mutated[random() % mutated.size()] = static_cast<uint8_t>(random() % 3 ? random() : '%');
            // Rounds 6, 13, 20 and so on are also cut short, possibly to nothing.
            if (round % 7 == 6) mutated.resize(random() % mutated.size());
            ASSERT_TRUE(fuzzentry::MarlowTrashEntry(mutated)) << "round " << round;
        }
    }
}

}  // namespace
