// The ISO page's commands: its tool bars and pop-up menus, and what they do
// to the image document.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "document/transfer_jobs.h"
#include "ui/dialogs/job_progress_form.h"
#include "document/image_document.h"
#include "document/name_rules.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/file_prop_form.h"
#include "ui/dialogs/image_prop_form.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/iso_drop.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"
#include "ui/main/node_opening.h"
#include "ui/main/theme_icon.h"

namespace {

// The root's name is the volume label: the tree keeps it to 15 characters,
// and those to the label's 32 stored bytes, never cutting a character.
constexpr int kRootNameCharacters = 15;
// Counted on the UTF-8 form, so the character limit alone is not enough: 15 characters of three
// bytes each take 45 bytes and are chopped to 10, which take 30.
constexpr int kVolumeLabelBytes = 32;

QString CutVolumeName(QString text) {
    text.truncate(kRootNameCharacters);
    while (text.toUtf8().size() > kVolumeLabelBytes) text.chop(1);
    return text;
}

}  // namespace

// The tree's bar is made here, while the list's bar is already in the page as ToolBar2 and only
// receives commands. Both groups must therefore exist before this runs.
void IsoPage::BuildToolBars() {
    QWidget* page = window_.PageGroup(kDataPage);
    QWidget* treeGroup = page->findChild<QWidget*>("PTGroup5");
    treeBar_ = new QToolBar("ToolBar1", treeGroup);
    treeBar_->setObjectName("ToolBar1");
    treeBar_->setIconSize(QSize(16, 16));
    // The cast is unchecked, so the group's layout has to be a vertical box; position 0 puts the
    // bar above the tree.
    static_cast<QVBoxLayout*>(treeGroup->layout())->insertWidget(0, treeBar_);
    // ShowBootState finds ToolButton6 and BootSaveToolButton again by these names under treeBar_,
    // so a changed name has to be changed there too.
    AddCommand(treeBar_, "ToolButton5", "Load boot image ...", "document-import", QStyle::SP_DriveFDIcon,
               &IsoPage::LoadBootImage);
    AddCommand(treeBar_, "ToolButton6", "Clear boot information", "edit-clear", QStyle::SP_DialogDiscardButton,
               &IsoPage::ClearBootImage);
    AddCommand(treeBar_, "BootSaveToolButton", "Save Boot Information", "document-save", QStyle::SP_DialogSaveButton,
               &IsoPage::SaveBootImage);
    // The label starts without a picture; ShowBootState fills it in and keeps its last shown state
    // on it as a property.
    bootImager_ = new QLabel(treeBar_);
    bootImager_->setObjectName("BootImager");
    treeBar_->addWidget(bootImager_);
    AddCommand(treeBar_, "ToolButton37", "Search", "edit-find", QStyle::SP_FileDialogContentsView, &IsoPage::SearchTree);

    QToolBar* listBar = page->findChild<QToolBar*>("ToolBar2");
    AddCommand(listBar, "ISOUpButton", "Up one level", "go-up", QStyle::SP_FileDialogToParent, &IsoPage::UpOneLevel);
    AddCommand(listBar, "NewFoldButton", "New Folder", "folder-new", QStyle::SP_FileDialogNewFolder, &IsoPage::NewFolder);
    AddCommand(listBar, "ToolButton7", "Delete the current selected files", "edit-delete", QStyle::SP_TrashIcon,
               &IsoPage::DeleteSelectedRows);
    AddCommand(listBar, "ToolButton8", "Rename", "edit-rename", QStyle::SP_FileDialogDetailedView,
               &IsoPage::RenameSelectedRow);
    AddCommand(listBar, "ToolButton11", "Extract ...", "document-export", QStyle::SP_ArrowDown, &IsoPage::ExtractRows);
    AddCommand(listBar, "ToolButton38", "Search", "edit-find", QStyle::SP_FileDialogContentsView, &IsoPage::SearchList);

    // The window's own items that reach this page.
    const std::pair<const char*, void (IsoPage::*)()> items[] = {
        {"ClearBootImage1", &IsoPage::ClearBootImage}, {"SaveBootImage1", &IsoPage::SaveBootImage},
        {"Properties1", &IsoPage::ImageProperties},    {"ToolButton35", &IsoPage::ImageProperties},
        // The boot dialogs.
        {"LoadBootImage1", &IsoPage::LoadBootImage},   {"MakeMultiBootImage1", &IsoPage::MakeMultiBootImage}};
    for (const auto& [name, command] : items) {
        // An item the window does not have is skipped. Those found are enabled here, and
        // ShowBootState later narrows the save and clear items to what the image allows.
        if (QAction* item = window_.findChild<QAction*>(name)) {
            item->setEnabled(true);
            // The lambda holds its own copy of the member pointer, because it runs long after the
            // loop's variables are gone.
            connect(item, &QAction::triggered, this, [this, command = command] { (this->*command)(); });
        }
    }
}

