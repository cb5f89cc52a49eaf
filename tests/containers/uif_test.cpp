// UIF files: round trips over every scheme and protection, the writer's
// layout of runs, passwords, damaged files, verification and the factory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "containers/image_factory.h"
#include "containers/uif_file.h"
#include "containers/uif_format.h"
#include "containers/uif_writer.h"
#include "byteio/raw_file.h"
#include "platform/registry.h"
#include "tests/containers/image_fixtures.h"
#include "tests/containers/uif_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using uiftest::Builder;
using uiftest::Options;
using uiftest::ReadBack;

// Bytes that do not pack, the same on each run for a given seed; the writer is expected to store
// such blocks plain.
std::vector<uint8_t> Random(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    std::mt19937 gen(seed);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

std::vector<uint8_t> Text(size_t size) {
    std::vector<uint8_t> out(size);
    // The letters repeat every 20 bytes and shift by 0, 1 or 2 every 997, so the text packs well
    // without being constant. No byte is ever 0, since the smallest is the newline, 10, so no
    // sector can be taken for a zero run.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>("the quick brown fox\n"[i % 20] + (i / 997) % 3);
    return out;
}

// Sectors 0-9 and 20-127 of the first chunk hold data, 10-19 are zero; a
// second, partial chunk follows.
std::vector<uint8_t> ZeroRunsInChunk() {
    // 150 sectors are one chunk of 128 and a second of 22.
    std::vector<uint8_t> image = Text(150 * 2048);
    std::fill(image.begin() + 10 * 2048, image.begin() + 20 * 2048, 0);
    return image;
}

struct Shape {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Images that lead the writer down different paths: runs of zeros, packed and stored blocks, and
// last sectors that are not full. The ISO is left out when it cannot be made, and the others still
// run.
std::vector<Shape> Shapes(const fs::path& dir) {
    std::vector<Shape> shapes;
    const fs::path iso = imagetest::MakeIso(dir);
    if (!iso.empty()) shapes.push_back({"xorriso iso", testsupport::ReadFileBytes(iso)});
    shapes.push_back({"zeros", std::vector<uint8_t>(300 * 1024, 0)});
    // 5000 bytes are two whole sectors and 904 bytes of a third.
    shapes.push_back({"5000 bytes", Text(5000)});
    shapes.push_back({"zero runs in a chunk", ZeroRunsInChunk()});
    // 600 KiB are 300 sectors, so the writer passes two full chunks and one of 44.
    shapes.push_back({"random", Random(600 * 1024, 7)});
    shapes.push_back({"short last sector", Text(3 * 2048 + 100)});
    return shapes;
}

// One way to write a file. A null password leaves the password flag off, and a zero keyIndex with
// a zero keySelector asks for no built-in key.
struct Protection {
    const char* name;
    uint8_t scheme;
    const char* password;  // DES with the user's password
    uint32_t keyIndex;
    uint32_t keySelector;
};

// The side-record test picks rows 0, 1, 5 and 8 by position, so new rows belong at the end. The
// 31-character password is the longest that fits the 32-byte field with its terminator.
const Protection kProtections[] = {
    {"zlib", 0, nullptr, 0, 0},
    {"zlib, password", 0, "secret words", 0, 0},
    {"zlib, built-in key 5", 0, nullptr, 5, 0},
    {"lzma", 1, nullptr, 0, 0},
    {"lzma, 31-character password", 1, "0123456789012345678901234567890", 0, 0},
    {"lzma, built-in key 16", 1, nullptr, 16, 0},
    {"cascade scheme, no cipher", 2, nullptr, 0, 0},
    {"cascade scheme, password", 2, "pw", 0, 0},
    {"cascade, all ciphers, key 3", 2, nullptr, 0xFF, 3},
    {"cascade, table and data 0x5A, key 1", 2, nullptr, 0x5A, 1},
    {"cascade, plain data, key 15", 2, nullptr, 0x81, 15},
};

// Crosses 11 protections with up to 6 images, each written to a file of its own. SCOPED_TRACE
// names the pair, as the assertions alone would not tell which one failed.
TEST(UifRoundTrip, EverySchemeAndProtection) {
    testsupport::ScratchDir dir;
    const auto shapes = Shapes(dir.path());
    int n = 0;
    for (const Protection& p : kProtections) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(p.name) + " / " + shape.name);
            const fs::path out = dir / ("f" + std::to_string(++n) + ".uif");
            UIFSaveOptions options = Options(p.scheme);
            if (p.password) {
                options.flags = 1;
                std::strcpy(options.password, p.password);
            }
            options.keyIndex = p.keyIndex;
            options.keySelector = p.keySelector;
            ASSERT_EQ(uiftest::Write(shape.bytes, out, options), 1) << options.result;
            // The writer must also clear its error field, since callers read it next to the return
            // value.
            EXPECT_EQ(options.result, 0);
            // The password never stays in the options.
            EXPECT_EQ(std::string(options.password, sizeof options.password), std::string(32, '\0'));
            // No password is handed over: the digest is taken over the bytes as stored, so a
            // locked file can be checked without opening it.
            EXPECT_TRUE(VerifyUIFImage(out.c_str(), nullptr, nullptr));

            bool opened = false;
            const auto back = ReadBack(out, opened, p.password);
            // Must hold before the comparison, because a failed open would otherwise show up as an
            // empty image of the wrong size.
            ASSERT_TRUE(opened);
            EXPECT_TRUE(back == shape.bytes) << back.size() << " of " << shape.bytes.size();
            // For a locked file both a wrong password and none at all must fail. No query callback
            // is set in ReadBack, so the second attempt has nobody to ask.
            if (p.password) {
                ReadBack(out, opened, "not it");
                EXPECT_FALSE(opened);
                ReadBack(out, opened);
                EXPECT_FALSE(opened);
            }
        }
    }
}

