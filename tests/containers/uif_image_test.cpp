// UIF files of CD images: written from a CUE/BIN, .ccd, .mds and .nrg source
// made by the tests (the BIN first read back by bchunk), then reopened as
// track images through the factory: the same tracks, the same raw sectors
// (data sectors checked by the independent EDC/ECC checker; the sheet's
// track list by cd-info), the same tree.
// Hostile track tables and failing opens as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "common/byte_order.h"
#include "containers/image_factory.h"
#include "containers/uif_image_file.h"
#include "containers/uif_writer.h"
#include "tests/containers/image_fixtures.h"
#include "tests/containers/track_test_support.h"
#include "tests/containers/uif_fixtures.h"
#include "tests/support/cd_images.h"
#include "tests/support/edc_check.h"

namespace fs = std::filesystem;
using cdimages::Track;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// The one answer GivePassword knows; a file locked with any other word ends in a refusal.
constexpr char kPassword[] = "blue moon";

// Answers the first question, attempt 0, and refuses later ones or other requests by returning 1.
// A wrong password thus leads to a second question and a cancel, not to a loop. The cast is
// unchecked, so the callback belongs on UIF readers alone.
uint32_t GivePassword(CorvinFile* file, uint32_t request, void* data, void*) {
    if (request != 100 || *static_cast<uint32_t*>(data) > 0) return 1;
    static_cast<CorvinUIFFile*>(file)->SetPassword(kPassword);
    return 0;
}

// Sheet time of a sector at 75 frames a second, 4500 a minute: sector 400 gives 00:05:25. No
// lead-in of 150 frames is added, because sheet times count from the start of the BIN.
std::string Msf(uint32_t lba) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", lba / 4500, lba / 75 % 60, lba % 75);
    return text;
}

std::vector<uint8_t> Audio(uint32_t sectors) {
    std::vector<uint8_t> audio(size_t{sectors} * 2352);
    // 2352 is no multiple of 251, so each sector starts 93 steps further into the pattern than the
    // one before. A stream shifted by one sector therefore does not compare equal.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i % 251);
    return audio;
}

// The whole raw stream of an opened track image.
std::vector<uint8_t> RawStream(CorvinRAWImage& image) {
    std::vector<uint8_t> raw(image.Size());
    // Rewinds first, since the size says nothing about where an earlier read left the position.
    EXPECT_EQ(image.Seek(0, 0, 0), 0);
    EXPECT_EQ(image.Read(raw.data(), 1, raw.size()), raw.size());
    return raw;
}

// No track's pregap reaches back into the sectors of the track before it:
// they would be burnt or converted as the later track's gap.
void ExpectPregapsClearOfTheTrackBefore(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    // The last real track seen. Points that are not tracks, such as the lead-out, are skipped
    // without replacing it, so they may stand anywhere in the table.
    const _CORVIN_TRACK_STRUCTURE* before = nullptr;
    for (const auto& e : entries) {
        if (!e.IsTrack()) continue;
        if (before && before->session == e.session) {
            // The gap's first frame must not lie before the earlier track's end: a track at frame
            // 1000 with a pregap of 150 needs the one before it to end at 850 or sooner. Tracks in
            // different sessions are not compared.
            EXPECT_GE(TocEntryFrames(e) - e.pregap, TocEntryFrames(*before) + before->length) << int{e.point};
        }
        before = &e;
    }
}

// With a null source the writer takes its input from options.sourcePath. The output is closed
// before returning so that callers can open the finished file; on failure the reason is in
// options.result.
int WriteFromDescriptor(const fs::path& descriptor, const fs::path& out, UIFSaveOptions& options) {
    std::strncpy(options.sourcePath, descriptor.c_str(), sizeof options.sourcePath - 1);
    CorvinFile output;
    EXPECT_TRUE(output.Create(out.c_str()));
    const int result = WriteUIFImage(nullptr, &output, options);
    output.Close();
    return result;
}

}  // namespace

