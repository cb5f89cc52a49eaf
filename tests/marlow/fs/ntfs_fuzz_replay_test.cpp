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
#include "tests/marlow/devices/ntfs_extension_runs.h"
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

// A file whose runs go on in an extension record its non-resident attribute
// list names (tests/marlow/devices/ntfs_extension_runs.sh): the volume with
// bytes of the list and of that record overwritten, and the base record with
// its list's value as the record parser's input.
TEST(NtfsFuzzReplay, RunsInAnExtensionRecord) {
    for (const char* tool : ntfsextension::kTools) REQUIRE_TOOL(tool);
    const fs::path dir = ntfsextension::Folder();
    ASSERT_FALSE(dir.empty());
    auto fact = [&dir](const char* name) { return ntfsextension::Fact(dir, name); };
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(dir / "whole.img");
    EXPECT_TRUE(fuzzentry::NtfsEntry(bytes));
    const uint64_t list = fact("entry_at") / 512 * 512, record = fact("ext_at"), base = fact("base_at");
    std::mt19937 random(11);
    for (int copy = 0; copy < 4; ++copy) {
        auto mutated = bytes;
        for (int i = 0; i < 8; ++i) {
            mutated[list + random() % 512] = static_cast<uint8_t>(random());
            mutated[record + random() % 1024] = static_cast<uint8_t>(random());
        }
        EXPECT_TRUE(fuzzentry::NtfsEntry(mutated)) << copy;
    }
    std::vector<uint8_t> input{fuzzentry::kPartRecord};
    input.insert(input.end(), bytes.begin() + base, bytes.begin() + base + 1024);
    input.resize(1 + ntfs::kRecordBuffer, 0);
    input.insert(input.end(), bytes.begin() + list, bytes.begin() + list + 512);
    EXPECT_TRUE(fuzzentry::NtfsPartsEntry(input));
    for (int i = 0; i < 64; ++i) input[1 + ntfs::kRecordBuffer + random() % 512] = static_cast<uint8_t>(random());
    EXPECT_TRUE(fuzzentry::NtfsPartsEntry(input));
}

}  // namespace
