/*
 * Tests the DAA reader from the outside: archives built from a known payload are opened through
 * the image factory, by CorvinDAAFile directly and by qcli, and what comes back must equal the
 * payload. Where daa2iso is installed, it reads the same archives as an independent judge of the
 * fixtures. Split sets are opened from each of their parts, and with one part moved away so that
 * the query callback has to supply its place. The remaining tests cover seeking, short reads and
 * how the factory picks a class.
 */
#include "containers/daa_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "containers/cif_file.h"
#include "containers/image_factory.h"
#include "tests/containers/daa_fixtures.h"
#include "tests/containers/image_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using daatest::DaaOptions;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

namespace {

// Reads the image as a caller would, with the factory choosing the class from the path. A failed
// open gives an empty vector, which is why the result of Open is handed back separately in
// `opened`. The reads are 5000 bytes each, which does not divide the block sizes used here, so
// many of them straddle two blocks.
std::vector<uint8_t> ReadThroughFactory(const fs::path& path, bool& opened) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    EXPECT_EQ(typeid(*file), typeid(CorvinDAAFile));
    opened = file->Open(path.c_str(), "rb");
    return opened ? imagetest::ReadAll(*file, 5000) : std::vector<uint8_t>();
}

// qcli extracts the whole image into a folder that equals the source tree.
void ExpectQcliExtracts(const fs::path& dir, const std::string& image, const fs::path& tree) {
    const fs::path out = dir / (image + ".out");
    const auto r = qclitest::RunQcli(dir, ShellQuote(image) + " -x " + ShellQuote(out.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    // diff ends with status 0 only when both trees hold the same names and contents, so an extra
    // file in the output fails as well.
    const auto diff = RunCommand("diff -r " + ShellQuote(tree.string()) + " " + ShellQuote(out.string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
}

// The method list is left alone because BuildDaa deflates every format-1 block whatever it says.
DaaOptions Format1() {
    DaaOptions o;
    o.format = 0x100;
    o.blockSize = 65536;
    return o;
}

// Block i takes entry i % 3: block 0 is stored, block 1 deflated, block 2 LZMA, block 3 stored
// again. The last block is therefore LZMA when the number of blocks is a multiple of three.
DaaOptions Format2Mixed() {
    DaaOptions o;
    o.methods = {-1, 1, 0};
    return o;
}

}  // namespace

TEST(DaaImage, Format1ReadsAsDaa2isoReadsIt) {
    REQUIRE_TOOL("daa2iso");
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto payload = ReadFileBytes(iso);
    const auto archive = daatest::BuildDaa(payload, Format1(), dir.path());
    ASSERT_FALSE(archive.header.empty());
    const fs::path daa = dir / "one.daa";
    daatest::WriteDaa(archive, Format1(), daa);
    // It ends with status 1 even when it converted the file, so its output is
    // what counts.
    const auto r = RunCommand("daa2iso " + ShellQuote(daa.string()) + " " + ShellQuote((dir / "back.iso").string()) +
                              " </dev/null 2>&1");
    // The payload is compared instead of the exit status. The tool's output is attached only to
    // explain a mismatch.
    EXPECT_EQ(ReadFileBytes(dir / "back.iso"), payload) << r.output;
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(daa, opened), payload);
    EXPECT_TRUE(opened);
    ExpectQcliExtracts(dir.path(), "one.daa", iso.string() + ".tree");
}

TEST(DaaImage, Format2MixesLzmaDeflateAndStoredBlocks) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto payload = ReadFileBytes(iso);
    const auto archive = daatest::BuildDaa(payload, Format2Mixed(), dir.path());
    ASSERT_FALSE(archive.header.empty());
    // Every method is present, and the short last block is LZMA, whose
    // input ends with the block.
    EXPECT_EQ(std::count(archive.methods.begin(), archive.methods.end(), 0) > 0 &&
                  std::count(archive.methods.begin(), archive.methods.end(), 1) > 0 &&
                  std::count(archive.methods.begin(), archive.methods.end(), -1) > 0,
              true);
    // A remainder here proves that the last block is shorter than the others; the next check
    // proves that it was coded as LZMA. Should the ISO change size, these two fail before the read
    // test silently loses that case.
    EXPECT_NE(payload.size() % 16384, 0u);
    EXPECT_EQ(archive.methods.back(), 0);
    const fs::path daa = dir / "two.daa";
    daatest::WriteDaa(archive, Format2Mixed(), daa);
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(daa, opened), payload);
    EXPECT_TRUE(opened);
    ExpectQcliExtracts(dir.path(), "two.daa", iso.string() + ".tree");
}

