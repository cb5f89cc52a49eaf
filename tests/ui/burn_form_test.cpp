// The burn dialog on emulated recorders, offscreen: what the disc line and
// the buttons say for each medium, the speed list and its kept row, an
// xorriso ISO burned and read back byte for byte, the open compilation
// burned anew and appended to the CD-R it came from (isoinfo sees old and
// new files), a cancel, and failed drive commands (and a damaged UIF's
// checksum) named in the error box.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "document/burner_look.h"
#include "document/image_document.h"
#include "document/optical_drives.h"
#include "tests/document/document_fixture.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/uif_of_image.h"
#include "tests/ui/drive_list_wait.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/burn_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

// Default-constructed, with no language loaded; the tests compare labels, titles and box texts
// with literal English, so a form built on another language would fail them.
const CorvinMultiLanguage kEnglish;

// The options bring their own leading comma: a path /t/used.iso with ",media=cd-r" gives
// "/t/used.iso,media=cd-r". Specs that begin with the comma name no content and stand for a blank
// disc.
std::string Spec(const fs::path& disc, const std::string& options) { return disc.string() + options; }

// Runs the event loop in slices of up to 50 ms until the form is idle, for two minutes at most.
// The ASSERT_ macros leave only this helper, so after a failure the calling test goes on and must
// check the result itself.
void WaitIdle(TISOBurnCDForm& form) {
    QElapsedTimer clock;
    clock.start();
    while (!form.Idle() && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    // The loop ends by idleness or by the clock; asking again tells the two apart.
    ASSERT_TRUE(form.Idle()) << "the burn did not end";
    // The drive is looked at again after a burn; the layer goes only after.
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
}

// The written blocks of a stored disc from block 0, as emudisc dumps them.
fs::path Dump(const std::string& drive, const fs::path& target) {
    // A separate process opens the same drive spec, so callers let their own layer go out of scope
    // first: a store still held would read as in use. Standard error is joined to the output so
    // that a failure prints its cause.
    const auto dump = testsupport::RunCommand(std::string(QUARNELL_BIN_DIR) + "/emudisc " +
                                              testsupport::ShellQuote(drive) + " dump iso " +
                                              testsupport::ShellQuote(target.string()) + " 2>&1");
    // EXPECT_ and not ASSERT_, which cannot be used in a function that returns a value.
    EXPECT_EQ(dump.status, 0) << dump.output;
    return target;
}

// Qt sends no change signal when row 0 is already the current one, so the form's handler is called
// by hand. That call may start a new look at the drive, hence the second wait.
void ChooseFirstSpeed(TISOBurnCDForm& form) {
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    form.DrivePanel->SpeedComboBox->setCurrentIndex(0);
    form.DriverComboBoxChange();
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
}

}  // namespace

TEST(BurnForm, DiscLineAndButtonsFollowTheMedium) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    // This one ISO is both the content of the used discs in the table and the image named for
    // burning in every row.
    const fs::path iso = opticaltest::MakeIso(dir, "used.iso");
    struct Row {
        std::string drive;
        QString text;
        bool good, burn, erase;
    };
    // A used CD-R can be neither burned nor erased, and a used CD-RW only erased, but a used
    // DVD+RW offers both, since it can be overwritten without a blanking first. The column good
    // stands for the blue colour of the disc line.
    const Row rows[] = {
        {",media=cd-r", "CD-R disc in", true, true, false},
        {Spec(iso, ",media=cd-r"), "The disc is not blank", false, false, false},
        {Spec(iso, ",media=cd-rw"), "CD-RW disc in, but not blank", false, false, true},
        {Spec(iso, ",media=dvd+rw"), "DVD+RW disc in", true, true, true},
        {",media=dvd-r", "DVD-R disc in", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive);
        // The layer is declared before the form, so it is there when the form first looks for
        // drives and is destroyed after it.
        opticaltest::EmulatedLayer layer(row.drive);
        TISOBurnCDForm form(nullptr, kEnglish, nullptr);
        ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
        ASSERT_EQ(form.DrivePanel->DriverComboBox->count(), 1);
        // No image named yet: nothing to burn. The speed list opens on its
        // fastest speed, so naming the image is all a burn needs.
        EXPECT_FALSE(form.BurnBitBtn->isEnabled());
        QComboBox* speeds = form.DrivePanel->SpeedComboBox;
        ASSERT_GT(speeds->count(), 0);
        ASSERT_GE(speeds->currentIndex(), 0);
        // The item data is the speed as a number. The check does not depend on the order of the
        // rows, only on none being faster than the chosen one.
        for (int i = 0; i < speeds->count(); ++i)
            EXPECT_LE(speeds->itemData(i).toUInt(), speeds->currentData().toUInt());
        // Setting the text must be enough by itself to update the Burn button, as no other handler
        // is called before the checks.
        form.ISONameEdit->setText(QString::fromStdString(iso.string()));
        EXPECT_EQ(form.DrivePanel->discLabel->text(), row.text);
        EXPECT_EQ(form.DrivePanel->discLabel->styleSheet().contains("blue"), row.good);
        EXPECT_EQ(form.BurnBitBtn->isEnabled(), row.burn);
        EXPECT_EQ(form.EraseBitBtn->isEnabled(), row.erase);
        testsupport::SaveScreenshot(form, row.text.toStdString());
    }
}

