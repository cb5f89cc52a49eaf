// The drive service's checks of what peers send: request headers, mount
// records and drive records, with the fuzz target's entry replayed on its
// seeds and on mutated copies.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <random>

#include "containers/mount_record.h"
#include "optical/qvd_socket.h"
#include "tests/fuzz/qvd_entry.h"
#include "tests/support/cd_images.h"
#include "tests/support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row fills the header's four little-endian fields and states whether the parser takes them.
// The limits are tried just past the edge: a list answer of 11 bytes, a drive record of 15, and
// input and output one byte over their maximum. Kinds 0 and 7 are both refused.
TEST(QvdProtocol, RequestHeaders) {
    struct Case {
        const char* what;
        uint32_t magic, kind, input, capacity;
        bool ok;
    } cases[] = {
        {"list", kQvdMagic, 1, 0, 1024, true},
        {"query", kQvdMagic, 3, 4, 1024, true},
        {"mount", kQvdMagic, 4, 200, 0, true},
        {"bad magic", 0x31445652, 1, 0, 1024, false},
        {"kind 0", kQvdMagic, 0, 0, 1024, false},
        {"kind 7", kQvdMagic, 7, 4, 0, false},
        {"list with input", kQvdMagic, 1, 4, 1024, false},
        {"list answer too small", kQvdMagic, 1, 0, 11, false},
        {"answer too large", kQvdMagic, 3, 4, kQvdMaxOutput + 1, false},
        {"input too large", kQvdMagic, 4, kQvdMaxInput + 1, 0, false},
        {"count of 3 bytes", kQvdMagic, 2, 3, 4, false},
        {"mount that wants an answer", kQvdMagic, 4, 200, 16, false},
        {"drive record too short", kQvdMagic, 6, 15, 0, false},
    };
    for (const Case& c : cases) {
        uint8_t h[kQvdRequestHeader];
        PutLe32(h, c.magic);
        PutLe32(h + 4, c.kind);
        PutLe32(h + 8, c.input);
        PutLe32(h + 12, c.capacity);
        QvdRequest request;
        EXPECT_EQ(ParseQvdRequestHeader(h, request), c.ok) << c.what;
    }
    // Eight bytes end after the magic and the kind, so the two length fields are not there to be
    // read.
    uint8_t shortHeader[8] = {};
    QvdRequest request;
    EXPECT_FALSE(ParseQvdRequestHeader(shortHeader, request));
}

// A request longer than the service takes (past that, its length would not
// even fit the header's 32 bits) is refused before the client connects.
TEST(QvdProtocol, AnOversizedRequestIsNotSent) {
    // Widened to size_t before the addition, so that the sum is not formed in a narrower type.
    const Bytes input(size_t{kQvdMaxInput} + 1, 0);
    QvdAnswer answer;
    // Nothing listens at this path, so an attempt to connect would end in a different error;
    // EMSGSIZE shows that the length was judged first.
    EXPECT_FALSE(QvdExchange("/nonexistent/qvd.socket", QvdRequestKind::Mount, input, 0, answer));
    EXPECT_EQ(answer.status, EMSGSIZE);
}

// Each row damages one thing in a record that parses as built. Several values aim at 32-bit
// arithmetic: a count of 0x40000001 times a record size divisible by four wraps round to the size
// of one record, and an offset of 0xFFFFFFF0 wraps as soon as 16 is added.
TEST(QvdProtocol, DamagedMountRecordsAreRefused) {
    const Bytes plain = fuzzentry::QvdPathRecord("/img/a.iso", nullptr);
    const Bytes secret = fuzzentry::QvdPathRecord("/img/a.uif", "pw");
    const Bytes table = fuzzentry::QvdTrackTableRecord("/img/a.bin", "/img/a.cue", 10);
    // Field offsets count from the start of the track table block, which begins at kMountBody, not
    // from the start of the record.
    const auto blockField = [](Bytes& r, size_t field, uint32_t v) { PutLe32(r.data() + kMountBody + field, v); };
    struct Case {
        const char* what;
        const Bytes* base;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"size one more than received", &plain, [](Bytes& r) { PutLe32(r.data(), static_cast<uint32_t>(r.size() + 1)); }},
        {"size one less", &plain, [](Bytes& r) { r.pop_back(); }},
        {"unknown kind", &plain, [](Bytes& r) { r[kMountKind] = 2; }},
        {"relative path", &plain, [](Bytes& r) { r[kMountBody] = 'i'; }},
        {"empty path", &plain, [](Bytes& r) { r[kMountBody] = 0; }},
        {"text in the closing zeros", &plain, [](Bytes& r) { r[r.size() - 1] = 'x'; }},
        {"password without its closing zeros", &secret, [](Bytes& r) { r[r.size() - 2] = 'x'; }},
        {"path without terminator", &secret,
         [](Bytes& r) { std::fill(r.begin() + kMountBody, r.end(), static_cast<uint8_t>('/')); }},
        {"block size", &table, [&](Bytes& r) { blockField(r, kTableSize, 0); }},
        {"data path not at 64", &table, [&](Bytes& r) { blockField(r, kTableDataPath, 65); }},
        {"track count that overflows", &table, [&](Bytes& r) { blockField(r, kTableCount, 0x40000001); }},
        {"one track too many", &table, [&](Bytes& r) { blockField(r, kTableCount, 3); }},
        {"tracks beyond the block", &table, [&](Bytes& r) { blockField(r, kTableTracks, 0xFFFFFFF0); }},
        {"descriptor path inside the data path", &table, [&](Bytes& r) { blockField(r, kTableDescriptorPath, 66); }},
        {"descriptor path past the end", &table, [&](Bytes& r) { blockField(r, kTableDescriptorPath, 0x7FFFFFFF); }},
        {"reserved header bytes", &table, [](Bytes& r) { r[kMountBody + 40] = 1; }},
        {"relative data path", &table, [](Bytes& r) { r[kMountBody + kTableHeader] = 'x'; }},
    };
    for (const Case& c : cases) {
        QvdMount mount;
        int reason = 0;
        // The undamaged record has to parse first; otherwise the refusal below could have a cause
        // other than the damage.
        ASSERT_TRUE(ParseMountRecord(*c.base, mount, reason)) << c.what;
        // Damage goes to a copy, because several rows share one base record.
        Bytes damaged = *c.base;
        c.damage(damaged);
        EXPECT_FALSE(ParseMountRecord(damaged, mount, reason)) << c.what;
        EXPECT_EQ(reason, EINVAL) << c.what;
        // The same mount was filled by the accepted parse above, so an empty path shows that a
        // refusal leaves no earlier result behind.
        EXPECT_TRUE(mount.path.empty()) << c.what;
    }
}

