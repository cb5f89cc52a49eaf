/*
 * Checks that raw 2352-byte-sector images read and write as a plain run of 2048-byte user data.
 * The tests frame an ISO with FrameRaw, or write one through CorvinBINFile, then seek, read or
 * write by logical offset and compare the result with the source bytes. Sector frames of written
 * data are completed by Close, so the file on disk and closeError are examined only after it.
 * Several tests also compare every byte outside the written sector, since a save must not disturb
 * its neighbours.
 */
#include "containers/bin_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <sys/resource.h>

#include "containers/image_factory.h"
#include "byteio/edc_ecc.h"
#include "byteio/engine_error.h"
#include "tests/containers/image_fixtures.h"
#include "tests/fuzz/inplace_entry.h"
#include "tests/support/edc_check.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using imagetest::ReadAll;
using imagetest::SeekTo;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

namespace {

// The size test comes first, so a shorter image gives false instead of running past its end. 32768
// is 16 sectors of 2048 bytes.
bool SystemAreaIsZero(const std::vector<uint8_t>& iso) {
    return iso.size() >= 32768 && std::all_of(iso.begin(), iso.begin() + 32768, [](uint8_t b) { return b == 0; });
}

// A raw image of `sectors` Mode 1 sectors whose user data are all `fill`, with
// the given 7 bytes at the start of logical sector 16.
std::vector<uint8_t> RawWithDescriptor(const char* descriptor, size_t sectors, uint8_t fill) {
    std::vector<uint8_t> iso(sectors * 2048, fill);
    // A fixed count of 7 is copied because some descriptors begin with a zero byte, where a string
    // copy would stop. The image needs at least 17 sectors to hold it.
    memcpy(iso.data() + 16 * 2048, descriptor, 7);
    return imagetest::FrameRaw(iso, 1);
}

}  // namespace

TEST(BinFile, RawImagesOfARealIsoReadBackThroughTheFactory) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    ASSERT_TRUE(SystemAreaIsZero(bytes));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const fs::path bin = dir / ("mode" + std::to_string(mode) + ".bin");
        WriteFileBytes(bin, imagetest::FrameRaw(bytes, mode));
        std::unique_ptr<CorvinFile> file(CreateImageFile(bin.c_str(), 0));
        // The cast proves that the factory chose the raw reader for this content; it also gives
        // access to firstDescriptorOffset.
        auto* binFile = dynamic_cast<CorvinBINFile*>(file.get());
        ASSERT_NE(binFile, nullptr);
        ASSERT_TRUE(file->Open(bin.c_str(), "rb"));
        // Sector 16 starts at 16 * 2352 = 37632 in the raw file. User data follow after 16 bytes
        // in Mode 1 and after 24 in Mode 2 Form 1, which has a subheader.
        EXPECT_EQ(binFile->firstDescriptorOffset,
                  mode == 1 ? CorvinBINFile::kMode1FirstDescriptor : CorvinBINFile::kMode2Form1FirstDescriptor);
        EXPECT_EQ(file->size, bytes.size());
        EXPECT_EQ(ReadAll(*file, 3001), bytes);  // pieces that start inside sectors
        // The position is 100 bytes before the last sector, so the 300 bytes read are 100 from one
        // sector and 200 from the next, with a frame to skip between them.
        ASSERT_EQ(SeekTo(*file, -2048 - 100, 2), 0);
        std::vector<uint8_t> tail(300);
        ASSERT_EQ(file->Read(tail.data(), 300), 300u);  // crosses into the last sector
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 2148));
    }
}

