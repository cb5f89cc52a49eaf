// The burn and copy-disc dialogs list their drives beside the window: a
// drive that does not answer leaves a dialog to show and answer with its
// list greyed and nothing to start, the list fills once the drive answered,
// and closing the dialog meanwhile neither waits for the drive nor is
// touched by the scan's late answer.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "document/audio_document.h"
#include "document/engine_start.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/drive_list_wait.h"
#include "tests/ui/hung_drive.h"
#include "ui/dialogs/audio_burn_form.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/burn_form.h"
#include "ui/dialogs/detached_calls.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/language/multi_language.h"

namespace {

const CorvinMultiLanguage kEnglish;

// One dialog as the tests see it: its drive list, what starts its work, and
// whether it is done asking the drives.
struct Dialog {
    std::unique_ptr<QDialog> window;
    QComboBox* drives = nullptr;
    QPushButton* start = nullptr;
    QLineEdit* target = nullptr;  // null: the dialog needs no path to start
    std::function<bool()> settled;
};

struct Kind {
    const char* name;
    std::function<Dialog()> make;
};

AudioCdDocument& Disc() {
    static AudioCdDocument disc;
    return disc;
}

const Kind kKinds[] = {
    {"burn",
     [] {
         auto* form = new TISOBurnCDForm(nullptr, kEnglish, nullptr);
         return Dialog{std::unique_ptr<QDialog>(form), form->DrivePanel->DriverComboBox, form->BurnBitBtn,
                       form->ISONameEdit, [form] { return !form->DrivePanel->Busy(); }};
     }},
    {"audio burn",
     [] {
         auto* form = new TAudioBurnForm(nullptr, kEnglish, Disc());
         return Dialog{std::unique_ptr<QDialog>(form), form->DrivePanel->DriverComboBox, form->BurnBitBtn, nullptr,
                       [form] { return !form->DrivePanel->Busy(); }};
     }},
    {"copy",
     [] {
         auto* form = new TISOMakeFromCDRomForm(nullptr, kEnglish);
         return Dialog{std::unique_ptr<QDialog>(form), form->DriverComboBox, form->OKBitBtn, form->ISONameEdit,
                       [form] { return form->DrivesListed(); }};
     }},
};

// The device layer started with no drive; the hung one is listed after, so
// only the dialogs' own scans open it.
void StartWithoutDrives() {
    ::setenv(emulated::kEmulatedDrivesVariable, "", 1);
    (void)StartOpticalDrives();
}

}  // namespace

TEST(DialogDrives, ADialogShowsAndAnswersWhileItsDriveHangsAndListsItOnceItAnswers) {
    REQUIRE_TOOL("xorriso");
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        testsupport::ScratchDir dir;
        testsupport::HungDrive drive(dir);
        StartWithoutDrives();
        drive.List(",media=cd-r");
        {
            testsupport::Rescuer rescuer(drive);
            Dialog dialog = kind.make();
            dialog.window->show();
            bool answered = false;
            QTimer::singleShot(0, dialog.window.get(), [&answered] { answered = true; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, testsupport::kHungTestMs));
            EXPECT_FALSE(rescuer.Rescued());
            rescuer.Done();
            if (dialog.target) dialog.target->setText(QString::fromStdString((dir.path() / "x.iso").string()));
            QTest::qWait(200);
            EXPECT_EQ(dialog.drives->count(), 0);
            EXPECT_FALSE(dialog.drives->isEnabled());
            EXPECT_EQ(dialog.drives->placeholderText(), "Looking for drives ...");
            EXPECT_FALSE(dialog.start->isEnabled());

            drive.Answer();
            ASSERT_TRUE(QTest::qWaitFor(dialog.settled, testsupport::kHungTestMs));
            ASSERT_EQ(dialog.drives->count(), 1);
            EXPECT_TRUE(dialog.drives->itemText(0).contains("SLOW")) << dialog.drives->itemText(0).toStdString();
            EXPECT_TRUE(dialog.drives->isEnabled());
            // A blank CD-R: the burns may start (the audio disc's own
            // emptiness is its job's to refuse); the copy has its path.
            EXPECT_TRUE(dialog.start->isEnabled());
        }
        StopOpticalDrives();
    }
}

TEST(DialogDrives, ClosingADialogDoesNotWaitForAHungDrive) {
    REQUIRE_TOOL("xorriso");
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        testsupport::ScratchDir dir;
        testsupport::HungDrive drive(dir);
        StartWithoutDrives();
        drive.List(",media=cd-r");
        {
            testsupport::Rescuer rescuer(drive);
            Dialog dialog = kind.make();
            dialog.window->show();
            QTest::qWait(100);
            dialog.window->close();
            dialog.window.reset();
            EXPECT_FALSE(rescuer.Rescued());
        }
        ASSERT_TRUE(drive.AnswerAndWaitUntilLetGo());
        // What the scan posted to the dialog that went is dropped.
        QTest::qWait(100);
        StopOpticalDrives();
    }
}

// A look at the recorder still under way when its dialog goes: the dialog
// does not wait for it, and its answer touches nothing of the dialog.
TEST(DialogDrives, ALookAtTheRecorderOutlivesItsDialog) {
    StartWithoutDrives();
    ::setenv(emulated::kEmulatedDrivesVariable, ",media=cd-rw", 1);
    {
        auto form = std::make_unique<TISOBurnCDForm>(nullptr, kEnglish, nullptr);
        ASSERT_TRUE(testsupport::WaitForDrivePanel(*form->DrivePanel));
        ASSERT_EQ(form->DrivePanel->DriverComboBox->count(), 1);
        form->DriverComboBoxChange();
        EXPECT_TRUE(form->DrivePanel->Busy());
        form.reset();
    }
    // The stop waits for the look, which holds the drives.
    StopOpticalDrives();
    QTest::qWait(100);
    ::unsetenv(emulated::kEmulatedDrivesVariable);
}

// What a scan's work owned is gone before its follow-up runs, so the
// follow-up holds the drives' last reference and lets them go when it ends:
// a drive is never still held by the scan's thread after the window saw its
// list. The owned thing here lets go slowly, as a drive closing would.
TEST(DialogDrives, TheWorkLetsGoOfWhatItOwnedBeforeItsFollowUpRuns) {
    struct SlowToGo {
        explicit SlowToGo(std::atomic<bool>* flag) : gone(flag) {}
        std::atomic<bool>* gone;
        ~SlowToGo() {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            *gone = true;
        }
    };
    QObject receiver;
    DetachedCalls calls(&receiver);
    std::atomic<bool> gone{false};
    bool followed = false, goneFirst = false;
    auto owned = std::make_shared<SlowToGo>(&gone);
    calls.Run([owned] {}, [&] {
        goneFirst = gone.load();
        followed = true;
    });
    owned.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return followed; }, testsupport::kHungTestMs));
    EXPECT_TRUE(goneFirst);
}
