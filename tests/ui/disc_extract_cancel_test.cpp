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
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "document/engine_start.h"
#include "document/image_document.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/held_disc.h"
#include "tests/ui/window_job_wait.h"
#include "ui/dialogs/extract_form.h"
#include "ui/dialogs/extract_notify_form.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

namespace {

using heldtest::CancelSeen;
using heldtest::HeldDisc;
using heldtest::kCancelBoundMs;

// Opens the drive's disc in window and extracts big.bin into disc.out through
// the list's Extract item; once a megabyte is written the drive holds its
// reads, and Cancel is pressed on "Extracting ...". Returns once the box
// closed.
CancelSeen ExtractAndCancelOnAHeldRead(TISOMakerForm& window, const HeldDisc& disc) {
    if (!heldtest::OpenDriveDisc(window)) return {};
    IsoPage& page = window.IsoView();
    page.ShowFolder("\\");
    int row = -1;
    const auto listed = [&] {
        for (int i = 0; i < page.ListModel().rowCount(); ++i)
            if (page.ListModel().Entry(i)->name == "big.bin") row = i;
        return row >= 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(listed, testsupport::kHungTestMs));
    if (row < 0) return {};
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
    return heldtest::StopOnAHeldRead(
        disc, [&window] { return window.findChild<TISOExtractNotifyForm*>(); },
        [](QWidget& box) { static_cast<TISOExtractNotifyForm&>(box).CancelBitBtn->click(); },
        [&page] { page.ListMenu()->findChild<QAction*>("Extract1")->trigger(); });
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