// Two drives over one store at once: the one whose store the other holds
// names that cause on its disc line instead of a missing disc, and burns and
// erases nothing; the holder is a recorder as any.
TEST(BurnForm, ARecorderHeldByAnotherBurnSaysItIsInUse) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "x.iso");
    const std::string store = (dir / "disc.store").string();
    // A semicolon separates the drives. Both specs name one store file, so the first drive takes
    // it and the second finds it held.
    opticaltest::EmulatedLayer layer(",media=cd-rw,store=" + store + ";,media=cd-rw,store=" + store);
    TISOBurnCDForm form(nullptr, kEnglish, nullptr);
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    ASSERT_EQ(form.DrivePanel->DriverComboBox->count(), 2);
    // With an image named, a disabled Burn button below can only be due to the drive.
    form.ISONameEdit->setText(QString::fromStdString(iso.string()));
    // Chooses a drive and waits for its answer. As in the helpers above, a failed ASSERT_ leaves
    // only the lambda.
    const auto choose = [&form](int drive) {
        form.DrivePanel->DriverComboBox->setCurrentIndex(drive);
        form.DriverComboBoxChange();
        ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    };
    choose(1);
    EXPECT_TRUE(form.DrivePanel->discLabel->text().startsWith("The recorder is in use by another program or burn"))
        << form.DrivePanel->discLabel->text().toStdString();
    EXPECT_FALSE(form.DrivePanel->discLabel->styleSheet().contains("blue"));
    EXPECT_FALSE(form.BurnBitBtn->isEnabled());
    EXPECT_FALSE(form.EraseBitBtn->isEnabled());
    choose(0);
    EXPECT_EQ(form.DrivePanel->discLabel->text(), "CD-RW disc in");
    EXPECT_TRUE(form.BurnBitBtn->isEnabled());
    // A choice made while the drive chosen before is still asked: the newer
    // choice's answer is the one shown.
    form.DrivePanel->DriverComboBox->setCurrentIndex(1);
    // No events have run since the new choice, so Burn must go off at once and not stay enabled on
    // the strength of the previous drive's disc.
    EXPECT_FALSE(form.BurnBitBtn->isEnabled());
    form.DrivePanel->DriverComboBox->setCurrentIndex(0);
    // If the late answer of drive 1 were taken for drive 0, the line would say the recorder is in
    // use and Burn would stay disabled.
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    EXPECT_EQ(form.DrivePanel->discLabel->text(), "CD-RW disc in");
    EXPECT_TRUE(form.BurnBitBtn->isEnabled());
}

TEST(BurnForm, NoRecorderSaysSoOnce) {
    opticaltest::EmulatedLayer layer("");
    // Set up before the form is built, because the box is modal and would otherwise wait for an
    // answer no one gives.
    testsupport::AnswerNextModal("OK");
    TISOBurnCDForm form(nullptr, kEnglish, nullptr);
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    EXPECT_EQ(testsupport::LastModal().text, "Not found CD-R/RW Driver!");
    EXPECT_EQ(form.DrivePanel->discLabel->text(), "No CD-R/RW disc in");
    EXPECT_FALSE(form.BurnBitBtn->isEnabled());
    EXPECT_FALSE(form.EraseBitBtn->isEnabled());
}

