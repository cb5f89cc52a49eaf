// The emulated drive through the device layer: the drive list, reading a real
// ISO, raw CD sectors of data and audio tracks, multi-session tables, and the
// sense data of every fault a test can put in its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "optical/cdc_commands.h"
#include "optical/emulated/cue_sheet.h"
#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/hung_test.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// Each decimal digit takes four bits: 59 becomes 5 * 16 + 9, which is 0x59. Good for 0 to 99.
uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); }

// Reads in runs of as many whole blocks as maxTransfer holds: 65536 bytes give 32, so 70 blocks
// are read as 32, 32 and 6. maxTransfer must be at least 2048, or the step would be 0 and the loop
// would not advance. A failed read is reported to the test and gives an empty vector, which then
// also differs from the expected bytes.
std::vector<uint8_t> ReadAll10(_CDC_HANDLE1* drive, uint32_t blocks, uint32_t maxTransfer) {
    std::vector<uint8_t> out(size_t{blocks} * 2048);
    const uint32_t per = maxTransfer / 2048;
    for (uint32_t b = 0; b < blocks; b += per) {
        const uint32_t n = std::min(per, blocks - b);
        if (!CdcRead10(drive, b, n, out.data() + size_t{b} * 2048, n * 2048)) {
            ADD_FAILURE() << "READ(10) failed at block " << b;
            return {};
        }
    }
    return out;
}

// Audio samples of the CUE fixtures: 1000 frames.
constexpr uint32_t kAudioFrames = 1000;

}  // namespace

TEST(EmulatedDriveList, NamesComeFromInquiryAndFaultyDescriptionsStayListed) {
    ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    WriteFileBytes(iso, std::vector<uint8_t>(2048 * 40));
    // Three descriptions: a plain ISO, a drive without a disc but with its own names, and one with
    // an option that does not exist. The last must still be listed, empty and with a reason, so
    // that the numbers of the drives match their places in the list.
    EmulatedLayer layer(iso.string() + ";,vendor=ACME,product=SPINNER 2000,revision=9Z;" + iso.string() +
                        ",colour=blue");
    ASSERT_EQ(layer.Drives().Count(), 3);
    // The vendor is padded to 8 characters and the product to 16, as in INQUIRY data, and a blank
    // follows. "EMULATED DRIVE" has 14, hence three blanks before the bracket. The revision is not
    // part of the name.
    EXPECT_STREQ(layer.Drives()[0].name, "QUARNELLEMULATED DRIVE   (emulated 0)");
    EXPECT_STREQ(layer.Drives()[1].name, "ACME    SPINNER 2000     (emulated 1)");
    EXPECT_EQ(layer.Drives()[0].maxTransfer, 65536u);
    EXPECT_TRUE(layer.Drive(0).HasDisc());
    EXPECT_FALSE(layer.Drive(1).HasDisc());
    EXPECT_FALSE(layer.Drive(2).HasDisc());
    EXPECT_NE(layer.Drive(2).LoadError().find("colour"), std::string::npos);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layer.Handle(i)->kind, kCdcTransportEmulated);
}

TEST(EmulatedDriveList, EmptyVariableMeansNoDrive) {
    EmulatedLayer layer("");
    _Array<_CDC_CDROM_INFO> list(28);
    // Finding no drive is a success with an empty list, not a failure.
    EXPECT_TRUE(CdcGetDeviceList(list));
    EXPECT_EQ(list.Count(), 0);
}

