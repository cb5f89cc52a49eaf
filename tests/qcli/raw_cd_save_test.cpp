// Saves in place of raw CD images (BINs with audio tracks and gaps, a Mode 2
// BIN, a one-track BIN, a Video CD, a CloneCD .img): only the data sectors a
// save changed differ afterwards, each framed soundly by the independent
// EDC/ECC checker; isoinfo reads the new label and files from the data
// track; bchunk gives back every audio track as it was; a save that would
// grow the data track into the next track is refused and writes nothing;
// records added to a Rock Ridge volume with CD-XA fields carry the field.
#include <gtest/gtest.h>

#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"
#include "tests/support/edc_check.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace rawcdsave {

constexpr size_t kRaw = 2352;
constexpr uint32_t kGapSectors = 75;

enum class Kind { kMode1Audio, kMode1AudioNoSheet, kMode2Audio, kOneTrack, kVideoCd, kCloneCd };

struct RawCase {
    const char* name;
    Kind kind;
};

// One image made for a case: its file, the sectors of its data track, the
// mode of that track's sectors, a sheet bchunk reads it by (written apart
// from the image, so the image's own sheet, if any, is the one qcli sees),
// and the audio tracks bchunk should give back, by their track number.
struct RawImage {
    std::string file;
    size_t dataSectors = 0;
    int mode = 1;
    std::string readerSheet;
    std::vector<std::pair<int, std::vector<uint8_t>>> audio;
};

std::string Msf(size_t sector) {
    char text[32];
    std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", sector / 4500 % 100, sector / 75 % 60, sector % 75);
    return text;
}

std::string Shell(const fs::path& dir, const std::string& script) {
    const auto r = RunCommand("cd " + ShellQuote(dir.string()) + " && " + script + " 2>&1");
    EXPECT_EQ(r.status, 0) << script << "\n" << r.output;
    return r.output;
}

std::vector<uint8_t> Tone(const fs::path& dir, int hertz) {
    const std::string name = "tone" + std::to_string(hertz) + ".raw";
    Shell(dir, "sox -n -r 44100 -b 16 -c 2 -e signed -t raw " + name + " synth 2 sine " + std::to_string(hertz));
    return ReadFileBytes(dir / name);
}

// The data track, then each tone behind a gap of silence held as INDEX 00.
std::string AppendAudio(std::vector<uint8_t>& image, const std::vector<std::vector<uint8_t>>& tones,
                        RawImage& made) {
    std::string sheet;
    int track = 2;
    for (const auto& tone : tones) {
        const size_t gap = image.size() / kRaw;
        image.resize(image.size() + kGapSectors * kRaw, 0);
        sheet += "  TRACK 0" + std::to_string(track) + " AUDIO\n    INDEX 00 " + Msf(gap) + "\n    INDEX 01 " +
                 Msf(gap + kGapSectors) + "\n";
        image.insert(image.end(), tone.begin(), tone.end());
        made.audio.emplace_back(track++, tone);
    }
    return sheet;
}

RawImage MakeImage(const fs::path& dir, Kind kind) {
    RawImage made;
    if (kind == Kind::kVideoCd) {
        Shell(dir, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=352x288:rate=25 -f lavfi "
                   "-i sine=duration=1 -target pal-vcd clip.mpg && "
                   "vcdimager -t vcd2 --cue-file=game.cue --bin-file=game.bin clip.mpg");
        made.file = "game.bin";
        made.mode = 2;
        // Track 1 ends where track 2's INDEX 00 lies.
        const std::string sheet = testsupport::ReadTextFile(dir / "game.cue");
        const size_t at = sheet.find("INDEX 00 ");
        EXPECT_NE(at, std::string::npos) << sheet;
        const int m = std::stoi(sheet.substr(at + 9, 2)), s = std::stoi(sheet.substr(at + 12, 2)),
                  f = std::stoi(sheet.substr(at + 15, 2));
        made.dataSectors = size_t(m) * 4500 + size_t(s) * 75 + size_t(f);
        return made;
    }
    std::vector<uint8_t> image;
    if (kind == Kind::kMode2Audio || kind == Kind::kCloneCd) {
        made.mode = kind == Kind::kMode2Audio ? 2 : 1;
        image = cdimages::Frame(ReadFileBytes(dir / "src.iso"), made.mode);
    } else {
        Shell(dir, ShellQuote(qclitest::QcliBinary()) + " d.cue -conv cue src.iso </dev/null >/dev/null");
        image = ReadFileBytes(dir / "d.bin");
    }
    made.dataSectors = image.size() / kRaw;
    std::vector<std::vector<uint8_t>> tones;
    if (kind != Kind::kOneTrack) tones = {Tone(dir, 440), Tone(dir, 660)};
    const std::string trackOne = made.mode == 1 ? "MODE1/2352" : "MODE2/2352";
    const std::string audioSheet = AppendAudio(image, tones, made);
    made.file = kind == Kind::kCloneCd ? "game.img" : "game.bin";
    WriteFileBytes(dir / made.file, image);
    const std::string sheet = "  TRACK 01 " + trackOne + "\n    INDEX 01 00:00:00\n" + audioSheet;
    made.readerSheet = sheet;
    if (kind == Kind::kCloneCd) {
        std::vector<cdimages::Track> tracks = {{1, true, 1, 0, uint32_t(made.dataSectors), 0}};
        uint32_t at = uint32_t(made.dataSectors);
        for (const auto& tone : tones) {
            tracks.push_back({1, false, 0, at + kGapSectors, uint32_t(tone.size() / kRaw), kGapSectors});
            at += kGapSectors + uint32_t(tone.size() / kRaw);
        }
        WriteTextFile(dir / "game.ccd", cdimages::CcdText(tracks));
    } else if (kind != Kind::kMode1AudioNoSheet) {
        WriteTextFile(dir / "game.cue", "FILE \"game.bin\" BINARY\n" + sheet);
    }
    return made;
}

