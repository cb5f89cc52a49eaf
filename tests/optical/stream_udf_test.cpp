// The UDF section laid into the stream buffer: read from block 0 it holds
// WriteImage's file byte for byte, bridge and UDF alone, and udfinfo and 7z
// read it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagemodel/node_edit.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "optical/stream_layout.h"
#include "optical/cd_mem_mgr.h"
#include "platform/clock.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteTextFile;

// The buffers are created with this block size too, so block n of a disc starts at byte n * 2048
// in the comparisons below.
constexpr uint32_t kBlock = 2048;
constexpr int64_t kFixedTime = 1700000000;

class StreamUdf : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUARNELL_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
        // The image is produced twice, once into the stream and once by WriteImage. With the clock
        // pinned, both runs see the same time, without which the bytes could differ. TearDown
        // releases it again for later tests.
        platform::FixCurrentTime(kFixedTime);
        // The tree holds four files, the count udfinfo must report later, and a folder with
        // nothing in it that still has to come out of the image.
        fs::create_directories(Tree() / "sub" / "empty folder");
        WriteTextFile(Tree() / "a.txt", "hello\n");
        WriteTextFile(Tree() / "empty", "");
        WriteTextFile(Tree() / "sub" / (std::string(150, 'n') + ".txt"), "long\n");
        // 3 * 2048 + 17 = 6161 bytes fill three blocks and leave 17 bytes in a fourth, so an
        // extracted copy only matches if the exact length is recorded and not just whole blocks.
        std::string odd(3 * kBlock + 17, '\0');
        for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<char>(i * 7 + 3);
        WriteTextFile(Tree() / "sub" / "odd.bin", odd);
    }
    void TearDown() override { platform::ReleaseCurrentTime(); }

    fs::path Tree() const { return dir_.path() / "tree"; }
    testsupport::ScratchDir dir_;
};

}  // namespace

TEST_F(StreamUdf, SameBytesAsWriteImageAndReadable) {
    for (const char* tool : {"udfinfo", "7z"}) REQUIRE_TOOL(tool);
    for (bool iso : {true, false}) {
        SCOPED_TRACE(iso ? "bridge" : "UDF alone");
        // Each round gets its own control, so nothing of the bridge layout carries over into the
        // image with UDF alone.
        QuarnellControl c;
        ASSERT_EQ(c.NewImage(), 0);
        c.SetJolietWanted(iso);
        c.SwitchFileSystems([&](FileSystemSet& f) {
            f.rockRidgeOn = f.iso9660On = iso;
            f.udfOn = true;
        });
        for (const NodeEditResult& r : AddHostEntries(c.Root(), Tree().string(), std::string(), nullptr))
            ASSERT_EQ(r.code, 0) << r.name;
        CorvinCDMemMgr buffer(kBlock, dir_.path().c_str(), 0, CorvinCDMemMgr::kDefaultEndBlock);
        ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
        // The buffer's size is known only after the layout has run, and reading has to go back to
        // byte 0 first.
        std::vector<uint8_t> streamed(buffer.size, 0);
        buffer.Seek(0, 0, 0);
        ASSERT_EQ(buffer.Read(streamed.data(), static_cast<uint32_t>(streamed.size())), streamed.size());

        const fs::path written = dir_.path() / "written.iso";
        ASSERT_EQ(c.WriteImage(written.c_str(), nullptr, nullptr), 0);
        EXPECT_TRUE(streamed == ReadFileBytes(written));

        const fs::path image = dir_.path() / "streamed.iso";
        testsupport::WriteFileBytes(image, streamed);
        const auto info = RunCommand("udfinfo " + ShellQuote(image.string()) + " 2>/dev/null");
        EXPECT_NE(info.output.find("numfiles=4"), std::string::npos) << info.output;
        // A folder for each round keeps the second extraction from being satisfied by files the
        // first one left.
        const fs::path x = dir_.path() / (iso ? "x-bridge" : "x-udf");
        // -tudf makes 7z read the UDF structures. On the bridge disc it could otherwise go through
        // the ISO 9660 tree, and the checks below would say nothing about UDF.
        ASSERT_EQ(RunCommand("7z x -tudf -y -o" + ShellQuote(x.string()) + " " + ShellQuote(image.string()) +
                             " >/dev/null").status, 0);
        EXPECT_EQ(ReadFileBytes(x / "tree" / "sub" / "odd.bin"), ReadFileBytes(Tree() / "sub" / "odd.bin"));
        EXPECT_TRUE(fs::exists(x / "tree" / "sub" / (std::string(150, 'n') + ".txt")));
        EXPECT_TRUE(fs::is_directory(x / "tree" / "sub" / "empty folder"));
    }
}