TEST(EmulatedDriveIso, Read10OfXorrisoIsoEqualsTheFileAndCapacityTocDiscInfoAgree) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "data.iso");
    const std::vector<uint8_t> file = ReadFileBytes(iso);
    ASSERT_EQ(file.size() % 2048, 0u);
    const uint32_t blocks = static_cast<uint32_t>(file.size() / 2048);
    EmulatedLayer layer(iso.string());
    ASSERT_EQ(layer.Drives().Count(), 1);
    _CDC_HANDLE1* drive = layer.Handle(0);

    bool ready = false;
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_TRUE(ready);
    uint32_t last = 0, blockLength = 0;
    ASSERT_TRUE(CdcReadCapacity(drive, last, blockLength));
    // READ CAPACITY gives the address of the last block, one less than the number of blocks.
    EXPECT_EQ(last, blocks - 1);
    EXPECT_EQ(blockLength, 2048u);
    EXPECT_EQ(ReadAll10(drive, blocks, layer.Drives()[0].maxTransfer), file);

    uint8_t first = 1, lastTrack = 0;
    _Array<_CDC_TOC_DESC> toc(16);
    ASSERT_TRUE(CdcReadToc(drive, first, lastTrack, toc));
    ASSERT_EQ(toc.Count(), 1);
    // Control 4 marks a data track; an audio track has 0.
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[0].start, 0u);
    // LBA 0 lies 150 frames, or two seconds, into the disc, which the address form shows and the
    // start above does not.
    EXPECT_EQ(toc[0].address[2], 2);  // 00:02:00

    _CDC_DISC_INFO info{};
    ASSERT_TRUE(CdcReadDiscInfo(drive, info));
    // Status 2 is a complete disc, one that can't be appended to.
    EXPECT_EQ(info.discStatus, 2);
    EXPECT_EQ(info.sessions, 1);
    EXPECT_EQ(info.lastTrackLastSession, 1);

    _CDC_CAPABILITIES caps{};
    ASSERT_TRUE(CdcGetCapabilities(drive, caps));
    EXPECT_EQ(caps.readsCdR, 1);
    EXPECT_EQ(caps.writesCdR, 0);
    EXPECT_EQ(caps.maxWriteSpeed, 0);
    EXPECT_EQ(caps.maxReadSpeed, emulated::kCdMaxReadSpeed);

    uint8_t mode = 0;
    ASSERT_TRUE(CdcReadHeader(drive, 16, mode));
    EXPECT_EQ(mode, 1);
}

TEST(EmulatedDriveIso, ReadCdOfADataTrackGivesSyncHeaderEdcAndEcc) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "data.iso");
    const std::vector<uint8_t> file = ReadFileBytes(iso);
    EmulatedLayer layer(iso.string());
    _CDC_HANDLE1* drive = layer.Handle(0);

    // 27 raw sectors are 63504 bytes and fit in 64 KiB; 28 would be 65856. Starting at block 14
    // takes in block 16, where the volume descriptors of an ISO begin.
    constexpr uint32_t kFirst = 14, kCount = 27;  // a full 64 KiB run across the volume descriptors
    std::vector<uint8_t> raw(kCount * 2352);
    ASSERT_TRUE(CdcReadCdRaw(drive, kFirst, kCount, raw.data(), static_cast<uint32_t>(raw.size())));
    for (uint32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* s = raw.data() + i * 2352;
        const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        EXPECT_EQ(std::memcmp(s, sync, 12), 0);
        // The header holds the absolute address in BCD, 150 frames ahead of the LBA: block 14 is
        // frame 164, written 00:02:14.
        const uint32_t frames = kFirst + i + 150;
        EXPECT_EQ(s[12], Bcd(frames / 4500));
        EXPECT_EQ(s[13], Bcd(frames / 75 % 60));
        EXPECT_EQ(s[14], Bcd(frames % 75));
        EXPECT_EQ(s[15], 1);
        EXPECT_EQ(std::memcmp(s + 16, file.data() + size_t{kFirst + i} * 2048, 2048), 0);
        // The EDC covers the first 2064 bytes, that is sync, header and user data, and is stored
        // behind them with the low byte first. Eight zero bytes follow, then the ECC.
        const uint32_t edc = EdcBitwise(s, 2064);
        // The top byte is widened to unsigned first, since shifting an int by 24 could reach its
        // sign bit.
        EXPECT_EQ(s[2064] | s[2065] << 8 | s[2066] << 16 | uint32_t{s[2067]} << 24, edc);
        for (int z = 2068; z < 2076; ++z) EXPECT_EQ(s[z], 0);
        EXPECT_TRUE(EccSyndromesZero(s));
    }
    // The checker itself sees a damaged sector.
    raw[100] ^= 1;
    EXPECT_FALSE(EccSyndromesZero(raw.data()));
}

