// Each kind of window job cancelled while it works: nothing half-done stays.
// An add, a copy or a move leaves the document exactly as it was (nodes,
// sizes, modified flag), an extraction or a boot image save leaves no
// partial file (a file already at the target stays as it was), an open or a
// reopen as DVD-Video keeps the image that was open. Where a job is cut in
// its middle, its worker is held at a chosen progress event until Cancel
// has been pressed, so the cut never depends on timing.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <map>
#include <thread>

#include "document/image_document.h"
#include "document/transfer_jobs.h"
#include "document/open_document.h"
#include "tests/media/dvd_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/main/iso_drop.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"

namespace {

namespace fs = std::filesystem;

// Presses Cancel on owner's progress box as soon as its item names text.
class CancelWhenShown {
public:
    CancelWhenShown(QWidget& owner, std::string text) : text_(QString::fromStdString(text)) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this, &owner] {
            auto* form = owner.findChild<TJobProgressForm*>();
            // The label breaks a long path into lines.
            if (!form || !form->ItemLabel->text().remove('\n').contains(text_) || !form->CancelButton->isEnabled())
                return;
            form->CancelButton->click();
            pressed_ = true;
            timer_.stop();
        });
        timer_.start();
    }
    bool Pressed() const { return pressed_; }

private:
    QString text_;
    QTimer timer_;
    bool pressed_ = false;
};

// Holds a job's worker at the first progress event that at accepts, until
// Cancel has been pressed on owner's progress box; then lets it go on.
class CancelAtEvent {
public:
    using Accept = std::function<bool(const JobProgress&)>;
    CancelAtEvent(QWidget& owner, Accept at) : at_(std::move(at)) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this, &owner] {
            if (!reached_) return;
            auto* form = owner.findChild<TJobProgressForm*>();
            if (!form || !form->CancelButton->isEnabled()) return;
            form->CancelButton->click();
            timer_.stop();
            pressed_.set_value();
        });
        timer_.start();
    }
    // The job's sink: sink, held once as above.
    JobProgressSink Wrap(JobProgressSink sink) {
        return [this, sink = std::move(sink)](const JobProgress& event) {
            sink(event);
            if (reached_) lastDone_ = std::max<uint64_t>(lastDone_, event.done);
            if (reached_ || !at_(event)) return;
            seen_ = event;
            reached_ = true;
            released_.wait();
        };
    }
    // Runs makeJob's job as a window job of owner, its sink held as above,
    // and waits for its end: the job's code (kErrFailed when it never ended).
    EngineErrorCode Run(QWidget& owner, const std::function<std::unique_ptr<DocumentJob>(JobProgressSink)>& makeJob) {
        EngineErrorCode result = kErrFailed;
        const bool started = RunWindowJob(
            &owner, "Working ...", [&](JobProgressSink sink) { return makeJob(Wrap(std::move(sink))); },
            [&result](DocumentJob&, EngineErrorCode code) { result = code; });
        return started && testsupport::WaitForWindowJobs(owner) ? result : kErrFailed;
    }
    bool Reached() const { return reached_; }
    const JobProgress& Seen() const { return seen_; }
    // The largest count told after the held event.
    uint64_t LastDone() const { return lastDone_; }

private:
    Accept at_;
    QTimer timer_;
    std::atomic<bool> reached_{false};
    JobProgress seen_;
    std::atomic<uint64_t> lastDone_{0};
    std::promise<void> pressed_;
    std::shared_future<void> released_ = pressed_.get_future().share();
};