// The trailer and table as the file holds them.
struct Layout {
    uint16_t revision, version;
    uint32_t sectorCount, lastSectorBytes;
    uint64_t recordArea;
    std::vector<_ISO_COMPRESS_BLOCK_ITEM> entries;
};

// Walks the file's own records and decodes the block table, independent of how the reader serves
// sectors. It works for files without ciphers, since the table is unpacked straight from the file
// bytes. The open at the start shows that the reader accepts the same file.
Layout ReadLayout(const fs::path& path) {
    CorvinUIFFile file;
    EXPECT_TRUE(file.Open(path.c_str(), "rb"));
    const auto bytes = testsupport::ReadFileBytes(path);
    // The trailer is the last 64 bytes, with its fields at the offsets Builder::Build uses.
    const uint8_t* t = bytes.data() + bytes.size() - 64;
    Layout layout{ReadLe16(t + 8), ReadLe16(t + 10), ReadLe32(t + 16), ReadLe32(t + 24), ReadLe64(t + 28), {}};
    // The table through the reader's own entries: read sector by sector is
    // not enough to see runs, so decode the stored table here.
    const uint64_t tail = ReadLe32(t + 36);
    // The tail length counts the trailer as well, so going back by it from the end gives the first
    // record after the data.
    size_t at = bytes.size() - tail;
    while (std::memcmp(bytes.data() + at, "bbis", 4) != 0) {
        const uint32_t length = ReadLe32(bytes.data() + at + 4);
        if (std::memcmp(bytes.data() + at, "blhr", 4) == 0) {
            // A packed size of 0 means the table is stored plain; otherwise it has to be unpacked
            // with the scheme named in the trailer.
            const uint32_t compressed = ReadLe32(bytes.data() + at + 8), count = ReadLe32(bytes.data() + at + 12);
            std::vector<uint8_t> table(count * 24);
            if (compressed) {
                size_t produced = table.size();
                // `produced` goes in as the room and the packed bytes start after the 16-byte
                // head. The record length includes the two words before them, hence the 8 taken
                // off.
                EXPECT_EQ(UifDecompress(t[57], table.data(), &produced, bytes.data() + at + 16, length - 8), 0);
            } else {
                std::memcpy(table.data(), bytes.data() + at + 16, table.size());
            }
            for (uint32_t i = 0; i < count; ++i) {
                _ISO_COMPRESS_BLOCK_ITEM e;
                ReadUifEntry(table.data() + i * 24, e);
                layout.entries.push_back(e);
            }
        }
        // The record length leaves out the tag and the length word. A plain table of three entries
        // has length 80, so the step is 88 and ends on the next tag.
        at += 8 + length;
    }
    return layout;
}