// The user data of the data track's sectors, as a plain image.
std::vector<uint8_t> UserData(const std::vector<uint8_t>& image, const RawImage& made) {
    const size_t offset = made.mode == 1 ? 16 : 24;
    std::vector<uint8_t> iso;
    for (size_t n = 0; n < made.dataSectors; ++n)
        iso.insert(iso.end(), image.begin() + n * kRaw + offset, image.begin() + n * kRaw + offset + 2048);
    return iso;
}

class RawCdSave : public ::testing::TestWithParam<RawCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"genisoimage", "isoinfo", "bchunk", "sox", "ffmpeg", "vcdimager", "vcd-info"})
            if (!testsupport::RequireTool(tool)) GTEST_SKIP() << tool;
        fs::create_directories(dir_ / "tree/sub");
        WriteTextFile(dir_ / "tree/a.txt", "hello\n");
        WriteFileBytes(dir_ / "tree/sub/b.dat", std::vector<uint8_t>(200000, 0x3C));
        const std::string add = testsupport::PatternBytes(8000, 7);
        WriteFileBytes(dir_ / "add.dat", std::vector<uint8_t>(add.begin(), add.end()));
        WriteFileBytes(dir_ / "big.dat", std::vector<uint8_t>(1 << 20, 0x5B));
        Shell(dir_.path(), "genisoimage -quiet -R -J -V OLDLABEL -o src.iso tree");
        made_ = MakeImage(dir_.path(), GetParam().kind);
        original_ = ReadFileBytes(dir_ / made_.file);
    }

    // What a peer reads of the image now, against the image as it was made.
    void ExpectSound(const std::string& label, const std::vector<std::string>& files) {
        const auto now = ReadFileBytes(dir_ / made_.file);
        const size_t sectors = now.size() / kRaw;
        // A Video CD's later tracks are data too: every sector of it is checked.
        const size_t framed = GetParam().kind == Kind::kVideoCd ? sectors : made_.dataSectors;
        size_t unsound = 0;
        for (size_t n = 0; n < std::min(framed, sectors); ++n) unsound += !edccheck::SectorIsSound(&now[n * kRaw]);
        EXPECT_EQ(unsound, 0u);
        // Past the data track not one byte moved (the one-track image may grow).
        const size_t tail = made_.dataSectors * kRaw;
        ASSERT_GE(now.size(), tail);
        if (GetParam().kind != Kind::kOneTrack) {
            EXPECT_EQ(now.size(), original_.size());
        }
        if (tail < original_.size()) {
            EXPECT_TRUE(std::equal(original_.begin() + tail, original_.end(), now.begin() + tail));
        }

        WriteFileBytes(dir_ / "data.iso", UserData(now, made_));
        const std::string info = Shell(dir_.path(), "isoinfo -d -i data.iso");
        EXPECT_TRUE(Contains(info, "Volume id: " + label)) << info;
        // A Video CD has no Rock Ridge names: its files go by their ISO 9660 names.
        const bool plainNames = GetParam().kind == Kind::kVideoCd;
        for (const std::string& file : files) {
            const std::string named = plainNames ? "/ADD.DAT;1" : "/" + file;
            Shell(dir_.path(), std::string("isoinfo ") + (plainNames ? "" : "-R ") + "-i data.iso -x " +
                                   ShellQuote(named) + " > got.dat");
            const fs::path source = fs::exists(dir_ / file) ? dir_ / file : dir_ / "tree" / file;
            EXPECT_EQ(ReadFileBytes(dir_ / "got.dat"), ReadFileBytes(source)) << file;
        }
        if (made_.audio.empty()) return;
        fs::create_directories(dir_ / "peer");
        fs::copy_file(dir_ / made_.file, dir_ / "peer/image.bin", fs::copy_options::overwrite_existing);
        WriteTextFile(dir_ / "peer/image.cue", "FILE \"image.bin\" BINARY\n" + made_.readerSheet);
        Shell(dir_ / "peer", "bchunk image.bin image.cue track");
        for (const auto& [track, tone] : made_.audio)
            EXPECT_EQ(ReadFileBytes(dir_ / "peer" / ("track0" + std::to_string(track) + ".cdr")), tone) << track;
    }

    ScratchDir dir_;
    RawImage made_;
    std::vector<uint8_t> original_;
};

