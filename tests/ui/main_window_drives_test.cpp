// The main window's drive commands on emulated drives: the two drive menus
// (recorders only under Continue MultiSession Disc), a disc opened from a
// drive into the document, the missing-disc message, and the burn
// compilation button opening the burn dialog for the open image.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

#include "document/burner_look.h"
#include "document/image_document.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/burn_form.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

TEST(MainWindowDrives, DriveMenusOpenDiscsAndTheBurnButtonBurnsTheCompilation) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    opticaltest::EmulatedLayer layer(iso.string() + ",product=READER;,media=cd-r,product=WRITER;,product=EMPTY");
    TISOMakerForm window;
    QMenu* open = window.findChild<QMenu*>("OpenCDDVDDriver1");
    QMenu* append = window.findChild<QMenu*>("ContinueMultiSessionDisc1");
    ASSERT_TRUE(open && append);
    ASSERT_EQ(open->actions().size(), 3);
    ASSERT_EQ(append->actions().size(), 1);
    EXPECT_TRUE(append->actions().first()->text().contains("WRITER"));
    EXPECT_TRUE(append->menuAction()->isEnabled());

    // The drive without a disc has nothing to open.
    testsupport::AnswerNextModal("OK");
    open->actions().last()->trigger();
    EXPECT_EQ(testsupport::LastModal().text, "Please insert a disk into drive.");

    open->actions().first()->trigger();
    EXPECT_TRUE(IsDiscImagePath(window.Document().Path()));
    EXPECT_EQ(window.windowTitle(), "Quarnell Maker - CD/DVD Disc");
    EXPECT_TRUE(window.Document().Node("first.bin").has_value());

    auto* button = window.findChild<QToolButton*>("BurnCompilationButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    testsupport::HandleNextModal([](QWidget& modal) {
        auto* form = qobject_cast<TISOBurnCDForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        EXPECT_FALSE(form->ISONameEdit->isEnabled());
        testsupport::SaveScreenshot(*form, "compilation");
        form->CloseBitBtnClick();
    });
    button->click();
}
