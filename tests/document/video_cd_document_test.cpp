// The Video-CD document of the windows: the scan job in files and sources
// mode (the first bad file ends it, a cancel is told apart), the rows,
// deletes, extraction read back by cdxa2mpeg (and run as a job that counts
// bytes and stops on a cancel), saving read back by vcd-info, and the disc
// shown through an image document.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "document/image_document.h"
#include "document/vcd_document.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

struct Counter : TrackListObserver {
    int tracks = 0, modified = 0;
    void TracksChanged() override { ++tracks; }
    void ModifiedChanged(bool) override { ++modified; }
};

class VideoCdDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        pal_ = mediatest::MakeTargetClip(dir_->path(), "pal-vcd");
        ntsc_ = mediatest::MakeTargetClip(dir_->path(), "ntsc-vcd");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testsupport::ScratchDir* dir_;
    static fs::path pal_, ntsc_;
};
testsupport::ScratchDir* VideoCdDocumentTest::dir_ = nullptr;
fs::path VideoCdDocumentTest::pal_, VideoCdDocumentTest::ntsc_;

TEST_F(VideoCdDocumentTest, ScanAddsUpToTheFirstBadFileAndTellsACancel) {
    testsupport::ScratchDir dir;
    const fs::path wav = mediatest::CdWave(dir.path(), "sound.wav", 0.5);
    for (uint8_t kind : {kVideoCdKind, kSuperVideoCdKind}) {
        VideoCdDocument doc(kind);
        Counter seen;
        doc.AddObserver(&seen);
        VcdScanJob job(doc, {pal_.string(), wav.string(), ntsc_.string()});
        EXPECT_EQ(job.Count(), 3u);
        job.Run();
        EXPECT_NE(job.Result(), 0);
        EXPECT_NE(job.Result(), kScanStopped);
        EXPECT_EQ(job.StoppedAt(), 1u);
        EXPECT_EQ(job.Path(1), wav.string());
        doc.ScanEnded();
        EXPECT_EQ(seen.tracks, 1);
        EXPECT_TRUE(doc.IsModified());
        ASSERT_EQ(doc.TrackCount(), 1);
        const VcdTrackRow row = doc.Rows()[0];
        EXPECT_EQ(row.title, pal_.filename().string());
        EXPECT_EQ(row.pause, "00:02.02");
        EXPECT_EQ(row.size, "352 x 288");
        EXPECT_TRUE(std::regex_match(row.duration, std::regex(R"(00:0[23]\.\d\d)"))) << row.duration;
        doc.RemoveObserver(&seen);
    }
    {
        VideoCdDocument doc(kVideoCdKind);
        VcdScanJob job(doc, {(dir / "missing.mpg").string()});
        job.Run();
        EXPECT_EQ(job.Result(), kScanCannotOpen);
    }
    {
        // A cancel from the progress stops the scan of the file at hand.
        VideoCdDocument doc(kVideoCdKind);
        VcdScanJob job(doc, {pal_.string(), ntsc_.string()});
        job.Run([&](const VcdScanJob::Progress& p) {
            if (p.done > 0) job.Cancel();
        });
        EXPECT_TRUE(job.Cancelled());
        EXPECT_EQ(job.Result(), kScanStopped);
        EXPECT_EQ(doc.TrackCount(), 0);
    }
}

TEST_F(VideoCdDocumentTest, DeleteExtractAndSave) {
    REQUIRE_TOOL("vcd-info");
    testsupport::ScratchDir dir;
    VideoCdDocument doc(kVideoCdKind);
    VcdScanJob job(doc, {pal_.string(), ntsc_.string(), pal_.string()});
    job.Start({}, {});
    job.Wait();
    ASSERT_EQ(job.Result(), 0);
    doc.ScanEnded();
    const uint64_t three = doc.UsedSectors();
    ASSERT_TRUE(doc.RemoveTrack(0));
    EXPECT_FALSE(doc.RemoveTrack(5));
    ASSERT_EQ(doc.TrackCount(), 2);
    EXPECT_EQ(doc.Rows()[0].title, ntsc_.filename().string());
    EXPECT_LT(doc.UsedSectors(), three);

    ASSERT_EQ(doc.ExtractTrack(0, (dir / "out").string(), false), kErrSuccess);
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(dir / "out")) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(testsupport::ReadFileBytes(written[0]), testsupport::ReadFileBytes(ntsc_));
    EXPECT_NE(doc.ExtractTrack(2, (dir / "out").string(), false), kErrSuccess);

    // The save names its steps for the dialog's status line.
    std::vector<std::string> steps;
    VcdSaveJob save(doc, (dir / "disc.cue").string(), [&](const JobProgress& event) {
        if (event.total == 0 && !event.currentPath.empty()) steps.push_back(event.currentPath);
    });
    ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "Saving VCD image file ..."), steps.end());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.Path(), (dir / "disc.cue").string());
    const auto info = RunCommand("vcd-info --no-banner -q --cue-file " + ShellQuote((dir / "disc.cue").string()) + " 2>&1");
    EXPECT_NE(info.output.find("CD-ROM TRACKS (1 - 3)"), std::string::npos) << info.output;
}

