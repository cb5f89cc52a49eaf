// .ccd, .mds and .nrg images written here from their formats around xorriso
// images, each first read back by an outside converter (ccd2iso, mdf2iso,
// iat, nrg2iso, cd-info); then opened through the factory, read as the ISO
// and extracted as its tree. Hostile descriptors as tables of cases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

#include "common/byte_order.h"
#include "containers/ccd_file.h"
#include "containers/image_factory.h"
#include "containers/mds_file.h"
#include "containers/nrg_file.h"
#include "tests/containers/image_fixtures.h"
#include "tests/containers/track_test_support.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;
using cdimages::Track;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// Runs the command inside the scratch folder, so the tests can name their files without a path.
// stderr is merged into stdout, which lets a failure show what the tool said and lets callers
// search cd-info's listing in the returned text. A non-zero status is recorded as a failure but
// does not stop the caller.
std::string In(const ScratchDir& dir, const std::string& command) {
    const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + command + " 2>&1");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
}

// Opens the path through the factory, not through T directly, so it also proves that the factory
// picks T for this file. The ASSERT lines leave only this helper: the calling test carries on
// after a fatal failure here.
template <typename T>
void ExpectOpensAsIso(const fs::path& path, const std::vector<uint8_t>& iso) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    ASSERT_NE(dynamic_cast<T*>(file.get()), nullptr);
    ASSERT_TRUE(file->Open(path.c_str(), "rb")) << path;
    EXPECT_TRUE(file->readOnly);
    const auto all = imagetest::ReadAll(*file, 7000);
    // The image may hold more than the ISO, so only the leading bytes are compared. In the first
    // .ccd test the data track also keeps the 150 sectors that lie before the audio track.
    ASSERT_GE(all.size(), iso.size());
    EXPECT_TRUE(std::equal(iso.begin(), iso.end(), all.begin()));
}

// Turns 2352-byte sectors into 2448-byte ones by adding 96 bytes after each. The input must be a
// whole number of sectors, or the last copy would run past its end. The filler is non-zero so that
// sub-channel bytes wrongly read as user data would show up in a comparison.
std::vector<uint8_t> WithSubchannel(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < raw.size(); at += 2352) {
        out.insert(out.end(), raw.begin() + at, raw.begin() + at + 2352);
        out.insert(out.end(), 96, 0x3C);
    }
    return out;
}

struct IsoFixture {
    fs::path iso;
    std::vector<uint8_t> bytes;
    // Counted in 2048-byte user data sectors. The tests use it both as the length of the data
    // track and as the first address after it.
    uint32_t sectors = 0;
};

// When no ISO could be made, bytes stays empty and sectors is 0. Each caller must therefore assert
// that bytes is not empty before building an image from it.
IsoFixture MakeIsoFixture(const ScratchDir& dir) {
    IsoFixture f;
    f.iso = imagetest::MakeIso(dir.path());
    if (!f.iso.empty()) f.bytes = ReadFileBytes(f.iso);
    f.sectors = static_cast<uint32_t>(f.bytes.size() / 2048);
    return f;
}

}  // namespace

TEST(CcdImage, RawImageReadsAsTheIsoAndKeepsPregapSectors) {
    REQUIRE_TOOL("ccd2iso");
    ScratchDir dir;
    const auto fx = MakeIsoFixture(dir);
    ASSERT_FALSE(fx.bytes.empty());
    // Track 1 data, track 2 audio without an index-0 key, 150 sectors after
    // the data: those sectors stay the data track's.
    std::vector<uint8_t> img = cdimages::Frame(fx.bytes, 1);
    // 400 sectors are 150 that lie before track 2 and the 250 of the track itself, matching the
    // start and length given in the track list below.
    std::vector<uint8_t> audio(400 * 2352);
    // 2352 leaves a remainder of 93 when divided by 251, so neighbouring sectors start at
    // different values (0, 93, 186, ...). A stream that is off by one sector therefore cannot
    // compare equal, as it would with a constant fill.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i % 251);
    img.insert(img.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "disc.img", img);
    WriteFileBytes(dir / "data.img", cdimages::Frame(fx.bytes, 1));  // the converter reads data tracks only
    const std::vector<Track> tracks = {{1, true, 1, 0, fx.sectors, 0}, {1, false, 0, fx.sectors + 150, 250, 0}};
    WriteTextFile(dir / "disc.ccd", cdimages::CcdText(tracks));
    In(dir, "ccd2iso data.img back.iso");
    const auto back = ReadFileBytes(dir / "back.iso");
    ASSERT_GE(back.size(), fx.bytes.size());
    EXPECT_TRUE(std::equal(fx.bytes.begin(), fx.bytes.end(), back.begin()));

    ExpectOpensAsIso<CorvinCCDImageFile>(dir / "disc.ccd", fx.bytes);
    tracktest::ExtractImage(dir / "disc.ccd", dir / "out");
    tracktest::ExpectSameFiles(dir / "real.iso.tree", dir / "out");

    CorvinCCDImageFile file;
    ASSERT_TRUE(file.Open((dir / "disc.ccd").c_str(), "rb"));
    ASSERT_EQ(file.tracks.Count(), 2);
    EXPECT_EQ(file.tracks[1].mode, uint32_t{kCueAudio});
    // Track starts count from address 0 at the first data sector. The 150 here is the run of
    // sectors stored before track 2, not the two seconds that disc times add.
    EXPECT_EQ(file.tracks[1].start, fx.sectors + 150);
    // The raw stream is the .img sector for sector, pregap included.
    std::vector<uint8_t> raw(img.size());
    ASSERT_EQ(file.rawImage->Seek(0, 0, 0), 0);
    ASSERT_EQ(file.rawImage->Read(raw.data(), 1, raw.size()), img.size());
    EXPECT_EQ(raw, img);
}

