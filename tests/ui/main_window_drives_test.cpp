// The main window's drive commands on emulated drives: the two drive menus
// (recorders only under Continue MultiSession Disc), a disc opened from a
// drive into the document, the missing-disc message, and the burn
// compilation button opening the burn dialog for the open image; a drive
// that does not answer holds neither the window's start, its commands nor
// its closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "document/burner_look.h"
#include "document/engine_start.h"
#include "document/image_document.h"
#include "optical/drive_in_use.h"
#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/drive_list_wait.h"
#include "tests/ui/hung_drive.h"
#include "tests/ui/iso_page_fixture.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/burn_form.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

namespace {

// Declared after the emulated drives and before the window: once the window
// went, the drives are let go the program's way, which waits for a read
// Cancel left behind, so the drives do not go under it.
struct ReadsLeftBehindRunOut {
    ~ReadsLeftBehindRunOut() { StopOpticalDrives(); }
};

}  // namespace

TEST(MainWindowDrives, DriveMenusOpenDiscsAndTheBurnButtonBurnsTheCompilation) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    opticaltest::EmulatedLayer layer(iso.string() + ",product=READER;,media=cd-r,product=WRITER;,product=EMPTY");
    TISOMakerForm window;
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    QMenu* append = window.findChild<QMenu*>("ContinueMultiSessionDisc1");
    ASSERT_TRUE(open && append);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
    ASSERT_EQ(open->actions().size(), 3);
    ASSERT_EQ(append->actions().size(), 1);
    EXPECT_TRUE(append->actions().first()->text().contains("WRITER"));
    EXPECT_TRUE(append->menuAction()->isEnabled());

    // The drive without a disc has nothing to open.
    const int seen = testsupport::ModalsSeen();
    testsupport::AnswerNextModal("OK");
    open->actions().last()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::ModalsSeen() > seen; }, testsupport::kHungTestMs));
    EXPECT_EQ(testsupport::LastModal().text, "Please insert a disk into drive.");

    open->actions().first()->trigger();
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_TRUE(IsDiscImagePath(window.Document().Path()));
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - CD/DVD Disc");
    EXPECT_TRUE(window.Document().Node("first.bin").has_value());

    auto* button = window.findChild<QToolButton*>("BurnCompilationButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    testsupport::HandleNextModal([](QWidget& modal) {
        auto* form = qobject_cast<TISOBurnCDForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        EXPECT_FALSE(form->ISONameEdit->isEnabled());
        ASSERT_TRUE(testsupport::WaitForDrivePanel(*form->DrivePanel));
        testsupport::SaveScreenshot(*form, "compilation");
        form->CloseBitBtnClick();
    });
    button->click();
}

// The program starts the device layer beside its window: a drive that does
// not answer leaves the window to show and answer, and the drive menus fill
// once the drive answered.
TEST(MainWindowDrives, AHungDriveLeavesTheWindowLiveAndTheMenusFillLater) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    testsupport::HungDrive drive(dir);
    drive.List();
    StartOpticalDrivesBeside();
    {
        testsupport::Rescuer rescuer(drive);
        TISOMakerForm window;
        window.show();
        bool answered = false;
        QTimer::singleShot(0, &window, [&answered] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, testsupport::kHungTestMs));
        EXPECT_FALSE(rescuer.Rescued());
        rescuer.Done();
        QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
        QMenu* append = window.findChild<QMenu*>("ContinueMultiSessionDisc1");
        ASSERT_TRUE(open && append);
        QTest::qWait(200);
        EXPECT_TRUE(open->isEmpty());
        EXPECT_FALSE(open->menuAction()->isEnabled());

        drive.Answer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
        ASSERT_EQ(open->actions().size(), 1);
        EXPECT_TRUE(open->actions().first()->text().startsWith("0, ")) << open->actions().first()->text().toStdString();
        EXPECT_TRUE(open->actions().first()->text().contains("SLOW"));
        EXPECT_TRUE(open->menuAction()->isEnabled());
        EXPECT_TRUE(append->isEmpty());  // a reader, no recorder
        EXPECT_FALSE(append->menuAction()->isEnabled());
    }
    StopOpticalDrives();
}

