// The main window's small dialogs: preferences against tlv.ini, the log's
// copy, drive properties against sgdisk, the signature-search question asked
// from a worker, and the search pane in a window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QStandardItemModel>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <atomic>
#include <regex>
#include <set>

#include "marlow/app/about.h"
#include "marlow/app/dialog_commands.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/drive_properties.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/log_form.h"
#include "marlow/app/preference.h"
#include "marlow/app/search_form.h"
#include "marlow/app/search_power.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/app/language_fixture.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/app/search_fixtures.h"
#include "tests/marlow/app/window_fixture.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

// Adds nothing to LanguageFolder. The derived name gives the preference tests a suite of their
// own, with the base's folder and language helpers at hand.
class PreferencesTest : public LanguageFolder {};

// Two dialogs run in turn over one settings struct: the cancelled one must leave it as it was, the
// confirmed one must change it. Expected values are the opposites of those loaded at the start, so
// the test doesn't depend on what the defaults are.
TEST_F(PreferencesTest, OkWritesTheFlagsCancelChangesNothing) {
    TMainSettings settings = LoadSettings();
    const TMainSettings before = settings;
    {
        TfmPreference dialog(nullptr, settings);
        dialog.Flags[0]->setChecked(!before.ShowLevelUpDoubleDot);
        dialog.Flags[9]->setChecked(!before.FloppySupport);
        dialog.findChild<QPushButton*>(QStringLiteral("btCancel"))->click();
    }
    EXPECT_EQ(settings.ShowLevelUpDoubleDot, before.ShowLevelUpDoubleDot);
    EXPECT_EQ(settings.FloppySupport, before.FloppySupport);
    {
        TfmPreference dialog(nullptr, settings);
        // Has to be an ASSERT: items 1 and 5 are dereferenced below, and a shorter list would
        // return null for them.
        ASSERT_EQ(dialog.ListViewColumns->count(), 8);
        EXPECT_EQ(dialog.ListViewColumns->item(5)->checkState(), Qt::Unchecked);
        dialog.Flags[0]->setChecked(!before.ShowLevelUpDoubleDot);
        dialog.Flags[9]->setChecked(!before.FloppySupport);
        dialog.ListViewColumns->item(1)->setCheckState(Qt::Unchecked);
        dialog.ListViewColumns->item(5)->setCheckState(Qt::Checked);  // never shown
        // Collects the text of message boxes while it lives, so an empty list after the click
        // proves that OK asked nothing.
        BoxAnswerer none(QMessageBox::Ok);
        dialog.findChild<QPushButton*>(QStringLiteral("btOk"))->click();
        EXPECT_TRUE(none.texts.empty());  // the language stayed
        SaveScreenshot(dialog, "preferences");
    }
    ASSERT_TRUE(SaveSettings(settings));
    // The fallback of -1 is neither of the expected values, so a key that was not written fails
    // the check instead of passing as 0 or 1.
    EXPECT_EQ(SettingsReadInt("main", "ShowLevelUpDoubleDot", -1), before.ShowLevelUpDoubleDot ? 0 : 1);
    EXPECT_EQ(SettingsReadInt("main", "floppysupport", -1), before.FloppySupport ? 0 : 1);
    EXPECT_EQ(SettingsReadInt("main", "show_col_1", -1), 0);
    // Column 5 was ticked in the dialog above and still has to be stored as 0: the tick must not
    // reach the file.
    EXPECT_EQ(SettingsReadInt("main", "show_col_5", -1), 0);
}

// The language file has to be installed before the dialog is built, because the test looks for
// "Deutsch" in the list right after. OK must then show one message, switch the current language
// file and call OnRetranslate once.
TEST_F(PreferencesTest, ChoosingGermanAsksForARestartAndTranslatesAgain) {
    InstallGerman();
    TMainSettings settings = LoadSettings();
    TfmPreference dialog(nullptr, settings);
    int retranslated = 0;
    dialog.OnRetranslate = [&] { ++retranslated; };
    const int german = dialog.cbxLang->findText(QStringLiteral("Deutsch"));
    // findText gives -1 for a missing entry, and setting that index would clear the choice rather
    // than select German.
    ASSERT_GE(german, 0);
    dialog.cbxLang->setCurrentIndex(german);
    BoxAnswerer ok(QMessageBox::Ok);
    dialog.findChild<QPushButton*>(QStringLiteral("btOk"))->click();
    ASSERT_EQ(ok.texts.size(), 1u);
    // The expected text is looked up after the click, when the new language is already chosen, so
    // the box must match message 95 as it reads then.
    EXPECT_EQ(ok.texts[0], GetMessageText(95));
    EXPECT_TRUE(CurrentLanguageFile().ends_with("deutsch.lng")) << CurrentLanguageFile();
    EXPECT_EQ(retranslated, 1);
}