void IsoPage::BuildMenus() {
    listMenu_ = new QMenu(list_);
    listMenu_->setObjectName("ISOViewPopupMenu");
    // ListMenuPopup passes four of these names to EnableListMenu, so the names there and here have
    // to agree.
    FillMenu<IsoPage>(listMenu_, {{"View3", "View", &IsoPage::ViewSelected},
                     {"ViewwithNotepadexe1", "View with Notepad.exe", &IsoPage::ViewWithViewer},
                     {"N18", "", nullptr},
                     {"Extract1", "Extract ...", &IsoPage::ExtractRows},
                     {"N19", "", nullptr},
                     {"NewFolder1", "New Folder", &IsoPage::NewFolder},
                     {"Rename1", "Rename", &IsoPage::RenameSelectedRow},
                     {"Delete1", "Delete", &IsoPage::DeleteSelectedRows},
                     {"SelectAll1", "Select All", &IsoPage::SelectAll},
                     {"N20", "", nullptr},
                     {"Search2", "Search ...", &IsoPage::SearchList},
                     {"Properties3", "Properties ...", &IsoPage::ItemProperties}});
    treeMenu_ = new QMenu(tree_);
    treeMenu_->setObjectName("ISOTreePopupMenu");
    // TreeMenuPopup looks up Rename2 and Delete2 by name and uses them without a null test, so
    // both entries must stay under these names.
    FillMenu<IsoPage>(treeMenu_, {{"Extract2", "Extract ...", &IsoPage::ExtractTree},
                     {"N21", "", nullptr},
                     {"Rename2", "Rename", &IsoPage::RenameSelectedFolder},
                     {"Delete2", "Delete", &IsoPage::DeleteSelectedFolders},
                     {"N22", "", nullptr},
                     {"Search1", "Search ...", &IsoPage::SearchTree},
                     {"Property1", "Properties ...", &IsoPage::TreeProperties}});
}

void IsoPage::ExtractRows() {
    std::vector<std::string> paths;
    for (const NodeView& row : SelectedRows()) paths.push_back(row.path);
    // An empty selection is passed on as an empty list, not stopped here. The flag tells the
    // transfer whether the command came from the rows (false) or the tree (true).
    if (IsoTransfer* transfer = IsoTransfer::Of(window_)) transfer->ExtractCommand(paths, false);
}

void IsoPage::ExtractTree() {
    const std::string path = SelectedTreePath();
    std::vector<std::string> paths;
    // Without a selected folder the list stays empty, rather than holding one empty path that
    // would look like a real entry.
    if (!path.empty()) paths.push_back(path);
    if (IsoTransfer* transfer = IsoTransfer::Of(window_)) transfer->ExtractCommand(paths, true);
}

void IsoPage::SearchTree() { window_.Search1Click(); }

void IsoPage::SearchList() { window_.Search2Click(); }

// Shows the message itself when it refuses, so a caller only has to return.
bool IsoPage::OnDataPage() {
    if (window_.CurrentPageKind() == kDataPage) return true;
    ErrorBox(window_.String("100", "Doesn't support the current opened image file!"));
    return false;
}

void IsoPage::RemoveRow(const NodeView& row) {
    // A system object stays.
    if (!row.locked) (void)document_.RemoveNode(row.path);
}

void IsoPage::DeleteSelectedFolders() {
    const std::string path = SelectedTreePath();
    // The root is never removed; a system folder stays too.
    if (path.empty() || path == "\\" || treeModel_->IsLocked(tree_->currentIndex())) return;
    (void)document_.RemoveNode(path);
    // The path was copied out of the tree before the removal, so nothing from here on uses an
    // index of the removed folder. The views follow the document first, then the capacity display.
    SyncViews();
    window_.UpdateCapacityDisplay();
}

