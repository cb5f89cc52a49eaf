// The window's "Make CD image file from CDROM." tool button on an emulated
// mixed-mode CD (a data track, then two audio tracks): the copy asks which
// track to export, lists the disc's table of contents, and copies the track
// chosen, the bytes of the data track's ISO as xorriso made it.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "document/engine_start.h"
#include "tests/optical/copy_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/drive_list_wait.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/dialogs/sel_session_form.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

namespace {

// The emulated drives the program starts from the environment, for one test.
class EmulatedDrives {
public:
    explicit EmulatedDrives(const std::string& spec) {
        EXPECT_EQ(::setenv("QUARNELL_EMULATED_DRIVES", spec.c_str(), 1), 0);
        EXPECT_TRUE(StartOpticalDrives().empty());
    }
    ~EmulatedDrives() {
        StopOpticalDrives();
        ::unsetenv("QUARNELL_EMULATED_DRIVES");
    }
};

// Triggers the action from the running event loop, as a click does, and
// waits until its command (with every modal it opened) has returned.
bool TriggerFromTheEventLoop(QAction& action) {
    bool ended = false;
    QMetaObject::invokeMethod(&action, [&] {
        action.trigger();
        ended = true;
    }, Qt::QueuedConnection);
    for (int i = 0; i < 6000 && !ended; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return ended;
}

// The copy dialog asked for an ISO copy into target.
void AnswerCopyDialog(const fs::path& target) {
    testsupport::HandleNextModal([target](QWidget& w) {
        auto& form = static_cast<TISOMakeFromCDRomForm&>(w);
        ASSERT_TRUE(testsupport::WaitForDriveList(form));
        form.FormatComboBox->setCurrentIndex(0);
        form.ISONameEdit->setText(QString::fromStdString(target.string()));
        form.OKBitBtn->click();
    });
}

}  // namespace

TEST(DiscCopyWindow, AMixedModeCdAsksForTheTrackAndCopiesTheDataTrack) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("sox");
    testsupport::ScratchDir scratch;
    const opticaltest::MixedCd cd = opticaltest::MakeMixedCd(scratch);
    EmulatedDrives drives(cd.cue.string());
    TISOMakerForm window;
    QAction* button = window.findChild<QAction*>("MakeISOToolButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());

    const fs::path copy = scratch / "mixed copy.iso";
    AnswerCopyDialog(copy);
    testsupport::LetModalsRun("TISOCDRomProgressForm");
    QString question;
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& box = static_cast<QMessageBox&>(w);
        question = box.text();
        box.button(QMessageBox::Ok)->click();
    });
    std::vector<QStringList> rows;
    testsupport::HandleNextModal([&](QWidget& w) {
        auto& form = static_cast<TISOSelSessionForm&>(w);
        for (int i = 0; i < form.TrkListView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = form.TrkListView->topLevelItem(i);
            rows.push_back({item->text(0), item->text(1), item->text(3)});
        }
        EXPECT_FALSE(form.OkBtn->isEnabled());
        form.TrkListView->topLevelItem(0)->setSelected(true);
        ASSERT_TRUE(form.OkBtn->isEnabled());
        form.OkBtn->click();
    });
    ASSERT_TRUE(TriggerFromTheEventLoop(*button));

    EXPECT_EQ(question, "This is a multi-session disc, please select tract you want to export!");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (QStringList{"1", "0", "Data Mode"}));
    EXPECT_EQ(rows[1].front(), "2");
    EXPECT_EQ(rows[1].back(), "Audio Mode");
    EXPECT_EQ(rows[2].back(), "Audio Mode");
    EXPECT_EQ(testsupport::ReadFileBytes(copy), testsupport::ReadFileBytes(cd.data));

    // The chooser given up: nothing is written and no error box follows.
    const fs::path none = scratch / "none.iso";
    AnswerCopyDialog(none);
    testsupport::AnswerNextModal("OK");
    testsupport::AnswerNextModal("CancelBitBtn");
    ASSERT_TRUE(TriggerFromTheEventLoop(*button));
    EXPECT_FALSE(fs::exists(none));
}