// The page's size is the disc's: the BIN the save writes, and the one
// vcdimager makes of the same clips once the two layouts' known differences
// are taken out (vcdimager ends the disc with 150 empty sectors and leaves
// 150 before a track where this disc leaves 152).
TEST_F(VideoCdDocumentTest, UsedSectorsAreTheDiscsSize) {
    REQUIRE_TOOL("vcdimager");
    constexpr uint64_t kTheirEndGap = 150, kTheirPregap = 150, kOurPregap = 152;
    testsupport::ScratchDir dir;
    const fs::path svcd = mediatest::MakeTargetClip(dir.path(), "ntsc-svcd");
    const struct {
        uint8_t kind;
        const char* type;
        fs::path clip;
    } cases[] = {{kVideoCdKind, "vcd2", ntsc_}, {kSuperVideoCdKind, "svcd", svcd}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        VideoCdDocument doc(c.kind);
        VcdScanJob job(doc, {c.clip.string(), c.clip.string()});
        job.Run();
        ASSERT_EQ(job.Result(), 0);
        doc.ScanEnded();
        const uint64_t sectors = doc.UsedSectors();
        const fs::path ours = dir.path() / (std::string(c.type) + ".cue");
        VcdSaveJob save(doc, ours.string(), {});
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        EXPECT_EQ(sectors * VideoCdDocument::kRawSectorBytes, fs::file_size(fs::path(ours).replace_extension(".bin")));
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && vcdimager -t " + c.type + " -c v.cue -b v.bin " +
                             ShellQuote(c.clip.string()) + " " + ShellQuote(c.clip.string()) + " >/dev/null 2>&1").status,
                  0);
        const uint64_t theirs = fs::file_size(dir.path() / "v.bin") / VideoCdDocument::kRawSectorBytes;
        EXPECT_EQ(sectors, theirs - kTheirEndGap + 2 * (kOurPregap - kTheirPregap));
    }
}

// Tracks added after a save: the page counts each track once, whatever was
// saved before, as the BIN of the next save and vcdimager's disc of the same
// clips hold.
TEST_F(VideoCdDocumentTest, TheSizeAfterASaveCountsEachTrackOnce) {
    for (const char* tool : {"vcdimager", "vcd-info"}) REQUIRE_TOOL(tool);
    constexpr uint64_t kTheirEndGap = 150, kTheirPregap = 150, kOurPregap = 152;
    testsupport::ScratchDir dir;
    VideoCdDocument doc(kVideoCdKind);
    std::string clips;
    for (int tracks = 1; tracks <= 3; ++tracks) {
        SCOPED_TRACE(tracks);
        VcdScanJob scan(doc, {ntsc_.string()});
        scan.Run();
        ASSERT_EQ(scan.Result(), 0);
        doc.ScanEnded();
        clips += " " + ShellQuote(ntsc_.string());
        const uint64_t sectors = doc.UsedSectors();
        const fs::path ours = dir / ("saved" + std::to_string(tracks) + ".cue");
        VcdSaveJob save(doc, ours.string(), {});
        ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        EXPECT_EQ(sectors * VideoCdDocument::kRawSectorBytes, fs::file_size(fs::path(ours).replace_extension(".bin")));
        EXPECT_EQ(doc.UsedSectors(), sectors);
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && vcdimager -t vcd2 -c v.cue -b v.bin" +
                             clips + " >/dev/null 2>&1")
                      .status,
                  0);
        const uint64_t theirs = fs::file_size(dir / "v.bin") / VideoCdDocument::kRawSectorBytes;
        EXPECT_EQ(sectors, theirs - kTheirEndGap + uint64_t(tracks) * (kOurPregap - kTheirPregap));
    }
    const auto info = RunCommand("vcd-info --no-banner -q --cue-file " + ShellQuote((dir / "saved3.cue").string()) + " 2>&1");
    EXPECT_NE(info.output.find("CD-ROM TRACKS (1 - 4)"), std::string::npos) << info.output;
    // A saved track taken out gives its room back.
    ASSERT_TRUE(doc.RemoveTrack(0));
    const uint64_t two = doc.UsedSectors();
    VcdSaveJob save(doc, (dir / "fewer.cue").string(), {});
    ASSERT_EQ(save.Run(), kErrSuccess) << save.ResultText();
    EXPECT_EQ(two * VideoCdDocument::kRawSectorBytes, fs::file_size(dir / "fewer.bin"));
}