// Serves the list's rows and, through RenameFolder, the tree's folders below the root. Except for
// an unchanged name, each refusal shows its own message, so a caller that gets false need not add
// one.
bool IsoPage::RenameRow(const NodeView& node, const QString& newName) {
    const std::string name = newName.toStdString();
    // Leaving the editor unchanged renames nothing.
    if (name == node.name) return false;
    if (name.empty()) {
        ErrorBox(window_.String("7", "Name can not be empty!"));
        return false;
    }
    // Tested before the document is asked, so a name that one of the image's trees cannot hold
    // changes nothing.
    if (!ImageDocument::NameFitsEveryTree(name)) {
        ErrorBox(window_.String("214", "The Filename is invalid!"));
        return false;
    }
    // A name already taken gets a message that includes the name; the other failures are worded
    // from their code in the window's language.
    const EngineErrorCode code = document_.RenameNode(node.path, name);
    if (code == kErrNameExists)
        ErrorBox(QString::fromStdString(FormatText(window_.String("6", "%s has already been existed!").toStdString(),
                                                   "%s has already been existed!", {name})));
    else if (code != kErrSuccess)
        ErrorBox(QString::fromStdString(ErrorMessageText(window_.Language(), code)));
    return code == kErrSuccess;
}

bool IsoPage::RenameFolder(const std::string& path, const QString& newName) {
    // The root skips RenameRow and its messages: a label that is too long is cut instead of
    // refused, so "ABCDEFGHIJKLMNOPQR" is stored as "ABCDEFGHIJKLMNO". A failure here is only
    // returned.
    if (path == "\\") return document_.RenameNode(path, CutVolumeName(newName).toStdString()) == kErrSuccess;
    const auto node = document_.Node(path);
    // The node is read afresh from the document, and a path that no longer leads to one gives
    // false without a message.
    return node && RenameRow(*node, newName);
}

void IsoPage::NewFolder() {
    std::string made;
    // The editor opens only on success, since made is not to be relied on otherwise; a failure
    // leaves the list as it was.
    if (document_.AddNewFolder(folder_, {}, &made) == kErrSuccess) EditNewRow(made);
}

// There are three outcomes. Success returns the result of SealViewedFile; an error returns an
// empty string and fills failure; a cancelled job, or a link shown in its own box, returns an
// empty string and leaves failure untouched. A caller must therefore not take an empty result
// alone for an error.
std::string IsoPage::ExtractToWorkFolder(const NodeView& node, QString& failure) {
    const std::string folder = window_.WorkFolder();
    // Without a work folder there is nowhere to write, which is reported like a file that could
    // not be created.
    if (folder.empty()) {
        failure = ViewFailure(node, kErrCreateFile);
        return {};
    }
    // The name as the host may hold it: one component inside the work folder.
    // Bytes that are no UTF-8 become U+FFFD, so the path the desktop is
    // handed names the file that was written.
    const std::string hostName = QString::fromStdString(HostFileNameOf(node)).toStdString();
    // Behind a progress box with Cancel: a large file takes long, and a
    // cancelled one leaves nothing behind.
    const EngineErrorCode extracted = RunWindowJobAndWait(
        &window_, QString("Extracting ..."),
        [&](JobProgressSink sink) {
            // Capturing the locals by reference works because the call waits for the job and
            // returns its code before they go out of scope.
            return std::make_unique<NodeExtractAsJob>(document_, node.path, folder, hostName, std::move(sink));
        },
        {});
    if (extracted != kErrSuccess) {
        // A link that leads out of the image is shown as what it is.
        const std::string link = extracted == kErrCancelled ? std::string() : document_.LinkTargetText(node.path);
        // The link text is asked for only after a real failure, so a cancel brings up no box.
        // Showing the link leaves failure unset, which avoids a second message for the same node.
        if (!link.empty()) ShowLinkEntry(&window_, node.name, link);
        else if (extracted != kErrCancelled) failure = ViewFailure(node, extracted);
        return {};
    }
    // Opened for reading only: nothing extracted keeps the right to run.
    return SealViewedFile(folder, hostName);
}

void IsoPage::ViewSelected() {
    // With no selection value(0) gives an invalid index and nothing opens; with several rows only
    // the first in the selection's order is opened.
    const QModelIndex current = list_->selectionModel()->selectedRows().value(0);
    if (current.isValid()) OpenRow(current.row());
}

void IsoPage::ShowNodeProperties(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // The form receives the document itself, so nothing is applied here after it closes, unlike in
    // ImageProperties.
    TISOFilePropForm form(&window_, window_.Language(), document_, paths);
    form.exec();
}

void IsoPage::ImageProperties() {
    if (!OnDataPage()) return;
    TCorvinPropertyForm form(&window_, window_.Language(), document_.Properties());
    // The document is written only after the dialog is accepted, so a cancel leaves the properties
    // and the volume name as they were.
    if (form.exec() != QDialog::Accepted) return;
    document_.SetProperties(form.Result(), form.VolumeName());
}

void IsoPage::ClearBootImage() {
    if (!OnDataPage()) return;
    document_.RemoveBootImage();
    // The state is read back from the document rather than taken as not bootable, so the indicator
    // matches what the removal really left.
    ShowBootState(document_.IsBootable());
}

