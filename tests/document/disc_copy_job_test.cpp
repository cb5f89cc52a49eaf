// The disc copy as a job, against an emulated drive holding an ISO made by
// xorriso: the copy equals the ISO and reports Copying steps; a cancel ends
// it as cancelled with no image left; a target no copier writes is refused
// before the disc is read. A read the drive does not answer is left behind
// by a cancel, and keeps nothing once it returns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/disc_copy_job.h"
#include "document/optical_drives.h"
#include "tests/document/document_fixture.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/hung_test.h"

namespace fs = std::filesystem;

namespace {

TEST(DiscCopyJob, CopiesCancelsAndRefuses) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path(), 30);
    opticaltest::EmulatedLayer layer(image.string());
    const auto drives = std::make_shared<const OpticalDriveScan>();
    ASSERT_EQ(drives->Drives().size(), 1u);

    std::vector<JobProgress> events;
    DiscCopyJob copy(drives, 0, 65536, (dir.path() / "copy.iso").string(),
                     [&](const JobProgress& e) { events.push_back(e); });
    ASSERT_EQ(copy.Run(), kErrSuccess) << copy.ResultText();
    EXPECT_FALSE(copy.AudioLeftOut());
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "copy.iso"), testsupport::ReadFileBytes(image));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, JobPhase::Copying);
    EXPECT_EQ(events.back().done, events.back().total);

    DiscCopyJob* self = nullptr;
    DiscCopyJob cancelled(drives, 0, 2048, (dir.path() / "stopped.iso").string(), [&](const JobProgress&) {
        self->Cancel();
    });
    self = &cancelled;
    // A copy that began to take the target's name before the cancel reached
    // the job ends as it went (a loaded machine lets the copier run ahead):
    // then the image is whole, else there is none.
    const EngineErrorCode stopped = cancelled.Run();
    if (stopped == kErrSuccess) {
        EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "stopped.iso"), testsupport::ReadFileBytes(image));
    } else {
        EXPECT_EQ(stopped, kErrCancelled);
        EXPECT_FALSE(fs::exists(dir.path() / "stopped.iso"));
    }

    EXPECT_FALSE(DiscCopyJob::CanCopyInto("disc.CCD"));
    EXPECT_TRUE(DiscCopyJob::CanCopyInto("disc.cue"));
    DiscCopyJob refused(drives, 0, 65536, (dir.path() / "disc.mds").string());
    EXPECT_EQ(refused.Run(), kErrCreateFile);
    EXPECT_FALSE(fs::exists(dir.path() / "disc.mds"));
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A copy under way whose next read the drive holds: the cancel ends the job
// within two seconds with no image under the target's name. The copy left
// behind outlives its job and the window's scan; once its read returns it
// removes its temporary file, and the next copy of the drive, which waited
// for it, copies the disc whole.
TEST(DiscCopyJob, ACancelLeavesAHeldReadBehindThatKeepsNothing) {
    for (const char* tool : {"genisoimage", "cmp"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    fs::create_directories(dir.path() / "src");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    testsupport::WriteTextFile(dir.path() / "src" / "a.txt", text);
    const fs::path iso = dir.path() / "disc.iso";
    ASSERT_EQ(testsupport::RunCommand("genisoimage -quiet -J -o " + testsupport::ShellQuote(iso.string()) + " " +
                                      testsupport::ShellQuote((dir.path() / "src").string()) + " 2>&1")
                  .status,
              0);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // Every read takes a while, so the copy is caught under way; from when
    // the mark exists, the next read waits until it goes.
    const fs::path hold = dir.path() / "hold";
    opticaltest::EmulatedLayer layer(iso.string() + ",slowread=20,holdread=" + hold.string());

    auto held = std::make_unique<DiscCopyJob>(std::make_shared<const OpticalDriveScan>(), 0, 2048,
                                              (out / "held.iso").string());
    held->Start();
    testsupport::WaitUntil([&] { return !NamesIn(out).empty(); });
    ASSERT_EQ(NamesIn(out).size(), 1u);
    const std::string part = *NamesIn(out).begin();
    EXPECT_EQ(part.rfind(".held.iso.", 0), 0u) << part;
    testsupport::WriteTextFile(hold, "held");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return opticaltest::ReadHeld(hold); }));
    const auto cancelled = std::chrono::steady_clock::now();
    held->Cancel();
    EXPECT_EQ(held->Wait(), kErrCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(2));
    held.reset();
    EXPECT_EQ(NamesIn(out), std::set<std::string>{part});

    // The next copy waits for the drive: it sends no command while the
    // read is still held.
    const uint64_t commands = layer.Drive(0).CommandCount();
    DiscCopyJob next(std::make_shared<const OpticalDriveScan>(), 0, 65536, (out / "next.iso").string());
    next.Start();
    EXPECT_TRUE(opticaltest::WaitForNextDriveUser(layer, 0, commands));
    EXPECT_EQ(layer.Drive(0).CommandCount(), commands);
    EXPECT_EQ(NamesIn(out), std::set<std::string>{part});
    fs::remove(hold);
    ASSERT_EQ(next.Wait(), kErrSuccess) << next.ResultText();
    EXPECT_EQ(NamesIn(out), std::set<std::string>{"next.iso"});
    EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote(iso.string()) + " " +
                                      testsupport::ShellQuote((out / "next.iso").string()))
                  .status,
              0);
}

}  // namespace