// The recover commands keep the captions "Save" gives them through a
// change of language chosen in the preferences, into German and back.
TEST_F(PreferencesTest, SaveCaptionsFollowTheChosenLanguage) {
    InstallGerman();
    RegisterMarlowDialogs();
    MakeMachine(dir_.path() / "machine", {});
    auto window = OpenWindow(dir_.path() / "machine");
    // Both actions are fetched once and kept for the two rounds, so the captions have to change on
    // these same objects.
    QAction* save = window->Action(QStringLiteral("TBRecover"));
    QAction* saveSelected = window->Action(QStringLiteral("RecoverWithWizard"));
    EXPECT_EQ(save->text(), QStringLiteral("Save"));
    struct Case {
        const char* language;
        const char* save;
        const char* saveSelected;
    };
    // The order matters: the second round starts from the German captions the first one left, and
    // so shows that the way back works too.
    for (const Case& c : {Case{"Deutsch", "Speichern", "Auswahl speichern"},
                          Case{"English (default)", "Save", "Save Selected"}}) {
        SCOPED_TRACE(c.language);
        // New for each round, so the count of one message below belongs to this change of language
        // alone.
        BoxAnswerer ok(QMessageBox::Ok);
        // The trigger below doesn't return until the modal dialog closes, so the dialog has to be
        // worked from inside its own event loop. The timer does that, and must be running before
        // the command is triggered.
        QTimer chooser;
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<TfmPreference*>(QApplication::activeModalWidget());
            // Leaves the timer running: until the dialog is up, the next tick 5 ms later tries
            // again.
            if (!dialog || !dialog->isVisible()) return;
            // Stopped before the click, so that a later tick can't work the dialog a second time
            // while OK is being handled.
            chooser.stop();
            dialog->cbxLang->setCurrentIndex(dialog->cbxLang->findText(QString::fromUtf8(c.language)));
            dialog->findChild<QPushButton*>(QStringLiteral("btOk"))->click();
        });
        chooser.start(5);
        window->Action(QStringLiteral("Preferences"))->trigger();
        EXPECT_EQ(ok.texts.size(), 1u) << "the restart message";
        EXPECT_EQ(save->text(), QString::fromUtf8(c.save));
        EXPECT_EQ(saveSelected->text(), QString::fromUtf8(c.saveSelected));
    }
}

// The three entries carry different numbers, 1, 3 and 2, yet must come out in the order they were
// added, joined by single line feeds with none at the end.
TEST(LogWindow, CopyPutsEveryLineOnTheClipboard) {
    TLog log;
    log.Add(1, "first line");
    // The tags check that markup in a log line is copied as it stands and not taken as formatting.
    log.Add(3, "second <b>line</b>");
    log.Add(2, "third");
    TfmLog dialog(nullptr, log);
    EXPECT_EQ(dialog.Model->rowCount(), 3);
    // Emptied first, so text left by something else can't satisfy the comparison.
    QApplication::clipboard()->clear();
    // A bare C without Ctrl is what the list answers to here. sendEvent hands it to the list
    // directly and returns after it is handled, so neither focus nor a shown window is needed.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QApplication::sendEvent(dialog.lvLog, &press);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond <b>line</b>\nthird"));
    SaveScreenshot(dialog, "log");
    dialog.findChild<QPushButton*>(QStringLiteral("btClear"))->click();
    EXPECT_EQ(dialog.Model->rowCount(), 0);
    // Clear has to empty the log behind the dialog as well as the rows on screen; otherwise the
    // lines would be back when the log is next opened.
    EXPECT_EQ(log.ShownCount(), 0);
}

TEST(AboutBox, NameAndVersionAsPlainText) {
    TfmAbout dialog(nullptr);
    EXPECT_EQ(dialog.lbProduct->textFormat(), Qt::PlainText);
    EXPECT_FALSE(dialog.lbProduct->text().isEmpty());
    SaveScreenshot(dialog, "about");
}

