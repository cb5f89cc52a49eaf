// Replays the NTFS fuzz targets' entries (tests/fuzz/) on a volume ntfs-3g
// fills now, on copies with bytes of its MFT overwritten, and on the
// parsers' own inputs cut from it, so the harnesses stay compiled and
// working under the ordinary build.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/fuzz/ntfs_entry.h"
#include "tests/fuzz/ntfs_parts_entry.h"
#include "tests/marlow/fs/ntfs_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(NtfsFuzzReplay, VolumeAndParts) {
    const fs::path image = ntfstest::AttributeListVolume();
    ASSERT_FALSE(image.empty());
    std::vector<uint8_t> bytes(fs::file_size(image));
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    memstore::MemoryStorage storage(bytes, 512);
    auto reader = ntfstest::Mount(storage, false);
    ASSERT_TRUE(reader);
    fuzzentry::WalkStats stats;
    ASSERT_TRUE(fuzzentry::NtfsWalkReader(*reader, stats));
    EXPECT_GE(stats.files, 41);
    EXPECT_GE(stats.streams, 30);
    EXPECT_TRUE(fuzzentry::NtfsEntry(bytes));
    const uint64_t mft = ntfstest::RecordOffset(image, 0);
    std::mt19937 random(5);
    for (int copy = 0; copy < 3; ++copy) {
        auto mutated = bytes;
        for (int i = 0; i < 48; ++i) mutated[mft + random() % (96 * 1024)] = static_cast<uint8_t>(random());
        EXPECT_TRUE(fuzzentry::NtfsEntry(mutated)) << copy;
    }
    // Each parser on records, index roots and random bytes.
    for (uint8_t part = 0; part < fuzzentry::kPartCount; ++part) {
        for (uint32_t record : {0u, 5u, 64u, 65u}) {
            std::vector<uint8_t> input{part};
            input.insert(input.end(), bytes.begin() + mft + record * 1024, bytes.begin() + mft + record * 1024 + 1024);
            EXPECT_TRUE(fuzzentry::NtfsPartsEntry(input));
            for (int i = 0; i < 16; ++i) input[1 + random() % 1024] = static_cast<uint8_t>(random());
            EXPECT_TRUE(fuzzentry::NtfsPartsEntry(input));
        }
    }
    EXPECT_TRUE(fuzzentry::NtfsEntry({}));
    EXPECT_TRUE(fuzzentry::NtfsEntry(std::vector<uint8_t>(3000, 0x4E)));
}

}  // namespace
