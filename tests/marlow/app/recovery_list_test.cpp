// The recovery list's equality and editing, the choice between selection
// and list that Recover makes, and the recovery-error dialog's closing rules.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QToolButton>

#include "marlow/app/ask_before_export.h"
#include "marlow/app/recover_error.h"
#include "marlow/app/recovery_list.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/app/qt_helpers.h"

namespace {

// Only the name and the id are set here, so these two fields alone tell two test records apart.
TFileRecord Rec(const std::u16string& name, int64_t id) {
    TFileRecord r;
    SetRecordName(r, name);
    r.Id = id;
    return r;
}

// Puts every record into the one given folder and leaves the third member of each item empty.
std::vector<TChosenItem> In(const std::u16string& folder, const std::vector<TFileRecord>& records) {
    std::vector<TChosenItem> items;
    for (const TFileRecord& r : records) items.push_back({r, folder, {}});
    return items;
}

// Joins folder and name, so one comparison covers both: folder "\docs" and name "a.txt" give
// "\docs\a.txt".
std::string PathOf(const TChosenItem& item) { return WideToUtf8(JoinedFolder(item.Folder, RecordName(item.Record))); }

TEST(RecoveryList, EqualEntriesAreAddedOnce) {
    struct Case {
        const char* what;
        TFileRecord second;
        std::u16string secondFolder;
        bool added;
    };
    // Two entries are equal when the id matches and the names match without regard to case; the
    // folder does not count. The ".." row is refused for its name, since its id 9 is not yet in
    // the list.
    const Case cases[] = {
        {"same record again", Rec(u"a.txt", 7), u"\\docs", false},
        {"same id and name from another folder", Rec(u"a.txt", 7), u"\\other", false},
        {"name in other letters", Rec(u"A.TXT", 7), u"\\docs", false},
        {"same name, other id", Rec(u"a.txt", 8), u"\\other", true},
        {"same id, other name", Rec(u"b.txt", 7), u"\\docs", true},
        {"parent entry", Rec(u"..", 9), u"\\docs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecoveryList list;
        EXPECT_EQ(list.AddToRecoveryList(In(u"\\docs", {Rec(u"a.txt", 7)})), 1);
        EXPECT_EQ(list.AddToRecoveryList(In(c.secondFolder, {c.second})), c.added ? 1 : 0);
        // The first entry must stay as it was added. In the row from "\other" this shows that a
        // refused duplicate does not overwrite the stored folder.
        EXPECT_EQ(PathOf(list.Entries()[0]), "\\docs\\a.txt");
    }
    // Readers without record numbers: equal names are the same file.
    TRecoveryList list;
    // Both records arrive in one call, so the check for equals must also cover entries added
    // earlier in the same call.
    EXPECT_EQ(list.AddToRecoveryList(In(u"\\x", {Rec(u"n.txt", -1), Rec(u"n.txt", -1)})), 1);
}

TEST(RecoveryList, RemoveAndClearFollowTheButtons) {
    TRecoveryList list;
    EXPECT_FALSE(list.tbExportWizard->isEnabled());
    list.AddToRecoveryList(In(u"\\f", {Rec(u"a", 1), Rec(u"b", 2), Rec(u"c", 3)}));
    EXPECT_TRUE(list.tbExportWizard->isEnabled());
    EXPECT_TRUE(list.tbClear->isEnabled());
    list.RemoveFromRecoveryList();  // nothing selected
    EXPECT_EQ(list.Count(), 3);
    // Row 1 is "b". Selecting it from code must enable the remove button at once, as no event loop
    // runs here.
    list.lvTmpList->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(list.tbRemove->isEnabled());
    list.RemoveFromRecoveryList();
    ASSERT_EQ(list.Count(), 2);
    // "c" has moved up from index 2 to 1, so the entries and the rows of the tree keep the same
    // order after a removal.
    EXPECT_EQ(PathOf(list.Entries()[1]), "\\f\\c");
    list.lvTmpList->selectAll();
    list.RemoveFromRecoveryList();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.tbExportWizard->isEnabled());
    EXPECT_FALSE(list.tbClear->isEnabled());
}

TEST(RecoverCommand, SelectionOrListOrTheQuestion) {
    struct Case {
        int selected, listed;
        const char* press;  // a button of the question, or null when none is asked
        int expected;
    };
    // The question is asked when both counts are above zero. With one of them at zero the other
    // source is taken silently, and with both at zero the answer is 0.
    const Case cases[] = {
        {3, 0, nullptr, kExportFromSelection}, {0, 5, nullptr, kExportFromRecoveryList}, {0, 0, nullptr, 0},
        {2, 4, "btMainWindow", kExportFromSelection}, {2, 4, "btRecoveryList", kExportFromRecoveryList},
        {2, 4, "btCancel", QDialog::Rejected},
    };
    for (const Case& c : cases) {
        std::vector<std::string> captions;
        QTimer timer;
        // ChooseExportSource does not return while its question is open, so the press has to come
        // from a timer that fires inside the dialog's own event loop. Ticks that come before the
        // box is the active modal widget do nothing, and the timer tries again 5 ms later.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = dynamic_cast<TfmAskBeforeExport*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            // The captions are copied before the click, because the click ends the question.
            captions = {box->btMainWindow->text().toStdString(), box->btRecoveryList->text().toStdString()};
            box->findChild<QPushButton*>(c.press)->click();
        });
        timer.start(5);
        EXPECT_EQ(ChooseExportSource(nullptr, c.selected, c.listed), c.expected);
        if (c.press != nullptr)
            EXPECT_EQ(captions, (std::vector<std::string>{"From main window  - 2 item(s)", "From Recovery List - 4 item(s)"}));
        else
            EXPECT_TRUE(captions.empty());
    }
}

TEST(RecoverError, ClosesOnlyThroughItsButtonsAndRetryChecksTheFolder) {
    int checks = 0;
    bool accept = false;
    // The callback captures by reference, so the test can change the answer between two clicks and
    // count how often the folder was checked.
    TfmRecoverError dialog(nullptr, [&](const std::string& folder) {
        ++checks;
        EXPECT_EQ(folder, "/some/folder/");
        return accept;
    });
    dialog.SetFolder("/some/folder/");
    dialog.show();
    // close() answers false when the dialog ignores the close event. reject() is the path the
    // Escape key takes, so both ways out are covered.
    EXPECT_FALSE(dialog.close());
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    // The first Retry asks the callback once and gets false, which must leave the dialog open for
    // another try.
    dialog.btRetry->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(dialog.isVisible());
    accept = true;
    dialog.btRetry->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

}  // namespace