// A page link looks like one only where the settings give it an address.
TEST(AboutBox, LinksOnlyWithAnAddress) {
    // Holds the settings this test writes. The variable that points to it is set before the first
    // write and removed at the end, so later tests don't read from this folder.
    testsupport::ScratchDir config;
    ::setenv("MARLOW_CONFIG_DIR", config.path().c_str(), 1);
    SettingsWriteString("Links", "WebSiteName", "www.example.org");
    for (const bool addressed : {false, true}) {
        SCOPED_TRACE(addressed);
        SettingsWriteString("Links", "HomePage", addressed ? "https://www.example.org/" : "");
        SettingsWriteString("Links", "SupportPage", addressed ? "https://www.example.org/support" : "");
        // Built after the writes and anew in each round, so every dialog is checked against the
        // addresses then in the settings.
        TfmAbout dialog(nullptr);
        for (QLabel* label : {dialog.lbHomePage, dialog.lbSupport}) {
            SCOPED_TRACE(label->objectName().toStdString());
            // The link tag and the text format must go together: with an address the label holds
            // markup and is not plain text, without one it is plain text and has no tag.
            EXPECT_EQ(label->text().contains(QStringLiteral("<a ")), addressed) << label->text().toStdString();
            EXPECT_EQ(label->textFormat() == Qt::PlainText, !addressed);
        }
        // Checked in both rounds: the caption stays readable whether or not it is a link.
        EXPECT_TRUE(dialog.lbSupport->text().contains(QStringLiteral("Online support")));
    }
    ::unsetenv("MARLOW_CONFIG_DIR");
}

// The second argument of SetDisk picks the opening choice: 0 starts on the full disk, a third of
// the total starts on free space only.
TEST(PowerSearchDialog, EstimateFollowsTheChoiceAndTheListIsEmpty) {
    TfmPowerSeachParams dialog(nullptr);
    const int64_t total = 300LL * 1024 * 1024;
    dialog.SetDisk(QStringLiteral("<b>disk</b>"), 0, total);
    EXPECT_TRUE(dialog.rbFullDisk->isChecked());
    // 300 MiB in 10000 ms, so the estimate counts on 30 MiB a second.
    EXPECT_EQ(dialog.lbEstimate->text().toStdString(), "Estimated scan time: " + MsToTimeText(10000));
    dialog.SetDisk(QStringLiteral("disk"), total / 3, total);
    EXPECT_TRUE(dialog.FreeSpaceOnly());
    // Moving from free space to the full disk must bring back the estimate for all 300 MiB, which
    // shows that it is worked out again on a change of choice.
    dialog.rbFullDisk->click();
    EXPECT_EQ(dialog.lbEstimate->text().toStdString(), "Estimated scan time: " + MsToTimeText(10000));
    dialog.show();
    EXPECT_EQ(dialog.Settings->Tree->topLevelItemCount(), 0);
    SaveScreenshot(dialog, "power_search");
}

class DiskDialogsTest : public SearchDiskSuite {
protected:
};


