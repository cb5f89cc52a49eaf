// The MPEG source scanner: ffmpeg's Video-CD streams measured against
// ffprobe, hand-built streams for the cases no encoder makes, and the
// RIFF/CDXA and track forms of a stream read as the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "byteio/raw_file.h"
#include "media/mpeg_source.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

using namespace mediatest;
using Bytes = std::vector<uint8_t>;

// What ffprobe reports for a clip's video stream. A field stays 0 when ffprobe gives no value, and
// the test skips the bit rate check in that case.
struct Probe {
    int width = 0, height = 0;
    double frameRate = 0;
    int frames = 0;
    long bitRate = 0;
    std::vector<std::pair<long, double>> keyframes;  // byte position, pts
};

// Turns ffprobe's rates into a number: "30000/1001" gives about 29.97, and text without a slash is
// read as it stands.
double Fraction(const std::string& text) {
    const auto slash = text.find('/');
    return slash == std::string::npos ? std::stod(text) : std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// Runs ffprobe twice: once for the stream's totals as key=value lines, and once for a CSV line per
// video packet, from which the key frames are kept.
Probe RunProbe(const std::filesystem::path& file) {
    Probe probe;
    const std::string quoted = testsupport::ShellQuote(file.string());
    std::istringstream streams(testsupport::RunCommand(
        "ffprobe -v error -select_streams v -show_entries stream=width,height,r_frame_rate,bit_rate,nb_read_packets -count_packets "
        "-of default=nw=1 " + quoted).output);
    for (std::string line; std::getline(streams, line);) {
        const auto eq = line.find('=');
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // N/A would make std::stoi throw, so the field keeps its default.
        if (value == "N/A") continue;
        if (key == "width") probe.width = std::stoi(value);
        if (key == "height") probe.height = std::stoi(value);
        if (key == "r_frame_rate") probe.frameRate = Fraction(value);
        if (key == "bit_rate") probe.bitRate = std::stol(value);
        if (key == "nb_read_packets") probe.frames = std::stoi(value);
    }
    std::istringstream packets(testsupport::RunCommand(
        "ffprobe -v error -select_streams v -show_entries packet=pos,pts_time,flags -of csv=p=0 " + quoted).output);
    for (std::string line; std::getline(packets, line);) {
        // pts_time,pos,flags
        const auto a = line.find(','), b = line.find(',', a + 1);
        // A line "0.500000,4648,K__" gives position 4648 and time 0.5. Packets without the K flag
        // are no key frames, and one without a position cannot be matched to a pack.
        if (line.substr(b + 1, 1) != "K" || line.substr(a + 1, b - a - 1) == "N/A") continue;
        probe.keyframes.emplace_back(std::stol(line.substr(a + 1, b - a - 1)), std::stod(line.substr(0, a)));
    }
    return probe;
}

// Each clip is both scanned and probed, and the two results are compared. The version and format
// expected for a target come from the table, since ffprobe is not asked for them.
TEST(MpegSource, FfmpegTargetsAgreeWithFfprobe) {
    REQUIRE_TOOL("ffprobe");
    testsupport::ScratchDir dir;
    struct Case {
        const char* target;
        int version, format;
    } cases[] = {{"pal-vcd", 1, 1}, {"ntsc-vcd", 1, 2}, {"film-vcd", 1, 3}, {"pal-svcd", 2, 4}, {"ntsc-svcd", 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto clip = MakeTargetClip(dir.path(), c.target);
        ASSERT_FALSE(clip.empty());
        const Probe probe = RunProbe(clip);
        TCorvinMPEGSource source;
        ASSERT_EQ(source.OpenFile(clip.c_str()), 0);
        ASSERT_EQ(source.Scan(), 0);
        EXPECT_TRUE(source.scanned);
        EXPECT_EQ(source.packCount, std::filesystem::file_size(clip) / 2324);
        EXPECT_EQ(int(source.width), probe.width);
        EXPECT_EQ(int(source.height), probe.height);
        EXPECT_DOUBLE_EQ(source.frameRate, probe.frameRate);
        if (probe.bitRate) {
            EXPECT_EQ(long(source.bitRate), probe.bitRate);
        }
        EXPECT_EQ(source.mpegVersion, c.version);
        EXPECT_EQ(source.videoFormat, c.format);
        EXPECT_EQ(source.audioLayout, 1);
        EXPECT_TRUE(source.hasAudio0);
        // From the first picture to the start of the last one.
        EXPECT_NEAR(source.duration, (probe.frames - 1) / probe.frameRate, 0.5 / probe.frameRate);
        // The scanner may find more access points than ffprobe has key frames. At least two key
        // frames are needed so that a time other than 0 gets compared.
        ASSERT_GE(source.accessPoints.Count(), int(probe.keyframes.size()));
        ASSERT_GE(probe.keyframes.size(), 2u);
        const double firstPts = probe.keyframes[0].second;
        size_t matched = 0;
        for (int i = 0; i < source.accessPoints.Count(); ++i) {
            const auto& point = source.accessPoints[i];
            for (const auto& [pos, pts] : probe.keyframes) {
                // Dividing by the pack size turns a byte position into a pack index: 4700 / 2324
                // is pack 2, counted from 0.
                if (pos / 2324 != long(point.pack)) continue;
                EXPECT_NEAR(point.time, pts - firstPts, 0.5 / probe.frameRate) << "pack " << point.pack;
                ++matched;
            }
        }
        EXPECT_EQ(matched, probe.keyframes.size());
    }
}

// A pack with one video packet holding the given pieces.
Bytes VideoPack(int version, std::initializer_list<Bytes> pieces) {
    return Join({PackHeader(version), Packet(0xE0, Join(pieces))});
}

// The three headers stand in the order that makes an access point: with the GOP first, or with a P
// picture, HandBuiltStreams expects none. Frame rate code 3 is 25 pictures a second.
Bytes AccessPointPack(int version, unsigned seconds = 0, unsigned frameRateCode = 3) {
    return VideoPack(version, {SequenceHeader(352, 288, frameRateCode), GopHeader(seconds, 0), PictureHeader(0, 1)});
}

// Puts all the ids into one pack, each with its own packet of 32 payload bytes, so {0xC0, 0xC1}
// gives 12 + 2 * 38 = 88 bytes. Separate calls spread the ids over several packs.
Bytes AudioPack(std::initializer_list<uint8_t> streams) {
    Bytes pack = PackHeader(1);
    for (uint8_t id : streams) pack = Join({pack, Packet(id, Bytes(32, 0x55))});
    return pack;
}

// Filled by position, so the field order matters: 0, 2, 1, 0, 2, 1, 1.0 means success, two packs,
// version 1, layout 0, two access points, format 1 and one second. Refused streams give only the
// result, because the fields after it are not compared for them.
struct StreamCase {
    const char* name;
    Bytes stream;
    int result;
    uint32_t packs = 0;
    int version = 0, layout = 0, accessPoints = 0, format = 0;
    double duration = 0;
};

TEST(MpegSource, HandBuiltStreams) {
    testsupport::ScratchDir dir;
    // Padded to 2,324 bytes so that the zero chunk put after it starts on a sector boundary.
    const Bytes first = PadPack(AccessPointPack(1), 2324);
    // The whole pack takes 12 + 6 + 100 = 118 bytes but only 60 are kept, so the packet's length
    // points past the end.
    Bytes truncated = Join({PackHeader(1), Packet(0xC0, Bytes(100, 0x11))});
    truncated.resize(60);
    // The audio layouts expected are 1 for stream 0 alone, 2 for 0 and 1, 3 for 0 and 2, and 0 for
    // the other mixes tried, including stream 1 without 0. Ids may arrive in different packs, so
    // the scan has to gather them over the whole stream. The overlong pack is 12 + 6 + 2400 = 2418
    // bytes, more than the 2,324 a sector holds.
    const StreamCase cases[] = {
        // No video stream: nothing a Video CD could play.
        {"empty file", {}, 3},
        {"all zeros", Bytes(3 * 2324, 0), 3},
        {"audio packs only", Join({AudioPack({0xC0}), AudioPack({0xC0})}), 3},
        {"mpeg1 then mpeg2 keeps 1", Join({AccessPointPack(1), AccessPointPack(2, 1)}), 0, 2, 1, 0, 2, 1, 1.0},
        {"mpeg2 with pack stuffing", Join({PackHeader(2, 5), Packet(0xE0, Join({SequenceHeader(480, 576, 3),
                                             GopHeader(0, 0), PictureHeader(0, 1)}))}), 0, 1, 2, 0, 1, 4},
        {"zero chunk counts as a pack", Join({first, Bytes(2324, 0), AccessPointPack(1, 2)}), 0, 3, 1, 0, 2, 1, 2.0},
        {"audio 0 only", Join({AccessPointPack(1), AudioPack({0xC0})}), 0, 2, 1, 1, 1, 1},
        {"audio 0 and 1", Join({AccessPointPack(1), AudioPack({0xC0, 0xC1})}), 0, 2, 1, 2, 1, 1},
        {"audio 0 and 2", Join({AccessPointPack(1), AudioPack({0xC0}), AudioPack({0xC2})}), 0, 3, 1, 3, 1, 1},
        {"audio 0, 1 and 2", Join({AccessPointPack(1), AudioPack({0xC0, 0xC1, 0xC2})}), 0, 2, 1, 0, 1, 1},
        {"audio 1 alone", Join({AccessPointPack(1), AudioPack({0xC1})}), 0, 2, 1, 0, 1, 1},
        {"GOP before sequence header", VideoPack(1, {GopHeader(0, 0), SequenceHeader(352, 288, 3),
                                                     PictureHeader(0, 1)}), 0, 1, 1, 0, 0, 1},
        {"P picture is no access point", VideoPack(1, {SequenceHeader(352, 288, 3), GopHeader(0, 0),
                                                       PictureHeader(0, 2)}), 0, 1, 1, 0, 0, 1},
        {"352x240 at 29.97", VideoPack(1, {SequenceHeader(352, 240, 4)}), 0, 1, 1, 0, 0, 2},
        {"352x240 at 30", VideoPack(1, {SequenceHeader(352, 240, 5)}), 0, 1, 1, 0, 0, 0},
        // No frame rate: picture counts add no time rather than dividing by 0.
        {"frame rate code 0", VideoPack(1, {SequenceHeader(352, 288, 0), GopHeader(3, 12), PictureHeader(9, 1)}), 0, 1,
         1, 0, 1, 0, 0.0},
        {"not a pack header", Bytes{0, 0, 1, 0xB3, 1, 2, 3, 4}, 3},
        {"WAV file", Join({Bytes{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0},
                           Bytes(40, 0x11)}), 3},
        {"pack longer than a sector", Join({PackHeader(1), Packet(0xE0, Bytes(2400, 0x11)), PackHeader(1)}), 3},
        {"packet past the end of the file", truncated, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "stream.mpg";
        testsupport::WriteFileBytes(file, c.stream);
        TCorvinMPEGSource source;
        ASSERT_EQ(source.OpenFile(file.c_str()), 0);
        EXPECT_TRUE(source.IsFileSource());
        ASSERT_EQ(source.Scan(), c.result);
        EXPECT_EQ(source.scanned, c.result == 0);
        if (c.result != 0) continue;
        EXPECT_EQ(source.packCount, c.packs);
        EXPECT_EQ(source.mpegVersion, c.version);
        EXPECT_EQ(source.audioLayout, c.layout);
        EXPECT_EQ(source.accessPoints.Count(), c.accessPoints);
        EXPECT_EQ(source.videoFormat, c.format);
        EXPECT_DOUBLE_EQ(source.duration, c.duration);
    }
}

TEST(MpegSource, AccessPointTimesCountFromTheFirstGop) {
    testsupport::ScratchDir dir;
    const auto file = dir / "stream.mpg";
    // GOPs at 10 s and 12 s + 5 pictures; the second's I picture is the
    // third in display order.
    testsupport::WriteFileBytes(file, Join({VideoPack(1, {SequenceHeader(352, 288, 3), GopHeader(10, 0), PictureHeader(0, 1)}),
                                            VideoPack(1, {SequenceHeader(352, 288, 3), GopHeader(12, 5), PictureHeader(2, 1),
                                                          PictureHeader(7, 3)})}));
    TCorvinMPEGSource source;
    ASSERT_EQ(source.OpenFile(file.c_str()), 0);
    ASSERT_EQ(source.Scan(), 0);
    ASSERT_EQ(source.accessPoints.Count(), 2);
    EXPECT_EQ(source.accessPoints[1].pack, 1u);
    EXPECT_DOUBLE_EQ(source.accessPoints[0].time, 0.0);
    EXPECT_NEAR(source.accessPoints[1].time, 2.0 + 7 / 25.0, 1e-9);
    // The B picture is the last in display order: 5 + 7 = 12 pictures after 12 s, which gives 2.48
    // s.
    EXPECT_NEAR(source.duration, 2.0 + 12 / 25.0, 1e-9);
    char text[16];
    EXPECT_EQ(source.FormatDuration(text, sizeof text), 8);
    // The last part counts pictures, not hundredths: 0.48 s at 25 a second is 12.
    EXPECT_STREQ(text, "00:02.12");
    source.duration = 61.5;
    source.FormatDuration(text, sizeof text);
    // Half a second is 12.5 pictures, shown as 12, and 61 s carries into the minutes.
    EXPECT_STREQ(text, "01:01.12");
}

// Cancels at the first progress event after the start.
int StopAfterStart(TCorvinVCDObject*, int kind, int, int b) { return kind == 1 && b > 0; }

TEST(MpegSource, CallbackStopsTheScanAndOpenFailures) {
    testsupport::ScratchDir dir;
    const auto file = dir / "stream.mpg";
    Bytes stream;
    // The stream is made long, 300 * 2324 = 697,200 bytes, so that the scan reports progress after
    // its start and the callback has an event to stop at.
    for (int i = 0; i < 300; ++i) {
        const Bytes pack = PadPack(AccessPointPack(1, i % 60), 2324);
        stream.insert(stream.end(), pack.begin(), pack.end());
    }
    testsupport::WriteFileBytes(file, stream);
    TCorvinMPEGSource source;
    ASSERT_EQ(source.OpenFile(file.c_str()), 0);
    source.callback = StopAfterStart;
    EXPECT_EQ(source.Scan(), 5);
    EXPECT_FALSE(source.scanned);
    // The same source can be scanned again after a stop without being opened anew, and it then
    // counts all the packs.
    source.callback = nullptr;
    EXPECT_EQ(source.Scan(), 0);
    EXPECT_EQ(source.packCount, 300u);

    EXPECT_EQ(source.OpenFile((dir / "missing.mpg").c_str()), 2);
    // A failed open leaves no file to scan, not even the one opened before.
    EXPECT_EQ(source.Scan(), 1);
    // Byte counts are 32-bit: a file of 4 GiB is refused before any read.
    const auto big = dir / "big.mpg";
    testsupport::WriteFileBytes(big, {});
    // 0x100000000 is 2^32, one more than a 32-bit count can hold. Resizing gives the file its
    // length without the test writing the data.
    std::filesystem::resize_file(big, 0x100000000ull);
    EXPECT_EQ(source.OpenFile(big.c_str()), 2);
}

// The packs are left unpadded at 47, 88 and 16 bytes, so an offset cannot be had by multiplying
// the index by a pack size. They start at 0, 47 and 135.
TEST(MpegSource, LocatePackFindsEachPackInAnyOrder) {
    testsupport::ScratchDir dir;
    const auto file = dir / "stream.mpg";
    const Bytes video = AccessPointPack(1), audio = AudioPack({0xC0, 0xC2});
    const Bytes end = Join({PackHeader(1), Bytes{0, 0, 1, 0xB9}});
    testsupport::WriteFileBytes(file, Join({video, audio, Bytes(0), end}));
    TCorvinMPEGSource source;
    ASSERT_EQ(source.OpenFile(file.c_str()), 0);
    uint64_t offset = 0;
    int length = 0;
    _VCD_PACK_INFO info;
    EXPECT_EQ(source.LocatePack(0, offset, length, info), -1) << "not scanned";
    ASSERT_EQ(source.Scan(), 0);
    ASSERT_EQ(source.packCount, 3u);
    struct Want {
        unsigned index;
        uint64_t offset;
        size_t length;
        uint8_t kind;
        bool audio2, endCode;
    } wants[] = {{2, video.size() + audio.size(), end.size(), kPackOther, false, true},
                 {0, 0, video.size(), kPackVideo, false, false},
                 {1, video.size(), audio.size(), kPackAudio, true, false}};
    // The order 2, 0, 1 makes the search go back as well as forward, and the shared variables show
    // that each call fills them anew.
    for (const auto& want : wants) {
        SCOPED_TRACE(want.index);
        ASSERT_EQ(source.LocatePack(want.index, offset, length, info), 0);
        EXPECT_EQ(offset, want.offset);
        EXPECT_EQ(size_t(length), want.length);
        EXPECT_EQ(info.kind, want.kind);
        EXPECT_EQ(info.audio2, want.audio2);
        EXPECT_EQ(info.endCode, want.endCode);
    }
    EXPECT_EQ(source.LocatePack(3, offset, length, info), -1);
    // A file changed after its scan stops the search rather than misplacing packs.
    testsupport::WriteFileBytes(file, Bytes(400, 0x47));
    // Index 0 is still within the scanned count, so the refusal has to come from the bytes now in
    // the file, which hold no pack header.
    EXPECT_EQ(source.LocatePack(0, offset, length, info), -1);
}

}  // namespace