TEST(BurnForm, SpeedListKeepsItsRowOrTakesTheLast) {
    // Drive 0 holds a CD medium, whose speeds are listed as multiples such as "8X"; drive 1 holds
    // a DVD medium, listed in KB/s.
    opticaltest::EmulatedLayer layer(",media=cd-r;,media=dvd-r");
    TISOBurnCDForm form(nullptr, kEnglish, nullptr);
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    QComboBox* speeds = form.DrivePanel->SpeedComboBox;
    ASSERT_GT(speeds->count(), 0);
    EXPECT_TRUE(speeds->itemText(0).endsWith("X")) << speeds->itemText(0).toStdString();
    // One X counts as 176 KB/s, with the remainder dropped: a row "8X" passes with data from 1408
    // to 1583. chopped(1) takes off the X.
    EXPECT_EQ(speeds->itemData(0).toUInt() / 176, speeds->itemText(0).chopped(1).toUInt());
    // The last row is chosen so that the switch of drive has a row number to keep, or to replace
    // by the last one when the new list is shorter. Either way the final check expects the last
    // row.
    speeds->setCurrentIndex(speeds->count() - 1);
    form.DrivePanel->DriverComboBox->setCurrentIndex(1);
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    ASSERT_GT(speeds->count(), 0);
    EXPECT_TRUE(speeds->itemText(0).startsWith("   ") && speeds->itemText(0).endsWith(" KB/s"));
    EXPECT_EQ(speeds->currentIndex(), speeds->count() - 1);
}

TEST(BurnForm, BurnsAnImageThatReadsBackTheSame) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    const std::string drive = ",media=dvd-r,store=" + (dir.path() / "disc.store").string();
    {
        // The inner block destroys the form and the layer before the dump below opens the same
        // store.
        opticaltest::EmulatedLayer layer(drive);
        TISOBurnCDForm form(nullptr, kEnglish, nullptr);
        ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
        form.ISONameEdit->setText(QString::fromStdString(iso.string()));
        ASSERT_TRUE(form.BurnBitBtn->isEnabled());
        form.BurnBitBtnClick();
        // The click only starts the burn. This check and the next two must stay ahead of WaitIdle,
        // which runs the events that bring the burn to its end.
        EXPECT_FALSE(form.Idle());
        EXPECT_EQ(form.CloseBitBtn->text(), "&Cancel");
        EXPECT_EQ(form.StatusLabel->text(), "Burning ...");
        WaitIdle(form);
        EXPECT_EQ(form.LastResult(), kErrSuccess);
        EXPECT_EQ(form.windowTitle(), "Burn CD/DVD! (Success)");
        EXPECT_EQ(form.StatusLabel->text(), "Burn CD/DVD! (Success)");
        testsupport::SaveScreenshot(form, "burned");
    }
    // A DVD burn pads the image with zero sectors; the image itself comes first.
    std::vector<uint8_t> back = testsupport::ReadFileBytes(Dump(drive, dir.path() / "back.iso"));
    const std::vector<uint8_t> original = testsupport::ReadFileBytes(iso);
    // Guards the resize: a shorter result would be filled up with zeros instead of cut. If 400
    // sectors were burned and 416 read back, the last 16 are dropped before the comparison.
    ASSERT_GE(back.size(), original.size());
    back.resize(original.size());
    EXPECT_EQ(back, original);
}

TEST(BurnForm, CompilationBurnsNewAndAppendsToTheDiscItCameFrom) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    // The disc lives in this file across the three blocks below: each of the first two opens it
    // through a layer of its own, and the third dumps it.
    const fs::path store = dir.path() / "disc.store";
    {
        // A new disc from the edited compilation.
        opticaltest::EmulatedLayer layer(",media=cd-r,store=" + store.string());
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
        ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "new.txt").string(), {}).code, kErrSuccess);
        // The factory returns a plain pointer that the test owns. The form is declared after the
        // document it burns, so it is destroyed first.
        std::unique_ptr<TISOBurnCDForm> form(TISOBurnCDForm::CreateForCompilation(nullptr, kEnglish, nullptr, document));
        // The source is the open compilation, so there is no image name to enter.
        EXPECT_FALSE(form->ISONameEdit->isEnabled());
        ChooseFirstSpeed(*form);
        ASSERT_TRUE(form->BurnBitBtn->isEnabled());
        form->BurnBitBtnClick();
        WaitIdle(*form);
        ASSERT_EQ(form->LastResult(), kErrSuccess);
    }
    {
        // Opened from that disc, edited, and appended as a new session.
        opticaltest::EmulatedLayer layer(",media=cd-r,store=" + store.string());
        ImageDocument document;
        // The document is read from the disc in drive 0 itself and not from the ISO file; that
        // origin is what lets the burn continue the disc. The layer must therefore exist before
        // this line.
        ASSERT_EQ(document.OpenOrNew(DiscImagePath(0, DefaultMaxTransfer())), kErrSuccess);
        ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "dir").string(), {}).code, kErrSuccess);
        std::unique_ptr<TISOBurnCDForm> form(TISOBurnCDForm::CreateForCompilation(nullptr, kEnglish, nullptr, document));
        ChooseFirstSpeed(*form);
        // This CD-R is not blank either, but here the line offers to continue it, where the plain
        // image in the first test was refused.
        EXPECT_EQ(form->DrivePanel->discLabel->text(), "Continue Multisession CD-R");
        testsupport::SaveScreenshot(*form, "append");
        ASSERT_TRUE(form->BurnBitBtn->isEnabled());
        form->BurnBitBtnClick();
        WaitIdle(*form);
        ASSERT_EQ(form->LastResult(), kErrSuccess);
    }
    {
        const fs::path back = Dump(",media=cd-r,store=" + store.string(), dir.path() / "back.iso");
        // The last session starts 16 sectors before the last primary descriptor.
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(back);
        size_t last = 0;
        // Volume descriptors begin at sector 16 of a session. A primary one has type 1 followed by
        // "CD001", and the bound keeps those six bytes inside the buffer. Each hit replaces the
        // one before, so the last session wins.
        for (size_t at = 16 * 2048; at + 6 <= bytes.size(); at += 2048)
            if (bytes[at] == 1 && std::memcmp(&bytes[at + 1], "CD001", 5) == 0) last = at / 2048;
        // Sector 16 is the first session's own descriptor. A hit at sector 5016, for example,
        // would make isoinfo read the session that starts at 5000.
        ASSERT_GT(last, 16u) << "no second session";
        const auto listing = testsupport::RunCommand("isoinfo -R -f -T " + std::to_string(last - 16) + " -i " +
                                                     testsupport::ShellQuote(back.string()));
        // The first two names come from the original image, the third from the first burn and the
        // fourth from the appended one. Finding all four in the last session shows that it also
        // refers to the older files.
        for (const char* name : {"/a.txt", "/sub/b.bin", "/new.txt", "/dir/d.txt"})
            EXPECT_NE(listing.output.find(name), std::string::npos) << name << "\n" << listing.output;
    }
}

