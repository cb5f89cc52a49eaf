/*
 * Tests how QuarnellFile maps image positions to file positions. The reader looks for the first
 * descriptor, keeps its place in dataOffset and presents it at image position 32768, whatever lies
 * in front of it in the file. Reads, seeks, the end position and writes must all follow that
 * mapping. Most tests write a file, open it and compare against bytes computed beforehand; the
 * others cover files that must be refused and newly created images.
 */
#include "containers/iso_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "byteio/raw_file.h"
#include "tests/containers/image_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using imagetest::ReadAll;
using imagetest::SeekTo;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

TEST(QuarnellFile, PlainIsoReadsStraightThrough) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    QuarnellFile file;
    ASSERT_TRUE(file.Open(iso.c_str(), "rb"));
    // In an ordinary ISO the descriptor already lies at 32768, so image and file positions
    // coincide.
    EXPECT_EQ(file.dataOffset, 32768u);
    EXPECT_EQ(file.size, bytes.size());
    EXPECT_EQ(ReadAll(file, 5000), bytes);
    ASSERT_EQ(SeekTo(file, 0, 2), 0);
    EXPECT_EQ(file.Tell(), bytes.size());
}

TEST(QuarnellFile, DisplacedImagesReadAtTheirOffset) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    std::vector<uint8_t> expected = bytes;
    // The expected image keeps its full length even where the file lacks the first 32768 bytes,
    // because the reader has to supply them.
    std::fill(expected.begin(), expected.begin() + 32768, 0);  // the system area reads as zeros

    struct Case {
        const char* name;
        size_t header;      // junk bytes in front
        bool keepSystemArea;
        uint32_t dataOffset;
    };
    // dataOffset is where the descriptor lies in the file: 512 + 32768 = 33280 with a header and
    // the system area kept, or just the junk length when the system area is cut off. The last row
    // stays below the 1048576-byte limit that the refusal test goes beyond.
    const Case cases[] = {
        {"512-byte header", 512, true, 33280},
        {"no system area", 0, false, 0},
        // The signature straddles the end of the first 2048-byte block.
        {"descriptor across the first block", 2044, false, 2044},
        {"descriptor near 1 MiB", 1000000, false, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> content(c.header, 0x5A);
        content.insert(content.end(), bytes.begin() + (c.keepSystemArea ? 0 : 32768), bytes.end());
        const fs::path path = dir / "displaced.iso";
        WriteFileBytes(path, content);
        QuarnellFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb"));
        EXPECT_EQ(file.dataOffset, c.dataOffset);
        EXPECT_EQ(ReadAll(file, 3000), expected);
        ASSERT_EQ(SeekTo(file, 0, 2), 0);
        // File bytes from the descriptor on, plus 32768 for the area before it. With 512 junk
        // bytes and the system area kept this is (512 + size) - 33280 + 32768, the original size.
        EXPECT_EQ(file.Tell(), content.size() - c.dataOffset + 32768);
        uint8_t pvd[8] = {};
        ASSERT_EQ(SeekTo(file, 32768), 0);
        ASSERT_EQ(file.Read(pvd, 7), 7u);
        EXPECT_EQ(0, memcmp(pvd, "\1CD001\1", 7));
        // A read across the system-area boundary: zeros, then the descriptor.
        uint8_t across[16];
        // The read of 7 bytes ended at 32775, so 15 back is 32760, eight bytes before the
        // descriptor.
        ASSERT_EQ(SeekTo(file, -15, 1), 0);
        ASSERT_EQ(file.Tell(), 32760u);
        ASSERT_EQ(file.Read(across, 16), 16u);
        // Eight zeros and seven signature bytes make 15; the sixteenth compared is the literal's
        // terminating zero, matching the zero byte after the version.
        EXPECT_EQ(0, memcmp(across, "\0\0\0\0\0\0\0\0\1CD001\1", 16));
        file.Close();
        // Close must clear the offset, so that it does not linger from the image just read.
        EXPECT_EQ(file.dataOffset, 0u);
    }
}

TEST(QuarnellFile, RefusesFilesWithoutAnAcceptableFirstDescriptor) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
    };
    // The primary descriptor at 34816, one 2048-byte sector further on, does not rescue the file:
    // the first descriptor decides.
    std::vector<uint8_t> bootFirst(40000, 0);
    memcpy(bootFirst.data() + 32768, "\0CD001\1", 7);  // boot record before the primary
    memcpy(bootFirst.data() + 34816, "\1CD001\1", 7);
    std::vector<uint8_t> beyondMiB((1 << 20) + 8192, 0);
    // The signature lies at 1052672, past the search limit, although the file is long enough to
    // hold it.
    memcpy(beyondMiB.data() + (1 << 20) + 4096, "\1CD001\1", 7);
    std::vector<uint8_t> udfFirst(40000, 0);
    memcpy(udfFirst.data() + 32768, "\0BEA01\1", 7);
    const Case refused[] = {
        {"100 bytes", std::vector<uint8_t>(100, 0x11)},
        {"boot record first", bootFirst},
        {"descriptor beyond 1 MiB", beyondMiB},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / "x.iso", c.content);
        QuarnellFile file;
        EXPECT_FALSE(file.Open((dir / "x.iso").c_str(), "rb"));
        EXPECT_FALSE(file.IsOpen());
    }
    WriteFileBytes(dir / "udf.iso", udfFirst);
    QuarnellFile udf;
    EXPECT_TRUE(udf.Open((dir / "udf.iso").c_str(), "rb")) << "a volume-recognition descriptor may come first";
    QuarnellFile missing;
    EXPECT_FALSE(missing.Open((dir / "missing.iso").c_str(), "rb"));
}

TEST(QuarnellFile, CreateWritesTheSystemAreaAndAcceptsData) {
    ScratchDir dir;
    const fs::path path = dir / "new.iso";
    QuarnellFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    EXPECT_EQ(file.Tell(), 0u);
    // Measured while the file is still open, so Create itself must have brought the system area to
    // disk.
    EXPECT_EQ(fs::file_size(path), 32768u);
    // Create leaves the position at 0; without this seek the sector would go into the system area.
    ASSERT_EQ(SeekTo(file, 32768), 0);
    std::vector<uint8_t> sector(2048, 0xC3);
    EXPECT_EQ(file.Write(sector.data(), 2048), 2048u);
    file.Close();
    const auto bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 34816u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 32768, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(bytes[34815], 0xC3);
}

TEST(QuarnellFile, WritesIntoADisplacedImageSkipTheMissingSystemArea) {
    ScratchDir dir;
    std::vector<uint8_t> content(512, 0xEE);  // header
    std::vector<uint8_t> image(4096, 0);
    memcpy(image.data(), "\1CD001\1", 7);
    // The image part begins directly with its descriptor, so file position 512 stands for image
    // position 32768.
    content.insert(content.end(), image.begin(), image.end());
    const fs::path path = dir / "hdr.iso";
    WriteFileBytes(path, content);
    QuarnellFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
    std::vector<uint8_t> data(32768 + 16, 0x77);
    // The write starts at image position 0. Its first 32768 bytes have no place in the file but
    // still count as written, and the last 16 land at file bytes 512 to 527.
    ASSERT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(file.Tell(), 32768u + 16);
    file.Close();
    auto after = ReadFileBytes(path);
    std::fill(content.begin() + 512, content.begin() + 512 + 16, 0x77);
    EXPECT_EQ(after, content) << "the header stays; only image bytes from 32768 land";
}