TEST(DaaImage, Format2TableReadsAsDaa2isoReadsIt) {
    // The tool reads format-2 deflate and stored blocks; it does not decode
    // LZMA blocks coded as these archives code them, so they are left out here.
    REQUIRE_TOOL("daa2iso");
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto payload = ReadFileBytes(iso);
    DaaOptions options;
    // Even blocks are deflated and odd ones stored, which keeps LZMA out of the archive.
    options.methods = {1, -1};
    const auto archive = daatest::BuildDaa(payload, options, dir.path());
    ASSERT_FALSE(archive.header.empty());
    const fs::path daa = dir / "two.daa";
    daatest::WriteDaa(archive, options, daa);
    const auto r = RunCommand("daa2iso " + ShellQuote(daa.string()) + " " + ShellQuote((dir / "back.iso").string()) +
                              " </dev/null 2>&1");
    EXPECT_EQ(ReadFileBytes(dir / "back.iso"), payload) << r.output;
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(daa, opened), payload);
}

namespace {

// A three-part set of an xorriso ISO; the main file holds the header and
// the table whole.
struct SplitSet {
    fs::path iso;
    std::vector<uint8_t> payload;
    daatest::DaaArchive archive;
};

// On failure the set comes back with an empty archive header, so callers must check that before
// they use the parts.
SplitSet MakeSplitSet(const fs::path& dir, uint32_t naming) {
    SplitSet s;
    s.iso = imagetest::MakeIso(dir);
    if (s.iso.empty()) return s;
    s.payload = ReadFileBytes(s.iso);
    DaaOptions o = Format2Mixed();
    // Each part carries 100000 bytes of the stream, so a stream of 200001 to 300000 bytes gives
    // the three parts the tests rely on.
    o.partData = 100000;
    o.naming = naming;
    s.archive = daatest::BuildDaa(s.payload, o, dir);
    return s;
}

}  // namespace

TEST(DaaImage, SplitSetsOpenFromAnyPart) {
    ScratchDir dir;
    for (uint32_t naming : {0u, 1u}) {
        SplitSet s = MakeSplitSet(dir.path(), naming);
        ASSERT_FALSE(s.archive.header.empty());
        ASSERT_EQ(s.archive.parts.size(), 3u);
        // WriteDaa looks only at the naming once the archive has parts, so the other options may
        // keep their defaults. The name given for the first part must carry the matching suffix,
        // two digits for naming 0 and three for naming 1.
        DaaOptions o;
        o.naming = naming;
        const auto paths = daatest::WriteDaa(s.archive, o, dir / (naming ? "set.part001.daa" : "set.part01.daa"));
        for (const fs::path& path : paths) {
            SCOPED_TRACE(path.filename());
            // 9 is neither of the expected answers, so a call that leaves `kind` untouched is
            // noticed. The main file reports 0 and the volumes report 1.
            uint32_t kind = 9;
            EXPECT_TRUE(IsDAAImage(path.c_str(), &kind));
            EXPECT_EQ(kind, path == paths.front() ? 0u : 1u);
            bool opened = false;
            EXPECT_EQ(ReadThroughFactory(path, opened), s.payload);
        }
    }
    // A volume named .dNN leads to the main file of the same name.
    SplitSet s = MakeSplitSet(dir.path(), 0);
    DaaOptions o;
    const auto paths = daatest::WriteDaa(s.archive, o, dir / "vol.part01.daa");
    // The main file loses its part number while its split record still says naming 0. Opening
    // vol.d02 must lead to vol.daa, and from there the reader goes on to vol.part02.daa, which is
    // why part 2 is copied and not renamed.
    fs::rename(paths[0], dir / "vol.daa");
    fs::copy_file(paths[1], dir / "vol.d02");
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(dir / "vol.d02", opened), s.payload);
    ExpectQcliExtracts(dir.path(), "vol.d02", s.iso.string() + ".tree");
    // A volume whose name follows no naming leads nowhere.
    fs::copy_file(paths[1], dir / "vol.x02");
    EXPECT_FALSE(CorvinDAAFile().Open((dir / "vol.x02").c_str(), "rb"));
}