// The expected numbers come from sgdisk and blkid run on the same image, so the dialog is measured
// against independent readers of the partition table and file system. One dialog is then reused
// for the bare disk.
TEST_F(DiskDialogsTest, DrivePropertiesOfAPartitionAndItsDiskMatchSgdisk) {
    // Number 1 in the image's partition table is the partition that volumes[kSearchExt] stands
    // for. The path is quoted because the command goes through a shell.
    const std::string info = ToolOutput("sgdisk -i 1 " + testsupport::ShellQuote(disk_->disk.string()));
    std::smatch first, size;
    ASSERT_TRUE(std::regex_search(info, first, std::regex("First sector: ([0-9]+)")));
    ASSERT_TRUE(std::regex_search(info, size, std::regex("Partition size: ([0-9]+) sectors")));
    TPartition* partition = disk_->volumes[kSearchExt];
    TfmDriveProperties dialog(nullptr, *disk_->manager);
    dialog.ShowStorage(partition);
    // indexOf gives -1 for a page that is not among the tabs, so these checks tell shown pages
    // from pages that merely exist as objects.
    EXPECT_GE(dialog.PageControl->indexOf(dialog.tsPartition), 0);
    EXPECT_GE(dialog.PageControl->indexOf(dialog.tsPhysicalDisk), 0);
    EXPECT_LT(dialog.PageControl->indexOf(dialog.tsRaid), 0);
    EXPECT_EQ(dialog.Field("lbStartSector").toStdString(), first[1].str());
    EXPECT_EQ(dialog.Field("lbTotalSectors").toStdString(), size[1].str());
    EXPECT_EQ(dialog.Field("lbKind"), QStringLiteral("GPT Partition"));
    // The file system as blkid names it (an Ext volume), never the type code's "Linux native".
    const std::string kind = ToolOutput("blkid -p -O " + std::to_string(std::stoll(first[1].str()) * 512) +
                                        " -s TYPE -o value " + testsupport::ShellQuote(disk_->disk.string()));
    // The tool's output ends with a line feed, which is added to the field before comparing. blkid
    // was given a byte offset: the first sector times 512, so sector 2048 would be 1048576.
    EXPECT_EQ(dialog.Field("lbFileSystem").toStdString() + "\n", kind);
    EXPECT_EQ(dialog.Field("lbPartitionSize").toStdString(),
              IntToGroupedText(std::stoll(size[1].str()) * 512) + " b");
    EXPECT_EQ(dialog.Field("lbDiskSectors").toStdString(),
              IntToGroupedText(static_cast<int64_t>(fs::file_size(disk_->disk) / 512)));
    EXPECT_EQ(dialog.lvVolumes->topLevelItemCount() >= 3, true);
    SaveScreenshot(dialog, "drive_properties");
    // The disk alone: no partition page.
    dialog.ShowStorage(partition->Device);
    // The same dialog showed a partition a moment ago, so this also checks that the page is taken
    // out again.
    EXPECT_LT(dialog.PageControl->indexOf(dialog.tsPartition), 0);
    EXPECT_GE(dialog.PageControl->indexOf(dialog.tsPhysicalDisk), 0);
}

// A plain FAT32 partition: its rows are the ones shown where they lie,
// with no page that is not a tab drawn over them.
TEST_F(DiskDialogsTest, DrivePropertiesOfAFat32PartitionShowNoRaidWidgets) {
    TfmDriveProperties dialog(nullptr, *disk_->manager);
    dialog.ShowStorage(disk_->volumes[kSearchFat]);
    dialog.show();
    // isVisible and childAt mean something only for a dialog that is on screen, so a failure to
    // show ends the test here.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_LT(dialog.PageControl->indexOf(dialog.tsRaid), 0);
    ASSERT_EQ(dialog.PageControl->currentWidget(), dialog.tsPartition);
    for (const char* raid : {"lbRaidName", "lbTotalDisks", "lbStatus"})
        EXPECT_FALSE(dialog.findChild<QLabel*>(QString::fromLatin1(raid))->isVisible()) << raid;
    EXPECT_FALSE(dialog.lvMembers->isVisible());
    for (const char* row : {"lbFileSystem", "lbActive", "lbPartitionSize"}) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(row));
        ASSERT_TRUE(label->isVisible()) << row;
        // childAt returns the topmost child at the label's centre. A stray page lying over the row
        // would be returned instead of the label, even though the label itself counts as visible.
        EXPECT_EQ(dialog.childAt(label->mapTo(&dialog, label->rect().center())), label) << row;
    }
    const std::string start = ToolOutput("sgdisk -i 2 " + testsupport::ShellQuote(disk_->disk.string()));
    std::smatch first;
    ASSERT_TRUE(std::regex_search(start, first, std::regex("First sector: ([0-9]+)")));
    const std::string version = ToolOutput("blkid -p -O " + std::to_string(std::stoll(first[1].str()) * 512) +
                                           " -s VERSION -o value " + testsupport::ShellQuote(disk_->disk.string()));
    // For FAT the field matches blkid's VERSION, while the Ext test compares TYPE: blkid calls
    // every FAT volume "vfat" there, which would not tell FAT32 from FAT16.
    EXPECT_EQ(dialog.Field("lbFileSystem").toStdString() + "\n", version);
    EXPECT_EQ(dialog.Field("lbActive"), QStringLiteral("Not Active"));
    SaveScreenshot(dialog, "drive_properties_fat32");
    // A row with no value goes whole: the volume is not mounted here, and
    // the disk is in no RAID set.
    auto captionShown = [&dialog](const char* caption) {
        // Looks the label up by its text, the first match deciding. A caption that no label has is
        // reported as a failure, so a misspelt or renamed one can't pass as hidden.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text() == QLatin1String(caption)) return label->isVisible();
        ADD_FAILURE() << caption;
        return true;
    };
    EXPECT_FALSE(captionShown("Free space:"));
    // Labels on a tab that isn't in front are not visible, so the page has to be brought forward
    // first. "Total sectors:" then proves that it is, which makes the hidden "Part of:" mean
    // something.
    dialog.PageControl->setCurrentWidget(dialog.tsPhysicalDisk);
    EXPECT_TRUE(captionShown("Total sectors:"));
    EXPECT_FALSE(captionShown("Part of:"));
}