TEST_P(RawCdSave, ChangesOnlyTheDataItWroteAndRefusesToGrowIntoTheNextTrack) {
    const std::string& image = made_.file;
    const bool videoCd = GetParam().kind == Kind::kVideoCd;
    const std::vector<std::string> treeFiles = videoCd ? std::vector<std::string>{} : std::vector<std::string>{"a.txt", "sub/b.dat"};

    // vcd-info's view of the Video CD's volume: its XA mark and each file's
    // XA attributes and size.
    auto vcdInfo = [&] {
        const std::string info = Shell(dir_.path(), "vcd-info --no-banner -B game.bin 2>&1 | "
                                                    "grep -E 'XA marker|\\.DAT;1|\\.VCD;1'");
        return info;
    };
    const std::string vcdBefore = videoCd ? vcdInfo() : std::string();
    auto r = RunQcli(dir_.path(), ShellQuote(image) + " -l NEWLABEL");
    ASSERT_EQ(r.status, 0) << r.output;
    ExpectSound("NEWLABEL", treeFiles);
    if (videoCd) {
        EXPECT_TRUE(Contains(vcdBefore, "XA marker present: yes")) << vcdBefore;
        EXPECT_EQ(vcdInfo(), vcdBefore);
    }

    r = RunQcli(dir_.path(), ShellQuote(image) + " -a add.dat");
    ASSERT_EQ(r.status, 0) << r.output;
    auto withAdd = treeFiles;
    withAdd.push_back("add.dat");
    ExpectSound("NEWLABEL", withAdd);

    const auto beforeBig = ReadFileBytes(dir_ / image);
    r = RunQcli(dir_.path(), ShellQuote(image) + " -a big.dat");
    if (GetParam().kind == Kind::kOneTrack) {
        // Nothing follows the only track: it grows, framed like the rest.
        ASSERT_EQ(r.status, 0) << r.output;
        made_.dataSectors = ReadFileBytes(dir_ / image).size() / kRaw;
        withAdd.push_back("big.dat");
        ExpectSound("NEWLABEL", withAdd);
        return;
    }
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "data track is followed by another track")) << r.output;
    EXPECT_FALSE(Contains(r.output, "such file")) << r.output;  // no system reason stands behind it
    EXPECT_EQ(ReadFileBytes(dir_ / image), beforeBig);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RawCdSave,
    ::testing::Values(RawCase{"Mode1BinWithTwoAudioTracksAndGaps", Kind::kMode1Audio},
                      RawCase{"Mode1BinWithAudioAndNoSheet", Kind::kMode1AudioNoSheet},
                      RawCase{"Mode2BinWithAudio", Kind::kMode2Audio}, RawCase{"OneTrackBin", Kind::kOneTrack},
                      RawCase{"VideoCdBin", Kind::kVideoCd}, RawCase{"CloneCdImg", Kind::kCloneCd}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// A Rock Ridge volume whose records carry CD-XA fields (genisoimage -R -XA,
// framed as Mode 2 Form 1): the root's SP tells readers to step over 14
// bytes of every record, so a file and a folder added in place carry the
// field too, and 7z, which honours the skip, reads their Rock Ridge names
// as isoinfo -R does.
TEST(RawCdXaSave, RecordsAddedInPlaceCarryTheFieldTheSkipExpects) {
    for (const char* tool : {"genisoimage", "isoinfo", "7z"})
        if (!testsupport::RequireTool(tool)) GTEST_SKIP() << tool;
    ScratchDir dir;
    fs::create_directories(dir / "tree/sub");
    WriteTextFile(dir / "tree/readme.txt", "hello\n");
    WriteTextFile(dir / "tree/sub/a.txt", "a\n");
    fs::create_directories(dir / "New Folder");
    WriteTextFile(dir / "New Folder/inner file.txt", "inner\n");
    WriteTextFile(dir / "Long Name File.txt", "long\n");
    Shell(dir.path(), "genisoimage -quiet -R -XA -o src.iso tree");
    RawImage made;
    made.file = "x.bin";
    made.mode = 2;
    const auto framed = cdimages::Frame(ReadFileBytes(dir / "src.iso"), made.mode);
    WriteFileBytes(dir / made.file, framed);
    const auto r = RunQcli(dir.path(), "x.bin -a 'Long Name File.txt' -a 'New Folder'");
    ASSERT_EQ(r.status, 0) << r.output;

    const auto now = ReadFileBytes(dir / made.file);
    made.dataSectors = now.size() / kRaw;
    WriteFileBytes(dir / "data.iso", UserData(now, made));
    const std::string sevenZip = Shell(dir.path(), "7z l -slt data.iso | grep '^Path = '");
    const std::string isoinfo = Shell(dir.path(), "isoinfo -R -f -i data.iso");
    for (const char* path : {"Long Name File.txt", "New Folder", "New Folder/inner file.txt", "readme.txt", "sub/a.txt"}) {
        EXPECT_TRUE(Contains(sevenZip, std::string("Path = ") + path + "\n")) << path << "\n" << sevenZip;
        EXPECT_TRUE(Contains(isoinfo, std::string("/") + path + "\n")) << path << "\n" << isoinfo;
    }
}

}  // namespace rawcdsave

