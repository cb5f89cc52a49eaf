// The copy-disc dialog and its progress, offscreen, on an emulated drive:
// the extension rules of the output path, a password pair that does not
// match, and copies whose files equal the disc (ISO against cmp, BIN/CUE
// against bchunk's ISO, UIF reopened with its password).
// A read the drive does not answer is left behind by Cancel.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/image_document.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"
#include "tests/document/password_prompts.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/drive_list_wait.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

// Each test starts an emulated drive layer, builds a copy form and waits for its drive list before
// touching the fields. The filled form then goes by reference to a progress dialog, which is shown
// modeless and reports its end through finished. Only after that signal are the result code read
// and the output files compared with the source image. The layer is declared ahead of the dialogs
// in each test, so it is destroyed after them.
const CorvinMultiLanguage kEnglish;

using documenttest::OnePassword;

// Picks a track of a disc of several and counts the questions.
class PickTrack : public DocumentPrompts {
public:
    explicit PickTrack(uint32_t track) : track_(track) {}
    bool AskPassword(uint32_t, char*, size_t) override { return false; }
    // The argument works both ways: it arrives with the suggested number, which is kept in
    // offered, and leaves with the track given to the constructor. An offered of 0 after a run
    // means the question never came.
    bool ChooseSession(uint32_t& session) override {
        offered = session;
        session = track_;
        return true;
    }
    uint32_t offered = 0;

private:
    uint32_t track_;
};

// Runs the progress dialog modeless until it ends.
EngineErrorCode RunCopy(const TISOMakeFromCDRomForm& form, DocumentPrompts& prompts, std::string& failure) {
    TISOCDRomProgressForm progress(nullptr, kEnglish, form, &prompts);
    // The spy is connected before show(), so an end that comes during show() is counted too.
    QSignalSpy ended(&progress, &QDialog::finished);
    progress.show();
    // QSignalSpy::wait() looks only for a new signal. Waiting after finished has already fired
    // would use up the whole two minutes and then fail.
    if (ended.isEmpty()) {
        EXPECT_TRUE(ended.wait(120000));
    }
    // The text and the code are taken out here because the dialog is destroyed on return.
    failure = progress.FailureText();
    return progress.ResultCode();
}

}  // namespace

TEST(CopyForm, TheTrackQuestionOfATwoSessionDiscPicksWhatIsCopied) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("genisoimage");
    testsupport::ScratchDir dir;
    const opticaltest::TwoSessionCd cd = opticaltest::MakeTwoSessionCd(dir);
    opticaltest::EmulatedLayer layer(cd.cue.string());
    TISOMakeFromCDRomForm form(nullptr, kEnglish);
    ASSERT_TRUE(testsupport::WaitForDriveList(form));
    form.FormatComboBox->setCurrentIndex(0);
    form.ISONameEdit->setText(QString::fromStdString((dir.path() / "first.iso").string()));
    // The answer differs from the suggestion on purpose: 2 is offered and 1 is given back, so a
    // copy that ignored the answer would not equal cd.first.
    PickTrack prompts(1);
    std::string failure;
    ASSERT_EQ(RunCopy(form, prompts, failure), kErrSuccess) << failure;
    EXPECT_EQ(prompts.offered, 2u);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "first.iso"), testsupport::ReadFileBytes(cd.first));
}

