// The burn job through the engine: dispatch by the disc's profile and the
// source's kind, the job on a thread of its own, cancel between two writes
// (nothing closed, result 1), and the erase that succeeds only with BLANK.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "optical/burn_job.h"
#include "optical/cdc_commands.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/cd_images.h"

using namespace opticaltest;
using testsupport::ScratchDir;

namespace {

// A CCD of one Mode 1 track holding the image.
std::string MakeCcd(const ScratchDir& scratch, const std::vector<uint8_t>& image) {
    testsupport::WriteFileBytes(scratch / "one.img", cdimages::Frame(image, 1));
    // The track length is counted in blocks of 2048 bytes, so the image should be a whole number
    // of them.
    testsupport::WriteTextFile(scratch / "one.ccd",
                               cdimages::CcdText({{1, true, 1, 0, static_cast<uint32_t>(image.size() / 2048), 0}}));
    return (scratch / "one.ccd").string();
}

// Cancels once the job has written `after` blocks.
class CancellingEvents : public BurnEvents {
public:
    // Holds the same flag that the job is given, by reference, so setting it here is seen by the
    // job.
    CancellingEvents(std::atomic<bool>& cancel, uint64_t after) : cancel_(cancel), after_(after) {}
    // Compares with >= because the count can step past the threshold when a write covers several
    // blocks. The flag is atomic since the job runs on its own thread while the test waits.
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

// Runs one job on a fresh emulated drive, so no disc state passes from one call to the next. The
// default cancelAfter of UINT64_MAX is a block count that no image reaches. For a read back, the
// caller sizes the vector, and that size decides how much is read from the disc.
BurnRun Burn(const std::string& drives, const std::string& image, bool erase = false, uint64_t cancelAfter = UINT64_MAX,
             uint32_t ringBytes = 0, std::vector<uint8_t>* readBack = nullptr) {
    EmulatedLayer layer(drives);
    // The flag, the events and the settings are declared before the job and so are destroyed after
    // it.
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
    // The result and the routine are taken after Wait, when the job has finished. The disc starts
    // zeroed and is filled in below.
    BurnRun run{job.Result(), job.Routine(), {}};
    // A burn opens the tray at its end.
    CdcStartStopUnit(layer.Handle(0), 0);
    EXPECT_TRUE(CdcReadDiscInfo(layer.Handle(0), run.disc));
    if (readBack) {
        // Reads 16 blocks at a time, with the byte count held to what is left of the vector. A
        // vector of 40 blocks takes three reads, at 0, 16 and 32, the last with a byte count of 8
        // * 2048 = 16384.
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
    // The sheet names the image without a directory, so it has to lie next to it in the scratch
    // directory.
    testsupport::WriteTextFile(cue, "FILE \"one.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    // The CCD carries the same bytes as the ISO, so both sources are too large for the discs with
    // a capacity of 100.
    const std::string ccd = MakeCcd(scratch, testsupport::ReadFileBytes(iso));
    struct Row {
        std::string drive;
        std::string image;
        bool erase;
        int result;
        const char* routine;
        uint8_t discStatus;  // after the run
    };
    // The routine follows the source's kind before the disc is judged: a cue sheet or a CCD on a
    // DVD still reports its CD routine along with the failure. A missing image fails before any
    // routine is chosen, hence the empty name. Disc status 0 is empty, 1 appendable and 2
    // complete, so the 0 in the rows without space shows that the refusal comes before the first
    // write. In the erase rows the image path plays no part in the choice.
    const Row rows[] = {
        {",media=cd-r", iso, false, kBurnOk, "cd-data", 1},
        {",media=cd-rw", iso, false, kBurnOk, "cd-data", 1},
        {",media=dvd-r", iso, false, kBurnOk, "dvd-r", 1},
        {",media=dvd+r", iso, false, kBurnOk, "dvd+r", 1},
        {",media=dvd-rw", iso, false, kBurnOk, "dvd-rw", 2},
        {",media=dvd+rw", iso, false, kBurnOk, "dvd+rw", 2},
        {",media=dvd+r-dl", iso, false, kBurnOk, "dvd+r", 1},
        {",media=dvd-r-dl", iso, false, kBurnOk, "dvd-r", 1},
        {",media=cd-r", cue, false, kBurnOpenFailed, "cd-cue", 0},  // cooked 2048-byte tracks: no sheet of frames
        {",media=dvd+r", cue, false, kBurnFailed, "cd-cue", 0},  // a cue sheet needs a CD
        {",media=cd-r", ccd, false, kBurnOk, "cd-track", 1},      // the session left appendable
        {",media=dvd-r", ccd, false, kBurnFailed, "cd-track", 0},
        {",media=cd-r,capacity=100", ccd, false, kBurnNoSpace, "cd-track", 0},
        {",media=cd-r", (scratch / "missing.iso").string(), false, kBurnOpenFailed, "", 0},
        {",media=cd-r,capacity=100", iso, false, kBurnNoSpace, "cd-data", 0},
        {iso + ",media=cd-rw", iso, true, kBurnOk, "erase", 0},  // a used disc erased
        {",media=cd-r", iso, true, kBurnFailed, "erase", 0},      // BLANK refused
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive + " " + row.image);
        // The drive string goes to a new layer for each row. The erase row loads the ISO as its
        // disc, so the empty status afterwards comes from the erase and not from a blank disc.
        const BurnRun run = Burn(row.drive, row.image, row.erase);
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(run.routine, row.routine);
        EXPECT_EQ(run.disc.discStatus, row.discStatus);
    }
}

// Through the read-ahead ring, a ring smaller than one write included, the
// disc holds the image, burned from the image or from a track image of it.
TEST(BurnJob, TheRingFeedsTheWritesTheImage) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto path = MakeIso(scratch, "one.iso");
    const auto image = testsupport::ReadFileBytes(path);
    const std::string ccd = MakeCcd(scratch, image);
    // 32 KiB and 1 MiB.
    for (uint32_t ring : {16u * 2048, 1u << 20}) {
        // The second pair takes the image through the frames of a CCD. Reading the disc back gives
        // 2048-byte blocks again, so both pairs are compared with the same bytes.
        for (const auto& [drive, source] : {std::pair{",media=dvd-r", path.string()}, std::pair{",media=cd-r", ccd}}) {
            SCOPED_TRACE(std::to_string(ring) + " " + source);
            std::vector<uint8_t> back(image.size());
            const BurnRun run = Burn(drive, source, false, UINT64_MAX, ring, &back);
            EXPECT_EQ(run.result, kBurnOk);
            EXPECT_EQ(back, image);
        }
    }
}

// A protected UIF image asks the events for its password: a wrong answer
// is asked again, the right one burns the image, giving up opens nothing.
class PasswordEvents : public BurnEvents {
public:
    explicit PasswordEvents(std::vector<std::string> answers) : answers_(std::move(answers)) {}
    // The ask is recorded first, so the size of tries includes the current one and the answer
    // belonging to it is at size - 1. Once the answers are used up it returns false and leaves the
    // password alone, which with an empty list happens on the first ask.
    bool Password(uint32_t failedTries, std::string& password) override {
        tries.push_back(failedTries);
        if (tries.size() > answers_.size()) return false;
        password = answers_[tries.size() - 1];
        return true;
    }
    std::vector<uint32_t> tries;

private:
    std::vector<std::string> answers_;
};

TEST(BurnJob, AProtectedImageAsksForItsPassword) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const auto iso = MakeIso(scratch, "one.iso");
    const std::string uif = (scratch / "one.uif").string();
    {
        UIFSaveOptions options;
        InitUIFSaveOptions(options);
        options.flags = 1;
        std::strcpy(options.password, "secret");
        CorvinFile source, output;
        ASSERT_TRUE(source.Open(iso.c_str(), "rb"));
        ASSERT_TRUE(output.Create(uif.c_str()));
        ASSERT_EQ(WriteUIFImage(&source, &output, options), 1);
        // Closed before any job opens the file, so that the whole image is on disk by then.
        output.Close();
    }
    struct Row {
        std::vector<std::string> answers;
        bool burned;
    };
    // The first row is asked twice, with 0 and then 1 failed tries, and burns. The second gives up
    // at once and must not end in kBurnOk.
    for (const Row& row : {Row{{"wrong", "secret"}, true}, Row{{}, false}}) {
        EmulatedLayer layer(",media=dvd-r");
        std::atomic<bool> cancel{false};
        PasswordEvents events(row.answers);
        BurnSettings settings;
        settings.drive = layer.Handle(0);
        settings.imagePath = uif;
        BurnJob job(settings, events, cancel);
        // Execute is called directly in place of Start and Wait, and the result is read as soon as
        // it returns.
        job.Execute();
        EXPECT_EQ(job.Result() == kBurnOk, row.burned) << job.Result();
        // Stops here if the job did not ask at all, since the next line reads the first entry.
        ASSERT_FALSE(events.tries.empty());
        EXPECT_EQ(events.tries[0], 0u);
        if (row.burned) {
            EXPECT_EQ(events.tries, (std::vector<uint32_t>{0, 1}));
            const auto image = testsupport::ReadFileBytes(iso);
            std::vector<uint8_t> back(image.size());
            CdcStartStopUnit(layer.Handle(0), 0);
            for (uint32_t block = 0; block * 2048 < back.size(); block += 16)
                ASSERT_TRUE(CdcRead10(layer.Handle(0), block, 16, back.data() + size_t{block} * 2048,
                                      static_cast<uint32_t>(std::min<size_t>(16 * 2048, back.size() - size_t{block} * 2048))));
            EXPECT_EQ(back, image);
        }
    }
}

TEST(BurnJob, ACancelStopsBeforeTheNextWriteAndClosesNothing) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    const std::string iso = MakeIso(scratch, "one.iso").string();
    for (const char* drive : {",media=cd-r", ",media=dvd-r"}) {
        SCOPED_TRACE(drive);
        // A threshold of 1 sets the flag at the first progress report with at least one block
        // done, so some data is on the disc when the job stops.
        const BurnRun run = Burn(drive, iso, false, 1, 1u << 20);
        // A cancel has no result of its own and reports the same value as a failed burn. The disc
        // status below is no proof by itself, because a completed burn of this image also leaves 1
        // on both media. The result and the state of the last session complete the picture.
        EXPECT_EQ(run.result, kBurnFailed);
        // The track stays open: the disc is appendable with an open session.
        EXPECT_EQ(run.disc.discStatus, 1);
        EXPECT_EQ(run.disc.lastSessionState, 1);
        EXPECT_EQ(run.disc.sessions, 1);
    }
}

}  // namespace