TEST_F(VideoCdDocumentTest, AVcdimagerImageOpensThroughTheSourcesScan) {
    REQUIRE_TOOL("vcdimager");
    REQUIRE_TOOL("cdxa2mpeg");
    testsupport::ScratchDir dir;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && vcdimager -t vcd2 -c v.cue -b v.bin " +
                         ShellQuote(pal_.string()) + " " + ShellQuote(ntsc_.string()) + " >/dev/null 2>&1").status,
              0);
    std::vector<uint32_t> items;
    bool fromImage = false;
    VideoCdDocument::OpenOutcome outcome;
    auto doc = VideoCdDocument::Open(
        (dir / "v.cue").string(),
        [&](VcdScanJob& job) {
            fromImage = job.FromImage();
            job.Run([&](const VcdScanJob::Progress& p) {
                if (items.empty() || items.back() != p.item) items.push_back(p.item);
            });
        },
        nullptr, outcome);
    ASSERT_NE(doc, nullptr) << outcome.code;
    EXPECT_TRUE(fromImage);
    EXPECT_EQ(items, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(doc->TrackCount(), 2);
    EXPECT_EQ(doc->Kind(), kVideoCdKind);
    EXPECT_FALSE(doc->IsModified());

    // A track of an image comes out as RIFF/CDXA; cdxa2mpeg gives the stream back.
    ASSERT_EQ(doc->ExtractTrack(1, (dir / "out").string(), false), kErrSuccess);
    const fs::path riff = dir / "out" / "AVSEQ02.mpg";
    ASSERT_TRUE(fs::exists(riff));
    ASSERT_EQ(RunCommand("cdxa2mpeg " + ShellQuote(riff.string()) + " " + ShellQuote((dir / "back.mpg").string()) +
                         " 2>&1").status,
              0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "back.mpg"), testsupport::ReadFileBytes(ntsc_));

    // A cancelled scan ends the open as cancelled, not with a track less.
    auto refused = VideoCdDocument::Open(
        (dir / "v.cue").string(),
        [](VcdScanJob& job) {
            job.Cancel();
            job.Run();
        },
        nullptr, outcome);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(outcome.code, kErrCancelled);
    const fs::path data = dir / "data.bin";
    testsupport::WriteTextFile(data, std::string(4096, 'x'));
    EXPECT_EQ(VideoCdDocument::Open(data.string(), {}, nullptr, outcome), nullptr);
    EXPECT_EQ(outcome.code, kErrNotImageFile);
}

