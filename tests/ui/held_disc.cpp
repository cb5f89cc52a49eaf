/*
 * Puts a generated disc into an emulated slow drive and measures how a job reading it reacts to
 * being stopped. The constructor writes the tree, has genisoimage pack it and starts the drive
 * layer; OpenDriveDisc then loads that disc into a window, and StopOnAHeldRead runs the job under
 * a timer. The hold file links them: the drive watches it, the timer creates it once enough is
 * written, and removing it lets the drive go.
 */
#include "tests/ui/held_disc.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "document/burner_look.h"
#include "document/image_document.h"
#include "tests/support/fixtures.h"
#include "tests/support/traced_child.h"
#include "tests/support/hung_test.h"
#include "tests/ui/window_job_wait.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

namespace heldtest {

HeldDisc::HeldDisc(const fs::path& dir) : source(dir / "tree" / "big.bin"), out(dir / "out"), hold(dir / "hold") {
    fs::create_directories(source.parent_path());
    fs::create_directories(out);
    testsupport::WriteTextFile(source, testsupport::PatternBytes(kBigBytes, 7));
    testsupport::WriteTextFile(source.parent_path() / "small.txt", "small\n");
    const fs::path iso = dir / "disc.iso";
    const auto made = testsupport::RunCommand("genisoimage -quiet -R -o " + testsupport::ShellQuote(iso.string()) +
                                              " " + testsupport::ShellQuote(source.parent_path().string()) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    layer = std::make_unique<opticaltest::EmulatedLayer>(iso.string() + ",slowread=30,holdread=" + hold.string());
}

uint64_t HeldDisc::Written() const { return testsupport::LargestEntrySize(out); }

bool OpenDriveDisc(TISOMakerForm& window) {
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    EXPECT_TRUE(open && QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
    // The expectation above does not end the function, so the menu is checked again before its
    // first action is used.
    if (!open || open->isEmpty()) return false;
    open->actions().first()->trigger();
    EXPECT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_TRUE(IsDiscImagePath(window.Document().Path()));
    return IsDiscImagePath(window.Document().Path());
}

CancelSeen StopOnAHeldRead(const HeldDisc& disc, const std::function<QWidget*()>& box,
                           const std::function<void(QWidget&)>& stop, const std::function<void()>& start) {
    CancelSeen seen;
    QElapsedTimer held, pressed;
    QTimer watch;
    watch.setInterval(5);
    // The callback runs inside the event loop that start keeps turning. The two clocks mark its
    // stages: neither valid means waiting for 1 MiB written, held alone means waiting for a held
    // read and a visible box, and both mean watching for the rescue time.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!held.isValid()) {
            if (disc.Written() < kHeldAfterBytes) return;
            testsupport::WriteTextFile(disc.hold, "held");
            held.start();
            return;
        }
        if (!pressed.isValid()) {
            // The reads under way when the mark came run out; the stop waits
            // for the drive to hold the next one. A drive that never holds
            // one is let go, and the job ends without a stop.
            if (!opticaltest::ReadHeld(disc.hold)) {
                if (held.elapsed() > testsupport::kHungTestMs) fs::remove(disc.hold);
                return;
            }
            QWidget* shown = box();
            if (!shown || !shown->isVisible()) return;
            stop(*shown);
            pressed.start();
            seen.pressed = true;
            return;
        }
        if (pressed.elapsed() > kRescueMs && fs::exists(disc.hold)) {
            seen.rescued = true;
            fs::remove(disc.hold);
        }
    });
    watch.start();
    start();
    watch.stop();
    // Without a press the field keeps its -1, so a job that ended early is not mistaken for a
    // quick stop.
    if (pressed.isValid()) seen.closedAfterMs = pressed.elapsed();
    return seen;
}

}  // namespace heldtest