TEST(BinFile, WrittenImageConvertsBackWithBchunk) {
    REQUIRE_TOOL("bchunk");
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    // Writes to the first 16 sectors are dropped, so the image can only compare equal to the ISO
    // at the end if the ISO has zeros there.
    ASSERT_TRUE(SystemAreaIsZero(bytes));
    const fs::path bin = dir / "ours.bin";
    {
        CorvinBINFile file;
        ASSERT_TRUE(file.Create(bin.c_str()));
        EXPECT_EQ(file.Tell(), 0u);
        // Pieces of 10000 bytes end inside sectors (the first one 1808 bytes into sector 4), so
        // Write has to continue a partly filled sector.
        for (size_t at = 0; at < bytes.size(); at += 10000) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(10000, bytes.size() - at));
            ASSERT_EQ(file.Write(bytes.data() + at, piece), piece);
        }
        file.Close();
        EXPECT_EQ(file.closeError, 0u);
    }
    const size_t sectors = bytes.size() / 2048;
    const auto raw = ReadFileBytes(bin);
    ASSERT_EQ(raw.size(), sectors * kRawSectorSize);

    // Framing as a drive would read it: sync, address from 00:02:00, Form 1
    // subheader, EDC and parity over the header-less sector.
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    struct Address { size_t sector; uint8_t m, s, f; };
    // Addresses are BCD and start 150 frames in: sector 74 is frame 224, or 2 seconds and 74
    // frames (0x74), and sector 75 is exactly 3 seconds. The zeros given for the last sector are
    // fillers, as its address is not compared.
    for (const Address& a : {Address{0, 0, 2, 0}, Address{74, 0, 2, 0x74}, Address{75, 0, 3, 0}, Address{sectors - 1, 0, 0, 0}}) {
        const uint8_t* s = raw.data() + a.sector * kRawSectorSize;
        EXPECT_EQ(0, memcmp(s, sync, 12)) << a.sector;
        if (a.sector + 1 < sectors) {
            EXPECT_EQ(s[12], a.m);
            EXPECT_EQ(s[13], a.s);
            EXPECT_EQ(s[14], a.f);
        }
        EXPECT_EQ(s[15], 2);
        EXPECT_EQ(0, memcmp(s + 16, sub, 8));
        // The checksum covers the 8 subheader bytes and 2048 bytes of user data, 2056 in all, and
        // is stored right behind them at 16 + 2056 = 2072.
        const uint32_t edc = ComputeEdc(s + 16, 2056);
        EXPECT_EQ(0, memcmp(s + 2072, &edc, 4)) << a.sector;
        // Finishing a copy again must change nothing; a difference would mean that the stored
        // checksum or parity did not match the sector's content.
        std::vector<uint8_t> again(s, s + kRawSectorSize);
        FinishMode2Form1Sector(again.data());
        EXPECT_EQ(0, memcmp(again.data(), s, kRawSectorSize)) << a.sector;
    }

    testsupport::WriteTextFile(dir / "ours.cue", "FILE \"ours.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The command changes into the scratch folder because the sheet names the BIN without a path.
    // bchunk adds the track number to the base name, which gives back01.iso.
    const auto run = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk ours.bin ours.cue back 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    const auto cmp = RunCommand("cmp " + ShellQuote((dir / "back01.iso").string()) + " " + ShellQuote(iso.string()) + " 2>&1");
    EXPECT_EQ(cmp.status, 0) << cmp.output;

    std::unique_ptr<CorvinFile> reopened(CreateImageFile(bin.c_str(), 0));
    ASSERT_TRUE(reopened->Open(bin.c_str(), "rb"));
    EXPECT_EQ(ReadAll(*reopened), bytes);
}

TEST(BinFile, FirstDescriptorDecidesWhetherItOpens) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* descriptor;
        bool opens;
    };
    // The type byte counts as well as the identifier: with CD001 only type 1 is accepted at sector
    // 16, while types 0 and 2 are refused.
    const Case cases[] = {
        {"primary", "\1CD001\1", true},
        {"UDF volume recognition", "\0BEA01\1", true},
        {"boot record", "\0CD001\1", false},
        {"supplementary", "\2CD001\1", false},
        {"nothing", "\0\0\0\0\0\0\0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / "t.bin", RawWithDescriptor(c.descriptor, 20, 0));
        CorvinBINFile file;
        EXPECT_EQ(file.Open((dir / "t.bin").c_str(), "rb"), c.opens);
        // A refused image must not leave the object open.
        EXPECT_EQ(file.IsOpen(), c.opens);
    }
}

// The system area reads as the file's first sectors hold it (a hybrid's
// boot record or Apple map); writes there are dropped.
TEST(BinFile, SystemAreaReadsFromTheFileAndIgnoresWrites) {
    ScratchDir dir;
    const fs::path path = dir / "sys.bin";
    const auto original = RawWithDescriptor("\1CD001\1", 20, 0xAB);  // sectors 0-15 full of 0xAB
    WriteFileBytes(path, original);
    CorvinBINFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
    // The fill also puts 0xAB into the descriptor's volume size field, which then claims far more
    // than 20 sectors; the size must still match the file.
    EXPECT_EQ(file.size, 20u * 2048);
    std::vector<uint8_t> area(32768, 0xFF);
    ASSERT_EQ(file.Read(area.data(), 32768), 32768u);
    EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](uint8_t b) { return b == 0xAB; }));
    std::vector<uint8_t> data(4096, 0x11);
    // Bytes 1000 to 5095 lie wholly inside the system area. Write still reports the full count, so
    // a caller copying a whole ISO does not take the dropped part for an error.
    ASSERT_EQ(SeekTo(file, 1000), 0);
    ASSERT_EQ(file.Write(data.data(), 4096), 4096u);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0x11; }));
    // Dropped data must not mark the image as changed.
    EXPECT_FALSE(file.changed);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), original);
}