TEST(EmulatedDriveIso, DvdByChoiceOrSizeAndCdOnlyCommandsRefused) {
    ScratchDir scratch;
    const auto small = scratch / "small.iso";
    WriteFileBytes(small, std::vector<uint8_t>(2048 * 20));
    const auto large = scratch / "large.iso";
    {
        std::ofstream out(large, std::ios::binary);
        // Seeking to the last byte and writing just that gives the file its full size, one block
        // more than the largest CD, without writing the blocks before it.
        out.seekp(std::streamoff{emulated::kLargestCdBlocks + 1} * 2048 - 1);
        out.put('\0');
    }
    EmulatedLayer layer(small.string() + ",media=dvd;" + large.string() + ";" + small.string());
    ASSERT_EQ(layer.Drives().Count(), 3);
    // Drive 0 is a DVD because its description says so, drive 1 because its image is too large for
    // a CD. Both must refuse READ CD with 5/64, illegal mode for this track.
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        const RawResult readCd = RunRaw(layer.Handle(i), {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}, 2352);
        EXPECT_EQ(readCd.Key(), 5);
        EXPECT_EQ(readCd.Asc(), 0x64);
        // A failed read comes back as a buffer of capacity 0.
        EXPECT_EQ(CdcReadFullToc(layer.Handle(i), 1).Capacity(), 0);
        _CDC_CAPABILITIES caps{};
        ASSERT_TRUE(CdcGetCapabilities(layer.Handle(i), caps));
        EXPECT_EQ(caps.maxReadSpeed, emulated::kDvdMaxReadSpeed);
    }
    // The same small image without the media option is a CD and has a full TOC, so it was the
    // option that made drive 0 a DVD.
    EXPECT_NE(CdcReadFullToc(layer.Handle(2), 1).Capacity(), 0);
}

// Puts 1000 raw audio frames and 40 data blocks in a scratch folder, with patterns from different
// seeds, so that bytes served from the wrong file or the wrong place are noticed. Tests compare
// what a drive returns with the copies kept in memory.
class EmulatedDriveCue : public ::testing::Test {
protected:
    void SetUp() override {
        audio_ = PatternBytes(size_t{kAudioFrames} * 2352, 7);
        WriteFileBytes(scratch_ / "audio.bin", audio_);
        data_ = PatternBytes(2048 * 40, 9);
        WriteFileBytes(scratch_ / "data.iso", data_);
    }
    // Writes the sheet next to the two files, so the bare file names in it resolve, and returns
    // the path to hand to the layer.
    std::string Cue(const std::string& name, const std::string& text) {
        WriteTextFile(scratch_ / name, text);
        return (scratch_ / name).string();
    }

    ScratchDir scratch_;
    std::vector<uint8_t> audio_, data_;
};