// Makes an image with tool from folder; its path.
fs::path MakeImage(const fs::path& folder, const fs::path& image, const std::string& tool) {
    const auto made = testsupport::RunCommand(tool + " -quiet -o " + testsupport::ShellQuote(image.string()) + " " +
                                              testsupport::ShellQuote(folder.string()) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

// Every node under a folder with its size, by path.
void TreeOf(const ImageDocument& document, const std::string& folder, std::map<std::string, uint64_t>& out) {
    for (const NodeView& node : document.Children(folder)) {
        out[node.path] = node.size;
        if (node.isFolder) TreeOf(document, node.path, out);
    }
}

std::map<std::string, uint64_t> TreeOf(const ImageDocument& document) {
    std::map<std::string, uint64_t> tree;
    TreeOf(document, "\\", tree);
    return tree;
}

// What the root of a document holds: names with their sizes.
std::map<std::string, uint64_t> RootOf(const ImageDocument& document) {
    std::map<std::string, uint64_t> entries;
    for (const NodeView& node : document.Children("\\")) entries[node.name] = node.size;
    return entries;
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteTextFile(path, text);
}

TEST(WindowJobCancel, ACancelledAddLeavesTheDocumentAsItWas) {
    testsupport::ScratchDir dir;
    const fs::path host = dir.path() / "host";
    Write(host / "first" / "clash.txt", "1");
    Write(host / "second" / "clash.txt", "22");
    // Big enough that the walk is still going when Cancel is pressed.
    for (int i = 0; i < 4000; ++i) Write(host / "big" / ("f" + std::to_string(i)), "x");
    Write(host / "last.txt", "last");
    TISOMakerForm window;
    ImageDocument& document = window.Document();
    ASSERT_EQ(document.AddHostPathsTo("\\", {(host / "first" / "clash.txt").string()}, {}).code, kErrSuccess);
    const auto before = RootOf(document);
    const bool modifiedBefore = document.IsModified();

    // The clash is replaced (it waits in a staging folder), then the big
    // folder is cut off in mid-walk.
    testsupport::AnswerNextModal("YesBtn");
    CancelWhenShown cancel(window, (host / "big").string());
    IsoTransfer::Of(window)->AddHostPaths(
        "\\", {(host / "second" / "clash.txt").string(), (host / "big").string(), (host / "last.txt").string()});
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_EQ(RootOf(document), before);
    EXPECT_EQ(document.IsModified(), modifiedBefore);
    // Only the question was shown: a cancel is no error.
    EXPECT_EQ(testsupport::ModalsSeen(), 1);

    // The same add run to its end does what it says.
    testsupport::AnswerNextModal("YesBtn");
    IsoTransfer::Of(window)->AddHostPaths(
        "\\", {(host / "second" / "clash.txt").string(), (host / "big").string(), (host / "last.txt").string()});
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_EQ(document.Node("\\clash.txt")->size, 2u);
    EXPECT_EQ(document.Children("\\big").size(), 4000u);
    EXPECT_TRUE(document.Node("\\last.txt").has_value());
}

// Cancelled half way, an extraction leaves no partial copy, and a file of the
// user's under the name (which the extraction replaces) stays as it was.
TEST(WindowJobCancel, ACancelledExtractionLeavesNoPartialFile) {
    testsupport::ScratchDir dir;
    const fs::path large = dir.path() / "host" / "large.bin";
    fs::create_directories(large.parent_path());
    { std::ofstream(large.string()).flush(); }
    fs::resize_file(large, 256ull << 20);
    TISOMakerForm window;
    ASSERT_EQ(window.Document().AddHostPathsTo("\\", {large.string()}, {}).code, kErrSuccess);
    for (const bool usersFile : {false, true}) {
        SCOPED_TRACE(usersFile ? "over the user's file" : "a new name");
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        if (usersFile) Write(out / "large.bin", "the user's own large.bin\n");

        CancelWhenShown cancel(window, "large.bin");
        EngineErrorCode result = kErrSuccess;
        ASSERT_TRUE(RunWindowJob(
            &window, "Extracting ...",
            [&](JobProgressSink sink) {
                return std::make_unique<NodeExtractAsJob>(window.Document(), "\\large.bin", out.string(),
                                                          "large.bin", std::move(sink));
            },
            [&](DocumentJob&, EngineErrorCode code) { result = code; }));
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
        ASSERT_TRUE(cancel.Pressed());
        EXPECT_EQ(result, kErrCancelled);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, usersFile ? std::vector<std::string>{"large.bin"} : std::vector<std::string>{})
            << "a partial copy stayed";
        EXPECT_EQ(usersFile ? testsupport::ReadTextFile(out / "large.bin") : "", usersFile ? "the user's own large.bin\n" : "");
    }
}

TEST(WindowJobCancel, ACancelledOpenKeepsTheImageThatWasOpen) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    Write(dir.path() / "a" / "in-a.txt", "a");
    Write(dir.path() / "b" / "in-b.txt", "b");
    for (const char* name : {"a", "b"}) {
        const auto made = testsupport::RunCommand("xorriso -as mkisofs -R -J -quiet -o " +
                                                  testsupport::ShellQuote((dir.path() / name).string() + ".iso") +
                                                  " " + testsupport::ShellQuote((dir.path() / name).string()) +
                                                  " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString((dir.path() / "a.iso").string())));
    const QString caption = window.windowTitle();

    // The document is held meanwhile (as a listing does), so the cancel
    // surely comes before the open may replace the content.
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        (void)window.Document().TryRead([&] {
            holding.set_value();
            released.wait();
        });
    });
    holding.get_future().wait();
    CancelWhenShown cancel(window, "b.iso");
    window.StartOpen(QString::fromStdString((dir.path() / "b.iso").string()));
    QTRY_VERIFY_WITH_TIMEOUT(cancel.Pressed(), 30000);
    release.set_value();
    holder.join();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_EQ(window.windowTitle(), caption);
    EXPECT_TRUE(window.Document().Node("\\in-a.txt").has_value());
    EXPECT_FALSE(window.Document().Node("\\in-b.txt").has_value());
    EXPECT_EQ(window.Document().Path(), (dir.path() / "a.iso").string());
}