TEST(CopyForm, OutputExtensionFollowsFormatAndOption) {
    struct Row {
        const char* path;
        const char* extension;
        const char* result;
    };
    // The rows cover a dot in a folder name, which is no extension, a name with two dots, where
    // only the last part is replaced, an empty path, which stays empty, and a bare name, which
    // gets the extension appended.
    const Row rows[] = {
        {"/a.b/disc", ".bin", "/a.b/disc.bin"},
        {"/x/disc.old.iso", ".nrg", "/x/disc.old.nrg"},
        {"", ".iso", ""},
        {"disc", ".uif", "disc.uif"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReplaceFileExtension(row.path, row.extension), QString(row.result)) << row.path;

    // The drive a shell verb names by its device: the whole device name in
    // brackets ends the drive's name.
    const std::vector<std::string> names = {"EMU DRIVE (/dev/sr0)", "EMU DRIVE (/dev/sr1)"};
    EXPECT_EQ(FindDriveByDevice(names, "/dev/sr1"), 1);
    // "/dev/sr" is the start of both device names and still gives -1, the value for no match.
    // Results are zero-based, so 1 above is the second drive.
    EXPECT_EQ(FindDriveByDevice(names, "/dev/sr"), -1);
    EXPECT_EQ(FindDriveByDevice(names, ""), -1);

    opticaltest::EmulatedLayer layer(",media=cd-r");
    TISOMakeFromCDRomForm form(nullptr, kEnglish);
    ASSERT_TRUE(testsupport::WaitForDriveList(form));
    // A new form starts on index 3, the format CopiesTheDiscIntoEachFormat uses for .uif. OK stays
    // disabled until the output path has text.
    EXPECT_EQ(form.FormatComboBox->currentIndex(), 3);
    EXPECT_FALSE(form.OKBitBtn->isEnabled());
    form.ISONameEdit->setText("/tmp/x.uif");
    EXPECT_TRUE(form.OKBitBtn->isEnabled());
    // This choice rewrites the extension to .bif and locks the format box. Going back with
    // CDImageRadioButton restores .uif, which shows that the selected format was kept meanwhile.
    form.RadioButton2->click();
    EXPECT_EQ(form.ISONameEdit->text(), "/tmp/x.bif");
    EXPECT_FALSE(form.FormatComboBox->isEnabled());
    form.CDImageRadioButton->click();
    EXPECT_EQ(form.ISONameEdit->text(), "/tmp/x.uif");
    // The password controls follow the UIF format, checked or not.
    EXPECT_TRUE(form.PwdEdit->isEnabled());
    form.FormatComboBox->setCurrentIndex(1);
    EXPECT_FALSE(form.PwdEdit->isEnabled());
    // For index 1 the job is aimed at the .cue sheet, with the base name kept from the path field.
    EXPECT_EQ(form.JobTarget(), "/tmp/x.cue");
    testsupport::SaveScreenshot(form, "copy");

    // Index 1 has just disabled the password field, so the format goes back to 3 before the
    // passwords are entered.
    form.FormatComboBox->setCurrentIndex(3);
    form.PwdCheckBox->setChecked(true);
    form.PwdEdit->setText("one");
    form.CPwdEdit->setText("two");
    // The answer is armed before the click handler runs, because the modal box would otherwise
    // hold the test inside that call.
    testsupport::AnswerNextModal("OK");
    form.OKBitBtnClick();
    EXPECT_EQ(testsupport::LastModal().text, "Can not match \"Password\" and \"Confirm Password\"");
    // 0 is QDialog::Rejected, also the value before any accept(), so the mismatch did not accept
    // the form.
    EXPECT_EQ(form.result(), 0);
}

TEST(CopyForm, CopiesTheDiscIntoEachFormat) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    opticaltest::EmulatedLayer layer(iso.string());
    struct Row {
        int format;
        const char* name;
    };
    for (const Row& row : {Row{0, "copy.iso"}, Row{1, "copy.bin"}, Row{3, "copy.uif"}}) {
        SCOPED_TRACE(row.name);
        const fs::path target = dir.path() / row.name;
        // A new form for each row keeps the password and format of one row out of the next.
        TISOMakeFromCDRomForm form(nullptr, kEnglish);
        ASSERT_TRUE(testsupport::WaitForDriveList(form));
        form.FormatComboBox->setCurrentIndex(row.format);
        form.ISONameEdit->setText(QString::fromStdString(target.string()));
        if (row.format == 3) {
            form.PwdCheckBox->setChecked(true);
            form.PwdEdit->setText("pw");
            form.CPwdEdit->setText("pw");
        }
        OnePassword prompts;
        TISOCDRomProgressForm progress(nullptr, kEnglish, form, &prompts);
        QSignalSpy ended(&progress, &QDialog::finished);
        progress.show();
        if (ended.isEmpty()) {
            ASSERT_TRUE(ended.wait(120000));
        }
        ASSERT_EQ(progress.ResultCode(), kErrSuccess) << progress.FailureText();
        // plain is the file compared at the end of the row. It is the target itself for ISO and is
        // switched to the extracted track for BIN/CUE.
        fs::path plain = target;
        if (row.format == 1) {
            ASSERT_TRUE(fs::exists(dir.path() / "copy.cue"));
            // The command changes into the scratch folder first, so the relative names resolve
            // there and chunk01.iso is written there as well.
            const auto run = testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.path().string()) +
                                                     " && bchunk copy.bin copy.cue chunk 2>&1");
            ASSERT_EQ(run.status, 0) << run.output;
            plain = dir.path() / "chunk01.iso";
        }
        if (row.format == 3) {
            // The compressed image cannot be compared byte for byte with the disc, so it is opened
            // with a second prompt object and checked for a file known to be on the disc.
            OnePassword again;
            ImageDocument document(&again);
            ASSERT_EQ(document.OpenOrNew(target.string()), kErrSuccess);
            EXPECT_TRUE(document.Node("first.bin").has_value());
            continue;
        }
        EXPECT_EQ(testsupport::ReadFileBytes(plain), testsupport::ReadFileBytes(iso));
    }
}