// Pins down how the writer cuts an image into entries, which a round trip cannot show because many
// layouts read back the same.
TEST(UifWriter, RunsAndTrailerFields) {
    testsupport::ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint8_t scheme;
        uint16_t revision;
        // lastSectorBytes is 0 when the last sector is full; 5000 bytes leave 5000 - 2 * 2048 =
        // 904.
        uint32_t sectorCount, lastSectorBytes;
        // first sector, sector count, type of each entry
        std::vector<std::array<uint32_t, 3>> entries;
    };
    // Types are 3 for a zero run, 5 for a packed block and 1 for one stored plain. Chunks of 128
    // sectors are cut first and runs found within them, so 200 zero sectors become runs of 128 and
    // 72, not one of 200. A run inside a chunk splits it: 10, 10 and 108 sectors add up to 128.
    const Case cases[] = {
        {"only zeros", std::vector<uint8_t>(200 * 2048, 0), 0, 1, 200, 0, {{0, 128, 3}, {128, 72, 3}}},
        {"5000 bytes", Text(5000), 0, 1, 3, 904, {{0, 3, 5}}},
        {"zero run inside a chunk", ZeroRunsInChunk(), 1, 3, 150, 0,
         {{0, 10, 5}, {10, 10, 3}, {20, 108, 5}, {128, 22, 5}}},
        {"incompressible", Random(128 * 2048, 3), 2, 4, 128, 0, {{0, 128, 1}}},
        {"trailing zero sectors", [] {
             auto image = Text(4 * 2048);
             // Sector 0 stays text and the other three become zero, so one chunk yields a packed
             // block and a run.
             std::fill(image.begin() + 2048, image.end(), 0);
             return image;
         }(), 0, 1, 4, 0, {{0, 1, 5}, {1, 3, 3}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / ("w" + std::to_string(++n) + ".uif");
        UIFSaveOptions options = Options(c.scheme);
        ASSERT_EQ(uiftest::Write(c.image, out, options), 1);
        const Layout layout = ReadLayout(out);
        EXPECT_EQ(layout.revision, c.revision);
        EXPECT_EQ(layout.version, 8);
        EXPECT_EQ(layout.sectorCount, c.sectorCount);
        EXPECT_EQ(layout.lastSectorBytes, c.lastSectorBytes);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(layout.entries.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(layout.entries[i].firstSector, c.entries[i][0]) << i;
            EXPECT_EQ(layout.entries[i].sectorCount, c.entries[i][1]) << i;
            EXPECT_EQ(layout.entries[i].type, c.entries[i][2]) << i;
            if (c.entries[i][2] == 3) {
                // A zero run takes no room in the file; its sectors exist in the table alone.
                EXPECT_EQ(layout.entries[i].storedLength, 0u);
            }
        }
        // Holds for the case made of zeros alone. With no block data before them, the records
        // begin at offset 0.
        if (c.entries.back()[2] == 3 && c.entries.front()[2] == 3) {
            EXPECT_EQ(layout.recordArea, 0u);
        }
        // Whatever the layout, the image has to come back unchanged.
        bool opened;
        EXPECT_TRUE(ReadBack(out, opened) == c.image);
    }
}

// Each case makes the save stop for another reason, and the result code has to tell the reasons
// apart.
TEST(UifWriter, FailuresAndCancel) {
    testsupport::ScratchDir dir;
    const auto image = Text(300 * 1024);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below capture nothing; one that needs the
        // options gets them through progressUser.
        void (*set)(UIFSaveOptions&);
        int32_t result;
    };
    // Returning 0 from the progress call cancels. The second case lets the call with done == 0
    // pass and stops at the next. 8193 sectors of 2048 bytes are 16 MiB and one sector more, the
    // first count above the limit.
    const Case cases[] = {
        {"cancel before the first chunk", [](UIFSaveOptions& o) {
             o.progress = [](void*, uint64_t, uint64_t) -> uint8_t { return 0; };
         }, 5},
        {"cancel after the first chunk", [](UIFSaveOptions& o) {
             o.progress = [](void*, uint64_t, uint64_t done) -> uint8_t { return done == 0; };
         }, 5},
        {"cancel in the digest pass", [](UIFSaveOptions& o) {
             o.progress = [](void* user, uint64_t, uint64_t) -> uint8_t {
                 // Goes on while the phase is 0 and cancels once the writer moves to the next one,
                 // so the stop falls in the digest pass, which has result 4 where the earlier
                 // stops have 5.
                 return static_cast<UIFSaveOptions*>(user)->phase == 0;
             };
             // This has to be the very object the writer updates. It is, because Write takes the
             // options by reference and the loop passes the same variable.
             o.progressUser = &o;
         }, 4},
        {"blocks above 16 MiB", [](UIFSaveOptions& o) { o.sectorsPerBlock = 8193; }, 15},
        {"sector size 0", [](UIFSaveOptions& o) { o.sectorSize = 0; }, 15},
        {"sector size no disc sector has", [](UIFSaveOptions& o) { o.sectorSize = 2049; }, 15},
        {"unknown scheme", [](UIFSaveOptions& o) { o.scheme = 3; }, 15},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / ("c" + std::to_string(++n) + ".uif");
        UIFSaveOptions options = Options();
        c.set(options);
        EXPECT_EQ(uiftest::Write(image, out, options), 0);
        EXPECT_EQ(options.result, c.result);
        // A stopped save must not leave something that passes for a UIF image.
        EXPECT_FALSE(IsUIFImage(out.c_str(), nullptr, nullptr));
    }

    // No source at all, and a source path without a file (a CD-image descriptor).
    CorvinFile output;
    ASSERT_TRUE(output.Create((dir / "none.uif").c_str()));
    UIFSaveOptions options = Options();
    // Neither a source nor a source path is given. The same options are then used again with a
    // path added, and the result must change to the new cause.
    EXPECT_EQ(WriteUIFImage(nullptr, &output, options), 0);
    EXPECT_EQ(options.result, kUifWriteNoSource);
    std::strcpy(options.sourcePath, "/nowhere/disc.cue");
    EXPECT_EQ(WriteUIFImage(nullptr, &output, options), 0);
    EXPECT_EQ(options.result, kUifWriteNoDescriptor);
    output.Close();

    // A write that fails fails the save.
    if (fs::exists("/dev/full")) {
        testsupport::WriteFileBytes(dir / "src", image);
        CorvinFile source, full;
        ASSERT_TRUE(source.Open((dir / "src").c_str(), "rb"));
        ASSERT_TRUE(full.Open("/dev/full", "rb+"));
        UIFSaveOptions o = Options();
        EXPECT_EQ(WriteUIFImage(&source, &full, o), 0);
        EXPECT_EQ(o.result, 12);
    }
}

