// Mount records: a CUE record checked byte for byte, the CUE rules that
// differ from the image reader's, the choice by extension, and the track
// tables of .ccd, .mds and .nrg images against those the image files build.
#include "containers/mount_record.h"

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "containers/ccd_file.h"
#include "containers/mds_file.h"
#include "containers/nrg_file.h"
#include "tests/containers/image_fixtures.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// Builds the stored form of one expected table entry, with the remaining bytes zero. Both
// sector-size fields default to 2352, which the A0 to A2 entries keep; a track with another sector
// size has to overwrite them.
std::vector<uint8_t> Record(uint8_t session, uint8_t adrControl, uint8_t point, uint8_t pmin, uint8_t psec,
                            uint8_t pframe, uint8_t mode) {
    std::vector<uint8_t> r(68, 0);
    r[0] = session, r[1] = adrControl, r[3] = point, r[8] = pmin, r[9] = psec, r[10] = pframe, r[11] = mode;
    PutLe32(r.data() + 24, 2352);
    PutLe32(r.data() + 28, 2352);
    return r;
}

}  // namespace

TEST(MountRecord, CueSheetRecordByteForByte) {
    ScratchDir dir;
    // 1228800 bytes are 600 sectors of 2048, the length that the lead-out and track entries below
    // are worked out from.
    WriteFileBytes(dir / "d.bin", std::vector<uint8_t>(1228800, 0));
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    const std::string data = (dir / "d.bin").string(), sheet = (dir / "d.cue").string();
    const auto record = BuildMountRecord(sheet.c_str(), 0, 1);
    ASSERT_NE(record, nullptr);

    // The 78 bytes are 9 in front of the block, its 64-byte header, the zero ending each of the
    // two paths, and 3 zero bytes after the block. The 272 bytes between hold four entries of 68:
    // three for the lead-in points and one for the track.
    std::vector<uint8_t> expected(data.size() + sheet.size() + 4 * 68 + 78, 0);
    PutLe32(expected.data(), static_cast<uint32_t>(expected.size()));
    expected[8] = 1;
    uint8_t* block = expected.data() + 9;
    // Offsets inside the block count from its own start: the data path lies at 64, the sheet path
    // after its terminating zero, and the entries after the sheet path's zero.
    const uint32_t recordsAt = static_cast<uint32_t>(64 + data.size() + 1 + sheet.size() + 1);
    // The block is the whole record less the 9 bytes before it and the 3 after it.
    PutLe32(block, static_cast<uint32_t>(expected.size() - 12));
    PutLe32(block + 4, 64);
    PutLe32(block + 8, 4);
    PutLe32(block + 12, recordsAt);
    PutLe32(block + 16, static_cast<uint32_t>(64 + data.size() + 1));
    // The copies leave out the terminating zeros; the buffer's zero fill supplies them.
    std::memcpy(block + 64, data.data(), data.size());
    std::memcpy(block + 64 + data.size() + 1, sheet.data(), sheet.size());
    // Points A0 and A1 give the first and last track number, both 1 here. In 0x14 the control
    // half, 4, marks a data track.
    auto a0 = Record(1, 0x14, 0xA0, 1, 0, 0, 1);
    auto a1 = Record(1, 0x14, 0xA1, 1, 0, 0, 1);
    auto a2 = Record(1, 0x14, 0xA2, 0, 10, 0, 1);  // 600 sectors + 150 frames: 00:10:00
    // Image sector 0 lies at 00:02:00 on the disc, 150 frames in.
    auto t1 = Record(1, 0x14, 0x01, 0, 2, 0, 1);
    // Unlike the lead-in entries, a track carries its length in sectors, and its sector size
    // follows the sheet's 2048.
    PutLe32(t1.data() + 12, 600);
    PutLe32(t1.data() + 24, 2048);
    PutLe32(t1.data() + 28, 2048);
    for (int i = 0; i < 5; ++i) PutLe32(t1.data() + 32 + 4 * i, i == 3 ? 1 : uint32_t(-1));
    t1[55] = 1;  // header template 00 00 00 01
    PutLe32(t1.data() + 64, 150);
    uint8_t* at = block + recordsAt;
    // The three lead-in entries come before the tracks, so track n of a single-session table is
    // entry n + 2.
    for (const auto& r : {a0, a1, a2, t1}) {
        std::memcpy(at, r.data(), 68);
        at += 68;
    }
    EXPECT_EQ(record->bytes, expected);
    EXPECT_EQ(record->Kind(), kMountKindTrackTable);
    EXPECT_EQ(record->TrackTable().size(), expected.size() - 12);
}

