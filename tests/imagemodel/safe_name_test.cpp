#include "imagemodel/host_target.h"
#include "imagemodel/safe_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/fixtures.h"
#include "byteio/engine_error.h"

namespace fs = std::filesystem;

namespace {

// `count` three-byte characters.
std::string Kana(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xE3\x81\x82";
    return text;
}

}  // namespace

TEST(SafeName, EveryNameIsOneComponentInsideItsFolder) {
    struct Case {
        std::string name;
        std::string safe;
    };
    const Case cases[] = {
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"a/b.txt", "a_b.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/abs", "_abs"},
        {"back\\slash", "back\\slash"},  // an ordinary character on Linux
        {std::string("nul\0byte", 8), "nul_byte"},
        {"...", "..."},
        {"h\xC3\xA9llo", "h\xC3\xA9llo"},
        // Longer than a folder entry holds: cut on a character boundary,
        // the extension kept, and what the cut leaves is made safe too.
        {Kana(100) + ".txt", Kana(83) + ".txt"},
        {Kana(100), Kana(85)},
        {"..\xE3" + std::string(300, '\x80'), "_.."},
        {"." + std::string(300, '\x80'), "_"},
    };
    for (const auto& c : cases) {
        const std::string safe = MakeHostFileName(c.name);
        EXPECT_EQ(safe, c.safe);
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find('\0'), std::string::npos);
        EXPECT_NE(safe, ".");
        EXPECT_NE(safe, "..");
    }
}

TEST(SafeName, CollidingNamesOfOneFolderGetUniqueHostNames) {
    struct Case {
        std::vector<std::string_view> names;
        std::vector<std::string> host;
        std::vector<bool> renamed;
    };
    const std::string long255 = std::string(251, 'x') + ".txt";
    const Case cases[] = {
        {{"a/b.txt", "a_b.txt"}, {"a_b.txt", "a_b~2.txt"}, {false, true}},
        // A later entry's own name is never taken by a renamed one.
        {{"a/b", "a_b", "a_b~2"}, {"a_b", "a_b~3", "a_b~2"}, {false, true, false}},
        {{"..", "_.."}, {"_..", "_..~2"}, {false, true}},
        {{"x", "y"}, {"x", "y"}, {false, false}},
        // The mark still fits the longest name a folder entry may have.
        {{long255, long255}, {long255, std::string(249, 'x') + "~2.txt"}, {false, true}},
    };
    for (const Case& c : cases) {
        std::vector<bool> renamed;
        EXPECT_EQ(MakeHostFileNames(c.names, &renamed), c.host);
        EXPECT_EQ(renamed, c.renamed);
    }
}

TEST(HostTarget, NeverFollowsLinksThatStandInTheTarget) {
    testsupport::ScratchDir dir;
    const fs::path target = dir / "target";
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    testsupport::WriteTextFile(outside / "victim", "keep");
    HostFolder root;
    ASSERT_EQ(root.OpenRoot(target.string()), 0);
    fs::create_directory_symlink(outside, target / "dirlink");
    fs::create_symlink(outside / "victim", target / "filelink");

    // A folder whose name is held by a link: refused, nothing made outside.
    HostFolder child;
    EXPECT_EQ(child.OpenChild(root, "dirlink"), kErrExtractFileClash);
    EXPECT_FALSE(child.IsOpen());

    // A file over a link: kept without overwrite; with it, the link itself
    // is replaced and the file it pointed at is untouched.
    int fd = -1;
    HostFileState state;
    EXPECT_EQ(CreateHostFile(root, "filelink", false, fd, state), 0);
    EXPECT_EQ(state, HostFileState::KeptExisting);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(CreateHostFile(root, "filelink", true, fd, state), 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAllBytes(fd, "new", 3));
    ::close(fd);
    EXPECT_FALSE(fs::is_symlink(target / "filelink"));
    EXPECT_EQ(testsupport::ReadFileBytes(outside / "victim").size(), 4u);

    // A link to a folder under a file's name is replaced too, not entered.
    fs::create_directory_symlink(outside, target / "dirlink2");
    ASSERT_EQ(CreateHostFile(root, "dirlink2", true, fd, state), 0);
    ::close(fd);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "dirlink2")));

    // Names that would leave the folder are refused outright.
    for (const char* bad : {"..", ".", "a/b", ""}) {
        EXPECT_EQ(CreateHostFile(root, bad, true, fd, state), 49) << bad;
        EXPECT_NE(child.OpenChild(root, bad), 0) << bad;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST(HostTarget, FoldersFilesAndTimes) {
    testsupport::ScratchDir dir;
    HostFolder root;
    testsupport::WriteTextFile(dir / "afile", "x");
    EXPECT_EQ(root.OpenRoot((dir / "afile").string()), kErrExtractFileClash);
    ASSERT_EQ(root.OpenRoot((dir / "t").string()), 0);
    HostFolder sub;
    ASSERT_EQ(sub.OpenChild(root, "sub"), 0);
    HostFolder again;
    EXPECT_EQ(again.OpenChild(root, "sub"), 0);  // an existing folder is used
    int fd = -1;
    HostFileState state;
    EXPECT_EQ(CreateHostFile(root, "sub", true, fd, state), 48);
    ASSERT_EQ(CreateHostFile(sub, "f", false, fd, state), 0);
    const uint8_t date[6] = {106, 3, 4, 5, 6, 7};  // 2006-03-04 05:06:07 UTC
    SetHostTimes(fd, date);
    ::close(fd);
    EXPECT_EQ(sub.OpenChild(root, "t2/x"), kErrCreateDirectory);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "t" / "sub" / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1141448767);
}

// A second party keeps planting links under the names being written, between
// any two of the checks: a link may make a step fail, never be followed.
TEST(HostTarget, LinksSwappedInMeanwhileAreNeverFollowed) {
    testsupport::ScratchDir dir;
    const fs::path target = dir / "target";
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    testsupport::WriteTextFile(outside / "victim", "keep");
    HostFolder root;
    ASSERT_EQ(root.OpenRoot(target.string()), 0);
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        const std::string fileLink = (target / "f").string(), folderLink = (target / "d").string();
        while (!stop) {
            ::symlink((outside / "victim").c_str(), fileLink.c_str());
            ::symlink(outside.c_str(), folderLink.c_str());
            ::unlink(fileLink.c_str());
            ::unlink(folderLink.c_str());
            ::rmdir(folderLink.c_str());
        }
    });
    int written = 0;
    for (int i = 0; i < 2000; ++i) {
        int fd = -1;
        HostFileState state;
        if (CreateHostFile(root, "f", true, fd, state) == 0 && fd >= 0) {
            written += WriteAllBytes(fd, "new", 3);
            ::close(fd);
        }
        HostFolder child;
        if (child.OpenChild(root, "d") == 0 && CreateHostFile(child, "x", true, fd, state) == 0 && fd >= 0)
            ::close(fd);
    }
    stop = true;
    planter.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(outside / "victim").size(), 4u);
    EXPECT_FALSE(fs::exists(outside / "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}
