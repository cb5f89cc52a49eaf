// An extraction from a disc whose drive stops answering in the middle (a
// scratched sector it retries for minutes), through the window as a user
// meets it: the disc opened from File > Open CD/DVD Driver, the file
// extracted by the list's Extract item, the drive held once a megabyte is
// written, then Cancel on "Extracting ...". The box closes at once, no short
// file stands under the file's name, the program quits while the read is
// still held, and the next extraction, which waits for that read, equals
// the file (cmp).
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "document/burner_look.h"
#include "document/engine_start.h"
#include "document/image_document.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/traced_child.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/extract_notify_form.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

namespace {

// How long Cancel may take to close the box on a busy machine (a sanitizer
// build beside a full test run took over 5 s); the drive holds its read
// until the test lets it go at kRescueMs, so a Cancel that waits for the
// drive takes twice this bound and fails.
constexpr qint64 kCancelBoundMs = 15000;
// A test whose Cancel waits for the drive is ended by letting the drive go.
constexpr qint64 kRescueMs = 30000;
constexpr uint64_t kHeldAfterBytes = 1 << 20;
constexpr size_t kBigBytes = 3 << 20;

// The disc: big.bin, whose extraction lasts a while on a drive that takes
// 30 ms a read, and a small file beside it. genisoimage writes it.
struct HeldDisc {
    fs::path source;  // big.bin as the disc holds it
    fs::path out;     // the folder extracted into
    fs::path hold;    // while it exists the drive holds every read
    std::unique_ptr<opticaltest::EmulatedLayer> layer;

    explicit HeldDisc(const fs::path& dir) : source(dir / "tree" / "big.bin"), out(dir / "out"), hold(dir / "hold") {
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
    // Bytes of the file being written in the target folder, under any name
    // or none.
    uint64_t Written() const { return testsupport::LargestEntrySize(out); }
};

// What Cancel did.
struct CancelSeen {
    bool pressed = false;
    bool rescued = false;   // the box stayed until the drive was let go
    qint64 closedAfterMs = -1;
};

// Opens the drive's disc in window and extracts big.bin into disc.out through
// the list's Extract item; once a megabyte is written the drive holds its
// reads, and Cancel is pressed on "Extracting ...". Returns once the box
// closed.
CancelSeen ExtractAndCancelOnAHeldRead(TISOMakerForm& window, const HeldDisc& disc) {
    CancelSeen seen;
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    EXPECT_TRUE(open && QTest::qWaitFor([&] { return !open->isEmpty(); }, testsupport::kHungTestMs));
    if (!open || open->isEmpty()) return seen;
    open->actions().first()->trigger();
    EXPECT_TRUE(testsupport::WaitForWindowJobs(window));
    EXPECT_TRUE(IsDiscImagePath(window.Document().Path()));

    IsoPage& page = window.IsoView();
    page.ShowFolder("\\");
    int row = -1;
    const auto listed = [&] {
        for (int i = 0; i < page.ListModel().rowCount(); ++i)
            if (page.ListModel().Entry(i)->name == "big.bin") row = i;
        return row >= 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(listed, testsupport::kHungTestMs));
    if (row < 0) return seen;
    page.ListView()->clearSelection();
    page.ListView()->selectionModel()->select(page.ListModel().index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    testsupport::LetModalsRun("TISOExtractNotifyForm");
    testsupport::HandleNextModal([&disc](QWidget& w) {
        auto& form = static_cast<TISOExtractForm&>(w);
        form.SelectFolder(QString::fromStdString(disc.out.string()));
        form.FolderCheckBox->setChecked(false);
        form.OkBitBtn->click();
    });

    QElapsedTimer held, pressed;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!held.isValid()) {
            if (disc.Written() < kHeldAfterBytes) return;
            testsupport::WriteTextFile(disc.hold, "held");
            held.start();
            return;
        }
        if (!pressed.isValid()) {
            // The reads under way when the mark came run out; Cancel waits
            // for the drive to hold the next one. A drive that never holds
            // one is let go, and the extraction ends without a Cancel.
            if (!opticaltest::ReadHeld(disc.hold)) {
                if (held.elapsed() > testsupport::kHungTestMs) fs::remove(disc.hold);
                return;
            }
            auto* box = window.findChild<TISOExtractNotifyForm*>();
            if (!box || !box->isVisible()) return;
            box->CancelBitBtn->click();
            pressed.start();
            seen.pressed = true;
            return;
        }
        if (pressed.isValid() && pressed.elapsed() > kRescueMs && fs::exists(disc.hold)) {
            seen.rescued = true;
            fs::remove(disc.hold);
        }
    });
    watch.start();
    page.ListMenu()->findChild<QAction*>("Extract1")->trigger();
    watch.stop();
    if (pressed.isValid()) seen.closedAfterMs = pressed.elapsed();
    return seen;
}

