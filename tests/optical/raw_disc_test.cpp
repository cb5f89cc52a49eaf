// A disc in the emulated drive opened as an image: its track table and
// sessions from the full TOC or from track information, its 2048-byte stream
// against the ISO the drive serves (every sector to the last), raw sectors
// against the files of the sheet, read errors that stay errors, and DVD+RW
// writes that land exactly in the drive's backing file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "common/byte_order.h"
#include "containers/image_factory.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "optical/emulated/recorder_store.h"
#include "optical/raw_cd_image_file.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {

struct SessionQuestion {
    int asked = 0;
    uint32_t offered = 0;
    uint32_t answer = 0;  // 0: keep what is offered
};

uint32_t AnswerSession(CorvinFile* file, uint32_t request, void*, void* answer) {
    auto* q = static_cast<SessionQuestion*>(file->queryUser);
    if (request != kQuerySession || q == nullptr) return 1;
    ++q->asked;
    q->offered = *static_cast<uint32_t*>(answer);
    if (q->answer != 0) *static_cast<uint32_t*>(answer) = q->answer;
    return 0;
}

// Opens drive n through the factory with a device path block, as the editor does.
std::unique_ptr<CorvinRawCDImageFile> OpenDrive(uint32_t n, SessionQuestion* question = nullptr,
                                                uint32_t maxTransfer = 65536) {
    const DevicePathBlock block = BuildDevicePathBlock(n, maxTransfer);
    std::unique_ptr<CorvinFile> file(CreateImageFile(block.data(), 0));
    auto* drive = dynamic_cast<CorvinRawCDImageFile*>(file.get());
    if (drive == nullptr) return nullptr;
    file.release();
    std::unique_ptr<CorvinRawCDImageFile> opened(drive);
    opened->queryCallback = AnswerSession;
    opened->queryUser = question;
    if (!opened->Open(block.data(), "rb")) return nullptr;
    return opened;
}

std::vector<uint8_t> ReadAll(CorvinFile& file) {
    file.Seek(0, 0, 0);
    std::vector<uint8_t> all, piece(65536);
    for (;;) {
        const uint32_t n = file.Read(piece.data(), static_cast<uint32_t>(piece.size()));
        all.insert(all.end(), piece.begin(), piece.begin() + n);
        if (n < piece.size()) break;
    }
    return all;
}

struct TrackRow {
    uint8_t number, session;
    bool data;
    uint8_t mode;
    uint32_t start;  // LBA
};

std::vector<TrackRow> TracksOf(const CorvinRawCDImageFile& file) {
    std::vector<TrackRow> rows;
    for (const auto& e : file.rawImage->Entries())
        if (e.IsTrack())
            rows.push_back({e.point, e.session, e.IsData(), e.mode, TocEntryFrames(e) - kLbaZeroFrames});
    return rows;
}

uint32_t SectorsOf(const std::filesystem::path& path, uint32_t size) {
    return static_cast<uint32_t>(std::filesystem::file_size(path) / size);
}

// What a scenario expects of the opened disc.
struct Scenario {
    std::string name;
    std::function<std::string(const ScratchDir&, std::vector<TrackRow>&, std::filesystem::path& image)> make;
    int sessionQuestions;  // times the session question is asked
};

bool operator==(const TrackRow& a, const TrackRow& b) {
    return a.number == b.number && a.session == b.session && a.data == b.data && a.mode == b.mode &&
           a.start == b.start;
}

void PrintTo(const TrackRow& r, std::ostream* os) {
    *os << "{track " << int(r.number) << " session " << int(r.session) << (r.data ? " data" : " audio") << " mode "
        << int(r.mode) << " at " << r.start << "}";
}

}  // namespace

