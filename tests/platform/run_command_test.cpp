// The tests' own runner of outside commands: a command that hangs, prints
// without end, or leaves a child holding its output is stopped at its
// limit with all it started; a fixture command that fails is shown, with
// what it printed, under the test's next failed assertion.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qvd_runtime.h"

namespace {

using testsupport::CommandLimits;
using testsupport::RunCommand;

TEST(RunCommand, EndsAtItsLimitsWithEverythingItStarted) {
    struct Case {
        const char* name;
        std::string command;
        bool stopped;
        int status;
        std::string outputStart;  // what the output begins with
        std::string note;         // what the output ends with
    };
    testsupport::ScratchDir dir;
    const std::string pidFile = testsupport::ShellQuote((dir / "pid").string());
    const CommandLimits small{std::chrono::seconds(2), 1 << 20};
    const Case cases[] = {
        {"ends by itself", "printf 'a\\nb\\n'; exit 3", false, 3, "a\nb\n", "b\n"},
        {"prints without end", "yes", true, -1, "y\ny\n", "[stopped: printed more than 1048576 bytes]\n"},
        {"hangs", "echo started; sleep 600", true, -1, "started\n", "[stopped: still running after 2 s]\n"},
        // The shell ends at once; what it left running keeps the output open.
        {"leaves a child holding the output", "sleep 600 & echo $! > " + pidFile, true, -1, "",
         "[stopped: still running after 2 s]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        const auto r = RunCommand(c.command, small);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
        EXPECT_EQ(r.stopped, c.stopped);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output.rfind(c.outputStart, 0), 0u) << r.output.substr(0, 200);
        ASSERT_GE(r.output.size(), c.note.size());
        EXPECT_EQ(r.output.substr(r.output.size() - c.note.size()), c.note);
        // The output of a stopped command is its first lines, not the flood.
        if (c.stopped) {
            EXPECT_LT(r.output.size(), size_t{70} << 10);
        }
    }
    // What the shell left running went with the group.
    const pid_t left = std::stoi(testsupport::ReadTextFile(dir / "pid"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !testsupport::ProcessRuns(left); })) << left;
}

TEST(RunCommand, KeepsAllOfAnOutputUnderItsCapAndReadsNoInput) {
    const auto r = RunCommand("head -c 3000000 /dev/zero | tr '\\0' x; cat");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.output, std::string(3000000, 'x'));
}

// The check of a fixture command's status alone still shows why it failed:
// the failed assertion is followed by the command and its first lines.
TEST(RunCommand, AFailedCommandIsShownUnderTheNextFailedAssertion) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        RunCommand("echo 'the tool says why'; exit 2");
        RunCommand("true");
        ADD_FAILURE() << "the fixture failed";
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string shown;
    char chunk[4096];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(testsupport::WaitChild(child, &status), child);
    const size_t failure = shown.find("the fixture failed");
    const size_t command = shown.find("ended with status 2:\n  echo 'the tool says why'; exit 2\nthe tool says why\n");
    ASSERT_NE(failure, std::string::npos) << shown;
    ASSERT_NE(command, std::string::npos) << shown;
    EXPECT_GT(command, failure) << shown;
    EXPECT_EQ(shown.find("  true"), std::string::npos) << shown;
}

}  // namespace
