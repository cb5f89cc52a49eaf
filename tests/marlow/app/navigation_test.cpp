// Reaching a folder the first natural way: an image opened from "Disk
// Images", one name per partition in every window that names it, the Home
// link, going up and the address bar; over a GPT image made by sgdisk,
// mkfs.ext4 and mkfs.fat.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include "marlow/app/create_image.h"
#include "marlow/app/dialog_commands.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/drive_properties.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/properties_form.h"
#include "marlow/app/virtual_volume.h"
#include "marlow/devices/common_folder.h"
#include "tests/marlow/app/window_fixture.h"

namespace fs = std::filesystem;
using namespace marlowtest;

namespace {

// Passed as the mode of each OpenPartition call in these tests, so that all of them open volumes
// alike.
constexpr uint8_t kModeByVolume = 21;

// Every test gets its own scratch folder, its own copies of the images and a new window, so a test
// may add images or change folders without touching the next one.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sgdisk", "mke2fs", "mkfs.fat", "mmd", "mcopy"}) REQUIRE_TOOL(tool);
        ::setenv("MARLOW_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        const fs::path dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/nav_disk.sh",
                                                             "marlow-nav-disk", "", "the navigation tests' image");
        // An empty path means that the build gave no folder. Stopping here keeps copy_file below
        // from throwing on files that aren't there.
        ASSERT_FALSE(dir.empty());
        // The tests work on copies, so the cached images stay as built for the next test that
        // takes them.
        for (const char* made : {"nav.img", "blank.img"}) fs::copy_file(dir / made, root_.path() / made);
        // No disk of the machine can be read, as for a user without disk
        // access; the home folder lies on none of the listed volumes.
        MakeMachine(root_.path(), {});
        // The folder is made beneath the scratch root, while the window is told of it as
        // /home/tester, the path that the Home link's message shows.
        fs::create_directories(root_.path() / "home/tester");
        RegisterMarlowDialogs();
        window_ = OpenWindow(root_.path(), {}, 0, "/home/tester");
        image_ = window_->AddImageFile(QString::fromStdString((root_.path() / "nav.img").string()));
        ASSERT_NE(image_, nullptr);
        // Row and ImageRow read the drive list's model, so it is refreshed once the image has been
        // added.
        window_->RefreshDriveList(false);
        // Boxes recorded during the setup must not count: the tests check for an empty list or for
        // exactly one entry.
        modals_.seen.clear();
    }
    void TearDown() override {
        // The window goes while the variable is still set and the scratch folder still exists, so
        // whatever it might save on closing stays in there.
        window_.reset();
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    // Searches all groups and returns the storage of the first row whose first column shows the
    // caption, or null if none does, so callers check the result. The qualified data call reads
    // the text stored in the item itself, past any override in the item's class. The storage
    // pointer travels in the model as a quintptr.
    TStorage* Row(const QString& caption) {
        QStandardItemModel* model = window_->lvFiles->DriveModel();
        for (int g = 0; g < model->rowCount(); ++g)
            for (int r = 0; r < model->item(g)->rowCount(); ++r)
                if (model->item(g)->child(r, 0)->QStandardItem::data(Qt::DisplayRole).toString() == caption)
                    return reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
        return nullptr;
    }
    // Gives the storage of the seventh group's row only when that group has exactly one. It is
    // therefore of use before a second image is added; after that it returns null.
    TStorage* ImageRow() {
        QStandardItem* images = window_->lvFiles->DriveModel()->item(6);
        return images && images->rowCount() == 1
                   ? reinterpret_cast<TStorage*>(images->child(0)->data(kStorageRole).value<quintptr>())
                   : nullptr;
    }
    // The signal is emitted by hand with the view's current index, so the row has to be selected
    // first. A failed ASSERT leaves only this helper, and the calling test runs on to its own
    // checks.
    void DoubleClick(TStorage* storage) {
        ASSERT_TRUE(window_->lvFiles->SelectStorage(storage));
        emit window_->lvFiles->doubleClicked(window_->lvFiles->currentIndex());
    }
    std::string Where() const {
        const QString name = window_->CurrentPartition() ? DriveListName(window_->DeviceManager(), window_->CurrentPartition())
                                                         : QString();
        return (name + QString::fromStdU16String(window_->CurrentPath())).toStdString();
    }
    void TypeAddress(const QString& text) {
        auto* box = window_->findChild<QComboBox*>(QStringLiteral("cbAddress"));
        // Typing into the focused box of the active window, as a user does.
        window_->activateWindow();
        // activateWindow only asks the window system, which may answer late or not at all. This
        // call makes the window active at once, so that the box can take the focus.
        QApplication::setActiveWindow(window_.get());
        box->lineEdit()->setFocus();
        // Selecting and deleting empties the box first; otherwise the keys would be added to the
        // address already there.
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    }
    // A %d or %s left in a recorded box means that a message was shown without its argument filled
    // in. It is called at the end of a test, when all its boxes have been recorded.
    void ExpectNoPlaceholders() {
        for (const QString& seen : modals_.seen)
            EXPECT_FALSE(seen.contains(QLatin1String("%d")) || seen.contains(QLatin1String("%s"))) << seen.toStdString();
    }

    // Declared first and so destroyed last, after the members that may still use files in it.
    testsupport::ScratchDir root_;
    ModalCloser modals_;
    std::unique_ptr<TfmMain> window_;
    TStorage* image_ = nullptr;
};