// The callback takes the place of a source file and adds the two records a CD image carries, a
// track descriptor and the text of its sheet.
TEST(UifWriter, ReadCallbackSourceWithSideRecords) {
    testsupport::ScratchDir dir;
    struct Source {
        std::vector<uint8_t> image = Text(9000);
        std::vector<uint8_t> descriptor;
        std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
        // Counts the calls by request number. The requests run from 1 to 4, so index 0 stays
        // unused.
        int requests[5] = {};
    } source;
    // The callback reports no size for the descriptor, so the block states it in its first four
    // bytes: 300. The other bytes are a pattern, which is enough here because the plain reader
    // hands the record back without reading it as tracks.
    source.descriptor.resize(300);
    PutLe32(source.descriptor.data(), 300);
    for (size_t i = 4; i < 300; ++i) source.descriptor[i] = static_cast<uint8_t>(i);

    for (const Protection& p : {kProtections[0], kProtections[1], kProtections[5], kProtections[8]}) {
        SCOPED_TRACE(p.name);
        UIFSaveOptions options = Options(p.scheme);
        if (p.password) {
            options.flags = 1;
            std::strcpy(options.password, p.password);
        }
        options.keyIndex = p.keyIndex;
        options.keySelector = p.keySelector;
        // The address of `source` stands in for a capture, since the callback is a plain function
        // pointer.
        options.readUser = reinterpret_cast<uintptr_t>(&source);
        options.readCallback = [](uintptr_t user, uint32_t request, void* data, uint32_t) -> uint8_t {
            auto& s = *reinterpret_cast<Source*>(user);
            ++s.requests[request];
            switch (request) {
            case 1: *static_cast<uint64_t*>(data) = s.image.size(); return 1;
            case 2: {
                auto* piece = static_cast<UIFReadPiece*>(data);
                // Copies the range the writer asks for; the size given under request 1 is what
                // bounds these ranges.
                std::memcpy(piece->buffer, s.image.data() + piece->offset, piece->length);
                return 1;
            }
            case 3: std::memcpy(data, s.descriptor.data(), s.descriptor.size()); return 1;
            case 4: {
                auto* piece = static_cast<UIFSideDataPiece*>(data);
                std::memcpy(piece->buffer, s.cue.data(), s.cue.size());
                // The piece carries answers as well: the callback fills the writer's buffer and
                // then sets how many bytes it used and which kind of side data they are.
                piece->length = static_cast<uint32_t>(s.cue.size());
                piece->kind = 1;
                return 1;
            }
            }
            // Unknown requests are declined.
            return 0;
        };
        const fs::path out = dir / "cb.uif";
        CorvinFile output;
        ASSERT_TRUE(output.Create(out.c_str()));
        ASSERT_EQ(WriteUIFImage(nullptr, &output, options), 1) << options.result;
        output.Close();
        EXPECT_TRUE(VerifyUIFImage(out.c_str(), nullptr, nullptr));

        uint32_t version = 0;
        EXPECT_TRUE(IsUIFImage(out.c_str(), &version, nullptr));
        // Handing over a descriptor is what turns the file into version 9; the plain image at the
        // end of the test has no such record.
        EXPECT_EQ(version, 9u);
        // A CD image is not opened as a plain UIF image by the factory.
        std::unique_ptr<CorvinFile> made(CreateImageFile(out.c_str(), 0));
        EXPECT_EQ(dynamic_cast<CorvinUIFFile*>(made.get()), nullptr);

        CorvinUIFFile file;
        // The password is given again from the table, because the writer wipes the copy in its
        // options.
        if (p.password) file.SetPassword(p.password);
        ASSERT_TRUE(file.Open(out.c_str(), "rb"));
        EXPECT_TRUE(imagetest::ReadAll(file) == source.image);
        _bufferPtr<char> record;
        ASSERT_EQ(file.ReadSideRecord("blms", record), 1);
        // The record comes back at the length its first word stated, for ciphered files too.
        ASSERT_EQ(record.Capacity(), 300);
        EXPECT_EQ(std::memcmp(record.Data(), source.descriptor.data(), 300), 0);
        ASSERT_EQ(file.ReadSideRecord("blss", record), 1);
        // Four bytes of kind stand before the sheet's text.
        ASSERT_EQ(record.Capacity(), static_cast<int>(4 + source.cue.size()));
        EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(record.Data())), 1u);
        EXPECT_EQ(std::string(record.Data() + 4, source.cue.size()), source.cue);
        // The block table is a record in the same area but is not handed out as side data.
        EXPECT_EQ(file.ReadSideRecord("blhr", record), 0);
    }
    // Counted over all four saves; it shows that the image bytes really came through request 2.
    EXPECT_GT(source.requests[2], 0);

    // A plain image has no side records.
    const fs::path plain = dir / "plain.uif";
    UIFSaveOptions options = Options();
    ASSERT_EQ(uiftest::Write(Text(5000), plain, options), 1);
    CorvinUIFFile file;
    ASSERT_TRUE(file.Open(plain.c_str(), "rb"));
    _bufferPtr<char> record;
    // 0 means the file has no such record; the open itself still succeeds.
    EXPECT_EQ(file.ReadSideRecord("blss", record), 0);
    EXPECT_EQ(file.ReadSideRecord("blms", record), 0);
}

