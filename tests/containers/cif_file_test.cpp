/*
 * Checks a reader that works out an image's layout from its content: where the first volume
 * descriptor lies and how far behind it the second one follows. That offset and stride are enough
 * to present different layouts as the same run of 2048-byte sectors. The tests cover layouts it
 * must measure, content it must refuse, an image it creates itself, and writes into raw sectors,
 * whose frames are checked after Close.
 */
#include "containers/cif_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/containers/image_fixtures.h"
#include "tests/support/edc_check.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using imagetest::ReadAll;
using imagetest::SeekTo;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

TEST(CifFile, HeaderAndStrideFromTwoDescriptors) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    std::vector<uint8_t> expected = bytes;
    // The first 16 sectors are expected as zeros in every layout, since some of the files below do
    // not store them at all.
    std::fill(expected.begin(), expected.begin() + 32768, 0);

    std::vector<uint8_t> withHeader(512, 0x42);
    withHeader.insert(withHeader.end(), bytes.begin(), bytes.end());
    std::vector<uint8_t> noSystemArea(bytes.begin() + 32768, bytes.end());
    // 2448-byte sectors (user data plus 400 bytes of something else), no system area.
    std::vector<uint8_t> odd;
    // Each sector takes 2048 + 400 = 2448 bytes and the first stored one is logical sector 16,
    // hence offset 0 and stride 2448 in the table.
    for (size_t at = 32768; at < bytes.size(); at += 2048) {
        odd.insert(odd.end(), bytes.begin() + at, bytes.begin() + at + 2048);
        odd.insert(odd.end(), 400, 0x99);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        uint64_t offset;
        uint32_t stride;
    };
    // The raw offsets are 16 * 2352 plus 16 bytes of sync and header, 37648, or plus 24 with the
    // subheader, 37656. The 512-byte header moves 32768 to 33280.
    const Case cases[] = {
        {"plain ISO", bytes, 32768, 2048},
        {"Mode 1 raw", imagetest::FrameRaw(bytes, 1), 37648, 2352},
        {"Mode 2 Form 1 raw", imagetest::FrameRaw(bytes, 2), 37656, 2352},
        {"512-byte header", withHeader, 33280, 2048},
        {"no system area", noSystemArea, 0, 2048},
        {"2448-byte sectors", odd, 0, 2448},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "image.cif";
        WriteFileBytes(path, c.content);
        CorvinCIFFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb"));
        EXPECT_EQ(file.firstDescriptorOffset, c.offset);
        EXPECT_EQ(file.stride, c.stride);
        // The size includes the system area even where the file lacks it, so all layouts give the
        // same logical length.
        EXPECT_EQ(file.size, expected.size());
        EXPECT_EQ(ReadAll(file, 7000), expected);
    }
}

TEST(CifFile, RefusesWhatItCannotMeasure) {
    ScratchDir dir;
    const auto at = [](std::vector<uint8_t>& v, size_t offset, const char* d) { memcpy(v.data() + offset, d, 7); };
    // The file is 5 MiB long, so the second descriptor at 4234304 does exist; it is refused for
    // its distance, not because the file ends.
    std::vector<uint8_t> farApart((5u << 20), 0);
    at(farApart, 32768, "\1CD001\1");
    at(farApart, (4u << 20) + 40000, "\377CD001\1");
    std::vector<uint8_t> tooClose(40000, 0);
    at(tooClose, 32768, "\1CD001\1");
    at(tooClose, 32768 + 100, "\377CD001\1");
    std::vector<uint8_t> onlyOne(40000, 0);
    at(onlyOne, 32768, "\1CD001\1");
    // The spacing here is a regular 2048 bytes, so only the type 0 of the first descriptor can
    // cause the refusal.
    std::vector<uint8_t> bootFirst(40000, 0);
    at(bootFirst, 32768, "\0CD001\1");
    at(bootFirst, 34816, "\1CD001\1");
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"second descriptor beyond 4 MiB", farApart},
        {"descriptors closer than a sector", tooClose},
        {"only one descriptor", onlyOne},
        {"boot record first", bootFirst},
        {"empty", {}},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        WriteFileBytes(dir / "x.cif", content);
        CorvinCIFFile file;
        EXPECT_FALSE(file.Open((dir / "x.cif").c_str(), "rb"));
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(CifFile, CreatedImageStartsAtSectorSixteenAndIsPaddedOnClose) {
    ScratchDir dir;
    const fs::path path = dir / "new.cif";
    CorvinCIFFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    // Writing starts at logical 0, so the first 32768 bytes fall into the system area, which is
    // not stored. The other 3000 begin at file offset 0 and are padded to two sectors, 4096 bytes.
    std::vector<uint8_t> data(32768 + 3000, 0x31);
    ASSERT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_TRUE(file.changed);
    file.Close();
    EXPECT_EQ(file.closeError, 0u);
    const auto bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 3000, [](uint8_t b) { return b == 0x31; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 3000, bytes.end(), [](uint8_t b) { return b == 0; }));
}