TEST_F(EmulatedDriveCue, MixedDiscServesDataCookedAndAudioRawWithPregaps) {
    // Track 2 gets a 2-second pregap that is not in the file; track 3's
    // pregap (index 00) is in the file. The file is named through a path the
    // sheet cannot follow out of its folder.
    const std::string cue = Cue("mixed.cue",
                                "FILE \"data.iso\" BINARY\r\n"
                                "  TRACK 01 MODE1/2048\r\n"
                                "    INDEX 01 00:00:00\r\n"
                                "FILE \"../../elsewhere/audio.bin\" BINARY\r\n"
                                "  TRACK 02 AUDIO\r\n"
                                "    TITLE \"Song\"\r\n"
                                "    PREGAP 00:02:00\r\n"
                                "    INDEX 01 00:00:00\r\n"
                                "  TRACK 03 AUDIO\r\n"
                                "    INDEX 00 00:10:00\r\n"
                                "    INDEX 01 00:12:00\r\n");
    EmulatedLayer layer(cue);
    // That the disc loads shows that audio.bin was found beside the sheet, though the sheet names
    // it in another folder.
    ASSERT_TRUE(layer.Drive(0).HasDisc()) << layer.Drive(0).LoadError();
    _CDC_HANDLE1* drive = layer.Handle(0);
    const uint32_t n = 40;  // data blocks

    uint8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc(16);
    ASSERT_TRUE(CdcReadToc(drive, first, last, toc));
    ASSERT_EQ(toc.Count(), 3);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[1].control, 0);
    // Track 2 starts behind the 40 data blocks and the 150 frames of generated pregap, at 190.
    // Track 3 has its index 01 at 12 seconds, which is frame 900 of the file, so it starts at
    // 1090.
    EXPECT_EQ(toc[1].start, n + 150);
    EXPECT_EQ(toc[2].start, n + 150 + 900);
    uint32_t lastBlock = 0, blockLength = 0;
    ASSERT_TRUE(CdcReadCapacity(drive, lastBlock, blockLength));
    EXPECT_EQ(lastBlock, n + 150 + kAudioFrames - 1);

    std::vector<uint8_t> cooked(2048 * 3);
    // The last three blocks of the data track, right up to its border with the pregap.
    ASSERT_TRUE(CdcRead10(drive, 37, 3, cooked.data(), static_cast<uint32_t>(cooked.size())));
    EXPECT_EQ(std::memcmp(cooked.data(), data_.data() + 37 * 2048, cooked.size()), 0);

    // Audio comes back as the file's samples: in track 2, in track 3's pregap
    // (from the file) and in the generated pregap of track 2 (silence).
    std::vector<uint8_t> raw(2352 * 2);
    ASSERT_TRUE(CdcReadCdRaw(drive, n + 150 + 5, 2, raw.data(), static_cast<uint32_t>(raw.size())));
    EXPECT_EQ(std::memcmp(raw.data(), audio_.data() + 5 * 2352, raw.size()), 0);
    // Track 3 has index 00 at frame 750 and index 01 at 900, so frame 760 lies in its pregap and
    // must still come from the file.
    ASSERT_TRUE(CdcReadCdRaw(drive, n + 150 + 760, 2, raw.data(), static_cast<uint32_t>(raw.size())));
    EXPECT_EQ(std::memcmp(raw.data(), audio_.data() + 760 * 2352, raw.size()), 0);
    // Blocks 50 and 51 lie in the generated pregap, which runs from 40 to 189 and has no bytes in
    // any file.
    ASSERT_TRUE(CdcReadCdRaw(drive, n + 10, 2, raw.data(), static_cast<uint32_t>(raw.size())));
    EXPECT_EQ(raw, std::vector<uint8_t>(raw.size(), 0));

    // READ(10) of an audio block, and a READ CD asking for the wrong type.
    const RawResult audio10 = RunRaw(drive, {0x28, 0, 0, 0, 0, n + 150, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(audio10.Key(), 5);
    EXPECT_EQ(audio10.Asc(), 0x64);
    // Bits 2 to 4 of byte 1 name the sector type the caller expects; 2 is Mode 1, which an audio
    // block can't satisfy.
    const RawResult mode1OnAudio = RunRaw(drive, {0xBE, 2 << 2, 0, 0, 0, n + 150, 0, 0, 1, 0xF8, 0, 0}, 2352);
    EXPECT_EQ(mode1OnAudio.Asc(), 0x64);
    // 0x10 in byte 9 asks for user data alone, so a block is 2048 bytes and not the 2352 that 0xF8
    // gives.
    const RawResult userOnly = RunRaw(drive, {0xBE, 0, 0, 0, 0, 3, 0, 0, 1, 0x10, 0, 0}, 2048);
    ASSERT_TRUE(userOnly.carried);
    EXPECT_EQ(userOnly.status, kCdcStatusSuccess);
    EXPECT_EQ(std::memcmp(userOnly.data.data(), data_.data() + 3 * 2048, 2048), 0);
}

TEST_F(EmulatedDriveCue, TwoSessionsAppearInFullTocSessionInfoAndAddresses) {
    const std::string cue = Cue("extra.cue",
                                "REM SESSION 01\n"
                                "FILE audio.bin BINARY\n"
                                "  TRACK 01 AUDIO\n"
                                "    INDEX 01 00:00:00\n"
                                "REM SESSION 02\n"
                                "FILE data.iso BINARY\n"
                                "  TRACK 02 MODE1/2048\n"
                                "    INDEX 01 00:00:00\n");
    EmulatedLayer layer(cue);
    ASSERT_TRUE(layer.Drive(0).HasDisc()) << layer.Drive(0).LoadError();
    _CDC_HANDLE1* drive = layer.Handle(0);
    // Session 2 starts after the first lead-out (6750), the next lead-in
    // (4500) and the pregap (150).
    const uint32_t second = kAudioFrames + 6750 + 4500 + 150;

    const _bufferPtr<char> session = CdcReadSessionInfo(drive, 1);
    // The capacity is that of the buffer, not of the answer; how much the drive sent is told by
    // the length field, which is 10 for the 12 bytes here.
    ASSERT_EQ(session.Capacity(), 32);
    const auto* s = reinterpret_cast<const uint8_t*>(session.Data());
    EXPECT_EQ(s[0] << 8 | s[1], 10);
    EXPECT_EQ(s[3], 2);
    // Byte 6 is the number of the first track in the last session, and bytes 8 to 11 are its
    // start.
    EXPECT_EQ(s[6], 2);
    EXPECT_EQ(uint32_t{s[8]} << 24 | s[9] << 16 | s[10] << 8 | s[11], second);

    const _bufferPtr<char> full = CdcReadFullToc(drive, 1);
    ASSERT_EQ(full.Capacity(), 1024);
    const auto* f = reinterpret_cast<const uint8_t*>(full.Data());
    const uint32_t length = f[0] << 8 | f[1];
    ASSERT_GE(length, 2u);
    // The length counts the two session numbers and then whole descriptors of 11 bytes.
    ASSERT_EQ((length - 2) % 11, 0u);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 2);
    struct Point {
        uint8_t session, point;
        uint32_t frames;  // P-time (or the track number for A0/A1)
    };
    std::vector<Point> points;
    // The answer ends at 2 + length, as the length field does not count itself. The rest of the
    // buffer is not part of the TOC.
    for (uint32_t at = 4; at + 11 <= 2 + length; at += 11) {
        const uint8_t* d = f + at;
        // A0 and A1 carry the first and last track number of the session in the minute byte; for
        // other points bytes 8 to 10 are an address, turned back into frames here.
        const uint32_t frames = (d[3] == 0xA0 || d[3] == 0xA1) ? d[8] : (d[8] * 60u + d[9]) * 75 + d[10];
        points.push_back({d[0], d[3], frames});
    }
    // The pointer goes into points, so points must not grow while a result is in use. A null
    // result means the session has no such entry.
    auto find = [&](uint8_t sessionNumber, uint8_t point) -> const Point* {
        for (const Point& p : points)
            if (p.session == sessionNumber && p.point == point) return &p;
        return nullptr;
    };
    // Asserted, not just expected, because the lines below follow these pointers without asking
    // again.
    ASSERT_TRUE(find(1, 0xA0) && find(1, 0xA1) && find(1, 0xA2) && find(1, 1) && find(1, 0xB0));
    ASSERT_TRUE(find(2, 0xA0) && find(2, 0xA1) && find(2, 0xA2) && find(2, 2));
    EXPECT_EQ(find(1, 0xA0)->frames, 1u);
    EXPECT_EQ(find(2, 0xA1)->frames, 2u);
    EXPECT_EQ(find(1, 1)->frames, 150u);
    EXPECT_EQ(find(1, 0xA2)->frames, kAudioFrames + 150);
    EXPECT_EQ(find(2, 2)->frames, second + 150);
    EXPECT_EQ(find(2, 0xA2)->frames, second + 40 + 150);
    // B0 tells where a next session could begin. Session 1 has one, as asserted above; the last
    // session has none.
    EXPECT_EQ(find(2, 0xB0), nullptr);

    _CDC_DISC_INFO info{};
    ASSERT_TRUE(CdcReadDiscInfo(drive, info));
    EXPECT_EQ(info.sessions, 2);
    EXPECT_EQ(info.firstTrackLastSession, 2);

    std::vector<uint8_t> block(2048);
    ASSERT_TRUE(CdcRead10(drive, second + 16, 1, block.data(), 2048));
    EXPECT_EQ(std::memcmp(block.data(), data_.data() + 16 * 2048, 2048), 0);
    // Between the sessions there is nothing to read.
    const RawResult gap = RunRaw(drive, {0x28, 0, 0, 0, 0x13, 0x88, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(gap.Key(), 5);
    EXPECT_EQ(gap.Asc(), 0x21);
}

TEST_F(EmulatedDriveCue, BadSheetsLeaveTheDriveEmptyWithAReason) {
    struct Case {
        const char* sheet;
        // A piece of the text LoadError must contain, so a sheet refused for some other reason
        // fails the test.
        const char* reason;
    };
    // Each sheet has one fault. The audio file holds 1000 frames, a little over 13 seconds, so an
    // index at 20 minutes is outside it. The 40 blocks of data.iso are 81920 bytes, which is 34
    // sectors of 2352 and 1952 bytes over, so they can't be raw sectors.
    const Case cases[] = {
        {"FILE audio.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "BINARY"},
        {"FILE audio.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", "mode"},
        {"TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "before FILE"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", "INDEX 01"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:05:00\n",
         "numbered"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nREM SESSION 03\n", "sessions"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n", "POSTGAP"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:61:00\n", "INDEX"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:20:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n",
         "outside"},
        {"FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 20:00:00\n", "outside"},
        {"FILE missing.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cannot open"},
        {"FILE data.iso BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", "whole sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        const std::string cue = Cue("bad.cue", c.sheet);
        EmulatedLayer layer(cue);
        ASSERT_EQ(layer.Drives().Count(), 1);
        EXPECT_FALSE(layer.Drive(0).HasDisc());
        EXPECT_NE(layer.Drive(0).LoadError().find(c.reason), std::string::npos) << layer.Drive(0).LoadError();
        // Six zero bytes are TEST UNIT READY. Sense 2/3A means no medium: a refused sheet must
        // look like an empty drive to the commands, not like a damaged disc.
        const RawResult tur = RunRaw(layer.Handle(0), {0, 0, 0, 0, 0, 0}, 0);
        EXPECT_EQ(tur.Key(), 2);
        EXPECT_EQ(tur.Asc(), 0x3A);
    }
}

TEST(EmulatedDriveFaults, EachFaultGivesItsSense) {
    ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    WriteFileBytes(iso, PatternBytes(2048 * 64, 3));
    // Drives 0 to 4 in turn: two unreadable blocks, no disc and not ready, a disc but not ready, a
    // pending unit attention, and one without faults.
    EmulatedLayer layer(iso.string() + ",unreadable=20-21;,notready;" + iso.string() + ",notready;" +
                        iso.string() + ",unitattention;" + iso.string());
    ASSERT_EQ(layer.Drives().Count(), 5);
    struct Case {
        const char* what;
        int drive;
        std::vector<uint8_t> cdb;
        uint32_t dataLength;
        uint8_t key, asc, ascq;
        // The block address the sense data must name, or -1 where the information bytes must be
        // marked as not valid.
        int info;  // -1: no information field
    };
    // The order counts for drive 3: the first command takes the unit attention and the second must
    // find it gone. The first row reads blocks 18 to 21 and must name 20, the first bad one, not
    // the start of the read. Drive 1 is both empty and not ready, and the missing disc wins with
    // 3A over 04.
    const Case cases[] = {
        {"unreadable block", 0, {0x28, 0, 0, 0, 0, 18, 0, 0, 4, 0}, 8192, 3, 0x11, 0, 20},
        {"readable blocks before it", 0, {0x28, 0, 0, 0, 0, 16, 0, 0, 4, 0}, 8192, 0, 0, 0, -1},
        {"unreadable under READ CD", 0, {0xBE, 0, 0, 0, 0, 21, 0, 0, 1, 0xF8, 0, 0}, 2352, 3, 0x11, 0, 21},
        {"block past the end", 0, {0x28, 0, 0, 0, 0, 64, 0, 0, 1, 0}, 2048, 5, 0x21, 0, 64},
        {"unknown operation code", 0, {0xFF, 0, 0, 0, 0, 0}, 0, 5, 0x20, 0, -1},
        {"CDB shorter than its command", 0, {0x28, 0, 0, 0, 0, 0}, 2048, 5, 0x24, 0, -1},
        {"TOC format not served", 0, {0x43, 0, 7, 0, 0, 0, 0, 0, 64, 0}, 64, 5, 0x24, 0, -1},
        {"TOC from a track beyond the last", 0, {0x43, 0, 0, 0, 0, 0, 5, 0, 64, 0}, 64, 5, 0x24, 0, -1},
        {"vital product data not served", 0, {0x12, 1, 0x80, 0, 0xFF, 0}, 255, 5, 0x24, 0, -1},
        {"saved mode values", 0, {0x5A, 0, 0xEA, 0, 0, 0, 0, 1, 0, 0}, 256, 5, 0x39, 0, -1},
        {"READ CD with sub-channel", 0, {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 1, 0}, 2448, 5, 0x24, 0, -1},
        {"no disc", 1, {0x00, 0, 0, 0, 0, 0}, 0, 2, 0x3A, 1, -1},
        {"not ready", 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, 2, 0x04, 1, -1},
        {"no disc takes INQUIRY", 1, {0x12, 0, 0, 0, 36, 0}, 36, 0, 0, 0, -1},
        {"unit attention once", 3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 6, 0x28, 0, -1},
        {"then the command works", 3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RawResult r = RunRaw(layer.Handle(c.drive), c.cdb, c.dataLength);
        // A command that ends in sense data was still carried; false would mean that it never
        // reached the drive.
        ASSERT_TRUE(r.carried);
        EXPECT_EQ(r.Key(), c.key);
        EXPECT_EQ(r.Asc(), c.asc);
        EXPECT_EQ(r.Ascq(), c.ascq);
        if (c.key == 0) {
            // Flag bits may stand beside the status of a command that worked, so they are masked
            // out. A failed command must have exactly the error status with valid sense.
            EXPECT_EQ(r.status & ~kCdcStatusFlagBits, kCdcStatusSuccess);
        } else {
            EXPECT_EQ(r.status, kCdcStatusError | kCdcStatusAutosenseValid);
            // 0x70 is current sense in the fixed format. The top bit of the same byte says whether
            // the information field, bytes 3 to 6 with the high byte first, is valid.
            EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
            EXPECT_EQ((r.sense[0] & 0x80) != 0, c.info >= 0);
            if (c.info >= 0) {
                EXPECT_EQ(r.sense[3] << 24 | r.sense[4] << 16 | r.sense[5] << 8 | r.sense[6], c.info);
            }
        }
    }
    // A builder reading across the unreadable block fails; one before it works.
    std::vector<uint8_t> buffer(2048 * 4);
    EXPECT_FALSE(CdcRead10(layer.Handle(0), 18, 4, buffer.data(), 8192));
    EXPECT_TRUE(CdcRead10(layer.Handle(0), 16, 4, buffer.data(), 8192));
    // The transport refuses what a drive could never take.
    std::vector<uint8_t> huge(emulated::kEmulatedMaxTransfer + 2048);
    // 33 blocks are 67584 bytes, more than one transfer may hold. Drive 4 has no faults set, so
    // the refusal comes from the size alone; below it comes from a CDB without any bytes.
    EXPECT_FALSE(RunRaw(layer.Handle(4), {0x28, 0, 0, 0, 0, 0, 0, 0, 33, 0}, 65536 + 2048).carried);
    EXPECT_FALSE(RunRaw(layer.Handle(4), {}, 0).carried);
}

TEST(EmulatedDriveFaults, TestUnitReadyFollowsTrayNotReadyAndUnitAttention) {
    ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    WriteFileBytes(iso, std::vector<uint8_t>(2048 * 20));
    EmulatedLayer layer(iso.string());
    _CDC_HANDLE1* drive = layer.Handle(0);
    emulated::EmulatedDrive& emu = layer.Drive(0);
    bool ready = false;

    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_TRUE(ready);
    ASSERT_TRUE(CdcStartStopUnit(drive, 1));  // open the tray
    // Set to true first, so that the false expected below must have been written by the call.
    ready = true;
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_FALSE(ready);
    EXPECT_EQ(RunRaw(drive, {0, 0, 0, 0, 0, 0}, 0).Ascq(), 2);  // tray open
    ASSERT_TRUE(CdcStartStopUnit(drive, 0));  // and close it
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_TRUE(ready);

    emu.SetNotReady(true);
    // Not being ready is an answer, so the call succeeds and reports it through the flag.
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_FALSE(ready);
    emu.SetNotReady(false);

    emu.RaiseUnitAttention();
    ready = false;
    // A unit attention, unlike not ready, makes the call itself fail. It is reported once and
    // cleared by that, so the same call then succeeds.
    EXPECT_FALSE(CdcTestUnitReady(drive, ready));
    EXPECT_FALSE(ready);  // left as it was
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_TRUE(ready);

    // Both ends of the range belong to it, so this marks block 3 alone.
    emu.AddUnreadable(3, 3);
    std::vector<uint8_t> buffer(2048);
    EXPECT_FALSE(CdcRead10(drive, 3, 1, buffer.data(), 2048));
    uint8_t mode = 0;
    EXPECT_FALSE(CdcReadHeader(drive, 3, mode));

    emu.RemoveDisc();
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_FALSE(ready);
    // The odd start value 7 shows whether a failed call writes to its results.
    uint32_t last = 7, length = 7;
    EXPECT_FALSE(CdcReadCapacity(drive, last, length));
    EXPECT_EQ(last, 7u);
    ASSERT_TRUE(CdcStartStopUnit(drive, 0));  // loading an empty tray brings no disc
    ASSERT_TRUE(CdcTestUnitReady(drive, ready));
    EXPECT_FALSE(ready);
}

// From when the holdread mark exists a read is not answered, and the held
// sign stands beside the mark, until the mark goes; without the mark a read
// is answered at once and leaves no sign.
TEST(EmulatedDriveFaults, AHeldReadShowsItsSignUntilTheMarkGoes) {
    ScratchDir scratch;
    const auto iso = scratch / "disc.iso";
    const auto source = PatternBytes(2048 * 16, 5);
    WriteFileBytes(iso, source);
    const auto hold = scratch / "hold";
    EmulatedLayer layer(iso.string() + ",holdread=" + hold.string());
    std::vector<uint8_t> block(2048);
    // The option is set but the mark file does not exist yet, so this read must pass straight
    // through.
    ASSERT_TRUE(CdcRead10(layer.Handle(0), 1, 1, block.data(), 2048));
    EXPECT_FALSE(ReadHeld(hold));

    WriteTextFile(hold, "held");
    // Taken before the held read starts, so the checks below can tell when that read is counted:
    // not while it is held, but once it is answered.
    const uint64_t commands = layer.Drive(0).CommandCount();
    // The read blocks until the mark is gone, so it needs a thread of its own. That thread writes
    // into block, which must not be looked at before get() has returned.
    auto held = std::async(std::launch::async, [&] { return CdcRead10(layer.Handle(0), 2, 1, block.data(), 2048); });
    // A wait of zero seconds only asks whether the read has finished and never blocks.
    const auto answered = [&] { return held.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Ends on an early answer as well, so a hold that does not work fails at the checks below
    // without waiting for the sign in vain.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadHeld(hold) || answered(); }));
    EXPECT_TRUE(ReadHeld(hold));
    EXPECT_FALSE(answered());
    EXPECT_EQ(layer.Drive(0).CommandCount(), commands);
    // Removing the mark releases the read. It has to come before get(), which would otherwise wait
    // for an answer that can't come.
    std::filesystem::remove(hold);
    EXPECT_TRUE(held.get());
    EXPECT_FALSE(ReadHeld(hold));
    EXPECT_EQ(layer.Drive(0).CommandCount(), commands + 1);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), source.begin() + 2 * 2048));
}

TEST(EmulatedDriveSpec, DescriptionSyntax) {
    // The doubled backslash is one in the description, where it makes the semicolon part of the
    // path instead of the end of the entry.
    const auto drives = emulated::ParseDriveList(
        "/a\\;b.iso,media=dvd,unreadable=5,unreadable=10-12;,notready,unitattention,vendor=LONGVENDORNAME,holdread=/h;"
        "/c.cue,unreadable=9-3;/d.iso,media=bluray");
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].disc, "/a;b.iso");
    EXPECT_EQ(drives[0].media, emulated::MediaChoice::Dvd);
    // A repeated unreadable option adds a range and does not replace the one before.
    ASSERT_EQ(drives[0].unreadable.size(), 2u);
    EXPECT_EQ(drives[0].unreadable[1], std::make_pair(10u, 12u));
    EXPECT_TRUE(drives[0].error.empty());
    EXPECT_EQ(drives[1].disc, "");
    EXPECT_TRUE(drives[1].notReady);
    EXPECT_TRUE(drives[1].unitAttention);
    // Cut to the 8 characters that INQUIRY has for a vendor.
    EXPECT_EQ(drives[1].vendor, "LONGVEND");
    EXPECT_EQ(drives[1].holdRead, "/h");
    // The range 9-3 runs backwards and makes the whole description faulty.
    EXPECT_FALSE(drives[2].error.empty());
    EXPECT_EQ(drives[2].disc, "");  // a faulty description loads no disc
    EXPECT_FALSE(drives[3].error.empty());
    EXPECT_TRUE(emulated::ParseDriveList("").empty());
    // A hundred separators would make about as many empty drives; the list stops at its limit.
    EXPECT_EQ(emulated::ParseDriveList(std::string(100, ';')).size(), emulated::kMaxEmulatedDrives);
}