namespace rawcdsets {

constexpr size_t kRaw = 2352;
constexpr size_t kSub = 96;

// An independent Q sub-channel: CRC-16 with the polynomial x^16 + x^12 +
// x^5 + 1 over the first ten bytes, bit by bit, stored inverted.
uint16_t QCrc(const uint8_t* q) {
    uint16_t crc = 0;
    for (int i = 0; i < 80; ++i) {
        const bool in = (q[i / 8] >> (7 - i % 8)) & 1;
        const bool top = crc & 0x8000;
        crc = static_cast<uint16_t>(crc << 1);
        if (in != top) crc ^= 0x1021;
    }
    return static_cast<uint16_t>(~crc);
}

void PutBcdMsf(uint8_t* at, uint32_t frames) {
    at[0] = cdimages::Bcd(frames / 4500), at[1] = cdimages::Bcd(frames / 75 % 60), at[2] = cdimages::Bcd(frames % 75);
}

// The 96 sub-channel bytes of block n of a data track from block 0, as a
// drive reads them: eight channels interleaved, Q in bit 6 of every byte.
std::vector<uint8_t> SubchannelOf(uint32_t n) {
    uint8_t q[12] = {0x41, 0x01, 0x01};
    PutBcdMsf(q + 3, n);
    PutBcdMsf(q + 7, n + 150);
    const uint16_t crc = QCrc(q);
    q[10] = static_cast<uint8_t>(crc >> 8), q[11] = static_cast<uint8_t>(crc);
    std::vector<uint8_t> sub(kSub, 0);
    for (size_t i = 0; i < kSub; ++i)
        if (q[i / 8] & (0x80 >> (i % 8))) sub[i] |= 0x40;
    return sub;
}

// Blocks whose Q is not the one of their own address, with a sound CRC.
size_t UnsoundQ(const std::vector<uint8_t>& image) {
    size_t bad = 0;
    for (size_t n = 0; n < image.size() / (kRaw + kSub); ++n) {
        const uint8_t* sub = image.data() + n * (kRaw + kSub) + kRaw;
        const auto want = SubchannelOf(static_cast<uint32_t>(n));
        bad += !std::equal(want.begin(), want.end(), sub, [](uint8_t a, uint8_t b) { return (a & 0x40) == (b & 0x40); });
    }
    return bad;
}

enum class Set { kCloneCd, kAlcohol, kAlcoholWithSubchannel, kLoneImageWithSubchannel };

struct SetCase {
    const char* name;
    Set set;
};

class RawCdSets : public ::testing::TestWithParam<SetCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"genisoimage", "isoinfo"})
            if (!testsupport::RequireTool(tool)) GTEST_SKIP() << tool;
        fs::create_directories(dir_ / "tree");
        WriteTextFile(dir_ / "tree/a.txt", "hello\n");
        const std::string add = testsupport::PatternBytes(8000, 7);
        WriteFileBytes(dir_ / "add.dat", std::vector<uint8_t>(add.begin(), add.end()));
        WriteFileBytes(dir_ / "big.dat", std::vector<uint8_t>(1 << 20, 0x5B));
        rawcdsave::Shell(dir_.path(), "genisoimage -quiet -R -J -V SETLABEL -o src.iso tree");
        const auto framed = cdimages::Frame(ReadFileBytes(dir_ / "src.iso"), 1);
        const auto sectors = static_cast<uint32_t>(framed.size() / kRaw);
        const Set set = GetParam().set;
        const bool withSub = set == Set::kAlcoholWithSubchannel || set == Set::kLoneImageWithSubchannel;
        std::vector<uint8_t> image;
        if (withSub) {
            for (uint32_t n = 0; n < sectors; ++n) {
                image.insert(image.end(), framed.begin() + n * kRaw, framed.begin() + (n + 1) * kRaw);
                const auto sub = SubchannelOf(n);
                image.insert(image.end(), sub.begin(), sub.end());
            }
        } else {
            image = framed;
        }
        const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, sectors, 0}};
        if (set == Set::kCloneCd) {
            image_ = "cd.img", descriptor_ = "cd.ccd";
            WriteTextFile(dir_ / descriptor_, cdimages::CcdText(tracks));
            std::vector<uint8_t> sub;
            for (uint32_t n = 0; n < sectors; ++n) {
                const auto one = SubchannelOf(n);
                sub.insert(sub.end(), one.begin(), one.end());
            }
            WriteFileBytes(dir_ / "cd.sub", sub);
        } else if (set != Set::kLoneImageWithSubchannel) {
            image_ = "x.mdf", descriptor_ = "x.mds";
            WriteFileBytes(dir_ / descriptor_,
                           cdimages::MdsBytes(tracks, {uint32_t(withSub ? kRaw + kSub : kRaw)}, {0}, "*.mdf"));
        } else {
            image_ = "lone.mdf";
        }
        WriteFileBytes(dir_ / image_, image);
    }

    // The set as a peer would take it: every file beside the image.
    std::vector<std::vector<uint8_t>> SetBytes() const {
        std::vector<std::vector<uint8_t>> files;
        for (const char* name : {"cd.img", "cd.ccd", "cd.sub", "x.mdf", "x.mds", "lone.mdf"})
            if (fs::exists(dir_ / name)) files.push_back(ReadFileBytes(dir_ / name));
        return files;
    }

    ScratchDir dir_;
    std::string image_, descriptor_;
};