// Raw sectors in any layout the generic reader measures keep a sound frame
// when written: only the written sector changes, with EDC and ECC anew; the
// bytes around it (a header, sub-channel data) stay.
TEST(CifFile, WrittenRawSectorsAreFramedAgainAndNothingElseMoves) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    const auto mode1 = imagetest::FrameRaw(bytes, 1);
    const auto mode2 = imagetest::FrameRaw(bytes, 2);
    std::vector<uint8_t> withHeader(300, 0x42);
    withHeader.insert(withHeader.end(), mode1.begin(), mode1.end());
    std::vector<uint8_t> subchannel, headerless;
    // One offset serves both images because they have the same number of raw sectors. The
    // headerless copy leaves out the first 16 bytes of each, which leaves 2336.
    for (size_t at = 0; at < mode1.size(); at += kRawSectorSize) {
        subchannel.insert(subchannel.end(), mode1.begin() + at, mode1.begin() + at + kRawSectorSize);
        subchannel.insert(subchannel.end(), kSubchannelSize, 0x77);
        headerless.insert(headerless.end(), mode2.begin() + at + 16, mode2.begin() + at + kRawSectorSize);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        uint64_t sector18;  // where the stored bytes of logical sector 18 begin
        uint32_t skipped;   // bytes of the raw sector the layout does not store
    };
    const Case cases[] = {
        {"Mode 1 behind a header", withHeader, 300 + 18 * kRawSectorSize, 0},
        {"Mode 1 with sub-channel", subchannel, 18 * kRawSubchannelSectorSize, 0},
        {"Mode 2 without sync and header", headerless, 18 * kMode2SectorSize, 16},
    };
    const std::vector<uint8_t> data(2048, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "image.img";
        WriteFileBytes(path, c.content);
        CorvinCIFFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        // Logical sector 18 lies behind the two descriptors at 16 and 17 that Open needs for its
        // measurement.
        ASSERT_EQ(SeekTo(file, 18 * 2048), 0);
        ASSERT_EQ(file.Write(data.data(), 2048), 2048u);
        file.Close();
        ASSERT_EQ(file.closeError, 0u);

        const auto after = ReadFileBytes(path);
        ASSERT_EQ(after.size(), c.content.size());
        // This counts the stored bytes of the raw sector, 2352 or 2336. Sub-channel bytes lie
        // behind them, so the second comparison covers those of sector 18 too.
        const size_t kept = kRawSectorSize - c.skipped;
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + c.sector18, c.content.begin()));
        EXPECT_TRUE(std::equal(after.begin() + c.sector18 + kept, after.end(), c.content.begin() + c.sector18 + kept));
        // The check needs a full raw sector, so a headerless one is placed at byte 16 and given a
        // sync pattern and mode byte 2. The address can stay zero because Mode 2 Form 1 parity is
        // computed without the header.
        std::vector<uint8_t> sector(kRawSectorSize, 0);
        std::memcpy(sector.data() + c.skipped, after.data() + c.sector18, kept);
        if (c.skipped != 0) {
            std::memset(sector.data() + 1, 0xFF, 10);
            sector[15] = 2;
        }
        EXPECT_TRUE(edccheck::SectorIsSound(sector.data()));
        // User data start at 16 in Mode 1 and at 24 in Mode 2, behind the subheader.
        const size_t userData = sector[15] == 1 ? 16 : 24;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), sector.begin() + userData));
    }
}