TEST_F(Navigation, OpeningAnImageOpensItsFirstVolumeAndABlankOneSaysSoByName) {
    ASSERT_EQ(ImageRow(), image_);
    DoubleClick(image_);
    ASSERT_TRUE(window_->IsFileMode());
    EXPECT_EQ(Where(), "EXTVOL\\");
    // The streamed front() is evaluated only if the expectation fails, and then the list has an
    // entry.
    EXPECT_TRUE(modals_.seen.empty()) << modals_.seen.front().toStdString();

    // An image whose partitions hold no file system: the box names the
    // image as the list does, under the program's title.
    window_->ExecuteCommand(cmShowDrives);
    TStorage* blank = window_->AddImageFile(QString::fromStdString((root_.path() / "blank.img").string()));
    ASSERT_NE(blank, nullptr);
    window_->RefreshDriveList(false);
    DoubleClick(blank);
    EXPECT_TRUE(window_->IsDriveMode());
    ASSERT_EQ(modals_.seen.size(), 1u);
    // A box is recorded as its title, a bar and its text. Only the start is compared, as more text
    // may follow the name.
    const QString expected = window_->windowTitle() + QStringLiteral("|Can't open disk: ") +
                             DriveListName(window_->DeviceManager(), blank);
    EXPECT_TRUE(modals_.seen[0].startsWith(expected)) << modals_.seen[0].toStdString();
    ExpectNoPlaceholders();
}