void IsoPage::SaveBootImage() {
    // Tested here as well as through the disabled button, because the command can be called
    // directly.
    if (!document_.IsBootable()) return;
    const QString target = QFileDialog::getSaveFileName(&window_, {}, {}, "Boot Image File(*.bif);;All Files(*)");
    // An empty name means the file dialog was cancelled. The saving is a method of its own, so it
    // can also run on a known target without a dialog.
    if (!target.isEmpty()) SaveBootImageTo(target);
}

void IsoPage::SaveBootImageTo(const QString& target) {
    (void)RunWindowJob(
        &window_, QString("Saving ..."),
        [&](JobProgressSink sink) {
            return std::make_unique<BootImageSaveJob>(document_, target.toStdString(), std::move(sink));
        },
        [this](DocumentJob&, EngineErrorCode code) {
            // A cancel is the user's own choice and is not reported as an error.
            if (code != kErrSuccess && code != kErrCancelled)
                ErrorBox(QString::fromStdString(ErrorMessageText(window_.Language(), code)));
        });
}

void IsoPage::ShowBootState(bool bootable) {
    QStyle* style = window_.style();
    // A DVD-Video image (page 5) shows what it is in the boot indicator's
    // place, whatever refresh comes after it was taken as one. The picture
    // is made only when what it shows changes: a disabled one costs a pass
    // over its pixels, and every open asks again.
    const int shown = document_.IsDvdVideo() ? 2 : bootable ? 1 : 0;
    // The property is invalid on the first call, which forces a first picture. After that a change
    // of state, such as 2 to 1 when a bootable data image follows a DVD-Video one, makes a new
    // picture, and so does a label that has none.
    const QVariant before = bootImager_->property("bootShown");
    if (!before.isValid() || before.toInt() != shown || bootImager_->pixmap().isNull()) {
        if (shown == 2) {
            bootImager_->setPixmap(
                ThemeIcon(window_, "media-optical-dvd-video", QStyle::SP_DriveDVDIcon).pixmap(16, 16));
            bootImager_->setToolTip("DVD Video image");
        } else {
            const QIcon picture = bootable ? ThemeIcon(window_, "media-optical", QStyle::SP_DriveCDIcon)
                                           : style->standardIcon(QStyle::SP_DialogCancelButton);
            // The disabled mode greys the cancel picture, so it reads as a state and not as a
            // button.
            bootImager_->setPixmap(picture.pixmap(16, 16, bootable ? QIcon::Normal : QIcon::Disabled));
            bootImager_->setToolTip(bootable ? "Bootable" : "Not bootable");
        }
    }
    bootImager_->setProperty("bootShown", shown);
    // Kept apart from bootShown, because a bootable DVD-Video image has state 2 there, and that
    // number does not tell whether it boots.
    bootImager_->setProperty("bootable", bootable);
    // Clearing and saving need a boot record to act on; a record the image
    // could not load can still be cleared, which lets a save in place go on.
    const bool clearable = bootable || document_.HasUnkeptBootRecord();
    // The two conditions can differ: an image that is not bootable but has an unkept boot record
    // gets saving disabled and clearing enabled. The window's items follow the same pair as the
    // bar's buttons.
    if (QAction* button = treeBar_->findChild<QAction*>("BootSaveToolButton")) button->setEnabled(bootable);
    if (QAction* button = treeBar_->findChild<QAction*>("ToolButton6")) button->setEnabled(clearable);
    if (QAction* item = window_.findChild<QAction*>("SaveBootImage1")) item->setEnabled(bootable);
    if (QAction* item = window_.findChild<QAction*>("ClearBootImage1")) item->setEnabled(clearable);
}

void IsoPage::TreeMenuPopup() {
    const QModelIndex at = tree_->currentIndex();
    const std::string path = treeModel_->PathOf(at);
    // Without a current folder the entries keep the state of the last popup.
    if (path.empty()) return;
    const bool locked = treeModel_->IsLocked(at);
    // The root can be renamed but not deleted: its name is the volume label, which RenameFolder
    // handles, while DeleteSelectedFolders refuses the root. A lock disables both entries.
    treeMenu_->findChild<QAction*>("Delete2")->setEnabled(path != "\\" && !locked);
    treeMenu_->findChild<QAction*>("Rename2")->setEnabled(!locked);
}

// Only the entries named here are handed over; the enabling rule itself lies in EnableListMenu.
void IsoPage::ListMenuPopup() { EnableListMenu({"View3", "ViewwithNotepadexe1", "Rename1", "Delete1"}); }