TEST(QvdProtocol, TrackTableOfARealSheetFitsItsFileOnly) {
    REQUIRE_TOOL("bchunk");
    testsupport::ScratchDir dir;
    Bytes user(20 * 2048, 0x41);
    const Bytes raw = cdimages::Frame(user, 1);
    testsupport::WriteFileBytes(dir / "d.bin", raw);
    testsupport::WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // An outside reader takes the sheet as one track of the whole file.
    const auto split = testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.path().string()) +
                                               " && bchunk d.bin d.cue out >/dev/null && stat -c %s out01.iso");
    ASSERT_EQ(split.status, 0);
    // bchunk keeps the 2048 user bytes of each 2352-byte frame, so the 20 sectors come out as
    // 40960 bytes.
    EXPECT_EQ(std::stoul(split.output), user.size());

    auto record = BuildMountRecord((dir / "d.cue").c_str(), 0, 1);
    ASSERT_NE(record, nullptr);
    QvdMount mount;
    int reason = 0;
    ASSERT_TRUE(ParseMountRecord(record->bytes, mount, reason));
    EXPECT_EQ(mount.kind, 1);
    EXPECT_EQ(mount.path, (dir / "d.cue").string());
    // The sheet names only "d.bin"; the record carries the full path of the file beside the sheet.
    EXPECT_EQ(mount.dataPath, (dir / "d.bin").string());
    EXPECT_TRUE(TracksFitFile(mount.tracks, raw.size()));
    // One byte less cuts into the last sector, so the track no longer fits: the exact file size is
    // the smallest accepted.
    EXPECT_FALSE(TracksFitFile(mount.tracks, raw.size() - 1));
}

// Letters are accepted in either case, and 0 is accepted too. 'C' lies just below the accepted
// 'D', and '[' is the character right after 'Z'. A stated size of 65 in a 64-byte record is
// refused, while 16 bytes are enough for a record.
TEST(QvdProtocol, DriveRecordsAndListAnswers) {
    struct Case {
        uint32_t stated, size;
        uint8_t letter;
        bool ok;
    } cases[] = {{64, 64, 'K', true}, {64, 64, 'k', true}, {64, 64, 0, true}, {64, 64, 'C', false},
                 {64, 64, '[', false}, {65, 64, 'K', false}, {16, 16, 'D', true}};
    for (const Case& c : cases) {
        Bytes r(c.size, 0);
        PutLe32(r.data(), c.stated);
        PutLe32(r.data() + kDriveInfoId, 4);
        r[kDriveInfoLetter] = c.letter;
        uint32_t id = 0;
        uint8_t letter = 0;
        EXPECT_EQ(ParseDriveInfo(r, id, letter), c.ok) << c.letter;
        if (c.ok) {
            // Lower case comes back as upper case: 'k' is 107, and 107 - 32 = 75 is 'K'. A letter
            // of 0 stays 0.
            EXPECT_EQ(letter, c.letter >= 'a' ? c.letter - 32 : c.letter);
        }
    }
    Bytes answer(20, 0);
    PutLe32(answer.data() + 4, 0xFFFFFFFF);
    uint32_t first = 0;
    std::vector<uint32_t> ids;
    ASSERT_TRUE(ParseDriveList(answer, first, ids));
    // The number of ids follows from the bytes received, (20 - 8) / 4 = 3, whatever the 0xFFFFFFFF
    // at offset 4 says.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(ParseDriveList(Bytes(11, 0), first, ids));
}

TEST(QvdProtocol, FuzzEntryReplay) {
    // A fixed seed makes each run replay the same mutations, so a failure can be repeated.
    std::mt19937 random(27);
    for (const Bytes& seed : fuzzentry::QvdRequestSeeds()) {
        // True is expected for damaged and even empty input as well, so it does not mean that the
        // request was accepted.
        EXPECT_TRUE(fuzzentry::QvdRequestEntry(seed));
        for (int copy = 0; copy < 200; ++copy) {
            Bytes mutated = seed;
            for (int i = 0; i < 4; ++i) mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
            // One copy in five is also cut to between 0 and size - 1 bytes. The cut comes after
            // the byte changes, because an empty copy would make the modulo above divide by zero;
            // for the same reason no seed may be empty.
            if (copy % 5 == 0) mutated.resize(random() % mutated.size());
            EXPECT_TRUE(fuzzentry::QvdRequestEntry(mutated));
        }
    }
}

}  // namespace