// Each disc opens with the track table of the disc the drive serves, and its
// 2048-byte stream equals the ISO of the session it opened on, to the last
// sector.
TEST(RawDiscLayout, EveryKindOfDiscOpensWithItsTrackTableAndItsSectors) {
    const std::vector<Scenario> scenarios = {
        {"pressed CD-ROM from an xorriso ISO",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             image = MakeIso(s, "pressed.iso");
             tracks = {{1, 1, true, 1, 0}};
             return image.string();
         },
         0},
        {"DVD-ROM, described from track information",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             image = MakeIso(s, "dvd.iso");
             tracks = {{1, 1, true, 1, 0}};
             return image.string() + ",media=dvd";
         },
         0},
        {"data and audio CD",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             const MixedCd cd = MakeMixedCd(s);
             image = cd.data;
             const uint32_t data = SectorsOf(cd.data, 2048), tone1 = SectorsOf(cd.audio1, 2352);
             tracks = {{1, 1, true, 1, 0}, {2, 1, false, 15, data}, {3, 1, false, 15, data + tone1}};
             return cd.cue.string();
         },
         0},
        {"data and audio CD in a drive without CD Read",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             const MixedCd cd = MakeMixedCd(s);
             image = cd.data;
             const uint32_t data = SectorsOf(cd.data, 2048), tone1 = SectorsOf(cd.audio1, 2352);
             // Track information makes every track a data track of ADR 1.
             tracks = {{1, 1, true, 1, 0}, {2, 1, true, 1, data}, {3, 1, true, 1, data + tone1}};
             return cd.cue.string() + ",nocdread";
         },
         0},
        {"two-session CD, last session by default",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             const TwoSessionCd cd = MakeTwoSessionCd(s);
             image = cd.second;
             tracks = {{1, 1, true, 1, 0}, {2, 2, true, 1, cd.secondStart}};
             return cd.cue.string();
         },
         1},
        {"two-session CD in a drive without CD Read",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             const TwoSessionCd cd = MakeTwoSessionCd(s);
             image = cd.second;
             tracks = {{1, 1, true, 1, 0}, {2, 2, true, 1, cd.secondStart}};
             return cd.cue.string() + ",nocdread";
         },
         1},
        {"two-session CD-R as a recorder wrote it",
         [](const ScratchDir& s, std::vector<TrackRow>& tracks, std::filesystem::path& image) {
             const TwoSessionCd cd = MakeTwoSessionCd(s);
             image = cd.second;
             tracks = {{1, 1, true, 1, 0}, {2, 2, true, 1, cd.secondStart}};
             return cd.cue.string() + ",media=cd-r,final";
         },
         1},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        ScratchDir scratch;
        std::vector<TrackRow> expected;
        std::filesystem::path image;
        EmulatedLayer layer(scenario.make(scratch, expected, image));
        SessionQuestion question;
        auto disc = OpenDrive(0, &question);
        ASSERT_NE(disc, nullptr);
        EXPECT_EQ(TracksOf(*disc), expected);
        EXPECT_EQ(question.asked, scenario.sessionQuestions);
        if (question.asked != 0) {
            EXPECT_EQ(question.offered, 2u);
        }
        // The session opened on: its data from its first block on.
        const std::vector<uint8_t> source = ReadFileBytes(image);
        const uint32_t first = expected.back().session == 1 ? 0 : expected.back().start;
        const std::vector<uint8_t> stream = ReadAll(*disc);
        ASSERT_GE(stream.size(), uint64_t{first} * 2048 + source.size());
        // Below a later session's volume descriptors lies session 1; the area
        // from 16 on is the chosen session's.
        EXPECT_TRUE(std::equal(source.begin() + 16 * 2048, source.begin() + 18 * 2048, stream.begin() + 16 * 2048));
        EXPECT_TRUE(std::equal(source.begin() + 32768, source.end(),
                               stream.begin() + static_cast<long>(uint64_t{first} * 2048 + 32768)));
        if (expected.size() == 1) {
            EXPECT_EQ(stream.size(), source.size());  // the last sector is there, and nothing after it
        }
    }
}

// The two-session disc opened by the image control: the session question, the
// last session's tree by default and the first one's when chosen.
TEST(RawDiscLayout, OpenImageLoadsTheChosenSessionsTree) {
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    EmulatedLayer layer(cd.cue.string());
    const DevicePathBlock block = BuildDevicePathBlock(0, 65536);
    for (uint32_t session : {0u, 1u}) {
        SessionQuestion question{0, 0, session};
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(block.data(), 0, AnswerSession, &question), 0);
        EXPECT_EQ(question.asked, 1);
        std::vector<std::string> names;
        for (QuarnellNodeObject* child : control.Root()->children) names.push_back(child->name.Text());
        const std::filesystem::path& tree = session == 1 ? cd.firstTree : cd.secondTree;
        for (const auto& entry : std::filesystem::directory_iterator(tree))
            EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()), names.end())
                << entry.path().filename() << " in session " << (session == 0 ? 2 : session);
        control.CloseImage();
    }
}

