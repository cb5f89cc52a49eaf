// What qcli leaves behind when it is stopped while writing, and what it does
// when the image is in use elsewhere or is not a file that can be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/file_lock.h"
#include "tests/qcli/qcli_run.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

bool Printed(const testsupport::CommandResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

bool AnyPartFileIn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".part") return true;
    return false;
}

TEST(QcliSaveSafety, AStoppedNewImageLeavesNoFileUnderItsName) {
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(RunCommand("head -c 40M /dev/urandom >" + ShellQuote((dir / "src" / ("f" + std::to_string(i))).string()))
                      .status,
                  0);
    // Stopped early, late, and perhaps after it finished: never a partial image.
    for (const char* delay : {"0.05", "0.3", "0.8", "2"}) {
        SCOPED_TRACE(delay);
        fs::remove(dir / "new.iso");
        const std::string qcli = ShellQuote(qclitest::QcliBinary());
        const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && QUARNELL_CONFIG_DIR=.config " + qcli +
                                  " new.iso -a 'src/*' </dev/null >/dev/null 2>&1 & pid=$!; sleep " + delay +
                                  "; kill -TERM $pid 2>/dev/null; wait $pid; echo status=$?");
        EXPECT_FALSE(AnyPartFileIn(dir.path())) << r.output;
        if (fs::exists(dir / "new.iso")) {
            // Whole, even when the signal came after the rename.
            EXPECT_EQ(RunCommand("isoinfo -d -i " + ShellQuote((dir / "new.iso").string()) + " >/dev/null").status, 0);
        } else {
            EXPECT_TRUE(Printed(r, "status=143")) << r.output;
        }
    }
}

TEST(QcliSaveSafety, AnImageInUseElsewhereIsNeitherEditedNorRead) {
    ScratchDir dir;
    ASSERT_EQ(RunQcli(dir.path(), "image.iso -c first").status, 0);
    const auto before = testsupport::ReadFileBytes(dir / "image.iso");

    // Another program is changing the image: it holds the exclusive lock.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(done[1]);
        alarm(60);
        platform::FileLock lock;
        char byte = lock.Exclusive((dir / "image.iso").string()) == platform::FileLock::Result::kHeld ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto r = RunQcli(dir.path(), "image.iso -c second");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Printed(r, "The image is being changed by another program")) << r.output;
    r = RunQcli(dir.path(), "image.iso -x out '*'");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "image.iso"), before);

    close(done[1]);
    close(ready[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(RunQcli(dir.path(), "image.iso -c second").status, 0);
}

TEST(QcliSaveSafety, AFifoNamedAsTheImageIsRefusedAtOnce) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.iso").c_str(), 0600), 0);
    const auto r = RunCommand("cd " + ShellQuote(dir.path().string()) + " && QUARNELL_CONFIG_DIR=.config timeout 60 " +
                              ShellQuote(qclitest::QcliBinary()) + " pipe.iso -x out '*' </dev/null; echo status=$?");
    EXPECT_TRUE(Printed(r, "status=1\n")) << r.output;
}

}  // namespace