TEST(WindowJobCancel, AnOpenCancelledMidReadKeepsTheImageThatWasOpen) {
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    Write(dir.path() / "a" / "in-a.txt", "a");
    // Enough entries that the loaders tell their count several times.
    for (int folder = 0; folder < 4; ++folder)
        for (int i = 0; i < 800; ++i)
            Write(dir.path() / "b" / ("d" + std::to_string(folder)) / ("f" + std::to_string(i)), "b");
    const fs::path a = MakeImage(dir.path() / "a", dir.path() / "a.iso", "genisoimage -R -J -l");
    const fs::path b = MakeImage(dir.path() / "b", dir.path() / "b.iso", "genisoimage -R -J -l");
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(a.string())));
    const auto before = TreeOf(window.Document());
    const QString caption = window.windowTitle();

    CancelAtEvent cancel(window, [](const JobProgress& event) { return event.done > 0 && event.total == 0; });
    const EngineErrorCode result = cancel.Run(window, [&](JobProgressSink sink) {
        return std::make_unique<OpenDocumentJob>(window.Document(), b.string(), std::move(sink));
    });
    ASSERT_TRUE(cancel.Reached());
    // Stopped in the middle of the loaders' walk: no entry counted after
    // the cancel.
    EXPECT_LT(cancel.Seen().done, 3200u);
    EXPECT_LE(cancel.LastDone(), cancel.Seen().done);
    EXPECT_EQ(result, kErrCancelled);
    EXPECT_EQ(TreeOf(window.Document()), before);
    EXPECT_EQ(window.Document().Path(), a.string());
    EXPECT_EQ(window.windowTitle(), caption);

    // The same open run to its end reads every entry.
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(b.string())));
    EXPECT_EQ(window.Document().Children("\\d3").size(), 800u);
}

TEST(WindowJobCancel, ACopyOrMoveCancelledMidWayLeavesTheTreeAsItWas) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path root = dir.path() / "root";
    Write(root / "small.txt", "new small");
    Write(root / "dest" / "small.txt", "old");
    for (const char* big : {"big1", "big2"})
        for (int i = 0; i < 1500; ++i) Write(root / big / ("f" + std::to_string(i)), "x");
    const fs::path image = MakeImage(root, dir.path() / "tree.iso", "xorriso -as mkisofs -R -J");
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.string())));
    ImageDocument& document = window.Document();
    const auto before = TreeOf(document);
    ASSERT_EQ(before.at("\\dest\\small.txt"), 3u);

    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        // The first two are copied (the clash replaced) before the third is
        // reached: the cancel there gives up all of it.
        CancelAtEvent cancel(window, [](const JobProgress& event) { return event.done == 2 && event.total == 3; });
        const EngineErrorCode result = cancel.Run(window, [&](JobProgressSink sink) {
            const TransferQuestions questions{[](const OverwriteQuestion&) { return OverwriteAnswer::Replace; }, {}};
            return std::make_unique<CopyNodesJob>(document, "\\dest",
                                                  std::vector<std::string>{"\\small.txt", "\\big1", "\\big2"},
                                                  move, questions, std::move(sink));
        });
        ASSERT_TRUE(cancel.Reached());
        EXPECT_EQ(result, kErrCancelled);
        EXPECT_EQ(TreeOf(document), before);
        EXPECT_FALSE(document.IsModified());
    }

    // Run to its end, the move replaces the clash and takes the folders along.
    std::unique_ptr<CopyNodesJob> job = std::make_unique<CopyNodesJob>(
        document, "\\dest", std::vector<std::string>{"\\small.txt", "\\big1", "\\big2"}, true,
        TransferQuestions{[](const OverwriteQuestion&) { return OverwriteAnswer::Replace; }, {}});
    ASSERT_EQ(job->Run(), kErrSuccess);
    EXPECT_EQ(document.Node("\\dest\\small.txt")->size, 9u);
    EXPECT_EQ(document.Children("\\dest\\big2").size(), 1500u);
    EXPECT_FALSE(document.Node("\\big1").has_value());
}

