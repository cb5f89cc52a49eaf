// The ring and the stream buffer end to end, held against dd and cmp: what
// buffer_bench writes must equal the files themselves, each padded to whole
// 2048-byte blocks the way dd conv=sync pads.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/support/fixtures.h"

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

const std::string kBench = std::string(QUARNELL_BIN_DIR) + "/buffer_bench";

TEST(BufferBench, RingCopiesAFileExactly) {
    REQUIRE_TOOL("cmp");
    testsupport::ScratchDir dir;
    const auto file = dir / "source";
    // 3000001 bytes are 1464 blocks of 2048 and 1729 bytes more, so a copy padded to whole blocks
    // would fail the comparison.
    ASSERT_EQ(RunCommand("head -c 3000001 /dev/urandom > " + ShellQuote(file.string())).status, 0);
    for (const char* kib : {"8192", "64", "7"}) {
        SCOPED_TRACE(kib);
        // The shell returns the status of cmp, the last command of the pipe, which is nonzero for
        // a differing, lacking or surplus byte.
        auto result = RunCommand(ShellQuote(kBench) + " ring " + ShellQuote(file.string()) + " " + kib + " | cmp - " +
                                 ShellQuote(file.string()));
        EXPECT_EQ(result.status, 0);
    }
    // Run without a pipe, so the status is that of buffer_bench itself.
    auto missing = RunCommand(ShellQuote(kBench) + " ring " + ShellQuote((dir / "none").string()) + " 2>/dev/null");
    EXPECT_NE(missing.status, 0);
}

TEST(BufferBench, StreamMatchesTheFilesPaddedByDd) {
    REQUIRE_TOOL("dd");
    REQUIRE_TOOL("cmp");
    testsupport::ScratchDir dir;
    const auto tree = dir / "tree";
    std::mt19937 random(5);
    // Sizes around the block edge: 2047 pads to one block, 2048 needs no padding, 2049 takes two.
    // The empty file adds nothing to the stream.
    const size_t sizes[] = {1, 2047, 2048, 2049, 0, 100000, 70001, 4096 * 17 + 3};
    int n = 0;
    for (size_t size : sizes) {
        // Files are spread so that creation order differs from path order: f0 goes to b, f1 to
        // a/deep, f2 to a.
        const auto folder = tree / (n % 3 == 0 ? "b" : "a") / (n % 2 ? "deep" : "");
        std::filesystem::create_directories(folder);
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        testsupport::WriteFileBytes(folder / ("f" + std::to_string(n++)), bytes);
    }
    std::filesystem::create_symlink(tree / "a" / "f1", tree / "link");  // links are no files of the stream
    const std::string expect = (dir / "expect").string();
    // LC_ALL=C sorts the paths by byte value whatever the user's locale, and the stream must
    // follow that order. dd runs once per file, so each file is padded on its own.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tree.string()) + " && find . -type f | LC_ALL=C sort | "
                         "while read -r f; do dd if=\"$f\" bs=2048 conv=sync status=none; done > " +
                         ShellQuote(expect))
                  .status,
              0);
    // The expected bytes are the same for each size; 5 KiB is not a whole number of 2048-byte
    // blocks.
    for (const char* kib : {"0", "8192", "5"}) {
        SCOPED_TRACE(kib);
        EXPECT_EQ(RunCommand(ShellQuote(kBench) + " stream " + ShellQuote(tree.string()) + " " + kib + " | cmp - " +
                             ShellQuote(expect))
                      .status,
                  0);
    }
}

}  // namespace
