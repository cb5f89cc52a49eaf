// The compress dialog, offscreen: an xorriso ISO compressed with a password
// reopens with the same files; the target name follows the source; a
// declined overwrite and a target that cannot be made leave what was there,
// and a link another user put on the target's way is named, not followed.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "document/image_document.h"
#include "tests/document/document_fixture.h"
#include "tests/document/password_prompts.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/compress_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

// The tests compare titles and message boxes with literal English text, so they rely on a
// default-constructed language giving exactly those strings.
const CorvinMultiLanguage kEnglish;

using documenttest::OnePassword;

// Turns the event loop by hand, as no exec() runs here and the form's state may depend on queued
// events. Each pass handles events for up to 50 ms, and the wait gives up after 120 s.
// ASSERT_FALSE returns from this helper alone, so after a timeout the calling test carries on with
// its own checks.
void WaitDone(TQuarnellCompressForm& form) {
    QElapsedTimer clock;
    clock.start();
    while (form.Running() && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(form.Running());
}

}  // namespace

TEST(CompressForm, CompressesAnImageThatReopensWithItsPassword) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    TQuarnellCompressForm form(nullptr, kEnglish);
    form.ChooseSource(QString::fromStdString(image.string()));
    // Choosing the source is enough to fill in the target: same folder, same stem, extension .uif.
    // The test reopens this path at its end.
    EXPECT_EQ(form.DstFileEdit->currentText().toStdString(), (dir.path() / "image.uif").string());
    form.PwdCheckBox->setChecked(true);
    // setChecked() emits no clicked(), so the click handler is called by hand.
    form.PwdCheckBoxClick();
    // With a password wanted but both edits still empty there is nothing to compress with; the two
    // equal entries below enable the button again.
    EXPECT_FALSE(form.CompressBitBtn->isEnabled());
    form.PwdEdit->setText("pw");
    form.CPwdEdit->setText("pw");
    ASSERT_TRUE(form.CompressBitBtn->isEnabled());
    form.CompressBitBtnClick();
    WaitDone(form);
    EXPECT_EQ(form.windowTitle(), "Compressing image ...(Success) ");
    testsupport::SaveScreenshot(form, "compressed");
    OnePassword prompts;
    ImageDocument document(&prompts);
    ASSERT_EQ(document.OpenOrNew((dir.path() / "image.uif").string()), kErrSuccess);
    EXPECT_TRUE(document.Node("sub/b.bin").has_value());
}

TEST(CompressForm, DeclinedOverwriteAndUnwritableTargetLeaveFilesAsTheyWere) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    const fs::path existing = dir.path() / "old.uif";
    testsupport::WriteTextFile(existing, "keep me");
    TQuarnellCompressForm form(nullptr, kEnglish);
    form.ChooseSource(QString::fromStdString(image.string()));
    form.DstFileEdit->setEditText(QString::fromStdString(existing.string()));
    // Queued before the click, because the overwrite question comes up while the handler runs.
    testsupport::AnswerNextModal("No");
    form.CompressBitBtnClick();
    // No WaitDone() here: the answer No ends the attempt within the click itself.
    EXPECT_FALSE(form.Running());
    EXPECT_EQ(form.windowTitle(), "Compressing image ...(Cancelled by user) ");
    EXPECT_EQ(testsupport::ReadFileBytes(existing), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

    // The folder "missing" does not exist, and the failed attempt must not create it on the way.
    form.DstFileEdit->setEditText(QString::fromStdString((dir.path() / "missing" / "x.uif").string()));
    testsupport::AnswerNextModal("OK");
    form.CompressBitBtnClick();
    WaitDone(form);
    EXPECT_EQ(testsupport::LastModal().text, "Can't create target file!");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(CompressForm, AnotherUsersFolderLinkOnTheTargetsWayIsNamedNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the planted link another user's id";
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    // Resolves links in the scratch path itself, so the planted one is the only link on the way to
    // the target and the path in the message matches link.string().
    const fs::path here = fs::canonical(dir.path());
    const fs::path image = documenttest::MakeImage(here);
    fs::create_directories(here / "priv");
    ASSERT_EQ(::chmod((here / "priv").c_str(), 0700), 0);
    fs::create_directories(here / "sticky");
    // World-writable with the sticky bit, as /tmp is, so another user could have put the link
    // there. The chmod is explicit because the umask trims what create_directories sets.
    ASSERT_EQ(::chmod((here / "sticky").c_str(), 01777), 0);
    const fs::path link = here / "sticky" / "dir";
    fs::create_symlink(here / "priv", link);
    // lchown changes the link itself; chown would follow it and hand over "priv" instead, leaving
    // the link with root.
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    TQuarnellCompressForm form(nullptr, kEnglish);
    form.ChooseSource(QString::fromStdString(image.string()));
    form.DstFileEdit->setEditText(QString::fromStdString((link / "x.uif").string()));
    testsupport::AnswerNextModal("OK");
    form.CompressBitBtnClick();
    WaitDone(form);
    // The message opens with the quoted path of the link, not of the file x.uif below it; its
    // wording after "The target" is left open.
    EXPECT_TRUE(testsupport::LastModal().text.startsWith(QString::fromStdString("'" + link.string() + "': The target")))
        << testsupport::LastModal().text.toStdString();
    // Nothing may have been written through the link, not even a partial file.
    EXPECT_TRUE(fs::is_empty(here / "priv"));
}
