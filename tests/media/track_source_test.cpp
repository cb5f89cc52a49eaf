// A stream read through raw Form 2 sectors: as a RIFF/CDXA host file and as
// a track of a Video-CD image made by vcdimager, each scanned as its plain
// source is, and RIFF headers that must leave a file a plain stream.
#include <gtest/gtest.h>

#include "byteio/raw_file.h"
#include "media/mpeg_source.h"
#include "media/track_mpeg_file.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

using namespace mediatest;
using Bytes = std::vector<uint8_t>;

// Fields are compared one by one with EXPECT, so one run shows every difference among them. The
// ASSERT on the counts leaves only this helper, and the calling test runs on after it.
void ExpectSameScan(const TCorvinMPEGSource& got, const TCorvinMPEGSource& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.frameRate, want.frameRate);
    EXPECT_EQ(got.videoFormat, want.videoFormat);
    EXPECT_EQ(got.audioLayout, want.audioLayout);
    EXPECT_DOUBLE_EQ(got.duration, want.duration);
    // The loop indexes both lists by the first one's length, so unequal counts must stop here
    // before an element past the end is read.
    ASSERT_EQ(got.accessPoints.Count(), want.accessPoints.Count());
    for (int i = 0; i < got.accessPoints.Count(); ++i)
        EXPECT_DOUBLE_EQ(got.accessPoints[i].time, want.accessPoints[i].time);
}

// The clip is made once for the whole suite, while plain_ is opened and scanned anew before each
// test as the reference to compare with.
class TrackSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        clip_ = MakeTargetClip(dir_->path(), "pal-vcd");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the tests can rely on plain_
    // holding a finished scan.
    void SetUp() override {
        ASSERT_FALSE(clip_.empty());
        ASSERT_EQ(plain_.OpenFile(clip_.c_str()), 0);
        ASSERT_EQ(plain_.Scan(), 0);
    }

    // Static because the suite setup fills them before any fixture object exists.
    static testsupport::ScratchDir* dir_;
    static std::filesystem::path clip_;
    TCorvinMPEGSource plain_;
};
testsupport::ScratchDir* TrackSource::dir_ = nullptr;
std::filesystem::path TrackSource::clip_;

TEST_F(TrackSource, CdxaFileScansAsItsStream) {
    testsupport::ScratchDir dir;
    const Bytes stream = testsupport::ReadFileBytes(clip_);
    const Bytes cdxa = CdxaFileOf(stream);
    const auto file = dir / "avseq01.dat";
    testsupport::WriteFileBytes(file, cdxa);
    TCorvinMPEGSource source;
    ASSERT_EQ(source.OpenFile(file.c_str()), 0);
    ASSERT_TRUE(source.IsTrackSource());
    // The count rounds up, since a last partly filled sector still takes a whole one: 2325 bytes
    // give (2325 + 2323) / 2324 = 2.
    EXPECT_EQ(source.trackSectorCount, (stream.size() + 2323) / 2324);
    ASSERT_EQ(source.Scan(), 0);
    EXPECT_EQ(source.packCount, plain_.packCount);
    ExpectSameScan(source, plain_);

    // Each sector's user data and stored subheader, wherever the raw file's
    // position was left.
    uint64_t offset = 0;
    int length = 0;
    uint8_t subheader[8];
    ASSERT_EQ(source.LocateTrackSector(3, offset, length, subheader), 0);
    // A 44-byte RIFF header, three whole raw sectors, then 24 bytes of sync, header and subheader:
    // 44 + 7056 + 24 = 7124.
    EXPECT_EQ(offset, 44 + 3 * 2352 + 24u);
    EXPECT_EQ(length, 2324);
    EXPECT_EQ(subheader[2], 0x62);
    // Sectors count from 0, so the count itself is the first index past the end and is refused.
    EXPECT_EQ(source.LocateTrackSector(int(source.trackSectorCount), offset, length, subheader), -1);

    // The reader skips framing across sector edges.
    CorvinTrackMpegFile reader;
    CorvinRAWFile* raw = RawFileOpen(file.c_str(), "rb");
    ASSERT_TRUE(reader.OpenAtOffset(raw, 44, source.trackSectorCount));
    // The same number of sectors starting one sector later would run 2352 bytes past the end of
    // the file, so the open must fail. The reader is then opened again at the right place for the
    // reads below.
    EXPECT_FALSE(reader.OpenAtOffset(raw, 44 + 2352, source.trackSectorCount));
    ASSERT_TRUE(reader.OpenAtOffset(raw, 44, source.trackSectorCount));
    // Starting 10 bytes before the end of the first sector's user data, 5000 bytes take 10 from
    // sector 0, 2324 each from sectors 1 and 2, and 342 from sector 3, so three sector edges are
    // crossed. ReadAt also moves the position it is given.
    uint64_t at = 2324 - 10;
    Bytes buffer(5000);
    ASSERT_EQ(reader.ReadAt(at, buffer.data(), 5000), 5000);
    EXPECT_EQ(at, 2324 - 10 + 5000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), stream.begin() + 2324 - 10));
    ASSERT_EQ(reader.Seek(0, 0, 2), 0);
    // The end counts whole sectors, not the stream's own length, so padding in the last sector is
    // included. The count is widened to 64 bits before it is multiplied.
    EXPECT_EQ(reader.Tell(), uint64_t{source.trackSectorCount} * 2324);
    EXPECT_EQ(reader.Read(buffer.data(), 10), 0u);
    reader.Close();
    RawFileClose(raw);
}