// The "Storage Tree" page comes with the setting, and with it the dialog
// can be resized; nothing fills its tree.
TEST_F(DiskDialogsTest, StorageTreePageFollowsTheSetting) {
    testsupport::ScratchDir config;
    ::setenv("MARLOW_CONFIG_DIR", config.path().c_str(), 1);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        // Written before the dialog is built, as each round checks a new dialog against the
        // setting.
        SettingsWriteInt("Main", "ShowStorageTree", on ? 1 : 0);
        TfmDriveProperties dialog(nullptr, *disk_->manager);
        dialog.ShowStorage(disk_->volumes[kSearchFat]);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QStringList tabs;
        for (int i = 0; i < dialog.PageControl->count(); ++i) tabs << dialog.PageControl->tabText(i);
        const QStringList expected = on ? QStringList{"Partition", "Physical Disk", "Storage Tree"}
                                        : QStringList{"Partition", "Physical Disk"};
        EXPECT_EQ(tabs, expected);
        // A window of fixed size has equal minimum and maximum sizes, so the two may differ only
        // when the setting is on.
        EXPECT_EQ(dialog.minimumSize() != dialog.maximumSize(), on);
        EXPECT_FALSE(dialog.tsStorageTree->isVisible());
        // Without the setting the page is not a tab, and the checks below, which bring it to the
        // front, don't apply.
        if (!on) continue;
        dialog.PageControl->setCurrentWidget(dialog.tsStorageTree);
        EXPECT_TRUE(dialog.tvStorage->isVisible());
        EXPECT_EQ(dialog.tvStorage->topLevelItemCount(), 0);
        for (const char* link : {"lbExpandAll", "lbCollapseAll"}) {
            auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(link));
            ASSERT_NE(label, nullptr) << link;
            EXPECT_TRUE(label->isVisible()) << link;
        }
        EXPECT_EQ(dialog.cbShowMetadata->text(), QStringLiteral("Show MetadataStorage"));
        EXPECT_FALSE(dialog.lvMembers->isVisible());
    }
    ::unsetenv("MARLOW_CONFIG_DIR");
}

TEST(DrivePropertiesRaid, RaidPage) {
    GTEST_SKIP() << "the Raid page's test waits for RAID sets in the window's test machines";
}

TEST_F(DiskDialogsTest, SignatureQuestionIsAskedFromAWorker) {
    QWidget owner;
    bool freeOnly = false;
    // Written by the worker and polled by the main thread, hence atomic; -1 means no answer yet.
    // freeOnly can be a plain bool because it is read only after the join.
    std::atomic<int> answer{-1};
    ModalCloser closer;  // accepts the dialog
    std::thread worker([&] {
        answer = AskPowerSearchParams(&owner, *disk_->manager, disk_->volumes[kSearchExt], freeOnly) ? 1 : 0;
    });
    // The main thread has to keep handling events while the worker waits for its answer. Joining
    // first would block the thread that runs the dialog, and neither would go on.
    PumpUntil([&] { return answer != -1; });
    worker.join();
    EXPECT_EQ(answer, 1);
    // It went in as false, so the accepted dialog must have written the free-space choice back
    // through the reference.
    EXPECT_TRUE(freeOnly);
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0], QStringLiteral("PowerSearch - search by signatures|"));
}