// A session appended behind an ISO 9660 disc with UDF switched on: its
// anchors count from the session's start, and the partition from 16 names
// the old files where they lie.
TEST_F(StreamUdf, SessionAppendedWithUdf) {
    for (const char* tool : {"udfinfo", "xorriso"}) REQUIRE_TOOL(tool);
    const fs::path src = dir_.path() / "session-src";
    fs::create_directories(src / "dir");
    WriteTextFile(src / "old.txt", std::string(10000, 'o'));
    WriteTextFile(src / "dir" / "old2.txt", "second old file\n");
    const fs::path disc = dir_.path() / "session.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(disc.string()) + " " +
                         ShellQuote(src.string()) + " 2>/dev/null").status, 0);
    // Rounds the disc's length up to a multiple of 16 blocks and leaves 16 more free. A disc of
    // 180 blocks gives 195 / 16 * 16 = 192, plus 16 = 208.
    const uint32_t start = static_cast<uint32_t>((fs::file_size(disc) / kBlock + 15) / 16 * 16 + 16);

    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(disc.c_str(), 0, nullptr, nullptr), 0);
    c.SwitchFileSystems([](FileSystemSet& f) { f.udfOn = true; });
    for (const NodeEditResult& r : AddHostEntries(c.Root(), (Tree() / "a.txt").string(), std::string(), nullptr))
        ASSERT_EQ(r.code, 0) << r.name;
    CorvinCDMemMgr buffer(kBlock, dir_.path().c_str(), start, CorvinCDMemMgr::kDefaultEndBlock);
    ASSERT_EQ(LayOutToStream(c, &buffer, nullptr, nullptr), 0);
    // Sizes and seek positions in the buffer count from block 0 of the disc although its content
    // begins at start, so the blocks before the session are subtracted here and skipped by the
    // seek.
    std::vector<uint8_t> session(buffer.size - uint64_t(start) * kBlock, 0);
    buffer.Seek(start * kBlock, 0, 0);
    ASSERT_EQ(buffer.Read(session.data(), static_cast<uint32_t>(session.size())), session.size());
    c.CloseImage();

    // The session's anchor sits 256 blocks into it.
    ASSERT_GT(session.size(), 257 * kBlock);
    EXPECT_EQ(session[256 * kBlock], 2);
    // The descriptor's own block number, stored low byte first, must be the address on the whole
    // disc and not the one within the session. With start 208 it is 464 = 0x01D0, so the bytes are
    // D0 and 01. Only the low 16 bits are compared.
    EXPECT_EQ(session[256 * kBlock + 12] | (session[256 * kBlock + 13] << 8), static_cast<int>((start + 256) & 0xFFFF));

    // What a burn that grows the disc does: the session's descriptors, the
    // recognition sequence through TEA01 with them, copied to block 16,
    // where a reader of the whole disc looks.
    uint32_t tea = 16;
    // The identifier follows one type byte in each block. If none matches, tea stops at 24 and the
    // assertion below ends the test before anything is copied.
    while (tea < 24 && std::string(session.begin() + tea * kBlock + 1, session.begin() + tea * kBlock + 6) != "TEA01")
        ++tea;
    ASSERT_LT(tea, 24u);
    std::vector<uint8_t> whole = ReadFileBytes(disc);
    // Zeros fill the gap up to start, so the appended session lands at the block addresses it was
    // laid out for. As start lies beyond the old end, no old data is cut off.
    whole.resize(uint64_t(start) * kBlock);
    whole.insert(whole.end(), session.begin(), session.end());
    std::copy(session.begin() + 16 * kBlock, session.begin() + (tea + 1) * kBlock, whole.begin() + 16 * kBlock);
    testsupport::WriteFileBytes(disc, whole);
    const auto info = RunCommand("udfinfo " + ShellQuote(disc.string()) + " 2>/dev/null");
    // Two files from the first session and a.txt make three. The directories are the root and dir.
    EXPECT_NE(info.output.find("numfiles=3"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("numdirs=2"), std::string::npos) << info.output;
}