// A save in place of the data file of a CloneCD or Alcohol set keeps to what
// its descriptor and sub-channel file describe: an add that fits is read
// back through the descriptor; one that needs the track to grow is refused
// (121) and leaves every file of the set as it was. A data file alone whose
// sectors carry sub-channel grows, and every sector it gains carries a Q
// that continues the track's (address and CRC, by the test's own checker).
TEST_P(RawCdSets, GrowsOnlyWhereNothingDescribesItsEnd) {
    auto r = RunQcli(dir_.path(), ShellQuote(image_) + " -a add.dat");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string reader = descriptor_.empty() ? image_ : descriptor_;
    r = RunQcli(dir_.path(), ShellQuote(reader) + " -x out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir_ / "out/add.dat"), ReadFileBytes(dir_ / "add.dat"));

    const auto before = SetBytes();
    r = RunQcli(dir_.path(), ShellQuote(image_) + " -a big.dat");
    if (GetParam().set == Set::kLoneImageWithSubchannel) {
        ASSERT_EQ(r.status, 0) << r.output;
        const auto grown = ReadFileBytes(dir_ / image_);
        EXPECT_GT(grown.size(), before[0].size());
        EXPECT_EQ(UnsoundQ(grown), 0u);
        fs::remove_all(dir_ / "out");
        r = RunQcli(dir_.path(), ShellQuote(image_) + " -x out");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir_ / "out/big.dat"), ReadFileBytes(dir_ / "big.dat"));
        return;
    }
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "descriptor beside the image")) << r.output;
    EXPECT_EQ(SetBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RawCdSets,
    ::testing::Values(SetCase{"CloneCd", Set::kCloneCd}, SetCase{"Alcohol", Set::kAlcohol},
                      SetCase{"AlcoholWithSubchannel", Set::kAlcoholWithSubchannel},
                      SetCase{"LoneImageWithSubchannel", Set::kLoneImageWithSubchannel}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

}  // namespace rawcdsets
