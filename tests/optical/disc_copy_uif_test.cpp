// The UIF copy of data discs, read back by the UIF reader; a password, a
// refused password, bad sectors and cancel.
#include <gtest/gtest.h>

#include "containers/uif_file.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {

std::vector<uint8_t> ReadUif(const std::filesystem::path& path, const char* password) {
    CorvinUIFFile file;
    if (password != nullptr) file.SetPassword(password);
    if (!file.Open(path.c_str(), "rb")) return {};
    std::vector<uint8_t> all, piece(65536);
    for (;;) {
        const uint32_t n = file.Read(piece.data(), static_cast<uint32_t>(piece.size()));
        all.insert(all.end(), piece.begin(), piece.begin() + n);
        if (n < piece.size()) break;
    }
    return all;
}

JobOutcome RunUif(_CDC_HANDLE1* drive, const std::filesystem::path& out, const std::string& password,
                  std::atomic<bool>* cancel = nullptr, RecordingReporter* seen = nullptr) {
    RecordingReporter own;
    RecordingReporter& reporter = seen != nullptr ? *seen : own;
    std::atomic<bool> noCancel{false};
    CopySettings settings;
    settings.drive = drive;
    settings.format = kCopyUif;
    settings.outputPath = out;
    settings.passwordOn = !password.empty();
    settings.password = password;
    TCDReadThread job(settings, reporter, cancel != nullptr ? *cancel : noCancel, kCopyModeImage);
    job.Start();
    job.Wait();
    return {job.Result(), job.UifResult(), job.FailedBlock(), job.Cancelled()};
}

}  // namespace

TEST(DiscCopyUif, DataDiscsReadBackAsTheirVolume) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "disc.iso");
    const std::vector<uint8_t> volume = ReadFileBytes(iso);
    EmulatedLayer layer(iso.string() + ";" + iso.string() + ",media=dvd");
    for (int drive : {0, 1}) {
        SCOPED_TRACE(drive == 0 ? "CD" : "DVD");
        const auto out = scratch / ("copy" + std::to_string(drive) + ".uif");
        RecordingReporter reporter;
        const JobOutcome outcome = RunUif(layer.Handle(drive), out, "", nullptr, &reporter);
        ASSERT_EQ(outcome.result, kCopyOk);
        ASSERT_EQ(outcome.uifResult, 0);
        EXPECT_EQ(ReadUif(out, nullptr), volume);
        EXPECT_FALSE(reporter.calls.empty());
    }
    const auto locked = scratch / "locked.uif";
    const std::string password(31, 'p');
    ASSERT_EQ(RunUif(layer.Handle(0), locked, password).uifResult, 0);
    EXPECT_EQ(ReadUif(locked, password.c_str()), volume);
    EXPECT_TRUE(ReadUif(locked, "wrong").empty());
}

TEST(DiscCopyUif, RefusalsAndFailuresLeaveNoFile) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "disc.iso");
    const MixedCd mixed = MakeMixedCd(scratch);
    EmulatedLayer layer(iso.string() + ";" + iso.string() + ",unreadable=25;" + mixed.cue.string());
    const auto out = scratch / "x.uif";

    const JobOutcome longPassword = RunUif(layer.Handle(0), out, std::string(32, 'p'));
    EXPECT_EQ(longPassword.result, kCopyPasswordTooLong);

    const JobOutcome bad = RunUif(layer.Handle(1), out, "");
    EXPECT_EQ(bad.result, kCopyReadFailed);
    EXPECT_EQ(bad.failedBlock, 25);
    EXPECT_NE(bad.uifResult, 0);

    std::atomic<bool> cancel{true};
    const JobOutcome cancelled = RunUif(layer.Handle(0), out, "", &cancel);
    EXPECT_NE(cancelled.uifResult, 0);

    // A CD with audio tracks goes as an NRG stream, and the NRG copy needs
    // the disc's raw layout; neither is in this build.
    EXPECT_EQ(RunUif(layer.Handle(2), out, "").result, kCopyNoTrackInfo);
    RecordingReporter reporter;
    EXPECT_EQ(RunJob(layer.Handle(2), kCopyNrg, kCopyModeImage, scratch / "x.uif", reporter).result,
              kCopyNoTrackInfo);

    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find("x.uif"), std::string::npos) << entry.path();
}
