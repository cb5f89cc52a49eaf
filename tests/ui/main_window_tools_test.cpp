// The main window's Tools menu reaches the conversion dialog: a tool-made
// image picked from the menu comes out converted, and the converted file
// reads back in another tool.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/qt/shown_dialogs.h"
#include "ui/dialogs/convert_image_form.h"
#include "ui/dialogs/image_process_form.h"
#include "ui/dialogs/input_password_form.h"
#include "ui/dialogs/multi_sel_form.h"
#include "ui/main/main_window.h"
#include "ui/main/window_prompts.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Drives the main window and its prompts through the dialogs a user would see, with each dialog
// answered by a handler queued in advance. The first test builds an image with xorriso, sends it
// through the conversion dialog by a real click in the menu, then lists and extracts the result
// with isoinfo. The second calls the prompts from a worker thread while the test's own thread runs
// the event loop that serves the dialogs. In both, the handler must be queued before the step that
// opens its dialog, because that step waits for the answer.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

TEST(MainWindowTools, ConversionItemConvertsAnImageThatReadsBack) {
    ASSERT_TRUE(testsupport::RequireTool("xorriso"));
    ASSERT_TRUE(testsupport::RequireTool("isoinfo"));
    testsupport::ScratchDir folder;
    fs::create_directories(folder / "tree" / "sub");
    // 150000 bytes fill 73 sectors of 2048 and 496 bytes of a 74th, so the comparison at the end
    // also catches a file length rounded up to whole sectors.
    const std::string content = testsupport::PatternBytes(150000, 11);
    testsupport::WriteTextFile(folder / "tree" / "sub" / "data.bin", content);
    const fs::path source = folder / "disc.iso";
    // -R adds Rock Ridge names, which keep "sub/data.bin" in lower case for the isoinfo -R lookups
    // below.
    const auto made = RunCommand("xorriso -as mkisofs -R -quiet -o " + Q(source) + " " + Q(folder / "tree") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const fs::path target = folder / "out" / "copy.iso";
    // Only the folder is made here, so the later check that the target exists proves the
    // conversion wrote it.
    fs::create_directories(target.parent_path());

    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool formSeen = false;
    // The progress box ends by itself when the job is done, maybe before
    // the modal answerer's next look: it is counted as it shows.
    testsupport::ShownDialogs progress("TCorvinImageProcessForm");
    testsupport::LetModalsRun("TCorvinImageProcessForm");
    testsupport::HandleNextModal([&](QWidget& modal) {
        auto* form = qobject_cast<TCorvinConversionForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        // Set only after the type check, so a different dialog leaves it false and the test fails
        // after the click too.
        formSeen = true;
        form->ChooseSource(QString::fromStdString(source.string()));
        form->OutputFormatComboBox->setCurrentIndex(0);
        form->ChooseTarget(QString::fromStdString(target.string()));
        testsupport::SaveScreenshot(*form, "conversion-form");
        form->ConvertBitBtn->click();
    });

    QMenu* tools = window.findChild<QMenu*>("Tools1");
    QAction* item = window.findChild<QAction*>("CDDVDImageConversion1");
    ASSERT_TRUE(tools && item && item->isEnabled());
    // popup() returns at once, where exec() would block before the click could be sent.
    tools->popup(window.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    QTest::mouseClick(tools, Qt::LeftButton, {}, tools->actionGeometry(item).center());
    EXPECT_TRUE(formSeen);
    EXPECT_EQ(progress.Count(), 1);
    testsupport::SaveScreenshot(window, "after");

    ASSERT_TRUE(fs::exists(target));
    const auto listing = RunCommand("isoinfo -R -f -i " + Q(target));
    ASSERT_EQ(listing.status, 0);
    EXPECT_NE(listing.output.find("/sub/data.bin"), std::string::npos) << listing.output;
    // Standard error is not merged in here, unlike in the xorriso call: a message among the bytes
    // would spoil the exact comparison.
    const auto extracted = RunCommand("isoinfo -R -i " + Q(target) + " -x /sub/data.bin");
    ASSERT_EQ(extracted.status, 0);
    EXPECT_TRUE(extracted.output == content) << "file content differs after the conversion";
}

// A job's thread asks; the answer comes from the password dialog or the
// session chooser on the UI thread.
TEST(MainWindowTools, PromptsAskAWorkerThreadsQuestionsOnTheUiThread) {
    struct Case {
        const char* what;
        bool password;  // else a session of a two-session track table
        bool accept;
        const char* typed;  // the password typed
        bool answered;
        const char* result;
    };
    // The results of the given-up rows are the starting values, an empty buffer and session 2: a
    // rejected dialog must leave the caller's variable alone, even with a password already typed.
    const Case cases[] = {
        {"password given", true, true, "s3cret", true, "s3cret"},
        {"password given up", true, false, "s3cret", false, ""},
        {"session chosen", false, true, "", true, "1"},
        {"session given up", false, false, "", false, "2"},
    };
    TrackTable table;
    table.tracks = {{1, 2, true, 0, 0, 2, 0, 300}, {2, 2, true, 11550, 2, 36, 0, 300}};
    CorvinMultiLanguage language;
    WindowPrompts prompts(nullptr, &language);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::HandleNextModal([&c](QWidget& modal) {
            if (c.password) {
                auto* form = qobject_cast<TCorvinInputPasswordForm*>(&modal);
                ASSERT_NE(form, nullptr) << modal.metaObject()->className();
                EXPECT_EQ(form->PwdEdit->echoMode(), QLineEdit::Password);
                form->PwdEdit->setText(c.typed);
                c.accept ? form->accept() : form->reject();
                return;
            }
            auto* form = qobject_cast<TISOMultiSelForm*>(&modal);
            ASSERT_NE(form, nullptr) << modal.metaObject()->className();
            // The first session is picked in the given-up case too, so a result of 1 there would
            // show that the rejected choice leaked out.
            form->SessionTreeView->setCurrentItem(form->SessionTreeView->topLevelItem(0));
            c.accept ? form->OkBtnClick() : form->reject();
        });
        char password[64];
        std::memset(password, 0, sizeof password);
        // Starts at 2 so that choosing the first session visibly changes it to 1.
        uint32_t session = 2;
        std::atomic<bool> done{false};
        bool answered = false;
        std::thread job([&] {
            answered = c.password ? prompts.AskPassword(0, password, sizeof password)
                                  : prompts.ChooseTrackSession(table, session);
            done = true;
        });
        // The wait keeps this thread's events running, which the dialog needs; joining straight
        // away would leave the worker waiting for an answer that this thread could not give.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, testsupport::kHungTestMs));
        // answered, password and session are plain variables written by the worker, so they are
        // read only after the join.
        job.join();
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(c.password ? std::string(password) : std::to_string(session), c.result);
    }
}

}  // namespace