// Raw sectors of the mixed CD against its files: audio as the tone's bytes,
// data with the ISO's user data inside a frame whose EDC a checker of our own
// recomputes.
TEST(RawDiscLayout, ReadCdGivesTheSheetsSectorsRaw) {
    ScratchDir scratch;
    const MixedCd cd = MakeMixedCd(scratch);
    EmulatedLayer layer(cd.cue.string());
    auto disc = OpenDrive(0);
    ASSERT_NE(disc, nullptr);
    const auto iso = ReadFileBytes(cd.data);
    const auto tone = ReadFileBytes(cd.audio1);
    const uint32_t dataBlocks = static_cast<uint32_t>(iso.size() / 2048);
    std::vector<uint8_t> frame(2352 * 4);
    uint32_t done = 0, bytes = 0;
    for (uint32_t lba : {0u, 16u, dataBlocks - 4}) {
        ASSERT_TRUE(disc->rawImage->ReadCD(lba, 4, frame.data(), static_cast<uint32_t>(frame.size()), &done, &bytes,
                                           0xF8, 0));
        ASSERT_EQ(done, 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint8_t* f = frame.data() + i * 2352;
            EXPECT_EQ(std::memcmp(f + 16, iso.data() + size_t{lba + i} * 2048, 2048), 0) << lba + i;
            EXPECT_EQ(ReadLe32(f + 2064), EdcBitwise(f, 2064)) << lba + i;
        }
    }
    const uint32_t tones = static_cast<uint32_t>(tone.size() / 2352);
    ASSERT_TRUE(disc->rawImage->ReadCD(dataBlocks + tones - 4, 4, frame.data(), static_cast<uint32_t>(frame.size()),
                                       &done, &bytes, 0xF8, 0));
    EXPECT_EQ(std::memcmp(frame.data(), tone.data() + tone.size() - 4 * 2352, 4 * 2352), 0);
}

// What the drive cannot read stays an error all the way up: the stream stops
// before the sector, and neither raw nor Mode 1 reading makes zeros of it.
TEST(RawDiscLayout, UnreadableSectorsAreErrorsNeverZeros) {
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "bad.iso");
    const MixedCd cd = MakeMixedCd(scratch);
    const auto source = ReadFileBytes(iso);
    for (const std::string& options : {std::string(",unreadable=40"), std::string(",unreadable=40,nocdread")}) {
        SCOPED_TRACE(options);
        EmulatedLayer layer(iso.string() + options + ";" + cd.cue.string() + ",nocdread");
        auto disc = OpenDrive(0);
        ASSERT_NE(disc, nullptr);
        const auto stream = ReadAll(*disc);
        ASSERT_EQ(stream.size(), 40u * 2048);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), source.begin()));
        // Past the bad sector the rest reads again.
        disc->Seek(41 * 2048, 0, 0);
        uint8_t sector[2048];
        EXPECT_EQ(disc->Read(sector, 2048), 2048u);
        EXPECT_EQ(std::memcmp(sector, source.data() + 41 * 2048, 2048), 0);
        // Audio without raw reading: no sector at all.
        auto mixed = OpenDrive(1);
        ASSERT_NE(mixed, nullptr);
        uint32_t done = 99, bytes = 0;
        std::vector<uint8_t> frame(2352);
        const uint32_t audio = static_cast<uint32_t>(std::filesystem::file_size(cd.data) / 2048) + 10;
        EXPECT_FALSE(mixed->rawImage->ReadCD(audio, 1, frame.data(), 2352, &done, &bytes, 0xF8, 0) && done == 1);
    }
}

TEST(RawDiscLayout, NoDiscOrNotReadyOpensNothing) {
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "wait.iso");
    EmulatedLayer layer(iso.string() + ",notready;");
    EXPECT_EQ(OpenDrive(0), nullptr);
    EXPECT_EQ(OpenDrive(1), nullptr);
    EXPECT_EQ(OpenDrive(2), nullptr);  // a drive the layer does not list
}