TEST(DaaImage, MainFileWithoutSplitRecordIgnoresPartsBesideIt) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto payload = ReadFileBytes(iso);
    DaaOptions o = Format2Mixed();
    o.oldSignature = true;
    const auto archive = daatest::BuildDaa(payload, o, dir.path());
    daatest::WriteDaa(archive, o, dir / "alone.part01.daa");
    std::vector<uint8_t> stray(5000, 0xEE);
    // Eight bytes are copied, the terminating null included, so the stray begins just like a
    // volume written by the fixtures. It also bears the name that a second part would have.
    std::memcpy(stray.data(), "DAA VOL", 8);
    WriteFileBytes(dir / "alone.part02.daa", stray);
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(dir / "alone.part01.daa", opened), payload);
}

namespace {

// The test fills in `answer` and `result` before the read; the callback fills in `calls` and
// `asked` for the checks afterwards.
struct QueryLog {
    int calls = 0;
    std::string asked;
    std::string answer;
    uint32_t result = 0;
};

// Stands in for a caller that is asked where a part lies. Question and answer share one buffer, so
// the asked path has to be copied out before the answer overwrites it. A result of 0 means that an
// answer was given; any other value refuses and leaves the buffer as it was.
uint32_t AnswerMissingPart(CorvinFile* file, uint32_t request, void* data, void* answer) {
    auto* log = static_cast<QueryLog*>(file->queryUser);
    ++log->calls;
    EXPECT_EQ(request, 50u);
    EXPECT_EQ(data, answer);
    log->asked = static_cast<char*>(data);
    if (log->result == 0) std::snprintf(static_cast<char*>(answer), 1024, "%s", log->answer.c_str());
    return log->result;
}

}  // namespace