// Closing the window while its drive scan waits on a drive returns at once;
// the scan ends later beside the program and touches nothing of the window.
TEST(MainWindowDrives, ClosingTheWindowDoesNotWaitForAHungDrive) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    testsupport::HungDrive drive(dir);
    ::setenv(emulated::kEmulatedDrivesVariable, "", 1);
    (void)StartOpticalDrives();
    drive.List();
    {
        testsupport::Rescuer rescuer(drive);
        auto window = std::make_unique<TISOMakerForm>();
        window->show();
        QTest::qWait(100);
        window->close();
        window.reset();
        EXPECT_FALSE(rescuer.Rescued());
    }
    ASSERT_TRUE(drive.AnswerAndWaitUntilLetGo());
    // What the scan posted to the window that went is dropped.
    QTest::qWait(100);
    StopOpticalDrives();
}

// Open CD/DVD Driver asks the drives behind a progress box: the window keeps
// answering while the drive does not, Cancel ends the wait at once, and the
// disc opens once the drive answers.
TEST(MainWindowDrives, OpenDriveAsksTheDrivesBehindABoxWithCancel) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    testsupport::HungDrive drive(dir);
    ::setenv(emulated::kEmulatedDrivesVariable, "", 1);
    (void)StartOpticalDrives();
    drive.List();
    drive.Answer();
    {
        TISOMakerForm window;
        window.show();
        QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
        ASSERT_TRUE(open);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
        drive.Hold();

        const auto triggerHeld = [&] {
            testsupport::Rescuer rescuer(drive);
            open->actions().first()->trigger();
            bool answered = false;
            QTimer::singleShot(0, &window, [&answered] { answered = true; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, testsupport::kHungTestMs));
            EXPECT_FALSE(rescuer.Rescued());
            rescuer.Done();
            auto* box = window.findChild<TJobProgressForm*>();
            EXPECT_TRUE(box && box->isVisible());
            return box;
        };
        TJobProgressForm* box = triggerHeld();
        ASSERT_NE(box, nullptr);
        // The drive still holds until it is let answer below: the cancel's
        // end does not wait for it.
        box->CancelButton->click();
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
        EXPECT_FALSE(IsDiscImagePath(window.Document().Path()));
        ASSERT_TRUE(drive.AnswerAndWaitForJobsLeftBehind());
        drive.Hold();

        ASSERT_NE(triggerHeld(), nullptr);
        EXPECT_TRUE(WindowJobRunning(&window));
        drive.Answer();
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window));
        EXPECT_TRUE(IsDiscImagePath(window.Document().Path()));
        EXPECT_TRUE(window.Document().Node("first.bin").has_value());
    }
    StopOpticalDrives();
}