// Opens the main window on a made-up machine whose one disk, "sda", is the suite's image, so the
// pane searches real partitions.
class SearchPaneTest : public DiskDialogsTest {
protected:
    // The base runs first because disk_ is used below. The settings folder is set and the dialogs
    // are registered before the window opens.
    void SetUp() override {
        DiskDialogsTest::SetUp();
        ::setenv("MARLOW_CONFIG_DIR", config_.path().c_str(), 1);
        RegisterMarlowDialogs();
        MakeMachine(root_.path() / "machine", {{"sda", disk_->disk}});
        window_ = OpenWindow(root_.path() / "machine");
    }
    void TearDown() override {
        // The window goes first, while the variable still points at the scratch folder, so
        // whatever it does to the settings on closing stays there.
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    testsupport::ScratchDir config_;
    testsupport::ScratchDir root_;
    std::unique_ptr<TfmMain> window_;
};

TEST_F(SearchPaneTest, SearchesAPartitionAndCancelWhileIdleClosesThePane) {
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    // Every listed partition (the two free areas too, as in the drive list),
    // then the current place.
    ASSERT_EQ(frame->cbLookIn->count(), 6);
    EXPECT_EQ(frame->cbLookIn->itemText(5), QStringLiteral("My computer"));
    int fat = -1;
    // Found by volume label rather than by a fixed position, so the order of the partitions in the
    // list doesn't matter.
    for (int i = 0; i < frame->cbLookIn->count(); ++i)
        if (frame->cbLookIn->itemText(i).contains(QStringLiteral("SEARCHFAT"))) fat = i;
    ASSERT_GE(fat, 0) << frame->cbLookIn->itemText(0).toStdString();
    frame->cbLookIn->setCurrentIndex(fat);
    frame->edFileName->setText(QStringLiteral("bpple.txt"));
    int batches = 0;
    size_t delivered = 0;
    bool started = false;
    // Both callbacks are set before the click: the start is expected to be reported by the time
    // click() returns.
    frame->OnSearchStarted = [&] { started = true; };
    std::vector<std::u16string> paths;
    frame->OnResults = [&](const std::vector<TChosenItem>& batch) {
        ++batches;
        // Results may arrive in several batches, so the sizes are summed and compared with the
        // final count; the number of batches is only required to be at least one.
        delivered += batch.size();
        for (const TChosenItem& item : batch) paths.push_back(JoinedFolder(item.Folder, RecordName(item.Record)));
    };
    frame->btnSearch->click();
    EXPECT_TRUE(started);
    EXPECT_EQ(window_->BusyCode(), kBusySearch);
    // The search goes on after the click returns, and events must be handled for it to finish. The
    // limit of 30000 ms keeps a stuck search from hanging the run.
    ASSERT_TRUE(PumpUntil([&] { return !frame->Searching(); }, 30000));
    EXPECT_EQ(window_->BusyCode(), 0);
    // On FAT the first letter becomes "?": "bpple.txt" finds apple.txt.
    ASSERT_EQ(frame->Results().Count(), 1);
    EXPECT_EQ(RecordName(*frame->Results().Item(0)), u"apple.txt");
    EXPECT_EQ(paths, std::vector<std::u16string>{u"\\apple.txt"});
    EXPECT_EQ(delivered, 1u);
    EXPECT_GE(batches, 1);
    EXPECT_EQ(window_->StatusText(0).trimmed(), QStringLiteral("Search complete. 1 files found"));
    EXPECT_EQ(SettingsReadInt("Search", "normalfiles", -1), 1);
    SaveScreenshot(*frame, "search_pane");

    // With no search running, Cancel closes the pane. The check pumps events because the pane need
    // not be hidden yet when click() returns.
    frame->btnCancel->click();
    EXPECT_TRUE(PumpUntil([&] { return !window_->SearchPanel()->isVisible(); }));
}

TEST_F(SearchPaneTest, MyComputerSearchesEveryPartition) {
    window_->ShowSearchPanel(true);
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    // A null storage stands for the whole computer, which the look-in box must then show as its
    // current place.
    frame->SetLocation(nullptr, u"", QStringLiteral("\\ \\"));
    EXPECT_EQ(frame->cbLookIn->currentText(), QStringLiteral("My Computer"));
    frame->edFileName->setText(QStringLiteral("*.txt"));
    frame->btnSearch->click();
    ASSERT_TRUE(PumpUntil([&] { return !frame->Searching(); }, 30000));
    std::set<std::string> names;
    // A set of pointers counts each partition once however many files it yields, so a size of 3
    // means that hits came from three different partitions.
    std::set<TStorage*> partitions;
    for (int i = 0; i < frame->Results().Count(); ++i) {
        names.insert(WideToUtf8(RecordName(*frame->Results().Item(i))));
        partitions.insert(frame->Results().Item(i)->Partition);
    }
    EXPECT_TRUE(names.count("hello.txt") && names.count("apple.txt") && names.count("plain.txt"));
    EXPECT_EQ(partitions.size(), 3u);
}

// In simple mode both kinds are searched though both boxes are off; in the other two rows the
// parameters follow the boxes.
TEST_F(SearchPaneTest, TheTwoBoxesDecideUnlessSimpleModeHidesThem) {
    TfmSearch* frame = SearchFrame(*window_);
    ASSERT_NE(frame, nullptr);
    struct Row {
        bool simple, existing, deleted;
        bool wantExisting, wantDeleted;
    } rows[] = {
        {true, false, false, true, true},
        {false, false, true, false, true},
        {false, true, false, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.simple) + std::to_string(r.existing) + std::to_string(r.deleted));
        window_->Settings().EnableSimpleMode = r.simple;
        // Takes the changed mode over into the pane, so it has to come after the setting and
        // before the boxes are read.
        frame->Prepare();
        // isHidden tells whether the box itself was hidden. This test doesn't open the pane, so
        // isVisible could be false in every row.
        EXPECT_EQ(frame->cbExisting->isHidden(), r.simple);
        frame->cbExisting->setChecked(r.existing);
        frame->cbDeleted->setChecked(r.deleted);
        const TSearchParams params = frame->Params(0);
        EXPECT_EQ(params.IncludeExisting, r.wantExisting);
        EXPECT_EQ(params.IncludeDeleted, r.wantDeleted);
    }
}

}  // namespace