TEST(DaaImage, MissingPartIsAskedFor) {
    ScratchDir dir;
    SplitSet s = MakeSplitSet(dir.path(), 0);
    ASSERT_FALSE(s.archive.header.empty());
    const auto paths = daatest::WriteDaa(s.archive, DaaOptions{}, dir / "set.part01.daa");
    fs::create_directories(dir / "moved");
    const fs::path moved = dir / "moved" / "renamed.daa";
    // Only the second part moves. The first still holds the header and the table, so Open succeeds
    // and the question comes up during reading.
    fs::rename(paths[1], moved);

    struct Case {
        const char* name;
        bool callback;
        uint32_t result;
        std::string answer;
        bool whole;
    };
    const Case cases[] = {
        {"answered with the new place", true, 0, moved.string(), true},
        {"refused", true, 1, "", false},
        {"no one to ask", false, 0, "", false},
        {"answered with a path that never opens", true, 0, (dir / "nowhere.daa").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryLog log;
        log.result = c.result;
        log.answer = c.answer;
        CorvinDAAFile file;
        file.queryCallback = c.callback ? AnswerMissingPart : nullptr;
        file.queryUser = &log;
        ASSERT_TRUE(file.Open(paths[0].c_str(), "rb")) << "the header lies in the first part";
        const auto all = imagetest::ReadAll(file, 4096);
        EXPECT_EQ(all == s.payload, c.whole);
        EXPECT_TRUE(std::equal(all.begin(), all.end(), s.payload.begin())) << "what is read is the image";
        if (c.callback) {
            EXPECT_EQ(log.asked, paths[1].string());
        }
        // Only a refusal by the callback counts as cancelling. Having no callback, or getting a
        // path that does not open, ends the read early but leaves the flag unset.
        EXPECT_EQ(file.cancelled, c.result != 0);
        if (c.whole) {
            // The answered place must be kept for the rest of the read, so later blocks in that
            // part raise no second question.
            EXPECT_EQ(log.calls, 1);
        }
        EXPECT_LE(log.calls, 64) << "a caller that cannot help is not asked without end";
    }
}

TEST(DaaImage, SeeksAndReadsAtTheEdges) {
    ScratchDir dir;
    // 84920 bytes make six blocks, five full ones and one of 3000 bytes. The last has index 5, and
    // 5 % 3 = 2 selects LZMA.
    std::vector<uint8_t> payload(5 * 16384 + 3000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>((i * 13) ^ (i >> 9));
    const auto archive = daatest::BuildDaa(payload, Format2Mixed(), dir.path());
    ASSERT_EQ(archive.methods.back(), 0) << "the last block is LZMA and its input ends with it";
    daatest::WriteDaa(archive, Format2Mixed(), dir / "edge.daa");
    CorvinDAAFile file;
    ASSERT_TRUE(file.Open((dir / "edge.daa").c_str(), "rb"));
    EXPECT_TRUE(file.readOnly);
    EXPECT_EQ(file.size, payload.size());
    EXPECT_EQ(file.Write(payload.data(), 10), 0u);
    const int64_t size = static_cast<int64_t>(payload.size());
    struct Case {
        int64_t offset;
        int origin;
        uint32_t bytes;
        uint64_t expectAt;
        uint32_t expectGot;
    };
    // The rows run in order on one open file, and the one with origin 1 depends on the row before
    // it: a read of 0 bytes at 77 leaves the position at 77, so -10 leads to 67. Targets outside
    // the image are pulled to its nearest end and the seek still returns 0. The long read starts
    // at 16374, ten bytes before block 1, and ends at 65526 inside block 3, so it touches four
    // blocks.
    const Case cases[] = {
        {-2048, 2, 2048, payload.size() - 2048, 2048},
        {0, 2, 2048, payload.size(), 0},
        {16384 - 10, 0, 3 * 16384, 16384 - 10, 3 * 16384},  // LZMA, deflate, stored, LZMA
        {size - 5, 0, 100, payload.size() - 5, 5},
        {77, 0, 0, 77, 0},
        {-10, 1, 20, 67, 20},
        {size * 2, 0, 10, payload.size(), 0},
        {-size * 2, 2, 10, 0, 10},
    };
    // 65536 bytes, more than the longest read in the table, which is 49152.
    std::vector<uint8_t> buffer(4 * 16384);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ASSERT_EQ(imagetest::SeekTo(file, c.offset, c.origin), 0);
        ASSERT_EQ(file.Tell(), c.expectAt);
        ASSERT_EQ(file.Read(buffer.data(), c.bytes), c.expectGot);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expectGot, payload.begin() + c.expectAt));
    }
}

TEST(DaaImage, FactoryKnowsDaaByContentUnlessGenericIsForced) {
    ScratchDir dir;
    std::vector<uint8_t> payload(3 * 16384);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i / 7);
    const auto archive = daatest::BuildDaa(payload, Format2Mixed(), dir.path());
    // The name claims to be an ISO while the content is a DAA archive, so only a look at the
    // content can pick the right class.
    const fs::path named = dir / "looks.iso";
    daatest::WriteDaa(archive, Format2Mixed(), named);
    struct Case {
        int forceGeneric;
        // A reference is enough because type_info objects live until the program ends, and they
        // cannot be copied.
        const std::type_info& kind;
    };
    for (const Case& c : {Case{0, typeid(CorvinDAAFile)}, Case{1, typeid(CorvinCIFFile)}}) {
        std::unique_ptr<CorvinFile> file(CreateImageFile(named.c_str(), c.forceGeneric));
        EXPECT_EQ(typeid(*file), c.kind);
    }
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(named, opened), payload);
}