TEST(WindowJobCancel, ABootImageSaveCancelledMidWayLeavesNoPartialFile) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path root = dir.path() / "root";
    // A 1.44 MB floppy: the save writes it in several pieces.
    Write(root / "floppy.img", testsupport::PatternBytes(1474560, 7));
    const fs::path image = MakeImage(root, dir.path() / "boot.iso", "xorriso -as mkisofs -R -b floppy.img -c boot.cat");
    TISOMakerForm window;
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.string())));
    ASSERT_TRUE(window.Document().IsBootable());
    const fs::path out = dir.path() / "out";
    const fs::path target = out / "boot.bif";
    Write(target, "kept");

    CancelAtEvent cancel(window, [](const JobProgress& event) { return event.done > 0 && event.done < event.total; });
    const EngineErrorCode result = cancel.Run(window, [&](JobProgressSink sink) {
        return std::make_unique<BootImageSaveJob>(window.Document(), target.string(), std::move(sink));
    });
    ASSERT_TRUE(cancel.Reached());
    EXPECT_EQ(result, kErrCancelled);
    // The file that stood there is untouched, and nothing was left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"boot.bif"});
    EXPECT_EQ(testsupport::ReadFileBytes(target), std::vector<uint8_t>({'k', 'e', 'p', 't'}));

    // Run to its end through the page: the bytes isoinfo reads of the file
    // xorriso made the boot image.
    window.IsoView().SaveBootImageTo(QString::fromStdString(target.string()));
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    const fs::path listed = dir.path() / "listed.img";
    const auto read = testsupport::RunCommand("isoinfo -i " + testsupport::ShellQuote(image.string()) +
                                              " -x '/FLOPPY.IMG;1' > " + testsupport::ShellQuote(listed.string()));
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(fs::file_size(listed), 1474560u);
    EXPECT_TRUE(testsupport::ReadFileBytes(target) == testsupport::ReadFileBytes(listed));
}

TEST(WindowJobCancel, ACancelledReopenAsDvdVideoKeepsTheGeneralImage) {
    for (const char* tool : {"genisoimage", "dvdauthor"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path image = mediatest::AuthoredDvdImage(dir.path(), dir.path() / "g.iso");
    ASSERT_FALSE(image.empty());
    TISOMakerForm window;
    testsupport::AnswerNextModal("Cancel");
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(image.string())));
    ASSERT_TRUE(window.Document().HoldsDvdVideo());
    const auto before = TreeOf(window.Document());

    CancelAtEvent cancel(window, [](const JobProgress& event) { return event.phase == JobPhase::Opening; });
    const EngineErrorCode result = cancel.Run(window, [&](JobProgressSink sink) {
        return std::make_unique<DvdVideoOpenJob>(window.Document(), image.string(), std::move(sink));
    });
    ASSERT_TRUE(cancel.Reached());
    EXPECT_EQ(result, kErrCancelled);
    EXPECT_FALSE(window.Document().IsDvdVideo());
    EXPECT_EQ(TreeOf(window.Document()), before);
}

TEST(WindowJobCancel, ACancelledNewDvdVideoKeepsTheImageThatWasOpen) {
    REQUIRE_TOOL("dvdauthor");
    testsupport::ScratchDir dir;
    const fs::path videoTs = mediatest::AuthorVideoTs(dir.path(), 2);
    ASSERT_FALSE(videoTs.empty());
    TISOMakerForm window;
    Write(dir.path() / "kept.txt", "kept");
    ASSERT_EQ(window.Document().AddHostPathsTo("\\", {(dir.path() / "kept.txt").string()}, {}).code, kErrSuccess);
    const auto before = TreeOf(window.Document());

    // Cut after the video manager's files, in the first title set.
    CancelAtEvent cancel(window, [](const JobProgress& event) {
        return event.phase == JobPhase::Adding && event.currentPath.find("VTS_01") != std::string::npos;
    });
    const EngineErrorCode result = cancel.Run(window, [&](JobProgressSink sink) {
        return std::make_unique<DvdVideoNewJob>(window.Document(), (videoTs / "VIDEO_TS.IFO").string(), std::move(sink));
    });
    ASSERT_TRUE(cancel.Reached());
    EXPECT_GT(cancel.Seen().total, cancel.Seen().done);
    EXPECT_EQ(result, kErrCancelled);
    EXPECT_FALSE(window.Document().IsDvdVideo());
    EXPECT_EQ(TreeOf(window.Document()), before);
    EXPECT_TRUE(window.Document().IsModified());
}

}  // namespace