TEST(BinFile, FailedRebuildOnCloseIsReported) {
    ScratchDir dir;
    const fs::path path = dir / "limited.bin";
    CorvinBINFile file;
    ASSERT_TRUE(file.Create(path.c_str()));
    std::vector<uint8_t> data(4 * 2048, 0x5C);
    // Starting at sector 16 passes the system area, where the data would be dropped and nothing
    // would be left to pad.
    ASSERT_EQ(SeekTo(file, 32768), 0);
    ASSERT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    // The last raw sector is incomplete; forbid the file to grow so the
    // padding on Close cannot be written.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered, so the process may raise it again without special rights.
    // With SIGXFSZ ignored, a write beyond the limit fails instead of ending the process.
    rlimit limited = old;
    limited.rlim_cur = fs::file_size(path);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    file.Close();
    // The limit holds for the whole process, so it is lifted before anything else can write a
    // file.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(file.closeError, static_cast<uint32_t>(kErrWriteFile));
}

// Closing a changed Mode 2 image reframes its sectors: subheaders that other
// programs set (end-of-record and end-of-file marks) stay, and Form 2 sectors,
// whose data run over the Form 1 parity area, are not touched at all.
TEST(BinFile, RebuildKeepsSubheadersAndLeavesForm2SectorsWhole) {
    ScratchDir dir;
    const fs::path path = dir / "mode2.bin";
    std::vector<uint8_t> iso(24 * 2048, 0x00);
    memcpy(iso.data() + 16 * 2048, "\1CD001\1", 7);
    memcpy(iso.data() + 17 * 2048, "\377CD001\1", 7);
    auto raw = imagetest::FrameRaw(iso, 2);
    // Sectors 20 and 22 are the ones to be preserved. The write goes to sector 18, so a change in
    // either can only come from the rebuild.
    const size_t flagged = 20 * 2352, form2 = 22 * 2352;
    const uint8_t endOfFile[4] = {0x01, 0x00, 0x89, 0x00};  // file 1, data, end of record and file
    // Mode 2 stores the 4-byte subheader twice, at 16 and 20, and both copies must agree.
    for (size_t copy : {0, 4}) memcpy(raw.data() + flagged + 16 + copy, endOfFile, 4);
    // The checksum covers the subheader, so it is renewed after the marks are set. The sector is
    // then sound before the image is opened, and a correct rebuild gives the same bytes.
    FinishMode2Form1Sector(raw.data() + flagged);
    const uint8_t videoForm2[4] = {0x01, 0x01, 0x62, 0x0F};  // real-time video, Form 2
    for (size_t copy : {0, 4}) memcpy(raw.data() + form2 + 16 + copy, videoForm2, 4);
    // The pattern fills bytes 24 to 2351, including 2072 onwards, where a Form 1 rebuild would put
    // its checksum and parity. Treating this sector as Form 1 would therefore show.
    for (size_t i = 24; i < 2352; ++i) raw[form2 + i] = static_cast<uint8_t>(i * 7);
    WriteFileBytes(path, raw);

    CorvinBINFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
    std::vector<uint8_t> data(2048, 0x5A);
    ASSERT_EQ(SeekTo(file, 18 * 2048), 0);
    ASSERT_EQ(file.Write(data.data(), 2048), 2048u);
    file.Close();
    ASSERT_EQ(file.closeError, 0u);

    const auto after = ReadFileBytes(path);
    ASSERT_EQ(after.size(), raw.size());
    EXPECT_TRUE(std::equal(raw.begin() + form2, raw.begin() + form2 + 2352, after.begin() + form2));
    EXPECT_TRUE(std::equal(raw.begin() + flagged, raw.begin() + flagged + 2352, after.begin() + flagged));
    // The written sector carries the new data under a correct frame.
    std::vector<uint8_t> expected(raw.begin() + 18 * 2352, raw.begin() + 19 * 2352);
    // The expected sector keeps the original address and subheader; only user data, checksum and
    // parity are new.
    memcpy(expected.data() + 24, data.data(), 2048);
    FinishMode2Form1Sector(expected.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin() + 18 * 2352));
}