// The disc is read off the window's thread: a drive stalled in the middle
// of the disc's read leaves the window live and the document answering with
// its old content; Cancel there leaves the document as it was, and the disc
// opens once the drive goes on. The drive stalls on its command log, a pipe
// filled up to leave room for the commands before its first read of the
// disc's sectors (as one open showed them): logging that read waits.
TEST(MainWindowDrives, OpenDriveReadsTheDiscOffTheWindowThread) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    const fs::path log = dir.path() / "log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 4096);
    std::string lines;
    const auto drain = [&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(reader, buffer, sizeof buffer)) > 0) lines.append(buffer, static_cast<size_t>(got));
    };
    opticaltest::EmulatedLayer layer(iso.string() + ",product=SLOW,log=" + log.string());
    ReadsLeftBehindRunOut runOut;
    const auto openWindow = [&](TISOMakerForm& window) {
        window.show();
        QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
        EXPECT_TRUE(open && QTest::qWaitFor([&] { return drain(), !open->isEmpty(); }, testsupport::kHungTestMs));
        return open && !open->isEmpty() ? open->actions().first() : nullptr;
    };

    // Where the first READ(10) or READ CD line ends.
    size_t room = 0;
    {
        TISOMakerForm window;
        QAction* open = openWindow(window);
        ASSERT_NE(open, nullptr);
        drain();
        lines = "\n";
        open->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return drain(), !WindowJobRunning(&window); }, testsupport::kHungTestMs));
        ASSERT_TRUE(IsDiscImagePath(window.Document().Path()));
        const size_t read = std::min(lines.find("\n28"), lines.find("\nbe"));
        ASSERT_NE(read, std::string::npos);
        const size_t end = lines.find('\n', read + 1);
        ASSERT_NE(end, std::string::npos);
        room = end - 1;  // the READ line's newline does not fit
        ASSERT_LT(room, 4096u);
    }

    TISOMakerForm window;
    QAction* open = openWindow(window);
    ASSERT_NE(open, nullptr);
    const int seen = testsupport::ModalsSeen();
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "opened");
        drain();
        const int writer = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        for (size_t left = static_cast<size_t>(capacity) - room; left > 0;) {
            const std::string filler(std::min<size_t>(left, 512), 'x');
            ASSERT_EQ(::write(writer, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
            left -= filler.size();
        }
        open->trigger();
        // Should the window wait on the drive, the drive is let go after a
        // while so the test fails rather than hangs.
        // A window that answered before that did not wait on the drive.
        std::atomic<bool> done{false}, rescued{false};
        std::thread rescuer([&] {
            for (int i = 0; i < testsupport::kHungTestMs / 50 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char buffer[4096];
            if (!done) rescued = true;
            while (!done)
                if (::read(reader, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        QTest::qWait(300);
        bool answered = false;
        QTimer::singleShot(0, &window, [&answered] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, testsupport::kHungTestMs));
        EXPECT_TRUE(WindowJobRunning(&window));
        EXPECT_FALSE(IsDiscImagePath(window.Document().Path()));
        EXPECT_FALSE(rescued);
        auto* box = window.findChild<TJobProgressForm*>();
        ASSERT_NE(box, nullptr);
        // The disc is named as the user knows it, not by its internal path.
        EXPECT_EQ(box->ItemLabel->text(), "CD/DVD Disc");
        if (cancel) box->CancelButton->click();
        done = true;
        rescuer.join();
        ::close(writer);

        ASSERT_TRUE(QTest::qWaitFor([&] { return drain(), !WindowJobRunning(&window); }, testsupport::kHungTestMs));
        EXPECT_EQ(IsDiscImagePath(window.Document().Path()), !cancel);
        EXPECT_EQ(testsupport::ModalsSeen(), seen);
        // The read Cancel left behind runs out (its last commands logged)
        // before the pipe is filled up again for the next open.
        for (size_t logged = 0; cancel && logged != lines.size();) {
            logged = lines.size();
            QTest::qWait(300);
            drain();
        }
    }
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - CD/DVD Disc");
    EXPECT_TRUE(window.Document().Node("first.bin").has_value());
    ::close(reader);
}

// A drive that takes long over every read, as one retrying a damaged disc:
// Cancel in the middle of the disc's read ends the open within the read
// under way, not after every read that would follow, and leaves the
// document with what it held.
TEST(MainWindowDrives, CancelOfADiscOpenDoesNotWaitForTheSlowReadsLeft) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    testsupport::WriteTextFile(dir / "kept.txt", "kept");
    opticaltest::EmulatedLayer layer(iso.string() + ",product=SLOW,slowread=600");
    ReadsLeftBehindRunOut runOut;
    TISOMakerForm window;
    window.show();
    ASSERT_EQ(window.Document().AddHostFiles((dir / "kept.txt").string(), {}).code, kErrSuccess);
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    ASSERT_TRUE(open && QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
    // The changed image is offered for saving first.
    testsupport::AnswerNextModal("No");
    open->actions().first()->trigger();
    const int seen = testsupport::ModalsSeen();
    // In the disc's reads: the box names the disc.
    TJobProgressForm* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (box = window.findChild<TJobProgressForm*>()) && box->ItemLabel->text() == "CD/DVD Disc"; },
        20000));
    QTest::qWait(900);
    ASSERT_TRUE(WindowJobRunning(&window)) << "the disc opened before Cancel could be tried";
    QElapsedTimer cancelling;
    cancelling.start();
    box->CancelButton->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !WindowJobRunning(&window); }, 60000));
    EXPECT_LT(cancelling.elapsed(), 2000) << "Cancel sat through the disc's slow reads";
    EXPECT_FALSE(IsDiscImagePath(window.Document().Path()));
    EXPECT_TRUE(window.Document().Node("kept.txt").has_value());
    EXPECT_EQ(testsupport::ModalsSeen(), seen);
}

namespace {

// The tree the document shows against isoinfo's listing of the ISO, folder
// by folder from folder ("/"): the same names, and each file's size and
// first sector.
void ExpectTreeAsIsoinfoLists(const ImageDocument& document, const fs::path& iso, const std::string& folder) {
    SCOPED_TRACE(folder);
    const auto listed = isopagetest::IsoinfoFolder(iso, folder);
    std::string imagePath = folder;
    std::replace(imagePath.begin(), imagePath.end(), '/', '\\');
    const std::vector<NodeView> shown = document.Children(imagePath);
    ASSERT_EQ(shown.size(), listed.size());
    for (const NodeView& node : shown) {
        const auto entry = listed.find(node.name);
        ASSERT_NE(entry, listed.end()) << node.name;
        EXPECT_EQ(node.isFolder, (entry->second.flags & 2) != 0) << node.name;
        if (node.isFolder) {
            ExpectTreeAsIsoinfoLists(document, iso, (folder == "/" ? "" : folder) + "/" + node.name);
        } else {
            EXPECT_EQ(node.size, entry->second.size) << node.name;
            EXPECT_EQ(node.sector, entry->second.sector) << node.name;
        }
    }
}

}  // namespace

