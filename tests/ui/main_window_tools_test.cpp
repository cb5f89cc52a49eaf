// The main window's Tools menu reaches the conversion dialog: a tool-made
// image picked from the menu comes out converted, and the converted file
// reads back in another tool.
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/convert_image_form.h"
#include "ui/dialogs/image_process_form.h"
#include "ui/main/main_window.h"
#include "ui/main/window_prompts.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

TEST(MainWindowTools, ConversionItemConvertsAnImageThatReadsBack) {
    ASSERT_TRUE(testsupport::RequireTool("xorriso"));
    ASSERT_TRUE(testsupport::RequireTool("isoinfo"));
    testsupport::ScratchDir folder;
    fs::create_directories(folder / "tree" / "sub");
    const std::string content = testsupport::PatternBytes(150000, 11);
    testsupport::WriteTextFile(folder / "tree" / "sub" / "data.bin", content);
    const fs::path source = folder / "disc.iso";
    const auto made = RunCommand("xorriso -as mkisofs -R -quiet -o " + Q(source) + " " + Q(folder / "tree") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const fs::path target = folder / "out" / "copy.iso";
    fs::create_directories(target.parent_path());

    TISOMakerForm window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool formSeen = false;
    bool progressSeen = false;
    testsupport::HandleNextModal([&](QWidget& modal) {
        auto* form = qobject_cast<TCorvinConversionForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        formSeen = true;
        form->ChooseSource(QString::fromStdString(source.string()));
        form->OutputFormatComboBox->setCurrentIndex(0);
        form->ChooseTarget(QString::fromStdString(target.string()));
        testsupport::SaveScreenshot(*form, "conversion-form");
        form->ConvertBitBtn->click();
    });
    // The progress dialog ends by itself when the job is done.
    testsupport::HandleNextModal([&](QWidget& modal) {
        EXPECT_NE(qobject_cast<TCorvinImageProcessForm*>(&modal), nullptr) << modal.metaObject()->className();
        progressSeen = true;
        testsupport::SaveScreenshot(modal, "progress");
    });

    QMenu* tools = window.findChild<QMenu*>("Tools1");
    QAction* item = window.findChild<QAction*>("CDDVDImageConversion1");
    ASSERT_TRUE(tools && item && item->isEnabled());
    tools->popup(window.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    QTest::mouseClick(tools, Qt::LeftButton, {}, tools->actionGeometry(item).center());
    EXPECT_TRUE(formSeen);
    EXPECT_TRUE(progressSeen);
    testsupport::SaveScreenshot(window, "after");

    ASSERT_TRUE(fs::exists(target));
    const auto listing = RunCommand("isoinfo -R -f -i " + Q(target));
    ASSERT_EQ(listing.status, 0);
    EXPECT_NE(listing.output.find("/sub/data.bin"), std::string::npos) << listing.output;
    const auto extracted = RunCommand("isoinfo -R -i " + Q(target) + " -x /sub/data.bin");
    ASSERT_EQ(extracted.status, 0);
    EXPECT_TRUE(extracted.output == content) << "file content differs after the conversion";
}

// A job's thread asks; the answer comes from an input box on the UI thread.
TEST(MainWindowTools, PromptsAskAWorkerThreadsQuestionsOnTheUiThread) {
    struct Case {
        const char* what;
        bool password;  // else a track of three
        bool accept;
        const char* typed;  // the password typed or the track chosen
        bool answered;
        const char* result;
    };
    const Case cases[] = {
        {"password given", true, true, "s3cret", true, "s3cret"},
        {"password given up", true, false, "s3cret", false, ""},
        {"track chosen", false, true, "2", true, "2"},
        {"track given up", false, false, "2", false, "3"},
    };
    WindowPrompts prompts(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::HandleNextModal([&c](QWidget& modal) {
            auto* box = qobject_cast<QInputDialog*>(&modal);
            ASSERT_NE(box, nullptr) << modal.metaObject()->className();
            if (c.password) {
                EXPECT_EQ(box->textEchoMode(), QLineEdit::Password);
                box->setTextValue(c.typed);
            } else {
                EXPECT_EQ(box->comboBoxItems(), QStringList({"1", "2", "3"}));
                EXPECT_EQ(box->textValue(), "3");
                box->setTextValue(c.typed);
            }
            c.accept ? box->accept() : box->reject();
        });
        char password[64];
        std::memset(password, 0, sizeof password);
        uint32_t track = 3;
        std::atomic<bool> done{false};
        bool answered = false;
        std::thread job([&] {
            answered = c.password ? prompts.AskPassword(0, password, sizeof password) : prompts.ChooseSession(track);
            done = true;
        });
        for (int waited = 0; waited < 1000 && !done; ++waited) QTest::qWait(10);
        EXPECT_TRUE(done.load());
        job.join();
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(c.password ? std::string(password) : std::to_string(track), c.result);
    }
}

}  // namespace