TEST(MountRecord, CueRulesAndChoiceByExtension) {
    ScratchDir dir;
    WriteFileBytes(dir / "d.bin", std::vector<uint8_t>(200 * 2352, 0));
    fs::create_directories(dir / "sub");
    // A second data file in a folder lets the sheet naming SUB\D.BIN resolve when backslash and
    // letter case are adapted to the real path.
    WriteFileBytes(dir / "sub/d.bin", std::vector<uint8_t>(200 * 2352, 0));
    struct Case {
        const char* name;
        std::string sheet;
        bool built;
    };
    const std::string file = "FILE \"d.bin\" BINARY\n";
    // Each sheet is a small variation on a valid one. Track numbers must follow one another, a
    // start equal to the previous one is already refused, and frame 80 is out of range because a
    // second has 75. The byte-order mark is a separate literal since the F of FILE would otherwise
    // be read as another hex digit of the escape. For "../d.bin" the test puts no file in the
    // folder above, yet a record is still expected.
    const Case cases[] = {
        {"mode 2 raw", file + "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", true},
        {"MODE0 is audio", file + "TRACK 01 MODE0\nINDEX 01 00:00:00\n", true},
        {"track 3 after 1", file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n", false},
        {"no sector size", file + "TRACK 01 MODE1\nINDEX 01 00:00:00\n", false},
        {"2336-byte Mode 1", file + "TRACK 01 MODE1/2336\nINDEX 01 00:00:00\n", false},
        {"track without INDEX 01", file + "TRACK 01 AUDIO\nINDEX 00 00:00:00\n", false},
        {"starts not increasing", file + "TRACK 01 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n", false},
        {"two data files", file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"e.bin\" BINARY\n", false},
        {"bad time", file + "TRACK 01 AUDIO\nINDEX 01 00:00:80\n", false},
        {"mark, bare name in a folder, other case", "\xEF\xBB\xBF" "FILE SUB\\D.BIN BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true},
        {"name leading out", "FILE \"../d.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", true},
        {"missing data file", "FILE \"sub/e.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(dir / "s.cue", c.sheet);
        EXPECT_EQ(BuildMountRecord((dir / "s.cue").c_str(), 0, 1) != nullptr, c.built);
    }
    // A track starts at its INDEX 01; INDEX 00 is its pregap. The first
    // track's length runs up to the second's INDEX 01.
    WriteTextFile(dir / "S.CUE", file + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\n"
                                        "INDEX 01 00:01:50\n");
    // The upper-case extension must be recognised as a CUE sheet too.
    const auto record = BuildMountRecord((dir / "S.CUE").c_str(), 0, 1);
    ASSERT_NE(record, nullptr);
    const auto table = record->TrackTable();
    const uint32_t first = ReadLe32(table.data() + 12);
    // Entries 0 to 2 are the lead-in points, so index 4 is track 2 and index 3 is track 1.
    const auto track2 = GetTrackRecord(table.data() + first + 4 * 68, 68);
    EXPECT_EQ(track2.point, 2);
    // INDEX 01 at 00:01:50 is 75 + 50 = 125 sectors into the file, and 275 frames on the disc with
    // the 150 in front.
    EXPECT_EQ(TocEntryFrames(track2), 75u + 50 + 150);
    EXPECT_EQ(track2.fileOffset, uint64_t{125} * 2352);
    // The file has 200 sectors, so 75 are left for track 2. Track 1 gets 125 and not 75, because
    // the pregap from 00:01:00 counts towards its length.
    EXPECT_EQ(track2.length, 200u - 125);
    EXPECT_EQ(GetTrackRecord(table.data() + first + 3 * 68, 68).length, 125u);

    // Plain images: checked through the image factory.
    WriteFileBytes(dir / "plain.iso", std::vector<uint8_t>(100, 0));
    EXPECT_EQ(BuildMountRecord((dir / "plain.iso").c_str(), 0, 1), nullptr) << "not an image";
    // With the last argument 0 the content is not examined, so the same 100-byte file yields a
    // record.
    const auto unchecked = BuildMountRecord((dir / "plain.iso").c_str(), 0, 0);
    ASSERT_NE(unchecked, nullptr);
    EXPECT_EQ(unchecked->Kind(), kMountKindPath);
    // A path record has the same frame as a track table: 9 bytes in front, the path with its
    // terminating zero, and 3 bytes behind, which makes 13 beyond the path.
    EXPECT_EQ(unchecked->TotalSize(), (dir / "plain.iso").string().size() + 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unchecked->bytes.data() + 9)), (dir / "plain.iso").string());
    // Here the middle argument is 1, and a record comes back even though no file of that name was
    // written.
    EXPECT_NE(BuildMountRecord((dir / "none.xyz").c_str(), 1, 1), nullptr) << "check skipped";
    ScratchDir isoDir;
    const fs::path iso = imagetest::MakeIso(isoDir.path());
    ASSERT_FALSE(iso.empty());
    EXPECT_NE(BuildMountRecord(iso.c_str(), 0, 1), nullptr);
}

TEST(MountRecord, DescriptorTablesMatchTheImageFiles) {
    ScratchDir dir;
    const std::vector<uint8_t> user(30 * 2048, 0x44);
    const auto raw = cdimages::Frame(user, 1);
    // Data track 1 and audio track 2 without an index-0 key: the 150 sectors
    // between them are the data track's in both tables.
    std::vector<uint8_t> img = raw;
    // 200 audio sectors follow the 30 data sectors: 150 of gap and 50 of track 2, which therefore
    // starts at sector 180.
    img.insert(img.end(), 200 * 2352, 0x55);
    WriteFileBytes(dir / "c.img", img);
    const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, 30, 0}, {1, false, 0, 180, 50, 0}};
    WriteTextFile(dir / "c.ccd", cdimages::CcdText(tracks));
    WriteFileBytes(dir / "m.mdf", img);
    WriteFileBytes(dir / "m.mds", cdimages::MdsBytes(tracks, {2352, 2352}, {0, 180 * 2352}, "m.mdf"));
    // The NRG image stores 150 empty sectors ahead of the data, so track 1 begins at byte 150 *
    // 2048 and the audio, with its larger sectors, at 180 * 2048.
    std::vector<uint8_t> nrg(150 * 2048, 0);
    nrg.insert(nrg.end(), user.begin(), user.end());
    nrg.insert(nrg.end(), 50 * 2352, 0x66);
    const std::vector<cdimages::Track> nrgTracks = {{1, true, 1, 0, 30, 150}, {1, false, 0, 30, 50, 0}};
    // The size is taken before the chunks are appended, so it is the offset at which they will
    // start in the file.
    const auto chunks = cdimages::NrgChunks(nrgTracks, {2048, 2352}, {150 * 2048, 180 * 2048}, {0x00, 0x07}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    WriteFileBytes(dir / "n.nrg", nrg);

    struct Case {
        const char* name;
        std::unique_ptr<CorvinImageFile> file;
    };
    Case cases[] = {{"c.ccd", std::make_unique<CorvinCCDImageFile>()},
                    {"m.mds", std::make_unique<CorvinMDSImageFile>()},
                    {"n.nrg", std::make_unique<CorvinNRGImageFile>()}};
    // The cases own their readers through unique_ptr and cannot be copied, hence the reference.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(c.file->Open(path.c_str(), "rb"));
        const auto record = BuildMountRecord(path.c_str(), 0, 1);
        ASSERT_NE(record, nullptr);
        const auto table = record->TrackTable();
        const auto& entries = c.file->rawImage->Entries();
        // The count is checked first, because the loop below walks the opened file's entries and
        // uses the same index in the table.
        ASSERT_EQ(ReadLe32(table.data() + 8), entries.size());
        const uint32_t first = ReadLe32(table.data() + 12);
        const std::string dataPath(reinterpret_cast<const char*>(table.data() + 64));
        // An NRG holds its own data, so its record names the image itself. The other two name the
        // companion file, found by replacing the four-character extension: c.ccd leads to c.img
        // and m.mds to m.mdf.
        EXPECT_EQ(dataPath, std::string(c.name) == "n.nrg" ? path : path.substr(0, path.size() - 4) +
                                                                   (std::string(c.name) == "c.ccd" ? ".img" : ".mdf"));
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            auto mounted = GetTrackRecord(table.data() + first + i * 68, 68);
            auto opened = entries[i];
            // Where the two differ by design: the NRG table carries no start.
            if (!opened.IsTrack() || std::string(c.name) == "n.nrg") opened.start = 0;
            uint8_t a[68], b[68];
            // Both entries are compared in their stored 68-byte form, which takes in all stored
            // fields at once and leaves struct padding out of it.
            PutTrackRecord(a, mounted, 68);
            PutTrackRecord(b, opened, 68);
            EXPECT_EQ(0, std::memcmp(a, b, 68));
        }
    }
}