// Each window that names a partition names it as its drive-list row does.
TEST_F(Navigation, OnePartitionHasOneNameInEveryWindow) {
    TStorage* ext = Row(QStringLiteral("EXTVOL"));
    TStorage* fat = Row(QStringLiteral("FATVOL"));
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(fat, nullptr);
    const QString imageName = DriveListName(window_->DeviceManager(), image_);

    // The shown function runs in the loop below, not when the table is built, so each case acts on
    // the window as it is at its turn.
    struct Case {
        const char* what;
        std::function<QString()> shown;
        QString expected;
    };
    const Case cases[] = {
        {"the unmount question",
         [&] {
             window_->lvFiles->SelectStorage(ext);
             // Answering No keeps the image mounted; the later cases still use ext and fat.
             modals_.answers = {QStringLiteral("No")};
             window_->ExecuteCommand(cmUnmountImage);
             return modals_.seen.empty() ? QString() : modals_.seen.back();
         },
         QStringLiteral("Confirm|Do you really want to dismount partitions\r\nEXTVOL,\r\nFATVOL,\r\nUnallocated space (") +
             imageName + QStringLiteral(" at end)\nthat are placed in disk image ") + imageName + QStringLiteral("?")},
        {"the proposed image name",
         [&] {
             window_->lvFiles->SelectStorage(ext);
             QString proposed;
             // The closer must leave this dialog alone, because the timer below reads the proposal
             // before it rejects the dialog.
             modals_.paused = true;
             // The dialog opens a file chooser over itself first: that is
             // refused, then the dialog, once its proposal was read.
             QTimer poll;
             QObject::connect(&poll, &QTimer::timeout, [&] {
                 QWidget* modal = QApplication::activeModalWidget();
                 if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                     chooser->reject();
                 } else if (auto* dialog = dynamic_cast<TfmCreateImage*>(modal); dialog && proposed.isEmpty()) {
                     proposed = QString::fromStdString(fs::path(dialog->FileName().toStdString()).filename().string());
                     dialog->reject();
                 }
             });
             // Started before the command, which doesn't return while the modal dialog is open;
             // the timer fires in the dialog's own event loop.
             poll.start(5);
             window_->ExecuteCommand(cmCreateImage);
             modals_.paused = false;
             return proposed;
         },
         QStringLiteral("EXTVOL.dsk")},
        {"the file properties' location",
         [&] {
             // EXPECT is used because ASSERT returns without a value, which a function returning
             // QString can't do.
             EXPECT_TRUE(window_->OpenPartition(false, fat, kModeByVolume));
             EXPECT_TRUE(window_->ListFolder({fat, u"\\pics\\"}));
             const TFileRecord* record = window_->lvFiles->FileModel()->RecordAt(0);
             if (!record) return QString();
             TfmProperties dialog(nullptr, window_->DeviceManager());
             dialog.ShowRecord(*record, window_->CurrentPath());
             return dialog.lbPath->text();
         },
         QStringLiteral("FATVOL\\pics\\")},
        {"the virtual partition's sources",
         [&] {
             TfmCreateVirtualVolume dialog(nullptr, window_->DeviceManager(), ext, true);
             // The entry holds more than the name, so only its first word is compared.
             return dialog.cbSourceDrive->currentText().trimmed().section(QLatin1Char(' '), 0, 0);
         },
         QStringLiteral("EXTVOL")},
        {"the drive properties",
         [&] {
             TfmDriveProperties dialog(nullptr, window_->DeviceManager());
             dialog.ShowStorage(ext);
             return dialog.Field(QStringLiteral("lbPartitionName"));
         },
         QStringLiteral("EXTVOL")},
        {"the back drop-down",
         [&] {
             EXPECT_TRUE(window_->OpenPartition(false, ext, kModeByVolume));
             window_->ListFolder({ext, u"\\docs\\"});
             QMenu* back = window_->findChild<QMenu*>(QStringLiteral("pmBack"));
             // The menu is never popped up here, so its signal is sent by hand before the entries
             // are read. The first one is the volume's root, left for \docs\, and it shows the
             // bare name.
             emit back->aboutToShow();
             return back->actions().isEmpty() ? QString() : back->actions().first()->text();
         },
         QStringLiteral("EXTVOL")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the drive list, not from a folder that the case before it left
        // open.
        window_->ExecuteCommand(cmShowDrives);
        EXPECT_EQ(c.shown().toStdString(), c.expected.toStdString());
    }
    ExpectNoPlaceholders();
}

// The disk's volumes are listed by the names shown, not by the GPT names
// under them (linuxdata, fatdata).
TEST_F(Navigation, DrivePropertiesSortTheDiskVolumesByTheNamesShown) {
    TfmDriveProperties dialog(nullptr, window_->DeviceManager());
    dialog.ShowStorage(image_);
    QStringList shown;
    for (int i = 0; i < dialog.lvVolumes->topLevelItemCount(); ++i) shown << dialog.lvVolumes->topLevelItem(i)->text(0);
    ASSERT_GE(shown.size(), 2);
    // The order tells the two names apart: sorted by GPT name, fatdata would come before linuxdata
    // and FATVOL would be first. Further rows may follow these two.
    EXPECT_EQ(shown.mid(0, 2), (QStringList{QStringLiteral("EXTVOL"), QStringLiteral("FATVOL")})) << shown.join(u'|').toStdString();
    QStringList sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(shown, sorted);
}