// Lays the same data and audio out as four descriptor kinds, then compares each reopened UIF with
// its source opened through the same factory. Tools outside the project check the CUE/BIN input
// first, so an error in the test's own image is not mistaken for one in the writer.
TEST(UifCdImage, AUifOfEachDescriptorKindReopens) {
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cd-info");
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto isoBytes = ReadFileBytes(iso);
    const uint32_t sectors = static_cast<uint32_t>(isoBytes.size() / 2048);
    const auto data = cdimages::Frame(isoBytes, 1);
    // 400 audio sectors serve as a 150-sector pregap and a track of 250.
    const auto audio = Audio(400);

    // CUE/BIN: data track, audio track with a stored INDEX 00 pregap.
    std::vector<uint8_t> bin = data;
    // The audio begins at byte sectors * 2352 of the BIN, which is the position INDEX 00 names in
    // the sheet.
    bin.insert(bin.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "cue.bin", bin);
    WriteTextFile(dir / "cue.cue", "FILE \"cue.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                                   "  TRACK 02 AUDIO\r\n    INDEX 00 " + Msf(sectors) + "\r\n    INDEX 01 " +
                                   Msf(sectors + 150) + "\r\n");
    const auto chunked = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk cue.bin cue.cue back 2>&1");
    ASSERT_EQ(chunked.status, 0) << chunked.output;
    const auto back = ReadFileBytes(dir / "back01.iso");
    // The length is settled first because std::equal reads isoBytes.size() bytes of `back` without
    // a bound of its own. bchunk may have written more than the ISO, so just that leading part is
    // compared.
    ASSERT_GE(back.size(), isoBytes.size());
    EXPECT_TRUE(std::equal(isoBytes.begin(), isoBytes.end(), back.begin()));

    const auto info = RunCommand("cd " + ShellQuote(dir.path().string()) +
                                 " && cd-info --no-header --no-device-info --no-cddb --cue-file cue.cue 2>&1");
    ASSERT_EQ(info.status, 0) << info.output;
    char listed[64];
    // cd-info is searched for six-digit sector numbers: with 200 data sectors the audio line would
    // read "000350 audio" and the lead-out "000600 leadout".
    std::snprintf(listed, sizeof listed, "%06u audio", sectors + 150);
    EXPECT_NE(info.output.find(listed), std::string::npos) << info.output;
    std::snprintf(listed, sizeof listed, "%06u leadout", sectors + 400);
    EXPECT_NE(info.output.find(listed), std::string::npos) << info.output;

    // .ccd with a .sub file, and .mds, over the same raw sectors; the 150
    // sectors before the audio track stay the data track's.
    const std::vector<Track> tracks = {{1, true, 1, 0, sectors, 0}, {1, false, 0, sectors + 150, 250, 0}};
    WriteFileBytes(dir / "c.img", bin);
    WriteTextFile(dir / "c.ccd", cdimages::CcdText(tracks));
    // 96 subchannel bytes for each sector of the image, audio included; the constant fill makes
    // the bytes easy to find again in the side record.
    WriteFileBytes(dir / "c.sub", std::vector<uint8_t>(size_t{sectors + 400} * 96, 0x3C));
    WriteFileBytes(dir / "m.mdf", bin);
    WriteFileBytes(dir / "m.mds", cdimages::MdsBytes(tracks, {2352, 2352}, {0, uint64_t{sectors} * 2352}, "m.mdf"));
    // .nrg of 2048-byte data sectors with the pregap stored, then audio.
    std::vector<uint8_t> nrg(150 * 2048, 0);
    nrg.insert(nrg.end(), isoBytes.begin(), isoBytes.end());
    nrg.insert(nrg.end(), audio.begin(), audio.begin() + 50 * 2352);
    const std::vector<Track> nrgTracks = {{1, true, 1, 0, sectors, 150}, {1, false, 0, sectors, 50, 0}};
    // The data track starts after the stored pregap, at byte 150 * 2048 = 307200, and the audio
    // after the last 2048-byte sector. nrg.size() is taken before the chunks are appended, so it
    // is the offset at which they will land.
    const auto chunks = cdimages::NrgChunks(nrgTracks, {2048, 2352}, {150 * 2048, uint64_t{150 + sectors} * 2048},
                                            {0x00, 0x07}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    WriteFileBytes(dir / "n.nrg", nrg);

    // The side data expected for a .ccd source: two little-endian lengths, then the .ccd text and
    // the .sub bytes. The lengths come first so that a reader can tell where one file ends and the
    // next begins.
    auto ccdSide = [&] {
        const auto ccd = ReadFileBytes(dir / "c.ccd"), sub = ReadFileBytes(dir / "c.sub");
        std::vector<uint8_t> side(8);
        PutLe32(side.data(), static_cast<uint32_t>(ccd.size()));
        PutLe32(side.data() + 4, static_cast<uint32_t>(sub.size()));
        side.insert(side.end(), ccd.begin(), ccd.end());
        side.insert(side.end(), sub.begin(), sub.end());
        return side;
    };
    // `set` chooses the protection for one source, while `side` holds the record's expected bytes
    // after its 4-byte kind. The last two fields are sector numbers on the finished disc.
    struct Case {
        const char* source;
        std::function<void(UIFSaveOptions&)> set;
        int32_t sideKind;
        std::vector<uint8_t> side;
        uint32_t audioStart, leadOut;
    };
    const uint32_t audioAt = sectors + 150, end = sectors + 400;
    // Each descriptor kind is paired with another scheme or cipher, which covers both in four
    // files. The .nrg has no stored gap before its audio, so that track starts right at `sectors`
    // and the disc ends 50 later. Its side data is empty, leaving a record of the kind alone.
    const Case cases[] = {
        {"cue.cue", [](UIFSaveOptions&) {}, 1, ReadFileBytes(dir / "cue.cue"), audioAt, end},
        {"c.ccd", [](UIFSaveOptions& o) { o.scheme = 1; }, 3, ccdSide(), audioAt, end},
        {"m.mds", [](UIFSaveOptions& o) { o.scheme = 2, o.keyIndex = 0xFF, o.keySelector = 3; }, 2,
         ReadFileBytes(dir / "m.mds"), audioAt, end},
        {"n.nrg", [](UIFSaveOptions& o) { o.flags = 1, std::strcpy(o.password, kPassword); }, 4, {}, sectors, sectors + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const fs::path source = dir / c.source;
        const fs::path uif = dir / (std::string(c.source) + ".uif");
        // Fresh options for each source, since the writer changes the ones it is given and a
        // case's settings must not reach the next.
        UIFSaveOptions options = uiftest::Options();
        options.sectorsPerBlock = 16;
        c.set(options);
        ASSERT_EQ(WriteFromDescriptor(source, uif, options), 1) << options.result;
        uint32_t version = 0;
        ASSERT_TRUE(IsUIFImage(uif.c_str(), &version, nullptr));
        // Track images carry version 9, where a plain image is written as version 8.
        EXPECT_EQ(version, 9u);
        // The check needs no password even for the locked .nrg case.
        EXPECT_TRUE(VerifyUIFImage(uif.c_str(), nullptr, nullptr));

        std::unique_ptr<CorvinFile> made(CreateImageFile(uif.c_str(), 0));
        auto* reopened = dynamic_cast<CorvinUIFImageFile*>(made.get());
        ASSERT_NE(reopened, nullptr);
        // Must be in place before Open, which is where the password is asked for. It is set on all
        // four files, though just the .nrg one is locked.
        reopened->queryCallback = GivePassword;
        ASSERT_TRUE(reopened->Open(uif.c_str(), "rb"));
        // The source, opened the ordinary way, is the reference for track numbers, modes and
        // starts, so the test need not repeat what each parser makes of its descriptor.
        std::unique_ptr<CorvinFile> sourceFile(CreateImageFile(source.c_str(), 0));
        auto* sourceCue = dynamic_cast<CorvinCUEFile*>(sourceFile.get());
        ASSERT_NE(sourceCue, nullptr);
        ASSERT_TRUE(sourceCue->Open(source.c_str(), "rb"));

        // The audio track and the lead-out where they were laid (for the
        // sheet: where cd-info lists them).
        ASSERT_EQ(reopened->tracks.Count(), 2);
        EXPECT_EQ(reopened->tracks[1].start, c.audioStart);
        // The raw stream runs from sector 0 to the lead-out in sectors of 2352 bytes, including
        // data that the .nrg holds as 2048.
        EXPECT_EQ(reopened->rawImage->Size(), uint64_t{c.leadOut} * 2352);
        std::unique_ptr<CorvinFile> forced(CreateImageFile(uif.c_str(), 1));
        EXPECT_NE(dynamic_cast<CorvinUIFImageFile*>(forced.get()), nullptr) << "before forced generic";

        // The same tracks where the disc has them.
        ASSERT_EQ(reopened->tracks.Count(), sourceCue->tracks.Count());
        const auto count = reopened->tracks.Count();
        for (decltype(reopened->tracks.Count()) i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(reopened->tracks[i].trackNumber, sourceCue->tracks[i].trackNumber);
            EXPECT_EQ(reopened->tracks[i].session, sourceCue->tracks[i].session);
            EXPECT_EQ(reopened->tracks[i].mode, sourceCue->tracks[i].mode);
            EXPECT_EQ(reopened->tracks[i].start, sourceCue->tracks[i].start);
        }
        EXPECT_GT(reopened->GetTrackLayoutSize(), 64u);
        ExpectPregapsClearOfTheTrackBefore(reopened->rawImage->Entries());

        // The same raw sectors: the BIN itself, or the source's raw stream.
        const auto raw = RawStream(*reopened->rawImage);
        auto* sourceImage = dynamic_cast<CorvinImageFile*>(sourceFile.get());
        // A source with a raw image of its own is compared with that stream. When the cast gives
        // null there is none, and the BIN, laid out in the same raw sectors, takes its place.
        EXPECT_TRUE(raw == (sourceImage ? RawStream(*sourceImage->rawImage) : bin));
        // Whole data sectors, rebuilt where the file holds 2048 bytes, pass
        // the independent checker.
        std::vector<uint8_t> sector(2352);
        // One sector in seven keeps the loop short while still reaching different blocks: sectors
        // 0, 7 and 14 share the first block of 16, and 21 is in the second.
        for (uint32_t lba = 0; lba < sectors; lba += 7) {
            uint32_t done = 0;
            ASSERT_TRUE(reopened->rawImage->ReadCD(lba, 1, sector.data(), 2352, &done, nullptr, kReadCdWholeSector,
                                                   kSectorMode1));
            ASSERT_EQ(done, 1u);
            EXPECT_TRUE(edccheck::SectorIsSound(sector.data())) << lba;
        }

        // The 2048-byte stream is the ISO, and the tree extracts.
        const auto all = imagetest::ReadAll(*reopened, 7000);
        // The stream may be longer than the ISO, so its length is checked from below and just the
        // leading part is compared.
        ASSERT_GE(all.size(), isoBytes.size());
        EXPECT_TRUE(std::equal(isoBytes.begin(), isoBytes.end(), all.begin()));
        const fs::path out = dir / (std::string(c.source) + ".tree");
        // Extraction opens the file anew, so the password callback is handed over again.
        tracktest::ExtractImage(uif, out, GivePassword);
        tracktest::ExpectSameFiles(dir / "real.iso.tree", out);

        // The descriptor files ride along in the side record.
        CorvinUIFFile plain;
        plain.queryCallback = GivePassword;
        ASSERT_TRUE(plain.Open(uif.c_str(), "rb"));
        _bufferPtr<char> side(0);
        ASSERT_EQ(plain.ReadSideRecord("blss", side), 1);
        // The record is the 4-byte kind followed by the side data, so the .nrg case expects
        // exactly 4 bytes.
        ASSERT_EQ(static_cast<size_t>(side.Capacity()), 4 + c.side.size());
        EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(side.Data())), static_cast<uint32_t>(c.sideKind));
        EXPECT_TRUE(std::equal(c.side.begin(), c.side.end(), reinterpret_cast<const uint8_t*>(side.Data()) + 4));
    }
}