// A drive that does not answer one read (a scratched disc it retries for
// minutes): Cancel closes the box at once and leaves the image opened before
// as it was. The read left behind keeps the drive: the next open of it waits
// in a box of its own without a command to the drive, then opens the whole
// disc once that read returned.
TEST(MainWindowDrives, CancelLeavesAHeldReadBehindAndTheNextOpenWaitsForIt) {
    for (const char* tool : {"genisoimage", "isoinfo"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    testsupport::WriteTextFile(tree / "a.txt", "alpha\n");
    testsupport::WriteTextFile(tree / "sub" / "b.dat", testsupport::PatternBytes(70000, 5));
    testsupport::WriteTextFile(tree / "sub" / "deeper" / "c.txt", std::string(3000, 'c'));
    fs::create_directories(dir.path() / "keptTree");
    testsupport::WriteTextFile(dir.path() / "keptTree" / "kept.txt", "kept\n");
    const fs::path disc = dir.path() / "disc.iso";
    const fs::path kept = dir.path() / "kept.iso";
    for (const auto& [made, from] : {std::pair{disc, tree}, std::pair{kept, dir.path() / "keptTree"}}) {
        const auto result = testsupport::RunCommand("genisoimage -quiet -R -o " + testsupport::ShellQuote(made.string()) +
                                                    " " + testsupport::ShellQuote(from.string()) + " 2>&1");
        ASSERT_EQ(result.status, 0) << result.output;
    }
    const fs::path hold = dir.path() / "hold";
    const fs::path log = dir.path() / "drive.log";
    opticaltest::EmulatedLayer layer(disc.string() + ",product=HELD,holdread=" + hold.string() + ",log=" + log.string());
    ReadsLeftBehindRunOut runOut;
    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(window.OpenImageFile(QString::fromStdString(kept.string())));
    const QString caption = window.windowTitle();
    EXPECT_EQ(caption, "Quarnell Maker - " + QString::fromStdString(kept.string()));
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    ASSERT_TRUE(open && QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
    const auto boxInDiscRead = [&] {
        auto* box = window.findChild<TJobProgressForm*>();
        return box && box->isVisible() && box->ItemLabel->text() == "CD/DVD Disc" ? box : nullptr;
    };

    // From here every read waits until the mark goes.
    testsupport::WriteTextFile(hold, "held");
    open->actions().first()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxInDiscRead() != nullptr; }, testsupport::kHungTestMs));
    QPointer<TJobProgressForm> box = boxInDiscRead();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opticaltest::ReadHeld(hold); }, testsupport::kHungTestMs));
    ASSERT_TRUE(WindowJobRunning(&window));
    QElapsedTimer cancelling;
    cancelling.start();
    box->CancelButton->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !WindowJobRunning(&window) && (!box || !box->isVisible()); }, testsupport::kHungTestMs));
    EXPECT_LT(cancelling.elapsed(), 2000) << "Cancel waited for the read the drive holds";
    EXPECT_EQ(window.windowTitle(), caption);
    EXPECT_EQ(window.Document().Path(), kept.string());
    EXPECT_TRUE(window.Document().Node("kept.txt").has_value());

    // The next open waits for the drive, sending it nothing meanwhile.
    const std::string loggedBefore = testsupport::ReadTextFile(log);
    open->actions().first()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<TJobProgressForm*>() != nullptr; }, testsupport::kHungTestMs));
    const std::string name = layer.Drives()[0].name;
    const auto waitsOrSends = [&] { return DriveWaiters(name) > 0 || testsupport::ReadTextFile(log) != loggedBefore; };
    EXPECT_TRUE(QTest::qWaitFor(waitsOrSends, testsupport::kHungTestMs));
    EXPECT_TRUE(WindowJobRunning(&window));
    EXPECT_EQ(testsupport::ReadTextFile(log), loggedBefore) << "a command reached the drive a read holds";
    EXPECT_EQ(window.windowTitle(), caption);

    fs::remove(hold);
    ASSERT_TRUE(testsupport::WaitForWindowJobs(window, 30000));
    EXPECT_TRUE(IsDiscImagePath(window.Document().Path()));
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - CD/DVD Disc");
    ExpectTreeAsIsoinfoLists(window.Document(), disc, "/");
}