// A DVD+RW in a recorder that keeps its disc in a file: partial writes read
// the sector first and change only the bytes written; whole blocks go out as
// WRITE(10)s of at most maxTransfer.
TEST(RawDiscWrites, DvdPlusRwWritesLandExactlyInTheBackingFile) {
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "rw.iso");
    const uint32_t blocks = static_cast<uint32_t>(std::filesystem::file_size(iso) / 2048);
    const auto store = scratch / "rw.store";
    EmulatedLayer layer(iso.string() + ",media=dvd+rw,capacity=" + std::to_string(blocks + 200) +
                        ",store=" + store.string());
    auto disc = OpenDrive(0);
    ASSERT_NE(disc, nullptr);
    ASSERT_NE(disc->DriveStream(), nullptr);
    ASSERT_TRUE(disc->DriveStream()->RandomWritable());

    const auto before = ReadFileBytes(store);
    const uint64_t at = 60 * 2048 + 1000;
    disc->Seek(static_cast<uint32_t>(at), 0, 0);
    const uint64_t stored = emulated::RecorderStore::OffsetOf(false, 60) + 1000;
    const uint8_t one = static_cast<uint8_t>(~before[stored]);
    EXPECT_EQ(disc->Write(&one, 1), 1u);
    EXPECT_EQ(disc->Tell(), at + 1);
    // Read back through the image, then compare the store file byte by byte.
    disc->Seek(static_cast<uint32_t>(at), 0, 0);
    uint8_t back = 0;
    EXPECT_EQ(disc->Read(&back, 1), 1u);
    EXPECT_EQ(back, one);
    const auto after = ReadFileBytes(store);
    ASSERT_EQ(after.size(), before.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size() && changed.size() < 8; ++i)
        if (before[i] != after[i]) changed.push_back(i);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], stored);

    const auto pattern = PatternBytes(100 * 2048, 9);
    const auto log0 = layer.Drive(0).CommandLog().size();
    disc->Seek(20 * 2048, 0, 0);
    EXPECT_EQ(disc->Write(pattern.data(), static_cast<uint32_t>(pattern.size())), pattern.size());
    std::vector<uint32_t> writes;
    const std::vector<std::string> log = layer.Drive(0).CommandLog();
    for (size_t i = log0; i < log.size(); ++i) {
        const std::string& line = log[i];
        if (line.rfind("2a", 0) != 0) continue;
        writes.push_back(static_cast<uint32_t>(std::stoul(line.substr(14, 4), nullptr, 16)));
        EXPECT_EQ(std::stoul(line.substr(4, 8), nullptr, 16), 20u + (writes.size() - 1) * 32) << line;
    }
    EXPECT_EQ(writes, (std::vector<uint32_t>{32, 32, 32, 4}));
    disc->Seek(20 * 2048, 0, 0);
    std::vector<uint8_t> read(100 * 2048);
    EXPECT_EQ(disc->Read(read.data(), static_cast<uint32_t>(read.size())), read.size());
    EXPECT_EQ(read, pattern);
}

TEST(RawDiscWrites, APartialWriteWhoseOldSectorCannotBeReadWritesNothing) {
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "rw2.iso");
    const uint32_t blocks = static_cast<uint32_t>(std::filesystem::file_size(iso) / 2048);
    const auto store = scratch / "rw2.store";
    EmulatedLayer layer(iso.string() + ",media=dvd+rw,unreadable=50,capacity=" + std::to_string(blocks + 10) +
                        ",store=" + store.string());
    auto disc = OpenDrive(0);
    ASSERT_NE(disc, nullptr);
    const auto before = ReadFileBytes(store);
    disc->Seek(50 * 2048 + 7, 0, 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(disc->Write(bytes, 4), 0u);
    EXPECT_EQ(ReadFileBytes(store), before);
}