TEST(UifCdImage, WriterSourceErrors) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    // The sheet itself is well formed; the missing BIN is its one defect, so the error cannot come
    // from parsing.
    WriteTextFile(dir / "nodata.cue", "FILE \"gone.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    struct Case {
        fs::path source;
        int32_t result;
    };
    const Case cases[] = {
        {dir / "nowhere.cue", 11},  // no descriptor
        {dir / "nodata.cue", 11},   // its data file is missing
        {iso, 14},                  // a plain image, not a descriptor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        UIFSaveOptions options = uiftest::Options();
        // The save returns 0 for all three sources, so the cause can be told from options.result
        // alone.
        EXPECT_EQ(WriteFromDescriptor(c.source, dir / "out.uif", options), 0);
        EXPECT_EQ(options.result, c.result);
    }
}

namespace {

// A UIF of `image` whose "blms" record is the given block, through the
// writer's read callback.
struct CallbackSource {
    std::vector<uint8_t> image;
    // Left empty, the descriptor request is declined and the writer gets no track table.
    std::vector<uint8_t> block;
};

// The writer's questions, answered from the CallbackSource whose address `user` holds; that object
// must live until WriteUIFImage returns. 1 means answered and 0 declined.
uint8_t ServeCallback(uintptr_t user, uint32_t request, void* data, uint32_t) {
    const auto& s = *reinterpret_cast<const CallbackSource*>(user);
    switch (request) {
    case kUifRequestSize: *static_cast<uint64_t*>(data) = s.image.size(); return 1;
    case kUifRequestRead: {
        auto* piece = static_cast<UIFReadPiece*>(data);
        std::memcpy(piece->buffer, s.image.data() + piece->offset, piece->length);
        return 1;
    }
    case kUifRequestDescriptor:
        if (s.block.empty()) return 0;
        // Copies no more than the writer's buffer takes. A block shorter than that leaves the rest
        // of the buffer untouched, and its first four bytes are what state its length.
        std::memcpy(data, s.block.data(), std::min<size_t>(s.block.size(), kUifDescriptorCapacity));
        return 1;
    default: return 0;
    }
}

// One table entry of session 1. `frames` counts from 150 before sector 0, so 150 is the first
// sector and 170 the end of a track of 20.
_CORVIN_TRACK_STRUCTURE Point(uint8_t point, uint32_t frames) {
    _CORVIN_TRACK_STRUCTURE e;
    e.session = 1;
    e.adrControl = 0x14;
    e.point = point;
    e.mode = 1;
    FramesToTocEntry(e, frames);
    return e;
}

// A mount-record block: 64-byte header, 68-byte records at `first`.
std::vector<uint8_t> Block(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries, uint32_t first = 64,
                           uint32_t countOverride = 0) {
    // Two records make 64 + 2 * 68 = 200 bytes, a size the first word of the block repeats.
    std::vector<uint8_t> b(first + entries.size() * 68, 0);
    PutLe32(b.data(), static_cast<uint32_t>(b.size()));
    // An override of 0 means the true count, so a table claiming no records is made by passing no
    // entries.
    PutLe32(b.data() + 8, countOverride ? countOverride : static_cast<uint32_t>(entries.size()));
    PutLe32(b.data() + 12, first);
    for (size_t i = 0; i < entries.size(); ++i) PutTrackRecord(b.data() + first + i * 68, entries[i], 68);
    return b;
}

}  // namespace