TEST_F(TrackSource, CraftedRiffHeadersStayPlainStreams) {
    testsupport::ScratchDir dir;
    // Two sectors of zeros give a well-formed file of 44 + 2 * 2352 = 4748 bytes with no MPEG
    // stream in it.
    const Bytes good = CdxaFileOf(Bytes(2324 * 2, 0));
    // Each case overwrites the good header from offset at; an offset equal to the file size marks
    // the cut case instead. In the wrapping case the LIST id replaces the data id, and 44 +
    // 0xFFFFFFFC is 40 in 32 bits, so a walk over the chunks in 32-bit arithmetic would step
    // backwards.
    struct Case {
        const char* name;
        size_t at;
        Bytes bytes;
    } cases[] = {
        {"WAVE form", 8, {'W', 'A', 'V', 'E'}},
        {"fmt chunk too short", 16, {13, 0, 0, 0}},
        {"fmt chunk past the end", 16, {0xF0, 0xFF, 0xFF, 0xFF}},
        {"no XA signature", 26, {'X', 'B'}},
        {"Form 1 file", 24, {0x0D}},
        {"data past the end", 40, {0, 0, 0, 0x40}},
        {"chunk length wraps", 36, {'L', 'I', 'S', 'T', 0xFC, 0xFF, 0xFF, 0xFF}},
        {"cut header", good.size(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        // Thirty bytes end inside the fmt chunk, whose data runs from 20 to 36.
        if (c.at == good.size()) file.resize(30);
        else std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + c.at);
        testsupport::WriteFileBytes(dir / "x.dat", file);
        TCorvinMPEGSource source;
        // A header that does not qualify is no error: the file still opens, as a plain source, and
        // only the scan reports that it found no stream.
        ASSERT_EQ(source.OpenFile((dir / "x.dat").c_str()), 0);
        EXPECT_TRUE(source.IsFileSource());
        EXPECT_EQ(source.Scan(), 3);
    }
    // Case of the ids does not matter when reading.
    Bytes lower = good;
    std::copy_n("riff", 4, lower.begin());
    std::copy_n("cdxaFMT ", 8, lower.begin() + 8);
    testsupport::WriteFileBytes(dir / "x.dat", lower);
    TCorvinMPEGSource source;
    ASSERT_EQ(source.OpenFile((dir / "x.dat").c_str()), 0);
    EXPECT_TRUE(source.IsTrackSource());
}

TEST_F(TrackSource, VcdimagerTrackScansAsItsSource) {
    REQUIRE_TOOL("vcdimager");
    testsupport::ScratchDir dir;
    const auto cue = dir / "v.cue", bin = dir / "v.bin";
    ASSERT_EQ(testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.path().string()) +
                                      " && vcdimager -t vcd2 -c v.cue -b v.bin " + testsupport::ShellQuote(clip_.string()) +
                                      " >/dev/null 2>&1").status, 0);
    // The sheet's second track starts after its 150-sector pregap.
    const std::string sheet(reinterpret_cast<const char*>(testsupport::ReadFileBytes(cue).data()),
                            std::filesystem::file_size(cue));
    // The last INDEX 01 belongs to the MPEG track, the second of the sheet. The searched text is 9
    // characters long, so minutes, seconds and frames start at 9, 12 and 15.
    const auto index01 = sheet.rfind("INDEX 01 ");
    ASSERT_NE(index01, std::string::npos);
    const int mm = std::stoi(sheet.substr(index01 + 9, 2)), ss = std::stoi(sheet.substr(index01 + 12, 2)),
              ff = std::stoi(sheet.substr(index01 + 15, 2));
    // At 75 frames a second, 00:06:02 becomes 6 * 75 + 2 = 452, a sector counted from the start of
    // the image file.
    const uint32_t first = uint32_t((mm * 60 + ss) * 75 + ff);
    const uint32_t sectors = uint32_t(std::filesystem::file_size(bin) / 2352) - first;
    CorvinRAWFile* raw = RawFileOpen(bin.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    {
        // The source reads through raw, so the inner block ends its life before raw is closed.
        TCorvinMPEGSource source;
        ASSERT_EQ(source.OpenTrackAt(raw, first, sectors, "AVSEQ01.DAT"), 0);
        ASSERT_EQ(source.Scan(), 0);
        ExpectSameScan(source, plain_);
        // A track reaching one sector past the end of the image, and one of no sectors, are both
        // refused with 2.
        EXPECT_EQ(source.OpenTrackAt(raw, first, sectors + 1, "AVSEQ01.DAT"), 2);
        EXPECT_EQ(source.OpenTrackAt(raw, first, 0, "AVSEQ01.DAT"), 2);
    }
    RawFileClose(raw);
}

}  // namespace