// Declared after the emulated drives and before the window: once the window
// went, the drives are let go the program's way.
struct DrivesLetGo {
    ~DrivesLetGo() { StopOpticalDrives(); }
};

}  // namespace

TEST(DiscExtractCancel, CancelClosesTheBoxAtOnceAndTheNextExtractionWaitsForTheHeldRead) {
    for (const char* tool : {"genisoimage", "cmp"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    HeldDisc disc(dir.path());
    DrivesLetGo letGo;
    TISOMakerForm window;
    window.show();

    const CancelSeen seen = ExtractAndCancelOnAHeldRead(window, disc);
    ASSERT_TRUE(seen.pressed) << "the extraction never reached a held read after a megabyte";
    EXPECT_FALSE(seen.rescued) << "Cancel waited for the read the drive holds";
    EXPECT_LT(seen.closedAfterMs, kCancelBoundMs);
    EXPECT_FALSE(WindowJobRunning(&window));
    ASSERT_TRUE(fs::exists(disc.hold)) << "the drive no longer holds its read: the test holds nothing";
    EXPECT_TRUE(fs::is_empty(disc.out)) << "the cut extraction left a file";
    EXPECT_TRUE(window.Document().Node("\\big.bin").has_value());

    // The read left behind still holds the drive: the next extraction waits
    // for it, then reads the whole file.
    fs::remove(disc.hold);
    TISOExtractNotifyForm again(&window, window.Language(), window.Document(), {"\\big.bin"}, false,
                                disc.out.string());
    EXPECT_EQ(again.exec(), TISOExtractNotifyForm::mrOk);
    EXPECT_EQ(again.ImageResult(), kErrSuccess);
    EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote(disc.source.string()) + " " +
                                      testsupport::ShellQuote((disc.out / "big.bin").string()))
                  .status,
              0);
}

// The program's own end while the read is still held: File > Exit closes
// the window at once, the window and the document go, and the process ends
// with status 0, leaving nothing in the target folder. Run in a process of
// its own, ended as the program ends.
TEST(DiscExtractCancel, FileExitEndsTheProgramWhileTheReadIsHeld) {
    for (const char* tool : {"genisoimage"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path out = dir.path() / "out";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A quit that hangs ends the process by the alarm's signal.
            ::alarm(120);
            HeldDisc disc(dir.path());
            std::string failure;
            {
                auto window = std::make_unique<TISOMakerForm>();
                window->show();
                const CancelSeen seen = ExtractAndCancelOnAHeldRead(*window, disc);
                if (!seen.pressed) failure += "the extraction never reached a held read after a megabyte; ";
                if (seen.rescued || seen.closedAfterMs >= kCancelBoundMs) failure += "Cancel waited for the drive; ";
                if (!fs::exists(disc.hold)) failure += "the drive no longer holds its read; ";
                window->findChild<QAction*>("Exit1")->trigger();
                if (!QTest::qWaitFor([&] { return !window->isVisible(); }, static_cast<int>(kCancelBoundMs)))
                    failure += "File > Exit left the window open; ";
            }
            if (::testing::Test::HasFailure()) failure += "a check of the way failed; ";
            std::fputs(failure.c_str(), stderr);
            // The program's end: its exit handlers and static objects go
            // while the drive still holds the read.
            std::exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::error_code ec;
    EXPECT_TRUE(fs::is_directory(out, ec) && fs::is_empty(out, ec)) << "a file stayed in the target folder";
}
