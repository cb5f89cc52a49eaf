// Replays the functions the DAA and DMG fuzz targets call (tests/fuzz/) on
// archives the fixtures build and on damaged copies of them, so the harness
// stays compiled and working.
#include <gtest/gtest.h>

#include <random>

#include "tests/containers/daa_fixtures.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/fuzz/archive_entries.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kDamagedCopies = 12;

Bytes Payload() {
    Bytes payload(40 * 2048 + 700);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>((i * 31) >> (i % 5));
    return payload;
}

// The archive, then copies with bytes of the first `span` overwritten, where
// the header, tables and first blocks lie.
template <typename Entry>
void Replay(const Bytes& archive, size_t span, Entry entry, const fs::path& dir, int& n) {
    std::mt19937 random(5);
    for (int copy = 0; copy <= kDamagedCopies; ++copy) {
        Bytes input = archive;
        for (int i = 0; copy > 0 && i < 8; ++i) input[random() % std::min(span, input.size())] = static_cast<uint8_t>(random());
        const fs::path work = dir / ("w" + std::to_string(++n));
        fs::create_directories(work);
        EXPECT_TRUE(entry(input, work)) << copy;
    }
}

}  // namespace

TEST(ArchiveFuzzReplay, DaaAndDmgArchivesAndDamagedCopies) {
    testsupport::ScratchDir dir;
    const Bytes payload = Payload();
    int n = 0;
    daatest::DaaOptions f1;
    f1.format = 0x100;
    daatest::DaaOptions f2;
    f2.methods = {-1, 1, 0};
    daatest::DaaOptions split = f2;
    split.partData = 20000;
    for (const auto& options : {f1, f2, split}) {
        const auto archive = daatest::BuildDaa(payload, options, dir.path());
        ASSERT_FALSE(archive.header.empty());
        const Bytes main = archive.parts.empty() ? archive.Stream() : archive.parts.front();
        Replay(main, archive.header.size() + archive.table.size() + 64, fuzzentry::DaaEntry, dir.path(), n);
    }
    const auto parts = dmgtest::SplitIntoChunks(payload, 16, {0x80000005, 1, 0x80000006});
    const Bytes dmg = dmgtest::WriteDmg(parts, true, true);
    // The resource fork, the table and the trailer lie behind the data fork.
    Replay(dmg, dmg.size(), fuzzentry::DmgEntry, dir.path(), n);
    std::mt19937 random(9);
    for (int copy = 0; copy < kDamagedCopies; ++copy) {
        Bytes input = dmg;
        const size_t tail = dmg.size() - parts.dataFork.size();
        for (int i = 0; i < 6; ++i) input[parts.dataFork.size() + random() % tail] = static_cast<uint8_t>(random());
        const fs::path work = dir / ("w" + std::to_string(++n));
        fs::create_directories(work);
        EXPECT_TRUE(fuzzentry::DmgEntry(input, work)) << copy;
    }
}