namespace {

// Here the machine has no disks and the suite's image is handed to the window as a file to open,
// so it is listed as a mounted image that can be dismounted.
class DriveCommandsTest : public DiskDialogsTest {
protected:
    void SetUp() override {
        DiskDialogsTest::SetUp();
        ::setenv("MARLOW_CONFIG_DIR", config_.path().c_str(), 1);
        RegisterMarlowDialogs();
        MakeMachine(root_.path() / "machine", {});
        window_ = OpenWindow(root_.path() / "machine", {QString::fromStdString(disk_->disk.string())});
    }
    void TearDown() override {
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    // Reads the image's storage from the seventh top-level row of the drive list, where the
    // pointer is kept as an integer under kStorageRole. Null means that the row is missing or
    // doesn't hold exactly one image, which is how the test sees that the image has gone.
    TStorage* ListedImage() {
        QStandardItem* images = window_->lvFiles->DriveModel()->item(6);
        if (!images || images->rowCount() != 1) return nullptr;
        return reinterpret_cast<TStorage*>(images->child(0)->data(kStorageRole).value<quintptr>());
    }
    testsupport::ScratchDir config_;
    testsupport::ScratchDir root_;
    std::unique_ptr<TfmMain> window_;
};

// Three steps that build on each other: a command with nothing selected, a dismount answered No,
// which must keep the image, and one answered Yes, which must remove it. Each has its own
// answerer, so the counts don't mix.
TEST_F(DriveCommandsTest, PropertiesNeedADriveAndUnmountAsksWithThePartitions) {
    {
        BoxAnswerer ok(QMessageBox::Ok);
        window_->ExecuteCommand(cmDriveProperties);
        ASSERT_EQ(ok.texts.size(), 1u);
        EXPECT_EQ(ok.texts[0], "Select drive first");
    }
    TStorage* image = ListedImage();
    ASSERT_NE(image, nullptr);
    window_->lvFiles->SelectStorage(image);
    {
        BoxAnswerer no(QMessageBox::No);
        window_->ExecuteCommand(cmUnmountImage);
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.captions[0], "Confirm");
        const std::string& text = no.texts[0];
        // rfind from position 0 can match only at the very start, so this is a test for the
        // opening words.
        EXPECT_EQ(text.rfind("Do you really want to dismount partitions\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("SEARCHFAT"), std::string::npos) << text;
        EXPECT_NE(text.find("\nthat are placed in disk image "), std::string::npos) << text;
        EXPECT_EQ(text.back(), '?');
        // Partitions are listed with a comma and a line break between them; the last one must not
        // be followed by a comma.
        EXPECT_EQ(text.find(",\r\nthat"), std::string::npos) << text;
    }
    // The same pointer as before, so No left the image itself in place and not a newly mounted
    // one.
    EXPECT_EQ(ListedImage(), image);
    {
        BoxAnswerer yes(QMessageBox::Yes);
        window_->ExecuteCommand(cmUnmountImage);
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    EXPECT_EQ(ListedImage(), nullptr);
}

}  // namespace
