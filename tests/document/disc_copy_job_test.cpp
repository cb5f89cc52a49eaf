// The disc copy as a job, against an emulated drive holding an ISO made by
// xorriso: the copy equals the ISO and reports Copying steps; a cancel ends
// it as cancelled with no image left; a target no copier writes is refused
// before the disc is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/disc_copy_job.h"
#include "tests/document/document_fixture.h"
#include "tests/optical/optical_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(DiscCopyJob, CopiesCancelsAndRefuses) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path(), 30);
    opticaltest::EmulatedLayer layer(image.string());
    ASSERT_EQ(layer.Drives().Count(), 1);
    _CDC_HANDLE1* drive = layer.Handle(0);

    std::vector<JobProgress> events;
    DiscCopyJob copy(drive, 65536, (dir.path() / "copy.iso").string(),
                     [&](const JobProgress& e) { events.push_back(e); });
    ASSERT_EQ(copy.Run(), kErrSuccess) << copy.ResultText();
    EXPECT_FALSE(copy.AudioLeftOut());
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "copy.iso"), testsupport::ReadFileBytes(image));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, JobPhase::Copying);
    EXPECT_EQ(events.back().done, events.back().total);

    DiscCopyJob* self = nullptr;
    DiscCopyJob cancelled(drive, 2048, (dir.path() / "stopped.iso").string(), [&](const JobProgress&) {
        self->Cancel();
    });
    self = &cancelled;
    EXPECT_EQ(cancelled.Run(), kErrCancelled);
    EXPECT_FALSE(fs::exists(dir.path() / "stopped.iso"));

    EXPECT_FALSE(DiscCopyJob::CanCopyInto("disc.CCD"));
    EXPECT_TRUE(DiscCopyJob::CanCopyInto("disc.cue"));
    DiscCopyJob refused(drive, 65536, (dir.path() / "disc.mds").string());
    EXPECT_EQ(refused.Run(), kErrCreateFile);
    EXPECT_FALSE(fs::exists(dir.path() / "disc.mds"));
}

}  // namespace
