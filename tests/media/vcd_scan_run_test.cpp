// Scanning a list of files or sources on a worker thread: the first bad item
// ends the run at its index, a cancel stops the current scan with 5.
#include <gtest/gtest.h>

#include "media/vcd_control.h"
#include "media/vcd_scan_run.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

class Recorder : public VcdScanEvents {
public:
    void Item(uint32_t index, uint32_t count) override { items.push_back({index, count}); }
    void Bytes(uint32_t done, uint32_t total) override {
        if (cancelAt && run) run->Cancel();
        lastTotal = total;
        (void)done;
    }
    std::vector<std::pair<uint32_t, uint32_t>> items;
    uint32_t lastTotal = 0;
    bool cancelAt = false;
    VcdScanRun* run = nullptr;
};

TEST(VcdScanRun, FilesStopAtTheFirstBadOneAndCancelGivesFive) {
    testsupport::ScratchDir dir;
    const fs::path clip = mediatest::MakeTargetClip(dir.path(), "pal-vcd");
    ASSERT_FALSE(clip.empty());
    {
        // The second cannot be opened: the first is added, the third never tried.
        TCorvinVCDControl doc(kVcd20);
        Recorder events;
        VcdScanRun run(doc, {clip.string(), (dir / "missing.mpg").string(), clip.string()}, events);
        run.Start();
        run.Wait();
        EXPECT_EQ(run.scanResult, 2);
        EXPECT_EQ(run.currentIndex, 1u);
        EXPECT_EQ(doc.TrackCount(), 1);
        EXPECT_EQ(events.items, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {1, 3}}));
        EXPECT_EQ(events.lastTotal, fs::file_size(clip));
    }
    {
        TCorvinVCDControl doc(kVcd20);
        Recorder events;
        events.cancelAt = true;
        VcdScanRun run(doc, {clip.string(), clip.string()}, events);
        events.run = &run;
        run.Execute();
        EXPECT_EQ(run.scanResult, 5);
        EXPECT_EQ(run.currentIndex, 0u);
        EXPECT_EQ(doc.TrackCount(), 0);
    }
    {
        Recorder events;
        VcdScanRun run(std::vector<TCorvinMPEGSource*>{}, events);
        run.Start();
        run.Wait();
        EXPECT_EQ(run.scanResult, 0);
        EXPECT_TRUE(events.items.empty());
    }
    {
        // Sources: scanned, not added; a stream that is none stops the run.
        testsupport::WriteTextFile(dir / "text.mpg", "not a program stream");
        TCorvinMPEGSource good, bad;
        ASSERT_EQ(good.OpenFile(clip.c_str()), 0);
        ASSERT_EQ(bad.OpenFile((dir / "text.mpg").c_str()), 0);
        Recorder events;
        VcdScanRun run({&good, &bad}, events);
        run.Execute();
        EXPECT_TRUE(good.scanned);
        EXPECT_EQ(run.scanResult, 3);
        EXPECT_EQ(run.currentIndex, 1u);
    }
}

}  // namespace