// Opened for writing, a BIN whose data track audio follows (no sheet beside
// it) ends its logical image with the data track, whatever its volume
// descriptor claims: a write past it is refused and named, and the audio
// stays as it was when the file closes.
TEST(BinFile, WritesStopAtTheEndOfTheDataTrack) {
    ScratchDir dir;
    const fs::path path = dir / "game.bin";
    const size_t dataSectors = 24, audioSectors = 10;
    struct Case {
        const char* name;
        uint8_t volumeSectors;
    };
    const Case cases[] = {
        {"volume as long as the track", dataSectors},
        {"volume claiming the audio too", dataSectors + audioSectors},
        {"no volume size", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> iso(dataSectors * 2048, 0);
        memcpy(iso.data() + 16 * 2048, "\1CD001\1", 7);
        // Byte 80 is the low byte of the descriptor's little-endian volume size. The counts used,
        // 24, 34 and 0, fit in this one byte.
        iso[16 * 2048 + 80] = c.volumeSectors;
        auto raw = imagetest::FrameRaw(iso, 1);
        for (size_t i = 0; i < audioSectors * kRawSectorSize; ++i) raw.push_back(static_cast<uint8_t>(i * 13 + i / 517));
        WriteFileBytes(path, raw);

        CorvinBINFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
        // An image opened for reading has no write limit to report, which shows as the largest
        // 64-bit value.
        EXPECT_EQ(reader.WritableSize(), UINT64_MAX);
        reader.Close();

        CorvinBINFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb+"));
        EXPECT_EQ(file.WritableSize(), dataSectors * 2048);
        EXPECT_EQ(file.size, dataSectors * 2048);
        std::vector<uint8_t> data(2 * 2048, 0x5A);
        // Two sectors are written at the last data sector, 23. The first fits and the second would
        // fall on audio, so Write returns 2048 and sets writeError, while the later Close still
        // succeeds.
        ASSERT_EQ(SeekTo(file, (dataSectors - 1) * 2048), 0);
        EXPECT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), 2048u);
        EXPECT_EQ(file.writeError, static_cast<uint32_t>(kErrDataTrackFull));
        file.Close();
        ASSERT_EQ(file.closeError, 0u);

        const auto after = ReadFileBytes(path);
        ASSERT_EQ(after.size(), raw.size());
        const size_t last = (dataSectors - 1) * kRawSectorSize;
        // Everything before and behind raw sector 23 must be as it was; only that sector may
        // differ, and it must carry a valid frame.
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + last, raw.begin()));
        EXPECT_TRUE(std::equal(after.begin() + last + kRawSectorSize, after.end(), raw.begin() + last + kRawSectorSize));
        EXPECT_TRUE(edccheck::SectorIsSound(after.data() + last));
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 2048, after.begin() + last + 16));
    }
}

// The in-place BIN fuzz target's entry over a genisoimage volume framed as
// Mode 1 and followed by a gap and audio: saves of patched data tracks
// (none, the label, a sector header, random bytes of the descriptors and
// the root folder) change no byte behind the data track.
TEST(BinFile, InPlaceFuzzEntryKeepsEveryByteBehindTheDataTrack) {
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    WriteFileBytes(dir / "tree/a.txt", std::vector<uint8_t>(3000, 'a'));
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -J -o " + ShellQuote((dir / "v.iso").string()) + " " +
                         ShellQuote((dir / "tree").string()) + " 2>&1").status, 0);
    auto base = imagetest::FrameRaw(ReadFileBytes(dir / "v.iso"), 1);
    // The gap is 150 sectors of zeros and the audio 60 sectors of a byte pattern, neither of which
    // has a sector sync.
    base.resize(base.size() + 150 * 2352, 0);
    for (size_t i = 0; i < 60 * 2352; ++i) base.push_back(static_cast<uint8_t>(i * 7 + 3));
    // An input is a 4-byte little-endian offset into the raw image, one length byte and the
    // replacement bytes, so a patch can hold at most 255 bytes.
    auto patch = [](uint32_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> input = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), uint8_t(offset >> 24),
                                      uint8_t(bytes.size())};
        input.insert(input.end(), bytes.begin(), bytes.end());
        return input;
    };
    // The empty input saves without a patch. The next writes 40 bytes into the user data of sector
    // 16, where the volume label lies, and the last hits the address in that sector's header.
    std::vector<std::vector<uint8_t>> inputs = {{}, patch(16 * 2352 + 16 + 40, {'L', 'B', 'L'}),
                                                patch(16 * 2352 + 12, {0x10, 0x93})};
    // A fixed seed gives the same patches on every run. Each has 1 to 16 bytes and starts
    // somewhere in raw sectors 16 to 19.
    std::mt19937 random(132);
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 16);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        inputs.push_back(patch(uint32_t(16 * 2352 + random() % (4 * 2352)), bytes));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const fs::path work = dir / ("w" + std::to_string(i));
        fs::create_directories(work);
        EXPECT_TRUE(fuzzentry::BinInPlaceEntry(base, inputs[i], work)) << i;
    }
}