// Showing the folder tree selects the folder open in the list; the drive
// list's tiles give each detail once.
TEST_F(Navigation, FoldersSelectTheOpenFolderAndTilesShowEachDetailOnce) {
    // The tree is hidden while the folder is opened, so the selection checked below has to come
    // from showing it again.
    window_->ShowFolderTree(false);
    TStorage* ext = Row(QStringLiteral("EXTVOL"));
    ASSERT_TRUE(window_->OpenPartition(false, ext, kModeByVolume));
    ASSERT_TRUE(window_->ListFolder({ext, u"\\docs\\"}));
    window_->ShowFolderTree(true);
    QTreeWidgetItem* current = window_->TVmain->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), QStringLiteral("docs"));
    ASSERT_NE(current->parent(), nullptr);
    EXPECT_EQ(current->parent()->text(0), QStringLiteral("EXTVOL"));

    window_->ExecuteCommand(cmShowDrives);
    window_->SetViewStyle(vsTiles);
    ASSERT_TRUE(window_->lvFiles->SelectStorage(ext));
    const QModelIndex row = window_->lvFiles->currentIndex();
    QStringList shown;
    // Hidden columns are skipped and cells of several lines are split, so a detail given twice
    // would appear as an extra entry in the list.
    for (int c = 0; c < row.model()->columnCount(row.parent()); ++c)
        if (!window_->lvFiles->isColumnHidden(c)) shown << row.sibling(row.row(), c).data().toString().split(u'\n');
    std::string size;
    window_->DeviceManager().GetPartitionSizeText(ext, size);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("EXTVOL"), QString::fromStdString(size), QStringLiteral("ext4")}));
}

TEST_F(Navigation, HomeLinkOffTheListSaysWhyAndLeavesGoingUpAlone) {
    int home = -1;
    for (int i = 0; i < window_->DeviceManager().CommonFolderCount(); ++i)
        if (window_->DeviceManager().CommonFolder(i)->Caption == "Home") home = i;
    // The index stays -1 if no common folder has that caption, and adding it to the link base
    // would click some other link.
    ASSERT_GE(home, 0);
    window_->SideBarItemClick(kCommonFolderLinks + home);
    EXPECT_TRUE(window_->IsDriveMode());
    ASSERT_EQ(modals_.seen.size(), 1u);
    EXPECT_TRUE(modals_.seen[0].contains(QStringLiteral("Home (/home/tester) lies on no volume of the drive list")))
        << modals_.seen[0].toStdString();

    TStorage* fat = Row(QStringLiteral("FATVOL"));
    ASSERT_TRUE(window_->OpenPartition(false, fat, kModeByVolume));
    ASSERT_TRUE(window_->ListFolder({fat, u"\\pics\\"}));
    QTest::keyClick(window_->lvFiles, Qt::Key_Backspace);
    EXPECT_EQ(Where(), "FATVOL\\");
}

// The address bar goes where it is told: a visited sub-folder never
// lengthens what was typed.
TEST_F(Navigation, AddressBarEnterGoesWhereTyped) {
    TStorage* fat = Row(QStringLiteral("FATVOL"));
    ASSERT_TRUE(window_->OpenPartition(false, fat, kModeByVolume));
    const struct {
        const char* typed;
        const char* where;
    } cases[] = {
        {"FATVOL\\pics", "FATVOL\\pics\\"},
        {"FATVOL\\", "FATVOL\\"},
        {"FATVOL\\pics\\", "FATVOL\\pics\\"},
        {"EXTVOL\\", "EXTVOL\\"},
        {"EXTVOL\\d", "EXTVOL\\"},  // no such folder: the root
    };
    for (const auto& c : cases) {
        TypeAddress(QString::fromLatin1(c.typed));
        EXPECT_EQ(Where(), c.where) << c.typed;
    }
    // Even the folder that doesn't exist brings up no box.
    EXPECT_TRUE(modals_.seen.empty());
}

}  // namespace