// Tracks that follow one another with no INDEX 0 line have no pregap: the
// sectors before each stay with the track before, as ccd2iso reads them.
TEST(CcdImage, TracksWithoutIndexZeroKeepEverySector) {
    REQUIRE_TOOL("ccd2iso");
    ScratchDir dir;
    const auto fx = MakeIsoFixture(dir);
    ASSERT_FALSE(fx.bytes.empty());
    std::vector<uint8_t> img = cdimages::Frame(fx.bytes, 1);
    // Two audio tracks of 100 sectors each, laid directly behind the data with nothing between
    // them.
    const std::vector<uint8_t> audio(200 * 2352, 0x5A);
    img.insert(img.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "cc.img", img);
    const std::vector<Track> tracks = {
        {1, true, 1, 0, fx.sectors, 0}, {1, false, 0, fx.sectors, 100, 0}, {1, false, 0, fx.sectors + 100, 100, 0}};
    WriteTextFile(dir / "cc.ccd", cdimages::CcdText(tracks));
    // ccd2iso converts the data sectors and stops, with status 1, at the
    // first audio sector.
    const auto converted = RunCommand("cd " + ShellQuote(dir.path().string()) + " && ccd2iso cc.img back.iso 2>&1");
    // The converter's status is 1 here, which is why the command is run without In. Naming the
    // first audio sector in its message proves that it stopped at the track boundary and not
    // earlier. The failure text shows the last 200 characters, and the size test keeps the
    // unsigned subtraction from wrapping on shorter output.
    EXPECT_NE(converted.output.find("at sector " + std::to_string(fx.sectors) + "!"), std::string::npos)
        << converted.output.substr(converted.output.size() > 200 ? converted.output.size() - 200 : 0);
    EXPECT_EQ(ReadFileBytes(dir / "back.iso"), fx.bytes);

    CorvinCCDImageFile file;
    ASSERT_TRUE(file.Open((dir / "cc.ccd").c_str(), "rb"));
    // The entries also hold the points for first track, last track and lead-out, so they are
    // filtered before being matched by position to the three tracks.
    std::vector<_CORVIN_TRACK_STRUCTURE> found;
    for (const auto& e : file.rawImage->Entries())
        if (e.IsTrack()) found.push_back(e);
    ASSERT_EQ(found.size(), 3u);
    // Track 1 has the standard 150-sector pregap before address 0, which the .img does not store.
    // The other two have none, so the lengths are exactly the distances between the starts.
    const uint32_t length[] = {fx.sectors, 100, 100}, pregap[] = {150, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].length, length[i]);
        EXPECT_EQ(found[i].pregap, pregap[i]);
        // In this table an index0 equal to start means that no pregap is held. That is so even for
        // track 1, whose layout entry states a pregap of 150.
        EXPECT_EQ(file.tracks[static_cast<int>(i)].index0, file.tracks[static_cast<int>(i)].start);
    }
    // A stated INDEX 0 still gives its pregap, taken from the track before.
    WriteTextFile(dir / "cc.ccd", cdimages::CcdText({{1, true, 1, 0, fx.sectors, 0},
                                                     {1, false, 0, fx.sectors + 30, 70, 30},
                                                     {1, false, 0, fx.sectors + 100, 100, 0}}));
    CorvinCCDImageFile gapped;
    ASSERT_TRUE(gapped.Open((dir / "cc.ccd").c_str(), "rb"));
    // Track 2 now starts 30 sectors after the data, but its INDEX 0 is at the end of the data. The
    // 30 sectors between belong to track 2, so track 1 stays at fx.sectors; without that line it
    // would be 30 longer.
    EXPECT_EQ(gapped.rawImage->Entries()[FindTrackEntry(gapped.rawImage->Entries(), 1, 0)].length, fx.sectors);
    EXPECT_EQ(gapped.tracks[1].index0, fx.sectors);
    EXPECT_EQ(gapped.tracks[1].start, fx.sectors + 30);
}

