// Detection knows ReiserFS volumes of every format mkreiserfs makes: 3.6,
// 3.5, and 3.6 with its journal on another device.
#include <gtest/gtest.h>

#include "marlow/storage/fs_detect.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/support/fixtures.h"

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

TEST(ReiserDetection, EveryFormatIsReiserFs) {
    REQUIRE_TOOL("mkreiserfs");
    testsupport::ScratchDir dir;
    // The path is quoted once here, because it goes into two shell commands: the truncate below
    // and the mkreiserfs call of the last case.
    const std::string journal = ShellQuote((dir / "journal.img").string());
    ASSERT_EQ(RunCommand("truncate -s 40M " + journal).status, 0);
    const struct {
        const char* options;
        const char* signature;
    } cases[] = {{"", "ReIsEr2Fs"}, {"--format 3.5", "ReIsErFs"}, {"-j", "ReIsEr3Fs"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        const std::string image = ShellQuote((dir / "volume.img").string());
        // The journal path is known only at run time, so the table holds a bare -j and the path is
        // added here.
        const std::string options = std::string(c.options) == "-j" ? "-j " + journal : c.options;
        // Removing the image first gives each format a file of zeros; otherwise the signature of
        // the previous round could still be there.
        ASSERT_EQ(RunCommand("rm -f " + image + " && truncate -s 40M " + image + " && mkreiserfs -q -ff " + options + " " +
                             image + " >/dev/null 2>&1")
                      .status,
                  0);
        auto bytes = testsupport::ReadFileBytes(dir / "volume.img");
        // The superblock starts at 64 KiB and its signature 52 bytes into it; the string ends at
        // the first zero byte, so longer text would not compare equal.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 0x10000 + 52)), c.signature);
        memstore::MemoryStorage storage(bytes);
        EXPECT_EQ(DetectFsCode(storage, bytes.data()), fsReiser);
        // A signature that only starts like one is no volume.
        bytes[0x10000 + 52 + 6] = 'X';
        // Index 6 is the character after the shared ReIsEr, so ReIsEr2Fs has become ReIsErXFs and
        // ReIsErFs has become ReIsErXs.
        memstore::MemoryStorage other(bytes);
        EXPECT_EQ(DetectFsCode(other, bytes.data()), fsUnknown);
    }
}

}  // namespace