// A Video-CD made by vcdimager from an ffmpeg clip: Mode 2 tracks whose
// sectors are Form 1 (the ISO 9660 side) and Form 2 (the MPEG stream).
TEST(RawDiscLayout, Mode2DiscFromVcdimager) {
    for (const char* tool : {"ffmpeg", "vcdimager"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const auto clip = scratch / "clip.mpg";
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -loglevel error -f lavfi"
                                      " -i testsrc=duration=2:size=352x240:rate=30000/1001"
                                      " -f lavfi -i sine=duration=2 -target ntsc-vcd -y " +
                                      testsupport::ShellQuote(clip.string()) + " 2>&1").status, 0);
    ASSERT_EQ(testsupport::RunCommand("cd " + testsupport::ShellQuote(scratch.path().string()) +
                                      " && vcdimager -t vcd2 -c vcd.cue -b vcd.bin clip.mpg 2>&1").status, 0);
    const auto bin = ReadFileBytes(scratch / "vcd.bin");
    const uint32_t sectors = static_cast<uint32_t>(bin.size() / 2352);
    EmulatedLayer layer((scratch / "vcd.cue").string());
    auto disc = OpenDrive(0);
    ASSERT_NE(disc, nullptr);
    const std::vector<TrackRow> tracks = TracksOf(*disc);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0], (TrackRow{1, 1, true, 2, 0}));
    EXPECT_EQ(tracks[1], (TrackRow{2, 1, true, 2, 450}));
    // Every sector raw, to the last one, as the BIN holds it.
    std::vector<uint8_t> raw(size_t{sectors} * 2352);
    uint32_t done = 0, bytes = 0;
    EXPECT_TRUE(disc->rawImage->ReadCD(0, sectors, raw.data(), static_cast<uint32_t>(raw.size()), &done, &bytes,
                                       0xF8, 0));
    ASSERT_EQ(done, sectors);
    EXPECT_EQ(raw, bin);
    // The ISO 9660 side in Form 1 user data.
    std::vector<uint8_t> pvd(2048);
    disc->Seek(16 * 2048, 0, 0);
    ASSERT_EQ(disc->Read(pvd.data(), 2048), 2048u);
    EXPECT_EQ(std::memcmp(pvd.data(), bin.data() + 16 * 2352 + 24, 2048), 0);
    EXPECT_EQ(std::memcmp(pvd.data() + 1, "CD001", 5), 0);
    disc.reset();
    QuarnellControl control;
    const DevicePathBlock block = BuildDevicePathBlock(0, 65536);
    ASSERT_EQ(control.OpenImage(block.data(), 0, nullptr, nullptr), 0);
    std::vector<std::string> names;
    for (QuarnellNodeObject* child : control.Root()->children) names.push_back(child->name.Text());
    EXPECT_NE(std::find(names.begin(), names.end(), "MPEGAV"), names.end());
    control.CloseImage();

    // What the drive answers for each sector type: Form 2 sectors only to
    // READ CD of type 0, 3 or 5, and never to READ(10).
    const uint32_t mpeg = 460;
    struct Row {
        const char* what;
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint8_t asc;  // 0: read
    };
    const auto readCd = [&](uint8_t type, uint32_t at, uint8_t flags) {
        return std::vector<uint8_t>{0xBE, static_cast<uint8_t>(type << 2), 0, 0, static_cast<uint8_t>(at >> 8),
                                    static_cast<uint8_t>(at), 0, 0, 1, flags, 0, 0};
    };
    const Row rows[] = {
        {"Form 2 user data", readCd(5, mpeg, 0x10), 2324, 0},
        {"Form 2 subheader", readCd(3, mpeg, 0x40), 8, 0},
        {"Form 2 is no Form 1", readCd(4, mpeg, 0x10), 2048, 0x64},
        {"Mode 2 is no Mode 1", readCd(2, 16, 0x10), 2048, 0x64},
        {"Form 1 user data", readCd(4, 16, 0x10), 2048, 0},
        {"READ(10) of Form 2", {0x28, 0, 0, 0, 0x01, 0xCC, 0, 0, 1, 0}, 2048, 0x64},
        {"READ(10) of Form 1", {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2048, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RawResult r = RunRaw(layer.Handle(0), row.cdb, row.length);
        EXPECT_EQ(r.Asc(), row.asc);
        if (row.asc == 0) {
            const uint32_t at = (uint32_t{row.cdb[4]} << 8) | row.cdb[5];
            const size_t from = row.length == 8 ? 16 : 24;
            EXPECT_EQ(std::memcmp(r.data.data(), bin.data() + size_t{at} * 2352 + from, row.length), 0);
        }
    }
    const RawResult header = RunRaw(layer.Handle(0), {0x44, 0, 0, 0, 0x01, 0xCC, 0, 0, 8, 0, 0, 0}, 8);
    EXPECT_EQ(header.data[0], 2);
}