// The password is asked through the query callback, at most three times; a
// file no answer opens says the password is wrong, one whose question was
// refused (a cancel) names no fault.
TEST(UifReader, PasswordPrompts) {
    testsupport::ScratchDir dir;
    const fs::path out = dir / "pw.uif";
    UIFSaveOptions options = Options(1);
    options.flags = 1;
    std::strcpy(options.password, "right one");
    const auto image = Text(40000);
    ASSERT_EQ(uiftest::Write(image, out, options), 1);

    // A scripted user: `answers` are given in order, and `attempts` records the number sent with
    // each question. `refuse` answers the first question with a cancel.
    struct Prompt {
        std::vector<std::string> answers;
        std::vector<uint32_t> attempts;
        bool refuse = false;
    };
    struct Case {
        const char* name;
        Prompt prompt;
        bool opens;
        size_t calls;
        uint32_t openError;
    };
    const uint32_t wrong = kErrUifWrongPassword;
    // The fourth answer in the third case is right but must never be asked for, which proves the
    // limit of three. With no answer set the callback returns 0 without giving a password, and the
    // reader stops after one question instead of asking again.
    const Case cases[] = {
        {"right at once", {{"right one"}, {}, false}, true, 1, 0},
        {"right at the third", {{"a", "b", "right one"}, {}, false}, true, 3, 0},
        {"wrong three times", {{"a", "b", "c", "right one"}, {}, false}, false, 3, wrong},
        {"refused", {{}, {}, true}, false, 1, 0},
        {"no answer set", {{}, {}, false}, false, 1, wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the callback adds to `attempts` and the table is const.
        Prompt prompt = c.prompt;
        CorvinUIFFile file;
        file.queryUser = &prompt;
        file.queryCallback = [](CorvinFile* f, uint32_t request, void* data, void*) -> uint32_t {
            EXPECT_EQ(request, 100u);
            auto& p = *static_cast<Prompt*>(f->queryUser);
            p.attempts.push_back(*static_cast<uint32_t*>(data));
            if (p.refuse) return 1;
            // The attempt has just been recorded, so the size is 1 at the first question and
            // answers[0] is used; when the answers run out nothing is set.
            if (p.attempts.size() <= p.answers.size())
                static_cast<CorvinUIFFile*>(f)->SetPassword(p.answers[p.attempts.size() - 1].c_str());
            return 0;
        };
        EXPECT_EQ(file.Open(out.c_str(), "rb"), c.opens);
        EXPECT_EQ(file.openError, c.openError);
        EXPECT_EQ(prompt.attempts.size(), c.calls);
        // Questions are numbered from 0, so three of them carry 0, 1 and 2.
        for (size_t i = 0; i < prompt.attempts.size(); ++i) EXPECT_EQ(prompt.attempts[i], i);
        if (c.opens) {
            EXPECT_TRUE(imagetest::ReadAll(file) == image);
        }
        else EXPECT_EQ(file.Read(nullptr, 0), 0u);
    }
    // A preset right password opens without asking.
    CorvinUIFFile file;
    file.SetPassword("right one");
    // Fails the test by merely being called, which a count checked afterwards would also need a
    // variable for.
    file.queryCallback = [](CorvinFile*, uint32_t, void*, void*) -> uint32_t {
        ADD_FAILURE() << "asked";
        return 1;
    };
    EXPECT_TRUE(file.Open(out.c_str(), "rb"));
    // Passwords past 32 characters: only the first 32 count.
    const fs::path longer = dir / "long.uif";
    // Starts over with new options, since the writer changed the first ones and wiped their
    // password.
    options = Options();
    options.flags = 1;
    std::strcpy(options.password, "0123456789012345678901234567890");
    ASSERT_EQ(uiftest::Write(image, longer, options), 1);
    bool opened;
    ReadBack(longer, opened, "0123456789012345678901234567890");
    EXPECT_TRUE(opened);
}

// Starts from a small file known to open and breaks one thing at a time, so each failure can be
// put down to that one change.
TEST(UifReader, DamagedFilesFailCleanly) {
    testsupport::ScratchDir dir;
    const auto sector = Text(2048);
    // Four sectors: 0 stored whole, 1 and 2 a zero run, 3 stored with just 1000 bytes. The data
    // area is then 3048 bytes and the whole file 3200.
    auto base = [&] {
        Builder b;
        b.sectorCount = 4;
        b.AddStored(sector, 0, 1);
        b.AddZeroRun(1, 2);
        b.AddStored(std::vector<uint8_t>(sector.begin(), sector.begin() + 1000), 3, 1);
        return b;
    };
    // The base file opens and reads: a stored block shorter than its sector
    // reads with zeros after it, a zero run reads as zeros.
    {
        const auto bytes = base().Build();
        testsupport::WriteFileBytes(dir / "base.uif", bytes);
        bool opened;
        const auto back = ReadBack(dir / "base.uif", opened);
        ASSERT_TRUE(opened);
        std::vector<uint8_t> expected(4 * 2048, 0);
        std::copy(sector.begin(), sector.end(), expected.begin());
        std::copy(sector.begin(), sector.begin() + 1000, expected.begin() + 3 * 2048);
        EXPECT_TRUE(back == expected);
    }
    struct Case {
        const char* name;
        // Takes the builder by value, so a case may change it freely; the loop passes a newly made
        // one each time.
        std::vector<uint8_t> (*make)(Builder b);
        uint32_t openError;
    };
    // Where a change would break two rules, a second field is adjusted to leave one. The overlap
    // case stretches the run to sectors 1 to 3, onto the last entry, and raises the image to 5
    // sectors so that the counts still add up. Two sectors of 2 to the 26 bytes make a block of
    // 128 MiB, twice the limit.
    const Case cases[] = {
        {"bad trailer signature", [](Builder b) { auto f = b.Build(); f[f.size() - 64] = 'x'; return f; }, kErrUifDamaged},
        {"version 7", [](Builder b) { b.version = 7; return b.Build(); }, kErrUifDamaged},
        {"revision 5", [](Builder b) { b.revision = 5; return b.Build(); }, 66},
        {"record area inside the trailer", [](Builder b) {
             // The first build is made just to learn the size, which an override does not change.
             // Of 3200 bytes the trailer starts at 3136, and 3200 - 63 = 3137 is one byte inside
             // it.
             auto f = b.Build();
             b.recordAreaOverride = static_cast<int64_t>(f.size() - 63);
             return b.Build();
         }, kErrUifDamaged},
        {"last-sector bytes above the sector", [](Builder b) { b.lastSectorBytes = 2049; return b.Build(); }, kErrUifDamaged},
        {"sector size 0", [](Builder b) { b.sectorSize = 0; return b.Build(); }, kErrUifDamaged},
        {"truncated", [](Builder b) { auto f = b.Build(); f.resize(f.size() - 20); return f; }, kErrUifDamaged},
        {"only a trailer", [](Builder b) { auto f = b.Build(); return std::vector<uint8_t>(f.end() - 64, f.end()); }, kErrUifDamaged},
        {"entry past the data area", [](Builder b) { b.entries[2].offset = 1 << 20; return b.Build(); }, kErrUifDamaged},
        {"entry past the image", [](Builder b) { b.sectorCount = 3; return b.Build(); }, kErrUifDamaged},
        {"overlapping entries", [](Builder b) { b.entries[1].sectorCount = 3; b.sectorCount = 5; return b.Build(); }, kErrUifDamaged},
        {"entry of no sectors", [](Builder b) { b.entries[1].sectorCount = 0; return b.Build(); }, kErrUifDamaged},
        {"huge entry count", [](Builder b) { b.entryCountOverride = 0x7FFFFFFF; return b.Build(); }, kErrUifDamaged},
        {"block above 64 MiB", [](Builder b) {
             b.sectorSize = 1u << 26;
             b.sectorCount = 4;
             b.entries[1].sectorCount = 2;
             return b.Build();
         }, kErrUifDamaged},
        {"data entry of no type", [](Builder b) { b.entries[0].type = 4; return b.Build(); }, kErrUifDamaged},
        {"password flag without check record", [](Builder b) { b.flags = 1; return b.Build(); }, kErrUifDamaged},
        {"unknown scheme", [](Builder b) {
             // The builder has no field for the scheme, so its trailer byte is patched in the
             // finished file, under a revision that goes with packed files.
             b.revision = 3;
             auto f = b.Build();
             f[f.size() - 64 + 57] = 3;
             return f;
         }, kErrUifDamaged},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / ("d" + std::to_string(++n) + ".uif");
        testsupport::WriteFileBytes(path, c.make(base()));
        CorvinUIFFile file;
        EXPECT_FALSE(file.Open(path.c_str(), "rb"));
        // An unknown revision has an error of its own, 66, so that it can be told from damage.
        EXPECT_EQ(file.openError, c.openError);
        EXPECT_FALSE(file.IsOpen());
        // After a failed open the object must act like one never opened: no size, and reads that
        // give nothing.
        EXPECT_EQ(file.size, 0u);
        uint8_t buffer[16];
        EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    }
}

// The image ends in a partial sector, which makes the end of the file differ from the end of the
// last block.
TEST(UifReader, SizeAndSeek) {
    testsupport::ScratchDir dir;
    Builder b;
    b.sectorCount = 1000;
    // The last sector counts for 512 of its 2048 stored bytes.
    b.lastSectorBytes = 512;
    b.AddZeroRun(0, 999);
    b.AddStored(Text(2048), 999, 1);
    testsupport::WriteFileBytes(dir / "s.uif", b.Build());
    CorvinUIFFile file;
    ASSERT_TRUE(file.Open((dir / "s.uif").c_str(), "rb"));
    // 2045952 + 512 = 2046464 bytes.
    const uint64_t size = 999ull * 2048 + 512;
    EXPECT_EQ(file.size, size);
    EXPECT_EQ(imagetest::SeekTo(file, 0, 2), 0);
    EXPECT_EQ(file.Tell(), size);
    // Seeking past either end succeeds and stops at that end: 100 beyond the end stays at the
    // size, and 100 before the start gives 0.
    EXPECT_EQ(imagetest::SeekTo(file, 100, 1), 0);
    EXPECT_EQ(file.Tell(), size);
    EXPECT_EQ(imagetest::SeekTo(file, -100, 0), 0);
    EXPECT_EQ(file.Tell(), 0u);
    EXPECT_EQ(imagetest::SeekTo(file, -10, 2), 0);
    uint8_t tail[64];
    // Ten bytes are left, so a request for 64 returns 10, and the next one 0.
    EXPECT_EQ(file.Read(tail, sizeof tail), 10u);
    // The image ends at byte 512 of the stored sector, so its last ten bytes are 502 to 511. The
    // stored bytes after them must not show.
    EXPECT_EQ(std::memcmp(tail, Text(2048).data() + 502, 10), 0);
    EXPECT_EQ(file.Read(tail, sizeof tail), 0u);
    // The reader takes no writes and reports 0 bytes written.
    EXPECT_EQ(file.Write(tail, 4), 0u);
}

// Compares the digest with an outside tool's, then changes one byte at a time to see which parts
// of the file it protects.
TEST(UifVerify, DigestCoversEveryByteBeforeTheTrailer) {
    REQUIRE_TOOL("md5sum");
    testsupport::ScratchDir dir;
    const fs::path out = dir / "v.uif";
    UIFSaveOptions options = Options(1);
    ASSERT_EQ(uiftest::Write(Random(700000, 8), out, options), 1);
    auto bytes = testsupport::ReadFileBytes(out);
    // The trailer's digest is md5sum of the file less its last 64 bytes.
    const auto md5 = testsupport::RunCommand("head -c " + std::to_string(bytes.size() - 64) + " " +
                                             testsupport::ShellQuote(out.string()) + " | md5sum");
    std::string digest;
    for (size_t i = 0; i < 16; ++i) {
        char hex[3];
        // The 16 digest bytes stand at offset 40 of the trailer and are spelled as lower-case hex,
        // as md5sum prints them.
        std::snprintf(hex, sizeof hex, "%02x", bytes[bytes.size() - 64 + 40 + i]);
        digest += hex;
    }
    EXPECT_EQ(md5.output.substr(0, 32), digest);

    struct Case {
        const char* name;
        size_t offset;  // from the start; SIZE_MAX-n from the end
        bool verifies;
        uint8_t flip = 0x20;
    };
    // The last 64 bytes lie outside the digest, so a change there is caught by a rule about the
    // field or not at all. The reserved byte has no such rule and still verifies. The version
    // does: flipping 0x20 turns 8 into 40, which is refused. The table byte sits 6 bytes before
    // the trailer and is covered.
    const Case cases[] = {
        {"a data byte", 10, false},
        {"a table byte", bytes.size() - 70, false},
        {"a reserved trailer byte", bytes.size() - 64 + 60, true},
        {"the digest", bytes.size() - 64 + 45, false},
        {"the version", bytes.size() - 64 + 10, false},
        // Outside the digest: one bit makes 2048 into 2049, 2304 or 67584.
        {"the sector size's low byte", bytes.size() - 64 + 20, false, 0x01},
        {"the sector size's second byte", bytes.size() - 64 + 21, false, 0x01},
        {"the sector size's third byte", bytes.size() - 64 + 22, false, 0x01},
    };
    for (const Case& c : cases) {
        auto damaged = bytes;
        // Exclusive-or with a nonzero mask is certain to change the byte, whatever it held.
        damaged[c.offset] ^= c.flip;
        testsupport::WriteFileBytes(dir / "d.uif", damaged);
        EXPECT_EQ(VerifyUIFImage((dir / "d.uif").c_str(), nullptr, nullptr), c.verifies) << c.name;
    }
    EXPECT_FALSE(VerifyUIFImage((dir / "missing.uif").c_str(), nullptr, nullptr));

    // Progress runs from 0 to the whole length; a cancel fails the check.
    struct Seen {
        uint64_t total = 0, last = 0;
        int calls = 0;
    } seen;
    EXPECT_TRUE(VerifyUIFImage(out.c_str(), [](void* user, uint64_t total, uint64_t done) -> uint8_t {
        auto& s = *static_cast<Seen*>(user);
        s.total = total;
        s.last = done;
        ++s.calls;
        return 1;
    }, &seen));
    // The trailer is not part of the total, because the digest stops before it.
    EXPECT_EQ(seen.total, bytes.size() - 64);
    EXPECT_EQ(seen.last, seen.total);
    // More than a call at each end, so the caller sees progress on the way and has a chance to
    // cancel.
    EXPECT_GT(seen.calls, 2);
    // Goes on until 300000 bytes are done and then returns 0; the file is intact, so the failure
    // comes from the cancel.
    EXPECT_FALSE(VerifyUIFImage(out.c_str(), [](void*, uint64_t, uint64_t done) -> uint8_t { return done < 300000; },
                                nullptr));

    // HashFileRegion restores the position it found.
    CorvinRAWFile* raw = RawFileOpen(out.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    // An arbitrary place away from both the start and the hashed region, so a position left at
    // either would be noticed.
    RawFileSeek(raw, 1234, 0, 0);
    uint8_t d[16];
    EXPECT_EQ(HashFileRegion(raw, 100, 5000, d, nullptr, nullptr), 1);
    EXPECT_EQ(RawFileTell(raw), 1234u);
    // Starting at 100, the whole file's length ends 100 bytes too far. The call fails, and the
    // position must be restored even then.
    EXPECT_EQ(HashFileRegion(raw, 100, bytes.size(), d, nullptr, nullptr), 0);  // runs past the end
    EXPECT_EQ(RawFileTell(raw), 1234u);
    RawFileClose(raw);
}

// The trailer's sector size lies outside the digest, so the reader judges it
// by itself: a size no disc sector has, or one the blocks were not cut for
// (packed or stored plain), fails to open, and so does not read as an image
// of another length.
TEST(UifReader, DamagedSectorSizeDoesNotOpen) {
    testsupport::ScratchDir dir;
    // Random bytes are stored plain, so there is no packed length to disagree with the changed
    // size; both kinds of block need the check.
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } sources[] = {{"packed blocks", Text(700000)}, {"stored blocks", Random(700000, 3)}};
    const uint32_t sizes[] = {2049, 2304, 67584, 2336, 2352, 2448};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const fs::path out = dir / "s.uif";
        UIFSaveOptions options = Options();
        ASSERT_EQ(uiftest::Write(source.image, out, options), 1);
        bool opened;
        // The undamaged file is read first, so that the refusals below can be put down to the size
        // field.
        EXPECT_TRUE(ReadBack(out, opened) == source.image);
        ASSERT_TRUE(opened);
        const auto bytes = testsupport::ReadFileBytes(out);
        for (uint32_t size : sizes) {
            SCOPED_TRACE(size);
            auto damaged = bytes;
            // Offset 20 of the trailer is the sector size. The block table and the data stay as
            // they were cut for 2048.
            PutLe32(damaged.data() + damaged.size() - 64 + 20, size);
            testsupport::WriteFileBytes(dir / "d.uif", damaged);
            // The quick check goes by the list of disc sector sizes alone, so a size on that list
            // passes here. Open has to refuse it all the same, since the blocks do not fit it.
            EXPECT_EQ(IsUIFImage((dir / "d.uif").c_str(), nullptr, nullptr), IsDiscSectorSize(size));
            CorvinUIFFile file;
            EXPECT_FALSE(file.Open((dir / "d.uif").c_str(), "rb"));
            EXPECT_EQ(file.size, 0u);
        }
    }
}

