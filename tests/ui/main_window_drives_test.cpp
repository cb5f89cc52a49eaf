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
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "document/burner_look.h"
#include "document/engine_start.h"
#include "document/image_document.h"
#include "optical/emulated/drive_spec.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/drive_list_wait.h"
#include "tests/ui/hung_drive.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/burn_form.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

TEST(MainWindowDrives, DriveMenusOpenDiscsAndTheBurnButtonBurnsTheCompilation) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    opticaltest::EmulatedLayer layer(iso.string() + ",product=READER;,media=cd-r,product=WRITER;,product=EMPTY");
    TISOMakerForm window;
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    QMenu* append = window.findChild<QMenu*>("ContinueMultiSessionDisc1");
    ASSERT_TRUE(open && append);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, 20000));
    ASSERT_EQ(open->actions().size(), 3);
    ASSERT_EQ(append->actions().size(), 1);
    EXPECT_TRUE(append->actions().first()->text().contains("WRITER"));
    EXPECT_TRUE(append->menuAction()->isEnabled());

    // The drive without a disc has nothing to open.
    const int seen = testsupport::ModalsSeen();
    testsupport::AnswerNextModal("OK");
    open->actions().last()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::ModalsSeen() > seen; }, 20000));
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
        QElapsedTimer clock;
        clock.start();
        testsupport::Rescuer rescuer(drive);
        TISOMakerForm window;
        window.show();
        bool answered = false;
        QTimer::singleShot(0, &window, [&answered] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
        EXPECT_LT(clock.elapsed(), 5000);
        rescuer.Done();
        QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
        QMenu* append = window.findChild<QMenu*>("ContinueMultiSessionDisc1");
        ASSERT_TRUE(open && append);
        QTest::qWait(200);
        EXPECT_TRUE(open->isEmpty());
        EXPECT_FALSE(open->menuAction()->isEnabled());

        drive.Answer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, 20000));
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
        QElapsedTimer clock;
        clock.start();
        testsupport::Rescuer rescuer(drive);
        auto window = std::make_unique<TISOMakerForm>();
        window->show();
        QTest::qWait(100);
        window->close();
        window.reset();
        EXPECT_LT(clock.elapsed(), 5000);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, 20000));
        drive.Hold();

        const auto triggerHeld = [&] {
            QElapsedTimer clock;
            clock.start();
            testsupport::Rescuer rescuer(drive);
            open->actions().first()->trigger();
            bool answered = false;
            QTimer::singleShot(0, &window, [&answered] { answered = true; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
            EXPECT_LT(clock.elapsed(), 5000);
            rescuer.Done();
            auto* box = window.findChild<TJobProgressForm*>();
            EXPECT_TRUE(box && box->isVisible());
            return box;
        };
        TJobProgressForm* box = triggerHeld();
        ASSERT_NE(box, nullptr);
        QElapsedTimer clock;
        clock.start();
        box->CancelButton->click();
        ASSERT_TRUE(testsupport::WaitForWindowJobs(window, 5000));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_FALSE(IsDiscImagePath(window.Document().Path()));
        ASSERT_TRUE(drive.AnswerAndWaitUntilLetGo());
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
