// Random bytes through every parser of the image readers: no crash, no read
// outside the given bytes (the sanitizers watch), and the walks end.
#include <gtest/gtest.h>

#include <random>

#include "volumefs/iso_record.h"
#include "volumefs/path_table.h"
#include "volumefs/rock_ridge.h"
#include "volumefs/volume_descriptor.h"

using namespace volumefs;

// The results are thrown away: the test asks only that each call returns. The fixed seed makes a
// failing round repeatable.
TEST(ParserFuzz, RandomBytesEndCleanly) {
    std::mt19937 random(4);
    std::vector<uint8_t> pool(64 * 2048);
    auto refill = [&] {
        for (auto& b : pool) {
            // Plenty of small lengths and SUSP-like signatures, so walks go deep.
            const uint32_t r = random();
            b = (r % 5 == 0) ? static_cast<uint8_t>("SPCENMRRPXTFSLCLPLRE"[r % 20]) : static_cast<uint8_t>(r >> 8);
        }
    };
    // Maps sector numbers onto the pool, so references found in random data lead to more random
    // data; numbers from 64 on report a read error.
    SectorReadFn reader = [&](uint32_t sector, std::span<uint8_t> out) {
        if (sector >= 64) return 5;
        std::copy_n(pool.begin() + sector * 2048, out.size(), out.begin());
        return 0;
    };
    for (int round = 0; round < 300; ++round) {
        refill();
        // Leaves more than 4,096 bytes after the start, enough for the longest area and for the
        // full descriptor sector taken below.
        const size_t at = random() % (pool.size() - 4096);
        const auto area = std::span<const uint8_t>(pool).subspan(at, random() % 4096);
        IsoRecordWalker walker(area, 2048);
        IsoRecord rec;
        int steps = 0;
        for (auto step = walker.Next(rec); step != IsoRecordWalker::Step::End; step = walker.Next(rec)) {
            // The area has at most 4,095 bytes, so a walker that advances by at least one byte per
            // step stays below this limit.
            ASSERT_LT(++steps, 5000);
            if (step == IsoRecordWalker::Step::Record) {
                (void)ReadRockRidgeEntries(rec.systemUse, 2048, reader);
                (void)IsoIdentifierToName(rec.identifier);
                (void)JolietIdentifierToName(rec.identifier);
            }
        }
        (void)ReadRockRidgeEntries(area, 2048, reader);
        (void)SystemUseHasRockRidge(area, 2048, reader);
        // The claimed table size is drawn separately and may exceed the area.
        std::vector<PathTableRecord> records;
        (void)ParsePathTable(area, static_cast<uint32_t>(random() % 5000), PathTableOrder::Little, records);
        VolumeDescriptor vd;
        (void)ParseVolumeDescriptor(std::span<const uint8_t>(pool).subspan(at, 2048), vd);
    }
}