// The extraction job counts the bytes it writes up to the file's size, and a
// cancel stops it with no file left, for a host file and for an image's
// track alike; the next extraction of the same document runs whole.
TEST_F(VideoCdDocumentTest, TrackExtractionJobCountsBytesAndStopsOnCancel) {
    REQUIRE_TOOL("vcdimager");
    testsupport::ScratchDir dir;
    VideoCdDocument files(kVideoCdKind);
    VcdScanJob scan(files, {pal_.string()});
    scan.Run();
    ASSERT_EQ(scan.Result(), 0);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && vcdimager -t vcd2 -c v.cue -b v.bin " +
                         ShellQuote(pal_.string()) + " >/dev/null 2>&1").status,
              0);
    VideoCdDocument::OpenOutcome outcome;
    auto image = VideoCdDocument::Open((dir / "v.cue").string(), [](VcdScanJob& job) { job.Run(); }, nullptr, outcome);
    ASSERT_NE(image, nullptr) << outcome.code;

    struct Case {
        const char* label;
        VideoCdDocument& doc;
    } cases[] = {{"host file", files}, {"image track", *image}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path stopped = dir / (std::string(c.label) + " stopped");
        VcdExtractJob cancelled(c.doc, 0, stopped.string(), false, [&](const JobProgress& p) {
            if (p.done > 0) cancelled.Cancel();
        });
        EXPECT_EQ(cancelled.Run(), kErrCancelled);
        EXPECT_TRUE(!fs::exists(stopped) || fs::is_empty(stopped)) << "a stopped extraction left a file";

        const fs::path whole = dir / (std::string(c.label) + " whole");
        std::vector<JobProgress> events;
        VcdExtractJob job(c.doc, 0, whole.string(), false, [&](const JobProgress& p) { events.push_back(p); });
        ASSERT_EQ(job.Run(), kErrSuccess);
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(whole)) written.push_back(entry.path());
        ASSERT_EQ(written.size(), 1u);
        ASSERT_GE(events.size(), 2u) << "a track of seconds is reported in steps";
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                                   [](const JobProgress& a, const JobProgress& b) { return a.done < b.done; }));
        // An image track's leading empty sectors are not written, so its
        // total may run ahead of the file.
        const uint64_t size = fs::file_size(written[0]);
        EXPECT_GE(events.back().total, size);
        EXPECT_LE(events.back().total, size + 300 * VideoCdDocument::kRawSectorBytes);
        EXPECT_GE(events.back().done + 44, size) << "the last step counts every byte written";
        EXPECT_EQ(events.back().currentPath, c.doc.Rows()[0].title);
    }
}

std::vector<std::string> NamesOf(const std::vector<NodeView>& nodes) {
    std::vector<std::string> names;
    for (const NodeView& node : nodes) names.push_back(node.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Shown in an image document, the disc is listed and edited through it, and
// its jobs take the image document's lock: a listing while a scan adds
// tracks on a worker never reads a tree being changed (the ThreadSanitizer
// stage runs this too). The disc answers for the modified flag.
TEST_F(VideoCdDocumentTest, AnImageDocumentShowsTheDiscUnderOneLock) {
    using Names = std::vector<std::string>;
    ImageDocument image;
    {
        VideoCdDocument disc(kVideoCdKind);
        image.ShowVideoCd(disc);
        EXPECT_EQ(NamesOf(image.Children("\\")), (Names{"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"}));
        VcdScanJob job(disc, {pal_.string(), ntsc_.string()});
        std::atomic<bool> ended{false};
        job.Start({}, [&] { ended = true; });
        size_t listed = 0;
        while (!ended) listed = std::max(listed, image.Children("\\MPEGAV").size());
        job.Wait();
        disc.ScanEnded();
        EXPECT_LE(listed, 2u);
        EXPECT_EQ(NamesOf(image.Children("\\MPEGAV")), (Names{"AVSEQ01.DAT", "AVSEQ02.DAT"}));
        EXPECT_TRUE(disc.IsModified());
        EXPECT_FALSE(image.IsModified());

        disc.SetModified(false);
        ASSERT_EQ(image.AddNewFolder("\\SEGMENT", "EXTRA", nullptr), kErrSuccess);
        EXPECT_TRUE(disc.IsModified());
        EXPECT_FALSE(image.IsModified());
        // The disc's own folders and files stay.
        EXPECT_NE(image.RemoveNode("\\MPEGAV\\AVSEQ01.DAT"), kErrSuccess);
        EXPECT_NE(image.RenameNode("\\VCD", "OTHER"), kErrSuccess);

        VideoCdDocument other(kSuperVideoCdKind);
        image.DropVideoCd(other);
        EXPECT_EQ(image.Children("\\").size(), 5u) << "another disc's drop let go of the shown one";
        disc.SetModified(false);
    }
    // A disc that goes first leaves its tree to the image document that shows it.
    EXPECT_EQ(NamesOf(image.Children("\\MPEGAV")), (Names{"AVSEQ01.DAT", "AVSEQ02.DAT"}));
    {
        VideoCdDocument disc(kSuperVideoCdKind);
        image.ShowVideoCd(disc);
        EXPECT_EQ(NamesOf(image.Children("\\")), (Names{"EXT", "MPEG2", "SVCD"}));
        image.DropVideoCd(disc);
        EXPECT_TRUE(image.Children("\\").empty());
    }
}

}  // namespace