// The factory goes by the file's name as well as its content: the upper-case extension is
// recognised, and the same bytes named .iso are not.
TEST(UifFactory, UifFilesOpenAsImages) {
    testsupport::ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto image = testsupport::ReadFileBytes(iso);
    UIFSaveOptions options = Options(1);
    ASSERT_EQ(uiftest::Write(image, dir / "disc.UIF", options), 1);
    std::unique_ptr<CorvinFile> file(CreateImageFile((dir / "disc.UIF").c_str(), 1));
    ASSERT_NE(dynamic_cast<CorvinUIFFile*>(file.get()), nullptr);  // before forced generic
    ASSERT_TRUE(file->Open((dir / "disc.UIF").c_str(), "rb"));
    // UIF images are opened read-only.
    EXPECT_TRUE(file->readOnly);
    EXPECT_TRUE(imagetest::ReadAll(*file) == image);
    // The same bytes under another name are not taken as UIF.
    fs::copy_file(dir / "disc.UIF", dir / "disc.iso");
    std::unique_ptr<CorvinFile> other(CreateImageFile((dir / "disc.iso").c_str(), 0));
    EXPECT_EQ(dynamic_cast<CorvinUIFFile*>(other.get()), nullptr);
}

}  // namespace

namespace {

// The built-in pass phrases and key table are settings whose defaults are
// the values files were written with: a file written under the defaults
// opens only while the setting holds the same value.
TEST(UifKeys, SettingsHoldTheBuiltInKeys) {
    testsupport::ScratchDir dir;
    // Sends the settings to the scratch directory. It has to come before the first use of the
    // keys, so that the test neither reads nor changes the user's own settings.
    setenv("QUARNELL_CONFIG_DIR", (dir / "config").c_str(), 1);
    const auto image = Text(20000);
    struct Case {
        uint8_t scheme;
        uint32_t keyIndex, keySelector;
        const char* value;
    };
    // Each row pairs a file's key with the setting that holds it: key index 5 goes with
    // PassPhrase05, and a cascade file with the key table.
    for (const Case& c : {Case{0, 5, 0, "PassPhrase05"}, Case{2, 0xFF, 6, "KeyTable"}}) {
        SCOPED_TRACE(c.value);
        const fs::path out = dir / "k.uif";
        UIFSaveOptions options = Options(c.scheme);
        options.keyIndex = c.keyIndex;
        options.keySelector = c.keySelector;
        // Written while the setting is absent, so the defaults are what enciphers the file.
        ASSERT_EQ(uiftest::Write(image, out, options), 1);
        bool opened;
        EXPECT_TRUE(ReadBack(out, opened) == image);

        platform::RegKey key;
        ASSERT_EQ(platform::CreateRegistryKey("SOFTWARE\\Quarnell\\UIF", key), platform::kRegSuccess);
        if (c.scheme == 0) {
            ASSERT_EQ(platform::SetRegistryString(key, c.value, "another phrase"), platform::kRegSuccess);
        } else {
            // Replaces the whole table of 2048 bytes, so whichever part the selector uses is
            // different.
            std::vector<uint8_t> table(2048, 0x3C);
            ASSERT_EQ(platform::SetRegistryValue(key, c.value, platform::kRegBinary, table.data(), 2048),
                      platform::kRegSuccess);
        }
        // Compares the image instead of `opened`: a refused open gives no bytes and so differs as
        // well, and either outcome will do.
        EXPECT_FALSE(ReadBack(out, opened) == image);
        // Deleting the value brings the default back. The next read proves that the key is looked
        // up anew at each open and not kept from the last one.
        ASSERT_EQ(platform::DeleteRegistryValue(key, c.value), platform::kRegSuccess);
        EXPECT_TRUE(ReadBack(out, opened) == image);
    }
    // Later tests in the same process must not go on using the scratch directory.
    unsetenv("QUARNELL_CONFIG_DIR");
}

}  // namespace

