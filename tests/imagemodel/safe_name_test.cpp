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
        bool caseInsensitive = false;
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
        // Names alike but for case: apart where the destination tells case
        // apart, numbered where it may not (Latin, Greek, Cyrillic letters).
        {{"Intro.wav", "intro.wav"}, {"Intro.wav", "intro.wav"}, {false, false}},
        {{"Intro.wav", "intro.wav", "INTRO~2.wav"}, {"Intro.wav", "intro~3.wav", "INTRO~2.wav"}, {false, true, false}, true},
        {{"\xC3\x84rger", "\xC3\xA4rger", "\xCE\xA9", "\xCF\x89", "\xD0\x96", "\xD0\xB6", "\xC5\x81", "\xC5\x82"},
         {"\xC3\x84rger", "\xC3\xA4rger~2", "\xCE\xA9", "\xCF\x89~2", "\xD0\x96", "\xD0\xB6~2", "\xC5\x81", "\xC5\x82~2"},
         {false, true, false, true, false, true, false, true},
         true},
    };
    for (const Case& c : cases) {
        std::vector<bool> renamed;
        EXPECT_EQ(MakeHostFileNames(c.names, &renamed, c.caseInsensitive), c.host);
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
    HostFileOutput out;
    EXPECT_EQ(out.Create(root, "filelink", false), 0);
    EXPECT_TRUE(out.Kept());
    EXPECT_EQ(out.fd(), -1);
    ASSERT_EQ(out.Create(root, "filelink", true), 0);
    ASSERT_GE(out.fd(), 0);
    EXPECT_TRUE(WriteAllBytes(out.fd(), "new", 3));
    ASSERT_EQ(out.Commit(), 0);
    EXPECT_FALSE(fs::is_symlink(target / "filelink"));
    EXPECT_EQ(testsupport::ReadFileBytes(outside / "victim").size(), 4u);

    // A link to a folder under a file's name is replaced too, not entered.
    fs::create_directory_symlink(outside, target / "dirlink2");
    ASSERT_EQ(out.Create(root, "dirlink2", true), 0);
    ASSERT_EQ(out.Commit(), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "dirlink2")));

    // Names that would leave the folder are refused outright.
    for (const char* bad : {"..", ".", "a/b", ""}) {
        EXPECT_EQ(out.Create(root, bad, true), 49) << bad;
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
    HostFileOutput out;
    EXPECT_EQ(out.Create(root, "sub", true), 48);
    ASSERT_EQ(out.Create(sub, "f", false), 0);
    const uint8_t date[6] = {106, 3, 4, 5, 6, 7};  // 2006-03-04 05:06:07 UTC
    SetHostTimes(out.fd(), date);
    ASSERT_EQ(out.Commit(), 0);
    EXPECT_EQ(sub.OpenChild(root, "t2/x"), kErrCreateDirectory);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "t" / "sub" / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1141448767);
}

// An extracted file takes its name only at Commit: dropped at any step
// before, it leaves the name as it found it (absent, or the user's file) and
// no other entry; committed, the name holds the new bytes, or, without
// overwriting, whatever another program put there meanwhile.
TEST(HostTarget, AnOutputTakesItsNameOnlyWhenCommitted) {
    enum Step { kDroppedAtOnce, kDroppedHalfWritten, kCommitted, kNameTakenThenCommitted };
    struct Case {
        const char* what;
        bool usersFile;
        bool overwrite;
        Step step;
        const char* after;  // what the name holds after; nullptr: nothing
        bool kept;
    };
    const Case cases[] = {
        {"new, dropped at once", false, true, kDroppedAtOnce, nullptr, false},
        {"new, dropped half written", false, true, kDroppedHalfWritten, nullptr, false},
        {"new, committed", false, false, kCommitted, "new bytes", false},
        {"over the user's, dropped at once", true, true, kDroppedAtOnce, "user's", false},
        {"over the user's, dropped half written", true, true, kDroppedHalfWritten, "user's", false},
        {"over the user's, committed", true, true, kCommitted, "new bytes", false},
        {"taken meanwhile, kept", false, false, kNameTakenThenCommitted, "other's", true},
        {"taken meanwhile, overwritten", false, true, kNameTakenThenCommitted, "new bytes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        HostFolder root;
        ASSERT_EQ(root.OpenRoot((dir / "out").string()), 0);
        if (c.usersFile) testsupport::WriteTextFile(dir / "out" / "f", "user's");
        // The output goes with the lambda, at whichever step it returns.
        [&] {
            HostFileOutput out;
            ASSERT_EQ(out.Create(root, "f", c.overwrite), 0);
            ASSERT_GE(out.fd(), 0);
            if (c.step == kDroppedAtOnce) return;
            ASSERT_TRUE(WriteAllBytes(out.fd(), "new ", 4));
            if (c.step == kDroppedHalfWritten) return;
            ASSERT_TRUE(WriteAllBytes(out.fd(), "bytes", 5));
            if (c.step == kNameTakenThenCommitted) testsupport::WriteTextFile(dir / "out" / "f", "other's");
            EXPECT_EQ(out.Commit(), 0);
            EXPECT_EQ(out.Kept(), c.kept);
        }();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
        EXPECT_EQ(names, c.after ? std::vector<std::string>{"f"} : std::vector<std::string>{});
        EXPECT_EQ(c.after ? testsupport::ReadTextFile(dir / "out" / "f") : "", c.after ? c.after : "");
    }
    // A name as long as names may be (its temporary name is shortened) gets
    // its file, and its link, over what stood there.
    testsupport::ScratchDir dir;
    HostFolder root;
    ASSERT_EQ(root.OpenRoot(dir.path().string()), 0);
    const std::string file(255, 'f'), link = std::string(253, 'l') + "\u00e9";
    for (const std::string& name : {file, link}) testsupport::WriteTextFile(dir / name, "user's");
    HostFileOutput out;
    ASSERT_EQ(out.Create(root, file, true), 0);
    ASSERT_TRUE(WriteAllBytes(out.fd(), "new", 3));
    EXPECT_EQ(out.Commit(), 0);
    bool kept = true;
    const uint8_t date[6] = {106, 3, 4, 5, 6, 7};
    EXPECT_EQ(MakeHostLink(root, link, file, date, true, kept), 0);
    EXPECT_FALSE(kept);
    EXPECT_EQ(testsupport::ReadTextFile(dir / file), "new");
    EXPECT_EQ(fs::read_symlink(dir / link), file);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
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
        HostFileOutput out;
        if (out.Create(root, "f", true) == 0 && out.fd() >= 0 && WriteAllBytes(out.fd(), "new", 3))
            written += out.Commit() == 0;
        HostFolder child;
        if (child.OpenChild(root, "d") == 0 && out.Create(child, "x", true) == 0 && out.fd() >= 0) (void)out.Commit();
    }
    stop = true;
    planter.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(outside / "victim").size(), 4u);
    EXPECT_FALSE(fs::exists(outside / "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}
