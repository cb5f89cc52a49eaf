// Each kind of window job cancelled while it works: nothing half-done stays.
// An add leaves the document exactly as it was (nodes, sizes, modified
// flag), an extraction leaves no partial file, an open keeps the image that
// was open.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "document/image_document.h"
#include "document/transfer_jobs.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/main/iso_drop.h"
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
            if (!form || !form->ItemLabel->text().contains(text_) || !form->CancelButton->isEnabled()) return;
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

TEST(WindowJobCancel, ACancelledExtractionLeavesNoPartialFile) {
    testsupport::ScratchDir dir;
    const fs::path large = dir.path() / "host" / "large.bin";
    fs::create_directories(large.parent_path());
    { std::ofstream(large.string()).flush(); }
    fs::resize_file(large, 256ull << 20);
    TISOMakerForm window;
    ASSERT_EQ(window.Document().AddHostPathsTo("\\", {large.string()}, {}).code, kErrSuccess);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);

    CancelWhenShown cancel(window, "large.bin");
    EngineErrorCode result = kErrSuccess;
    ASSERT_TRUE(RunWindowJob(
        &window, "Extracting ...",
        [&](JobProgressSink sink) {
            return std::make_unique<NodeExtractAsJob>(window.Document(), "\\large.bin", out.string(), "large.bin",
                                                      std::move(sink));
        },
        [&](DocumentJob&, EngineErrorCode code) { result = code; }));
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    ASSERT_TRUE(cancel.Pressed());
    EXPECT_EQ(result, kErrCancelled);
    EXPECT_TRUE(fs::is_empty(out)) << "a partial copy stayed";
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

}  // namespace
