// Saves and conversions to a place the user may not write, run as another
// user: the message keeps its own text and names the system's reason, and
// nothing is changed or left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byteio/engine_error.h"
#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// qcli run as nobody, with a settings and state folder nobody may write.
testsupport::CommandResult RunAsNobody(const fs::path& dir, const std::string& args) {
    return RunQcli(dir, args, "",
                   "XDG_STATE_HOME=" + ShellQuote((dir / "state").string()) +
                       " ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups env");
}

TEST(QcliDeniedTarget, TheMessageNamesThePermissionTheUserLacks) {
    for (const char* tool : {"xorriso", "setpriv"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qcli as another user";
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src/keep.txt", "kept\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote((dir / "src.iso").string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>&1")
                  .status,
              0);
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    // The scratch folder takes nobody's files; "locked" (root's, 0755) does
    // not, though its image is nobody's to write; "theirs.iso" is root's.
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "locked");
    fs::copy_file(dir / "src.iso", dir / "theirs.iso");
    fs::copy_file(dir / "src.iso", dir / "locked/open.iso");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "state").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "locked/open.iso").c_str(), 0666), 0);
    const auto iso = ReadFileBytes(dir / "src.iso");
    ASSERT_EQ(RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups test -r " +
                         ShellQuote((dir / "src.iso").string()))
                  .status,
              0)
        << "nobody must reach the test's scratch folder";

    struct Row {
        const char* args;
        const char* message;  // the system's own text, then the reason
    };
    const Row rows[] = {
        {"theirs.iso -a new.txt", "error - 'Can't write CD image file!' (Permission denied)"},
        {"locked/open.iso -a new.txt", "error - 'Can't create temporary file.' (Permission denied)"},
        {"locked/new.iso -a new.txt", "error - 'No file has been opened!' (Permission denied)"},
        {"locked/out.iso -conv iso src.iso", "Can't find the file or file isn't CD image file! (Permission denied)"},
        {"locked/out.cue -conv cue src.iso", "Can't find the file or file isn't CD image file! (Permission denied)"},
        {"locked/out.nrg -conv nrg src.iso", "ISO action is Failed (Permission denied)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const auto r = RunAsNobody(dir.path(), row.args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(Contains(r.output, row.message)) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "theirs.iso"), iso);
        EXPECT_EQ(ReadFileBytes(dir / "locked/open.iso"), iso);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir / "locked")) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"open.iso"});
    }
    // A missing folder is named as such too.
    const auto r = RunQcli(dir.path(), "nofolder/out.iso -conv iso src.iso");
    EXPECT_TRUE(Contains(r.output, "Can't find the file or file isn't CD image file! (No such file or directory)"))
        << r.output;
}

// Where the save in place keeps its index of undo journals (the state folder
// below HOME): nothing is made in a home that is another user's (root run
// with a user's HOME) or above one that does not exist, and those saves go
// on without the index; a user's own home that the user may not write
// refuses the save, naming the folder and the system's reason. Each image is
// judged by isoinfo: the added file, or the old image byte for byte.
TEST(QcliDeniedTarget, TheStateFolderIsMadeOnlyInTheUsersOwnHome) {
    for (const char* tool : {"xorriso", "setpriv", "isoinfo"}) REQUIRE_TOOL(tool);
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run qcli as root and as another user";
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src/keep.txt", "kept\n");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote((dir / "src.iso").string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>&1")
                  .status,
              0);
    testsupport::WriteTextFile(dir / "new.txt", "new\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    // A user's home, as root finds it under sudo -E; and a home its owner
    // has closed to writing.
    fs::create_directories(dir / "user");
    ASSERT_EQ(::chown((dir / "user").c_str(), 65534, 65534), 0);
    fs::create_directories(dir / "closed");
    ASSERT_EQ(::chown((dir / "closed").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0500), 0);
    const auto iso = ReadFileBytes(dir / "src.iso");
    const std::string asNobody = " setpriv --reuid=65534 --regid=65534 --clear-groups env";
    struct Row {
        const char* what;
        const char* home;
        bool asRoot;
        const char* refusal;  // the folder the refusal names, or nullptr when the save works
    };
    const Row rows[] = {
        {"root with another user's HOME", "user", true, nullptr},
        {"root with a HOME that does not exist", "gone/home", true, nullptr},
        {"a user with a HOME that does not exist", "gone/home", false, nullptr},
        {"a user's own home closed to writing", "closed", false, "closed/.local/state/quarnell"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::copy_file(dir / "src.iso", dir / "mine.iso", fs::copy_options::overwrite_existing);
        if (!row.asRoot) {
            ASSERT_EQ(::chown((dir / "mine.iso").c_str(), 65534, 65534), 0);
        }
        const auto r = RunQcli(dir.path(), "mine.iso -a new.txt", "",
                               "env -u XDG_STATE_HOME HOME=" + ShellQuote((dir / row.home).string()) +
                                   " ASAN_OPTIONS=detect_leaks=0" + (row.asRoot ? std::string(" env") : asNobody));
        const std::string listed = RunCommand("isoinfo -R -f -i " + ShellQuote((dir / "mine.iso").string())).output;
        if (row.refusal) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(Contains(r.output, "error - '" + std::string(EngineErrorText(kErrJournalIndex).Data()) +
                                               "' (" + strerror(EACCES) + ")\nstate folder: " +
                                               (dir / row.refusal).string() + "\n"))
                << r.output;
            EXPECT_EQ(ReadFileBytes(dir / "mine.iso"), iso);
            EXPECT_EQ(listed, "/keep.txt\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(listed, "/keep.txt\n/new.txt\n");
        }
        EXPECT_FALSE(fs::exists(dir / "gone"));
        EXPECT_TRUE(fs::is_empty(dir / "user"));
        EXPECT_TRUE(fs::is_empty(dir / "closed"));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"closed", "mine.iso", "new.txt", "src", "src.iso", "user"}));
    }
}

}  // namespace
