#include "containers/daa_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <typeinfo>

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

std::vector<uint8_t> ReadThroughFactory(const fs::path& path, bool& opened) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    EXPECT_EQ(typeid(*file), typeid(CorvinDAAFile));
    opened = file->Open(path.c_str(), "rb");
    return opened ? imagetest::ReadAll(*file, 5000) : std::vector<uint8_t>();
}

DaaOptions Format1() {
    DaaOptions o;
    o.format = 0x100;
    o.blockSize = 65536;
    return o;
}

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
    EXPECT_EQ(ReadFileBytes(dir / "back.iso"), payload) << r.output;
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(daa, opened), payload);
    EXPECT_TRUE(opened);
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
    EXPECT_NE(payload.size() % 16384, 0u);
    EXPECT_EQ(archive.methods.back(), 0);
    const fs::path daa = dir / "two.daa";
    daatest::WriteDaa(archive, Format2Mixed(), daa);
    bool opened = false;
    EXPECT_EQ(ReadThroughFactory(daa, opened), payload);
    EXPECT_TRUE(opened);
    const auto r = qclitest::RunQcli(dir.path(), "two.daa -x out");
    EXPECT_EQ(r.status, 0) << r.output;
    const auto diff = RunCommand("diff -r " + ShellQuote(iso.string() + ".tree") + " " +
                                 ShellQuote((dir / "out").string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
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
