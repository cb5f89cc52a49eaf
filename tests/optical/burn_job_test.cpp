// The burn job through the engine: dispatch by the disc's profile and the
// source's kind, the job on a thread of its own, cancel between two writes
// (nothing closed, result 1), and the erase that succeeds only with BLANK.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "optical/burn_job.h"
#include "optical/cdc_commands.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ScratchDir;

namespace {

// Cancels once the job has written `after` blocks.
class CancellingEvents : public BurnEvents {
public:
    CancellingEvents(std::atomic<bool>& cancel, uint64_t after) : cancel_(cancel), after_(after) {}
    void Progress(uint64_t done, uint64_t total) override {
        last = done;
        this->total = total;
        if (done >= after_) cancel_ = true;
    }
    uint64_t last = 0, total = 0;

private:
    std::atomic<bool>& cancel_;
    uint64_t after_;
};

struct BurnRun {
    int result;
    std::string routine;
    _CDC_DISC_INFO disc;
};

BurnRun Burn(const std::string& drives, const std::string& image, bool erase = false, uint64_t cancelAfter = UINT64_MAX,
             uint32_t ringBytes = 0, std::vector<uint8_t>* readBack = nullptr) {
    EmulatedLayer layer(drives);
    std::atomic<bool> cancel{false};
    CancellingEvents events(cancel, cancelAfter);
    BurnSettings settings;
    settings.drive = layer.Handle(0);
    settings.imagePath = image;
    settings.erase = erase;
    settings.ringBytes = ringBytes;
    BurnJob job(settings, events, cancel);
    job.Start();
    job.Wait();
    BurnRun run{job.Result(), job.Routine(), {}};
    // A burn opens the tray at its end.
    CdcStartStopUnit(layer.Handle(0), 0);
    EXPECT_TRUE(CdcReadDiscInfo(layer.Handle(0), run.disc));
    if (readBack) {
        for (uint32_t block = 0; block * 2048 < readBack->size(); block += 16)
            EXPECT_TRUE(CdcRead10(layer.Handle(0), block, 16, readBack->data() + size_t{block} * 2048,
                                  static_cast<uint32_t>(std::min<size_t>(16 * 2048, readBack->size() - size_t{block} * 2048))));
    }
    return run;
}

TEST(BurnJob, DispatchBySourceAndDisc) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const std::string iso = MakeIso(scratch, "one.iso").string();
    const std::string cue = (scratch / "a.cue").string();
    testsupport::WriteTextFile(cue, "FILE \"one.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    struct Row {
        std::string drive;
        std::string image;
        bool erase;
        int result;
        const char* routine;
        uint8_t discStatus;  // after the run
    };
    const Row rows[] = {
        {",media=cd-r", iso, false, kBurnOk, "cd-data", 1},
        {",media=cd-rw", iso, false, kBurnOk, "cd-data", 1},
        {",media=dvd-r", iso, false, kBurnOk, "dvd-r", 1},
        {",media=dvd+r", iso, false, kBurnOk, "dvd+r", 1},
        {",media=dvd-rw", iso, false, kBurnOk, "dvd-rw", 2},
        {",media=dvd+rw", iso, false, kBurnOk, "dvd+rw", 2},
        {",media=dvd+r-dl", iso, false, kBurnFailed, "", 0},     // no routine yet
        {",media=cd-r", cue, false, kBurnOpenFailed, "cd-cue", 0},  // cooked 2048-byte tracks: no sheet of frames
        {",media=dvd+r", cue, false, kBurnFailed, "cd-cue", 0},  // a cue sheet needs a CD
        {",media=cd-r", (scratch / "missing.iso").string(), false, kBurnOpenFailed, "", 0},
        {",media=cd-r,capacity=100", iso, false, kBurnNoSpace, "cd-data", 0},
        {iso + ",media=cd-rw", iso, true, kBurnOk, "erase", 0},  // a used disc erased
        {",media=cd-r", iso, true, kBurnFailed, "erase", 0},      // BLANK refused
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive + " " + row.image);
        const BurnRun run = Burn(row.drive, row.image, row.erase);
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(run.routine, row.routine);
        EXPECT_EQ(run.disc.discStatus, row.discStatus);
    }
}

// Through the read-ahead ring, a ring smaller than one write included, the
// disc holds the image.
TEST(BurnJob, TheRingFeedsTheWritesTheImage) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto path = MakeIso(scratch, "one.iso");
    const auto image = testsupport::ReadFileBytes(path);
    for (uint32_t ring : {16u * 2048, 1u << 20}) {
        SCOPED_TRACE(ring);
        std::vector<uint8_t> back(image.size());
        const BurnRun run = Burn(",media=dvd-r", path.string(), false, UINT64_MAX, ring, &back);
        EXPECT_EQ(run.result, kBurnOk);
        EXPECT_EQ(back, image);
    }
}

TEST(BurnJob, ACancelStopsBeforeTheNextWriteAndClosesNothing) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const std::string iso = MakeIso(scratch, "one.iso").string();
    for (const char* drive : {",media=cd-r", ",media=dvd-r"}) {
        SCOPED_TRACE(drive);
        const BurnRun run = Burn(drive, iso, false, 1, 1u << 20);
        EXPECT_EQ(run.result, kBurnFailed);
        // The track stays open: the disc is appendable with an open session.
        EXPECT_EQ(run.disc.discStatus, 1);
        EXPECT_EQ(run.disc.lastSessionState, 1);
        EXPECT_EQ(run.disc.sessions, 1);
    }
}

}  // namespace