// A read the drive does not answer while the copy is under way: Cancel ends
// the progress within two seconds with no image, and the dialogs (with the
// drive list the copy came from) go. Once the read returns, the copy left
// behind has removed its temporary file, and the next copy of the drive,
// which waited for it, equals the disc (cmp).
TEST(CopyForm, CancelLeavesAHeldReadBehindThatKeepsNothing) {
    for (const char* tool : {"xorriso", "cmp"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const fs::path hold = dir.path() / "hold";
    // The hold file does not exist yet, so reads go through at first. Writing it later makes a
    // read hang, and removing it lets that read return.
    opticaltest::EmulatedLayer layer(iso.string() + ",slowread=100,holdread=" + hold.string());
    // The form comes back in a unique_ptr so that the caller can choose when it is destroyed.
    // EXPECT is used inside because ASSERT needs a function that returns void.
    const auto copyInto = [](const fs::path& target) {
        auto form = std::make_unique<TISOMakeFromCDRomForm>(nullptr, kEnglish);
        EXPECT_TRUE(testsupport::WaitForDriveList(*form));
        form->FormatComboBox->setCurrentIndex(0);
        form->ISONameEdit->setText(QString::fromStdString(target.string()));
        return form;
    };
    // The folder is read anew on each call. Its order is unspecified, so the checks below look at
    // a single entry at most.
    const auto names = [&out] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(out)) found.push_back(entry.path().filename().string());
        return found;
    };
    {
        auto form = copyInto(out / "held.iso");
        OnePassword prompts;
        TISOCDRomProgressForm progress(nullptr, kEnglish, *form, &prompts);
        QSignalSpy ended(&progress, &QDialog::finished);
        progress.show();
        // The first file in the output folder shows that the copy is writing. Holding the read
        // before this point could stop it with no temporary file to check.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !names().empty(); }, 20000));
        testsupport::WriteTextFile(hold, "held");
        ASSERT_TRUE(QTest::qWaitFor([&] { return opticaltest::ReadHeld(hold); }, testsupport::kHungTestMs));
        // The dialog must still be open here, otherwise the cancel below would test a copy that
        // had already ended.
        ASSERT_TRUE(ended.isEmpty());
        QElapsedTimer cancelled;
        // The clock starts before the click, so time spent inside the click handler counts towards
        // the two seconds.
        cancelled.start();
        progress.CancelBitBtn->click();
        if (ended.isEmpty()) {
            EXPECT_TRUE(ended.wait(2000));
        }
        EXPECT_LT(cancelled.elapsed(), 2000);
        EXPECT_EQ(progress.ResultCode(), kErrCancelled);
        // The form is destroyed while the progress dialog still exists, the reverse of what
        // leaving the scope would do.
        form.reset();
    }
    // ASSERT guards the names()[0] below against an empty list. The one entry is the temporary
    // file of the copy left behind, since its read is still held.
    ASSERT_EQ(names().size(), 1u);
    // rfind with position 0 is a test for a prefix: a name such as ".held.iso.1" gives 0, while
    // "held.iso" gives npos.
    EXPECT_EQ(names()[0].rfind(".held.iso.", 0), 0u) << names()[0];
    fs::remove(hold);

    auto form = copyInto(out / "next.iso");
    OnePassword prompts;
    std::string failure;
    ASSERT_EQ(RunCopy(*form, prompts, failure), kErrSuccess) << failure;
    // This single name proves two things: the temporary file of the held copy is gone, and the new
    // copy left none of its own.
    EXPECT_EQ(names(), std::vector<std::string>{"next.iso"});
    EXPECT_EQ(testsupport::RunCommand("cmp " + testsupport::ShellQuote(iso.string()) + " " +
                                      testsupport::ShellQuote((out / "next.iso").string()))
                  .status,
              0);
}
