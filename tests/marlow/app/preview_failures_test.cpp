// The client against a stand-in program that misbehaves in each way the
// failure table names: every case ends with its status, no picture from a
// lying program is kept, and a program that hangs or dies is replaced.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "marlow/app/preview_client.h"
#include "marlow/app/preview_stream.h"
#include "tests/marlow/app/preview_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

using previewtest::WaitUntil;

struct ScriptedClient : ::testing::Test {
    void SetUp() override { client.SetEnginePath(MARLOW_SCRIPTED_ENGINE); }
    void TearDown() override { previewtest::UseScript("ok"); }
    uint8_t Preview() { return client.Preview(&source, u"file.bin", TPreviewOptions{}, source.Size()); }
    // Runs a preview while the test moves the clock once `when` holds and
    // the wait that follows it has read its start time: the next read after
    // `when` is that start or a later one.
    template <class When>
    uint8_t PreviewMovingClock(When when, int64_t ms) {
        auto status = std::async(std::launch::async, [this] { return Preview(); });
        EXPECT_TRUE(WaitUntil(when));
        const int64_t reads = clock.Reads();
        EXPECT_TRUE(WaitUntil([&] { return clock.Reads() > reads; }));
        clock.Advance(ms);
        return status.get();
    }
    previewtest::ManualClock clock;
    previewtest::LogCapture log;
    TMemoryPreviewSource source{std::vector<uint8_t>(4096, 7)};
    TRemotePreviewClient client{clock};
};

bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(ScriptedClient, MisbehavingProgramsEndWithTheirStatus) {
    const struct {
        const char* script;
        uint8_t status;
        bool picture;
        const char* logged;
    } cases[] = {
        {"ok", kStatusOk, true, ""},
        {"refuse-open", kStatusError, false, ""},
        {"die", kStatusTerminated, false, ""},
        {"lie-thumb", kStatusOk, false, "Server version mismatch"},
        {"lie-text", kStatusOk, false, "incoming error (text error)"},
        {"huge-bmp", kStatusOk, false, "Preview picture refused"},
    };
    for (const auto& c : cases) {
        previewtest::UseScript(c.script);
        client.Cancel(kStatusCanceled);  // each case gets a program of its own
        EXPECT_EQ(Preview(), c.status) << c.script;
        EXPECT_EQ(!client.Picture().isNull(), c.picture) << c.script;
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.script;
        }
    }
}

TEST_F(ScriptedClient, AProgramThatNeverReportsReadyIsNotReadyAfterSixSeconds) {
    previewtest::UseScript("never-ready");
    EXPECT_EQ(PreviewMovingClock([&] { return client.EnginePid() != 0; }, 6000), kStatusNotReady);
}

TEST_F(ScriptedClient, NoDoneTimesOutKillsTheProgramAndTheNextPreviewStartsAnother) {
    previewtest::UseScript("hang");
    const uint8_t status = PreviewMovingClock([&] { return client.Loading.load(); }, 60000);
    EXPECT_EQ(status, kStatusTimeOut);
    const pid_t hung = client.EnginePid() ? client.EnginePid() : 0;
    EXPECT_EQ(hung, 0);  // forgotten once killed
    previewtest::UseScript("ok");
    EXPECT_EQ(Preview(), kStatusOk);
    EXPECT_NE(client.EnginePid(), 0);
}

TEST_F(ScriptedClient, AMissingProgramIsNotReadyAndNamed) {
    std::string told;
    client.OnEngineMissing = [&](const std::string& text) { told = text; };
    client.SetEnginePath("/nonexistent/marlow-preview");
    EXPECT_EQ(Preview(), kStatusNotReady);
    EXPECT_EQ(told, "marlow-preview not found. Preview engine error.");
}

TEST_F(ScriptedClient, The201stPreviewRunsInANewProcess) {
    std::set<pid_t> pids;
    pid_t first = 0;
    for (int n = 1; n <= 201; ++n) {
        ASSERT_EQ(Preview(), kStatusOk) << n;
        if (n == 1) first = client.EnginePid();
        if (n <= 200) {
            EXPECT_EQ(client.EnginePid(), first) << n;
        }
        pids.insert(client.EnginePid());
    }
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_TRUE(ProcessGone(first));
}

TEST_F(ScriptedClient, OnlyTheStartedProgramHoldsTheBlock) {
    ASSERT_EQ(Preview(), kStatusOk);
    const pid_t engine = client.EnginePid();
    auto memfds = [](const std::string& pid) {
        int n = 0;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
            const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (target.find("memfd:preview") != std::string::npos) ++n;
        }
        return n;
    };
    EXPECT_EQ(memfds(std::to_string(engine)), 1);
    // Any other child of ours starts without it.
    const auto other = testsupport::RunCommand("ls -l /proc/self/fd/");
    EXPECT_EQ(other.output.find("memfd:"), std::string::npos) << other.output;
}

}  // namespace