TEST(BurnForm, FailedCommandsAreNamedAndCancelEndsQuietly) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    // A UIF of the image whose first stored byte no longer matches its digest.
    const fs::path uif = dir.path() / "damaged.uif";
    testsupport::WriteUifOf(iso, uif);
    {
        auto bytes = testsupport::ReadFileBytes(uif);
        // Flipping one bit is enough to break the match, and the file keeps its length.
        bytes[0] ^= 0x01;
        testsupport::WriteFileBytes(uif, bytes);
    }
    struct Row {
        std::string drive;
        bool erase;
        const char* command;  // what the error box names
        fs::path image;
    };
    // The first row fails while writing and the second while erasing. The third has no fault set
    // on the drive, so its error comes from the image being read.
    const Row rows[] = {
        {",media=cd-r,writeerror=40", false, "WRITE(10)", iso},
        {Spec(iso, ",media=cd-rw,fail=A1"), true, "BLANK", iso},
        {",media=cd-r", false, "do not match the checksum the file carries", uif},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drive);
        opticaltest::EmulatedLayer layer(row.drive);
        TISOBurnCDForm form(nullptr, kEnglish, nullptr);
        ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
        form.ISONameEdit->setText(QString::fromStdString(row.image.string()));
        ChooseFirstSpeed(form);
        // Registered before the click, since the error box may come up any time from there until
        // the form is idle.
        testsupport::AnswerNextModal("OK");
        if (row.erase) form.EraseBitBtnClick();
        else form.BurnBitBtnClick();
        WaitIdle(form);
        EXPECT_NE(form.LastResult(), kErrSuccess);
        EXPECT_TRUE(testsupport::LastModal().text.contains(row.command)) << testsupport::LastModal().text.toStdString();
        EXPECT_EQ(form.windowTitle(), "Burn CD/DVD! (Failure)");
    }
    opticaltest::EmulatedLayer layer(",media=cd-r");
    TISOBurnCDForm form(nullptr, kEnglish, nullptr);
    ASSERT_TRUE(testsupport::WaitForDrivePanel(*form.DrivePanel));
    form.ISONameEdit->setText(QString::fromStdString(iso.string()));
    ChooseFirstSpeed(form);
    // Cancel follows the start with no events run in between, so it meets a burn under way. No
    // answer for a message box is prepared here: the title alone tells of the cancel.
    form.BurnBitBtnClick();
    form.CloseBitBtnClick();
    // The button stays disabled until the burn has really stopped, so a cancel cannot be asked for
    // twice; it comes back once the form is idle.
    EXPECT_FALSE(form.CloseBitBtn->isEnabled());
    WaitIdle(form);
    EXPECT_EQ(form.windowTitle(), "Burn CD/DVD! (Cancel)");
    EXPECT_TRUE(form.CloseBitBtn->isEnabled());
}