namespace {

// A protected file re-saved from its own reader with the keys the password
// set: the copy opens with the same password, and the options keep no key.
TEST(UifWriter, ResavesWithPreparedKeys) {
    // The password is typed for the first file and never handed to the second save, which gets by
    // with the keys alone.
    testsupport::ScratchDir dir;
    const auto image = Text(90000);
    UIFSaveOptions options = Options(0);
    options.flags = 1;
    std::strcpy(options.password, "kept secret");
    ASSERT_EQ(uiftest::Write(image, dir / "first.uif", options), 1);

    CorvinUIFFile source;
    source.SetPassword("kept secret");
    ASSERT_TRUE(source.Open((dir / "first.uif").c_str(), "rb"));
    // Checked first, because the keys taken from the reader below mean something only once a
    // password has been accepted.
    ASSERT_EQ(source.passwordSet, 1);
    // Another scheme than the first file's, so the blocks are packed anew and not copied over.
    UIFSaveOptions again = Options(1);
    again.flags = 1;
    again.keysPrepared = 1;
    // Takes the place of options.password, which stays empty; keysPrepared tells the writer to use
    // these keys.
    again.preparedKeys = source.PasswordKeys();
    CorvinFile output;
    ASSERT_TRUE(output.Create((dir / "second.uif").c_str()));
    // The open reader is the source: it hands over deciphered bytes, and the writer enciphers them
    // again.
    ASSERT_EQ(WriteUIFImage(&source, &output, again), 1) << again.result;
    output.Close();
    const DesKey zero{};
    // The writer has to wipe prepared keys just as it wipes a password.
    EXPECT_EQ(std::memcmp(&again.preparedKeys, &zero, sizeof zero), 0);
    source.Close();
    // Closing forgets the password too.
    EXPECT_EQ(source.passwordSet, 0);

    bool opened;
    EXPECT_TRUE(ReadBack(dir / "second.uif", opened, "kept secret") == image);
    // One letter differs in case, which is enough to make the password wrong.
    ReadBack(dir / "second.uif", opened, "kept secreT");
    EXPECT_FALSE(opened);
}

}  // namespace