TEST(CcdImage, ControlFileRulesAndHostileFiles) {
    ScratchDir dir;
    // Sectors of zeros are enough, since the unchanged control file opens over them. The cases
    // below thus turn on the text and on whether its tracks fit into 300 sectors.
    WriteFileBytes(dir / "c.img", std::vector<uint8_t>(300 * 2352, 0));
    const std::vector<Track> one = {{1, true, 1, 0, 300, 0}};
    const std::string good = cdimages::CcdText(one);
    // Changes the first match only, in a copy of the text. A search string that is not found fails
    // the test, so a case cannot pass by opening or refusing text that was never altered.
    auto replace = [&](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    auto lf = [](std::string text) {
        std::string out;
        for (char c : text)
            if (c != '\r') out += c;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        bool opens;
    };
    // Disc times include 150 frames, at 75 a second. The lead-out of 300 sectors is frame 450, or
    // 00:06:00, hence PSec=6; setting it to 1 gives frame 75, before the track even begins. PMin=9
    // moves the track to sector 40500, far outside the file. TocEntries acts as an upper limit: 3
    // is too few for the four entries, while 0xFFFFFFFF opens, so the count must not be used to
    // demand or reserve that many.
    const Case cases[] = {
        {"as written", good, true},
        {"LF line ends", lf(good), true},
        {"CR line ends", [&] { std::string t = lf(good); for (auto& c : t) if (c == '\n') c = '\r'; return t; }(), true},
        {"CD-Text and catalog ignored", good + "[CDText]\r\nEntries=1\r\nEntry 0=80 00 00 00\r\n", true},
        {"entries out of order", replace(good, "[Entry 1]", "[Entry 2]"), false},
        {"more entries than TocEntries", replace(good, "TocEntries=4", "TocEntries=3"), false},
        {"entry before TocEntries", "[Entry 0]\r\nSession=1\r\n" + good, false},
        {"value not a number", replace(good, "PMin=0", "PMin=zero"), false},
        {"missing =", replace(good, "PSec=2", "PSec 2"), false},
        {"TRACK before its entry", replace(good, "[CloneCD]", "[TRACK 1]\r\nMODE=1\r\n[CloneCD]"), false},
        {"track 2 first", replace(good, "Point=0x01", "Point=0x02"), false},
        {"track 100", replace(good, "Point=0x01", "Point=100"), false},
        {"session 0", replace(good, "Session=1", "Session=0"), false},
        {"session jumps", replace(replace(good, "Session=1\r\nPoint=0x01", "Session=3\r\nPoint=0x01"), "x", "x"), false},
        {"no lead-out", replace(good, "Point=0xa2", "Point=0xb0"), false},
        {"lead-out before the track ends", replace(good, "PMin=0\r\nPSec=6\r\nPFrame=0", "PMin=0\r\nPSec=1\r\nPFrame=0"), false},
        {"track outside the data file", replace(good, "Point=0x01\r\nADR=0x01\r\nControl=0x04\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\nPMin=0\r\nPSec=2",
                                                "Point=0x01\r\nADR=0x01\r\nControl=0x04\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\nPMin=9\r\nPSec=2"), false},
        {"index 0 after index 1", replace(good, "INDEX 1=0", "INDEX 0=5\r\nINDEX 1=0"), false},
        {"unknown mode reads as audio", replace(good, "MODE=1", "MODE=7"), true},
        {"huge TocEntries", replace(good, "TocEntries=4", "TocEntries=0xFFFFFFFF"), true},
        {"no entries", "[Disc]\r\nTocEntries=0\r\n", false},
        {"line too long", good + std::string(5000, 'x') + "\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same name, because the data file is found from it, and opens it
        // with a new object so that nothing carries over from the case before.
        WriteTextFile(dir / "c.ccd", c.text);
        CorvinCCDImageFile file;
        EXPECT_EQ(file.Open((dir / "c.ccd").c_str(), "rb"), c.opens);
    }
    // The data file is the control file's name with .img; a FIFO never opens.
    fs::remove(dir / "c.img");
    // A FIFO without a writer blocks an ordinary open for reading, so a reader that did not check
    // the file type would hang here instead of failing. The control text is the one that opened
    // above, which leaves the data file as the only reason to refuse.
    ASSERT_EQ(mkfifo((dir / "c.img").c_str(), 0600), 0);
    WriteTextFile(dir / "c.ccd", good);
    CorvinCCDImageFile file;
    EXPECT_FALSE(file.Open((dir / "c.ccd").c_str(), "rb"));
}

TEST(MdsImage, DescriptorsOfEveryStrideReadAsTheIso) {
    REQUIRE_TOOL("mdf2iso");
    REQUIRE_TOOL("iat");
    ScratchDir dir;
    const auto fx = MakeIsoFixture(dir);
    ASSERT_FALSE(fx.bytes.empty());
    const auto raw = cdimages::Frame(fx.bytes, 1);
    struct Case {
        const char* name;
        uint32_t stride;
        std::vector<uint8_t> data;
        bool noToc;
        // False skips only mdf2iso. iat runs on every case, so each layout has at least one
        // outside reading.
        bool mdf2iso;  // the converter reads this layout
    };
    const Case cases[] = {
        {"2352", 2352, raw, false, true},
        {"2448 with sub-channel", 2448, WithSubchannel(raw), false, false},
        {"2048", 2048, fx.bytes, false, false},
        {"no TOC", 2352, raw, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The names follow the order of the table: m2 is the sub-channel case and m4 the one
        // without a TOC. Both are opened by name after the loop, so moving a row changes what
        // those checks cover.
        const std::string stem = "m" + std::to_string(++n);
        WriteFileBytes(dir / (stem + ".mdf"), c.data);
        const std::vector<Track> tracks = {{1, true, 1, 0, fx.sectors, 0}};
        // One data file name, *.mdf, serves all four descriptors, although each has to find the
        // .mdf with its own stem.
        WriteFileBytes(dir / (stem + ".mds"), cdimages::MdsBytes(tracks, {c.stride}, {0}, "*.mdf", c.noToc));
        if (c.mdf2iso) {
            In(dir, "mdf2iso " + stem + ".mdf " + stem + "-back.iso");
            EXPECT_EQ(ReadFileBytes(dir / (stem + "-back.iso")), fx.bytes);
        }
        In(dir, "iat -i " + stem + ".mdf -o " + stem + "-iat.iso --iso");
        const auto iat = ReadFileBytes(dir / (stem + "-iat.iso"));
        ASSERT_GE(iat.size(), fx.bytes.size());
        EXPECT_TRUE(std::equal(fx.bytes.begin(), fx.bytes.end(), iat.begin()));
        ExpectOpensAsIso<CorvinMDSImageFile>(dir / (stem + ".mds"), fx.bytes);
    }
    // The tree is extracted from the 2448-byte layout, where the reader has to step over 96 bytes
    // after every sector.
    tracktest::ExtractImage(dir / "m2.mds", dir / "out");
    tracktest::ExpectSameFiles(dir / "real.iso.tree", dir / "out");
    CorvinMDSImageFile file;
    ASSERT_TRUE(file.Open((dir / "m4.mds").c_str(), "rb"));
    EXPECT_EQ(file.rawImage->Entries().size(), 4u) << "A0, A1 and A2 made for a descriptor without them";
}

TEST(MdsImage, HostileDescriptors) {
    ScratchDir dir;
    const auto user = std::vector<uint8_t>(40 * 2048, 0x11);
    WriteFileBytes(dir / "h.mdf", cdimages::Frame(user, 1));
    const std::vector<Track> tracks = {{1, true, 1, 0, 40, 0}};
    const auto good = cdimages::MdsBytes(tracks, {2352}, {0}, "h.mdf");
    // Byte offset of track 1's block: the 88-byte header, one 24-byte session block, then three
    // 80-byte blocks for the points A0, A1 and A2, which makes 352.
    const size_t trackBlock = 88 + 24 + 3 * 80;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool opens;
    };
    // The name cases cut 6 bytes, h.mdf and its terminator, and append an array whose sizeof
    // includes the new terminator. The 16 bytes before the name are the block that starts with the
    // name's offset. Moving the track's file offset to 16 stays inside the file but lands past the
    // sync bytes. In the A2 block, byte 9 is the lead-out's minute: 10 puts it at sector 45040,
    // while the track ends at 40.
    const Case cases[] = {
        {"as written", [](auto&) {}, true},
        {"bad signature", [](auto& b) { b[0] = 'm'; }, false},
        {"2336-byte data track", [&](auto& b) { cdimages::PutLe(b, trackBlock + 16, 2336, 2); }, false},
        {"no sync in the first sector", [&](auto& b) { cdimages::PutLe(b, trackBlock + 40, 16, 8); }, false},
        {"offset past the data file", [&](auto& b) { cdimages::PutLe(b, trackBlock + 40, 1ull << 40, 8); }, false},
        {"name leaving the folder", [&](auto& b) { b.resize(b.size() - 6); const char n[] = "../../h.mdf"; b.insert(b.end(), n, n + sizeof n); }, true},
        {"absolute name elsewhere", [&](auto& b) { b.resize(b.size() - 6); const char n[] = "/etc/passwd"; b.insert(b.end(), n, n + sizeof n); }, false},
        {"unterminated name", [&](auto& b) { b.pop_back(); }, false},
        {"name offset past the end", [&](auto& b) { cdimages::PutLe(b, b.size() - 6 - 16, 0xFFFFFF, 4); }, false},
        {"session blocks past the end", [](auto& b) { cdimages::PutLe(b, 80, 0xFFFFFFF0, 4); }, false},
        {"255 sessions", [](auto& b) { b[20] = 255; }, false},
        {"track blocks past the end", [](auto& b) { cdimages::PutLe(b, 88 + 20, 0x7FFFFFF0, 4); }, false},
        {"255 track blocks", [](auto& b) { b[88 + 10] = 255; }, false},
        {"session numbered 2", [](auto& b) { b[88 + 8] = 2; }, false},
        {"track numbered 2", [&](auto& b) { b[trackBlock + 4] = 2; }, false},
        // The header's zeros read as the track's pregap and length, under a
        // lead-out 40 sectors on: sectors that no file holds.
        {"extra block inside the header", [&](auto& b) { cdimages::PutLe(b, trackBlock + 12, 40, 4); }, false},
        {"lead-out past the track", [&](auto& b) { b[88 + 24 + 2 * 80 + 9] = 10; }, false},
        {"byte between AFRAME and PMIN set", [&](auto& b) { b[88 + 24 + 2 * 80 + 8] = 1; }, false},
        {"truncated header", [](auto& b) { b.resize(60); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy of the good descriptor, so a refusal comes from that
        // change alone.
        auto bytes = good;
        c.change(bytes);
        WriteFileBytes(dir / "h.mds", bytes);
        CorvinMDSImageFile file;
        EXPECT_EQ(file.Open((dir / "h.mds").c_str(), "rb"), c.opens);
    }
}

namespace {

// Appends the trailer of a version 2 track-at-once image: an ETN2 chunk with a 32-byte body, an
// empty END! chunk, and the NER5 footer with the 64-bit offset of the first chunk. Of the body
// only the size at byte 8 is set. The zeros left elsewhere give a track at file offset 0 that
// reads as Mode 1.
std::vector<uint8_t> Etn2Image(const std::vector<uint8_t>& iso) {
    std::vector<uint8_t> image = iso;
    // Taken before anything is appended, because the footer must point at where the chunks begin,
    // which is the end of the sector data.
    const uint64_t chunks = image.size();
    std::vector<uint8_t> body(32, 0);
    cdimages::PutBe(body, 8, iso.size(), 8);
    const char etn[] = "ETN2";
    image.insert(image.end(), etn, etn + 4);
    cdimages::PutBe(image, image.size(), body.size(), 4);
    image.insert(image.end(), body.begin(), body.end());
    const char end[] = "END!\0\0\0\0NER5";
    // Copies 12 bytes and so leaves out the string's own terminator. The literal holds END!, its
    // four-byte zero length and the footer tag; the offset has to follow directly.
    image.insert(image.end(), end, end + 12);
    cdimages::PutBe(image, image.size(), chunks, 8);
    return image;
}

}  // namespace

TEST(NrgImage, DiscAtOnceAndTrackAtOnceImagesReadAsTheIso) {
    REQUIRE_TOOL("nrg2iso");
    REQUIRE_TOOL("iat");
    REQUIRE_TOOL("cd-info");
    ScratchDir dir;
    const auto fx = MakeIsoFixture(dir);
    ASSERT_FALSE(fx.bytes.empty());
    // Disc at once: the 150-sector pregap stored, 2048-byte sectors.
    std::vector<uint8_t> dao(150 * 2048, 0);
    dao.insert(dao.end(), fx.bytes.begin(), fx.bytes.end());
    const std::vector<Track> tracks = {{1, true, 1, 0, fx.sectors, 150}};
    // The offset given for the track is that of its first real sector, 150 * 2048 = 307200, past
    // the stored pregap. The last argument is where the chunks will sit, so it must be the size of
    // the data before they are added.
    const auto chunks = cdimages::NrgChunks(tracks, {2048}, {150 * 2048}, {0x00}, dao.size());
    dao.insert(dao.end(), chunks.begin(), chunks.end());
    WriteFileBytes(dir / "dao.nrg", dao);
    In(dir, "nrg2iso dao.nrg dao-back.iso");
    const auto back = ReadFileBytes(dir / "dao-back.iso");
    ASSERT_GE(back.size(), fx.bytes.size());
    EXPECT_TRUE(std::equal(fx.bytes.begin(), fx.bytes.end(), back.begin()));
    const auto info = In(dir, "cd-info --no-header --no-device-info --nrg-file dao.nrg");
    // Address 0 is shown as 00:02:00, since disc times count the two seconds before it. The
    // lead-out checked next is at fx.sectors, which shows that the stored pregap was not counted
    // into the track's length.
    EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
    char leadOut[32];
    std::snprintf(leadOut, sizeof leadOut, "%06u leadout", fx.sectors);
    EXPECT_NE(info.find(leadOut), std::string::npos) << info;
    ExpectOpensAsIso<CorvinNRGImageFile>(dir / "dao.nrg", fx.bytes);
    tracktest::ExtractImage(dir / "dao.nrg", dir / "out");
    tracktest::ExpectSameFiles(dir / "real.iso.tree", dir / "out");

    // Track at once: one Mode 1 track of 2048-byte sectors from offset 0.
    WriteFileBytes(dir / "tao.nrg", Etn2Image(fx.bytes));
    In(dir, "iat -i tao.nrg -o tao-iat.iso --iso");
    const auto iat = ReadFileBytes(dir / "tao-iat.iso");
    ASSERT_GE(iat.size(), fx.bytes.size());
    EXPECT_TRUE(std::equal(fx.bytes.begin(), fx.bytes.end(), iat.begin()));
    ExpectOpensAsIso<CorvinNRGImageFile>(dir / "tao.nrg", fx.bytes);
    CorvinNRGImageFile tao;
    ASSERT_TRUE(tao.Open((dir / "tao.nrg").c_str(), "rb"));
    ASSERT_EQ(tao.tracks.Count(), 1);
    EXPECT_EQ(tao.tracks[0].mode, uint32_t{kCueMode1});
    // Entries 0 to 2 are the points for first track, last track and lead-out, so track 1 is entry
    // 3.
    EXPECT_EQ(tao.rawImage->Entries()[3].fileOffset, 0u);
}

// Version 1 files (32-bit offsets): a track-at-once image as cd-info lists
// it, and a disc-at-once one with the very tracks of its version 2 twin.
TEST(NrgImage, VersionOneImagesOpen) {
    REQUIRE_TOOL("cd-info");
    ScratchDir dir;
    const auto fx = MakeIsoFixture(dir);
    ASSERT_FALSE(fx.bytes.empty());
    std::vector<uint8_t> tao = fx.bytes;
    // The version 1 body is 20 bytes with 32-bit fields, so the size sits at byte 4 and not at 8.
    // The footer shrinks in the same way, to NERO and a four-byte offset.
    std::vector<uint8_t> etnf(20, 0);
    cdimages::PutBe(etnf, 4, fx.bytes.size(), 4);
    const char etnfTag[] = "ETNF";
    tao.insert(tao.end(), etnfTag, etnfTag + 4);
    cdimages::PutBe(tao, tao.size(), etnf.size(), 4);
    tao.insert(tao.end(), etnf.begin(), etnf.end());
    const char end[] = "END!\0\0\0\0NERO";
    tao.insert(tao.end(), end, end + 12);
    cdimages::PutBe(tao, tao.size(), fx.bytes.size(), 4);
    WriteFileBytes(dir / "tao1.nrg", tao);
    const auto info = In(dir, "cd-info --no-header --no-device-info --nrg-file tao1.nrg");
    EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
    ExpectOpensAsIso<CorvinNRGImageFile>(dir / "tao1.nrg", fx.bytes);

    std::vector<uint8_t> data(150 * 2048, 0);
    data.insert(data.end(), fx.bytes.begin(), fx.bytes.end());
    // 60 sectors are the 10 of track 2's stored pregap and the 50 of the track.
    const std::vector<uint8_t> audio(60 * 2352, 0x33);
    data.insert(data.end(), audio.begin(), audio.end());
    const std::vector<Track> tracks = {{1, true, 1, 0, fx.sectors, 150}, {1, false, 0, fx.sectors + 10, 50, 10}};
    // The two tracks have different strides, so track 2's offset adds up each part at its own
    // size: pregap and data at 2048 bytes a sector, then its 10 pregap sectors at 2352. The sum is
    // made in 64 bits.
    const std::vector<uint64_t> offsets = {150 * 2048, uint64_t{150 + fx.sectors} * 2048 + 10 * 2352};
    for (bool v1 : {false, true}) {
        std::vector<uint8_t> image = data;
        const auto chunks = cdimages::NrgChunks(tracks, {2048, 2352}, offsets, {0x00, 0x07}, image.size(), v1);
        image.insert(image.end(), chunks.begin(), chunks.end());
        WriteFileBytes(dir / (v1 ? "dao1.nrg" : "dao2.nrg"), image);
    }
    CorvinNRGImageFile one, two;
    ASSERT_TRUE(one.Open((dir / "dao1.nrg").c_str(), "rb"));
    ASSERT_TRUE(two.Open((dir / "dao2.nrg").c_str(), "rb"));
    EXPECT_EQ(one.rawImage->Layout().size(), two.rawImage->Layout().size());
    ASSERT_EQ(one.rawImage->Entries().size(), two.rawImage->Entries().size());
    for (size_t i = 0; i < one.rawImage->Entries().size(); ++i) {
        SCOPED_TRACE(i);
        // The entries are compared as written-out records, so every field the record holds has to
        // match between the two versions, not just a chosen few.
        std::vector<uint8_t> a(kTrackRecordSize), b(kTrackRecordSize);
        PutTrackRecord(a.data(), one.rawImage->Entries()[i]);
        PutTrackRecord(b.data(), two.rawImage->Entries()[i]);
        EXPECT_EQ(a, b);
    }
    ASSERT_EQ(one.tracks.Count(), 2);
    EXPECT_EQ(one.tracks[1].index0, fx.sectors);
    ExpectOpensAsIso<CorvinNRGImageFile>(dir / "dao1.nrg", fx.bytes);
    // A version 1 footer whose offset lies past the file fails.
    cdimages::PutBe(tao, tao.size() - 4, tao.size() + 100, 4);
    WriteFileBytes(dir / "bad1.nrg", tao);
    CorvinNRGImageFile bad;
    EXPECT_FALSE(bad.Open((dir / "bad1.nrg").c_str(), "rb"));
}

TEST(NrgImage, HostileChunks) {
    ScratchDir dir;
    const std::vector<uint8_t> user(20 * 2048, 0x22);
    std::vector<uint8_t> data(150 * 2048, 0);
    data.insert(data.end(), user.begin(), user.end());
    const std::vector<Track> tracks = {{1, true, 1, 0, 20, 150}, {1, false, 0, 20, 10, 0}};
    auto audio = std::vector<uint8_t>(10 * 2352, 0x33);
    std::vector<uint8_t> good = data;
    good.insert(good.end(), audio.begin(), audio.end());
    const auto chunks = cdimages::NrgChunks(tracks, {2048, 2352}, {150 * 2048, 170 * 2048}, {0x00, 0x07}, good.size());
    const size_t chunkAt = good.size();
    good.insert(good.end(), chunks.begin(), chunks.end());
    // The cue points: lead-in, then track 1 index 0 and 1, track 2 index 0 and 1, lead-out.
    const size_t cue = chunkAt + 8;
    // Six cue points of 8 bytes take 48 bytes, and the DAOX chunk's own tag and length take 8
    // more. This is therefore the start of the DAOX body, 56 bytes after the first cue point.
    const size_t daox = cue + 6 * 8 + 8;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool opens;
    };
    // In the DAOX body, bytes 20 and 21 are the first and last track, and track 1's record starts
    // at 22, with its stride at 12, mode at 14, start at 26 and end at 34. The case with an offset
    // past the file moves the end along with the start, keeping it 2048 bytes behind, so that the
    // order check cannot be what refuses it. Track 3 is written into both of track 2's cue points
    // for the same reason.
    const Case cases[] = {
        {"as written", [](auto&) {}, true},
        {"footer not NER5", [](auto& b) { b[b.size() - 12] = 'X'; }, false},
        {"chunk offset past the end", [](auto& b) { cdimages::PutBe(b, b.size() - 8, 1ull << 50, 8); }, false},
        {"chunk body too large", [&](auto& b) { cdimages::PutBe(b, chunkAt + 4, 70000, 4); }, false},
        {"track 2 missing from DAOX", [&](auto& b) { b[daox + 21] = 1; }, false},
        {"last track below the first", [&](auto& b) { b[daox + 20] = 3; }, false},
        {"bad BCD track", [&](auto& b) { b[cue + 8 * 3 + 1] = 0x1A; }, false},
        {"track 3 after 1", [&](auto& b) { b[cue + 8 * 3 + 1] = 0x03, b[cue + 8 * 4 + 1] = 0x03; }, false},
        {"unknown mode code", [&](auto& b) { b[daox + 22 + 14] = 0x42; }, false},
        {"track offset past the file", [&](auto& b) { cdimages::PutBe(b, daox + 22 + 26, 1ull << 40, 8); cdimages::PutBe(b, daox + 22 + 34, (1ull << 40) + 2048, 8); }, false},
        {"end before start", [&](auto& b) { cdimages::PutBe(b, daox + 22 + 34, 0, 8); }, false},
        {"zero stride", [&](auto& b) { cdimages::PutBe(b, daox + 22 + 12, 0, 2); }, false},
        {"lead-out at 00:00:00", [&](auto& b) { cdimages::PutBe(b, cue + 8 * 5 + 4, uint32_t(-150), 4); }, false},
        {"lead-out before the address space", [&](auto& b) { cdimages::PutBe(b, cue + 8 * 5 + 4, 0x80000000u, 4); }, false},
        {"truncated to the footer", [](auto& b) { b.erase(b.begin(), b.end() - 12); }, false},
        {"too short for a footer", [](auto& b) { b.resize(5); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.change(bytes);
        WriteFileBytes(dir / "h.nrg", bytes);
        CorvinNRGImageFile file;
        EXPECT_EQ(file.Open((dir / "h.nrg").c_str(), "rb"), c.opens);
        // Only the unchanged image gets here. Entry 3 is track 1 with its 150 stored pregap
        // sectors, entry 4 is track 2, which starts straight after the data and has none.
        if (c.opens) {
            ASSERT_EQ(file.tracks.Count(), 2);
            EXPECT_EQ(file.rawImage->Entries()[3].pregap, 150u);
            EXPECT_EQ(file.rawImage->Entries()[4].pregap, 0u);
        }
    }
}

namespace {

// The query callback is a plain function that cannot capture, so the test passes its choice in and
// takes the offered session out through these two variables. Set g_choice before the extraction
// that uses the callback.
uint32_t g_offered = 0;
uint32_t g_choice = 0;
uint32_t ChooseSession(CorvinFile*, uint32_t request, void*, void* answer) {
    EXPECT_EQ(request, kQuerySession);
    // The answer goes both ways: on entry it holds the session offered, on return the one to use.
    // It has to be read here, before the next line overwrites it.
    g_offered = *static_cast<uint32_t*>(answer);
    *static_cast<uint32_t*>(answer) = g_choice;
    return 0;
}

}  // namespace

TEST(CcdImage, SecondSessionIsOfferedAndEitherSessionReads) {
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    const auto fx = MakeIsoFixture(dir);
    ASSERT_FALSE(fx.bytes.empty());
    const uint32_t start = fx.sectors + 20;  // a short gap between the sessions, held as zeros
    fs::create_directories(dir / "second");
    WriteTextFile(dir / "second/added.txt", "second session\n");
    // The second session is built for its place on the disc: -C names the start of the last
    // session and that of the new one, and -M merges in the first image. Its file system therefore
    // uses addresses counted from the start of the disc, and it must be stored at exactly start to
    // be readable.
    In(dir, "genisoimage -quiet -R -J -M real.iso -C 0," + std::to_string(start) + " -o s2.iso second");
    const auto s2 = ReadFileBytes(dir / "s2.iso");
    std::vector<uint8_t> img = cdimages::Frame(fx.bytes, 1);
    // Filling the gap keeps each sector of the .img at its address times 2352. Left out, the
    // second session would lie 20 sectors too early.
    img.insert(img.end(), 20 * 2352, 0);
    const auto two = cdimages::Frame(s2, 1, start);
    img.insert(img.end(), two.begin(), two.end());
    WriteFileBytes(dir / "multi.img", img);
    const std::vector<Track> tracks = {{1, true, 1, 0, fx.sectors, 0},
                                       {2, true, 1, start, static_cast<uint32_t>(s2.size() / 2048), 0}};
    std::string ccd = cdimages::CcdText(tracks);
    // The second track follows a gap, not a pregap of the first.
    const std::string index = "[TRACK 2]\r\nMODE=1\r\n";
    // INDEX 0 is put at the same address as the track's start, which states that there is no
    // pregap, so the 20 sectors before it are not taken as part of track 2.
    ccd.insert(ccd.find(index) + index.size(), "INDEX 0=" + std::to_string(start) + "\r\n");
    WriteTextFile(dir / "multi.ccd", ccd);

    // No callback is passed, so nothing answers the session query, and the added file shows that
    // the last session is the one used.
    tracktest::ExtractImage(dir / "multi.ccd", dir / "last");
    EXPECT_TRUE(fs::exists(dir / "last/added.txt"));
    // With the answer set to 1, the same image must give the first session's tree, although
    // session 2 is what the callback is offered.
    g_choice = 1;
    tracktest::ExtractImage(dir / "multi.ccd", dir / "first", ChooseSession);
    EXPECT_EQ(g_offered, 2u);
    tracktest::ExpectSameFiles(dir / "real.iso.tree", dir / "first");

    CorvinCCDImageFile file;
    ASSERT_TRUE(file.Open((dir / "multi.ccd").c_str(), "rb"));
    ASSERT_EQ(file.tracks.Count(), 2);
    EXPECT_EQ(file.tracks[1].session, 2u);
    // Between the sessions the stream holds zeros; READ CD finds no sector.
    std::vector<uint8_t> sector(2352, 0xAA);
    // The position is passed as a low and a high half, and the high half is fixed at 0. That holds
    // only while the offset is below 4 GiB, about 1.8 million sectors, which a larger fixture
    // would break.
    ASSERT_EQ(file.rawImage->Seek(static_cast<uint32_t>(uint64_t{fx.sectors} * 2352), 0, 0), 0);
    ASSERT_EQ(file.rawImage->Read(sector.data(), 1, 2352), 2352u);
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(file.rawImage->ReadCD(fx.sectors, 1, sector.data(), 2352, nullptr, nullptr, 0xF8, 0));
}