// Sends broken track tables through the real writer and expects the reader to refuse them. One
// sound table goes the same way, which shows that a refusal comes from the damage and not from how
// the test builds its files.
TEST(UifCdImage, HostileTrackTablesAndFailedOpens) {
    ScratchDir dir;
    std::vector<uint8_t> user(20 * 2048);
    // Each sector is filled with its own number plus one, so a sector read from the wrong place is
    // seen at once: sector 5 holds sixes.
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(i / 2048 + 1);
    // One Mode 1 track of 20 sectors stored as 2048 bytes each.
    _CORVIN_TRACK_STRUCTURE track = Point(1, 150);
    track.length = 20;
    track.stride = track.mainSize = 2048;
    // Completes the sector description from the sizes just set, so it has to follow them. It is
    // asserted because the damaged tables start from this track.
    ASSERT_TRUE(DescribeTrackSectors(track));
    // The lead-out comes first and the track second, which is why the cases below change e[1].
    // Frame 170 is the track's start of 150 plus its 20 sectors.
    const auto good = [&] { return std::vector<_CORVIN_TRACK_STRUCTURE>{Point(0xA2, 170), track}; };

    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> block;
        bool opens;
    };
    // Several values are picked to slip past 32-bit sums. 0x40000000 records of 68 bytes multiply
    // to a number whose low 32 bits are 0, and 0xFFFFFFF0 plus 136 bytes of records wraps to 120,
    // inside the 200-byte block. A count of 3 needs 268 bytes, a plain overrun, and 21 sectors
    // need 43008 bytes of the image's 40960.
    const Case cases[] = {
        {"sound table", [&] { return Block(good()); }, true},
        {"no records", [&] { return Block({}); }, false},
        {"count past the block", [&] { return Block(good(), 64, 3); }, false},
        {"huge count", [&] { return Block(good(), 64, 0x40000000); }, false},
        {"records past the block", [&] { auto b = Block(good()); PutLe32(b.data() + 12, 0xFFFFFFF0u); return b; }, false},
        {"block shorter than its header", [&] { return std::vector<uint8_t>{12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}; }, false},
        {"track past the image", [&] { auto e = good(); e[1].length = 21; return Block(e); }, false},
        {"offset past the image", [&] { auto e = good(); e[1].fileOffset = 1ull << 62; return Block(e); }, false},
        {"stride 0", [&] { auto e = good(); e[1].stride = 0; return Block(e); }, false},
        {"huge stride", [&] { auto e = good(); e[1].stride = 0xFFFFFFFF; e[1].length = 0xFFFFFFFF; return Block(e); }, false},
        {"no such sector shape", [&] { auto e = good(); e[1].mainSize = e[1].stride = 2000; return Block(e); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options keep just this object's address, so it has to stay in scope until the write
        // is done.
        CallbackSource source{user, c.block()};
        UIFSaveOptions options = uiftest::Options();
        options.readCallback = ServeCallback;
        options.readUser = reinterpret_cast<uintptr_t>(&source);
        const fs::path path = dir / ("h" + std::to_string(++n) + ".uif");
        CorvinFile output;
        ASSERT_TRUE(output.Create(path.c_str()));
        // The writer is expected to succeed with the damaged tables as well, so what follows tests
        // the reader's checks.
        ASSERT_EQ(WriteUIFImage(nullptr, &output, options), 1);
        output.Close();
        CorvinUIFImageFile file;
        EXPECT_EQ(file.Open(path.c_str(), "rb"), c.opens);
        // The raw image exists exactly when the open succeeded; past the `continue` it can be used
        // without a null check.
        EXPECT_EQ(file.rawImage != nullptr, c.opens);
        if (!c.opens) continue;
        // The rebuilt sector holds the stored user data and passes the checker.
        std::vector<uint8_t> sector(2352);
        // Offsets in the raw stream count 2352 bytes a sector even though the file stores 2048, so
        // this lands on the start of sector 5.
        ASSERT_EQ(file.rawImage->Seek(5 * 2352, 0, 0), 0);
        ASSERT_EQ(file.rawImage->Read(sector.data(), 1, 2352), 2352u);
        // A Mode 1 sector begins with 12 sync and 4 header bytes, so the user data starts at 16.
        EXPECT_EQ(0, std::memcmp(sector.data() + 16, user.data() + 5 * 2048, 2048));
        uint32_t done = 0;
        // The same sector asked for by number and with any type allowed must give a sound whole
        // sector too, without relying on the stream position.
        ASSERT_TRUE(file.rawImage->ReadCD(5, 1, sector.data(), 2352, &done, nullptr, kReadCdWholeSector, kSectorAny));
        EXPECT_TRUE(edccheck::SectorIsSound(sector.data()));
    }

    // A version-9 file without its "blms" record, an unknown revision (its
    // error is handed on), a refused password.
    uiftest::Builder builder;
    // The builder writes a block table and trailer and nothing else, so claiming version 9
    // promises a track record that is not there.
    builder.AddStored(user, 0, 20);
    builder.sectorCount = 20;
    builder.version = 9;
    WriteFileBytes(dir / "noblms.uif", builder.Build());
    // The builder is reused, so this file lacks the track record as well; the revision's own error
    // must still be the one reported.
    builder.revision = 5;
    WriteFileBytes(dir / "rev5.uif", builder.Build());
    CorvinUIFImageFile noRecord, revision;
    EXPECT_FALSE(noRecord.Open((dir / "noblms.uif").c_str(), "rb"));
    EXPECT_FALSE(revision.Open((dir / "rev5.uif").c_str(), "rb"));
    EXPECT_EQ(revision.openError, 66u);

    // A sound table this time, so that the password is the sole reason for the open to fail.
    CallbackSource source{user, Block(good())};
    UIFSaveOptions options = uiftest::Options();
    options.readCallback = ServeCallback;
    options.readUser = reinterpret_cast<uintptr_t>(&source);
    options.flags = 1;
    std::strcpy(options.password, "another");
    CorvinFile output;
    ASSERT_TRUE(output.Create((dir / "locked.uif").c_str()));
    ASSERT_EQ(WriteUIFImage(nullptr, &output, options), 1);
    output.Close();
    CorvinUIFImageFile locked;
    // GivePassword offers "blue moon" for attempt 0, which does not fit "another", and refuses
    // attempt 1. The reader must report that refusal as a cancel.
    locked.queryCallback = GivePassword;
    EXPECT_FALSE(locked.Open((dir / "locked.uif").c_str(), "rb"));
    EXPECT_TRUE(locked.cancelled);
}
