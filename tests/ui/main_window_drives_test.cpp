// The main window's drive commands on emulated drives: the two drive menus
// (recorders only under Continue MultiSession Disc), a disc opened from a
// drive into the document, the missing-disc message, and the burn
// compilation button opening the burn dialog for the open image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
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
#include "ui/dialogs/burn_form.h"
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
    testsupport::AnswerNextModal("OK");
    open->actions().last()->trigger();
    EXPECT_EQ(testsupport::LastModal().text, "Please insert a disk into drive.");

    open->actions().first()->trigger();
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
        testsupport::SaveScreenshot(*form, "compilation");
        form->CloseBitBtnClick();
    });
    button->click();
}

// A drive that does not answer (here one whose command log is a pipe nobody
// reads yet, so opening it waits) leaves the window to start and stay live;
// the drive menus fill once the drive answered.
TEST(MainWindowDrives, AHungDriveLeavesTheWindowLiveAndTheMenusFillLater) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    const fs::path log = dir / "log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // The layer is started as the program starts it, with no drive held.
    ::setenv(emulated::kEmulatedDrivesVariable, "", 1);
    (void)StartOpticalDrives();
    ::setenv(emulated::kEmulatedDrivesVariable, (iso.string() + ",product=SLOW,log=" + log.string()).c_str(), 1);
    // Were the window to wait for the drive, this reader lets it go on after
    // a while, so the test fails rather than hangs.
    std::atomic<bool> built{false};
    std::atomic<int> rescue{-1};
    std::thread rescuer([&] {
        for (int i = 0; i < 200 && !built; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!built) rescue = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    });
    int reader = -1;
    {
        QElapsedTimer clock;
        clock.start();
        TISOMakerForm window;
        built = true;
        EXPECT_LT(clock.elapsed(), 5000);
        rescuer.join();
        QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
        QMenu* append = window.findChild<QMenu*>("ContinueMultiSessionDisc1");
        ASSERT_TRUE(open && append);
        QTest::qWait(200);
        EXPECT_TRUE(open->isEmpty());
        EXPECT_FALSE(open->menuAction()->isEnabled());

        reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isEmpty(); }, 20000));
        ASSERT_EQ(open->actions().size(), 1);
        EXPECT_TRUE(open->actions().first()->text().startsWith("0, ")) << open->actions().first()->text().toStdString();
        EXPECT_TRUE(open->actions().first()->text().contains("SLOW"));
        EXPECT_TRUE(open->menuAction()->isEnabled());
        EXPECT_TRUE(append->isEmpty());  // a reader, no recorder
        EXPECT_FALSE(append->menuAction()->isEnabled());
    }
    StopOpticalDrives();
    ::unsetenv(emulated::kEmulatedDrivesVariable);
    if (reader >= 0) ::close(reader);
    if (rescue >= 0) ::close(rescue);
}
