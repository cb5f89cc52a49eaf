// The disk-image page's commands: its tool bars and pop-up menus, and what
// they do to the disk-image document.
#include <algorithm>
#include <cstring>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "document/disk_image_document.h"
#include "document/name_rules.h"
#include "ui/dialogs/file_prop_form.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/language/text_format.h"
#include "ui/main/disk_page.h"
#include "ui/main/image_node_paths.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"
#include "ui/main/node_opening.h"
#include "ui/main/theme_icon.h"

// The casts are unchecked: the tree group and the page must each already have a QVBoxLayout.
// Inserting at index 0 puts each bar above what its layout holds so far.
void DiskPage::BuildToolBars() {
    QWidget* page = window_.PageGroup(kDiskPage);
    QWidget* treeGroup = page->findChild<QWidget*>("PTGroup9");
    auto* treeBar = new QToolBar("ToolBar4", treeGroup);
    treeBar->setObjectName("ToolBar4");
    treeBar->setIconSize(QSize(16, 16));
    static_cast<QVBoxLayout*>(treeGroup->layout())->insertWidget(0, treeBar);
    AddCommand(treeBar, "ToolButton39", "New Folder", "folder-new", QStyle::SP_FileDialogNewFolder,
               &DiskPage::NewFolderInTree);
    AddCommand(treeBar, "ToolButton40", "Delete", "edit-delete", QStyle::SP_TrashIcon, &DiskPage::DeleteSelectedFolders);
    AddCommand(treeBar, "ToolButton42", "Rename", "edit-rename", QStyle::SP_FileDialogDetailedView,
               &DiskPage::RenameSelectedFolder);
    auto* imager = new QLabel(treeBar);
    imager->setObjectName("fcImager1");
    imager->setPixmap(ThemeIcon(window_, "media-floppy", QStyle::SP_DriveFDIcon).pixmap(16, 16));
    treeBar->addWidget(imager);

    auto* listBar = new QToolBar("ToolBar5", page);
    listBar->setObjectName("ToolBar5");
    static_cast<QVBoxLayout*>(page->layout())->insertWidget(0, listBar);
    AddCommand(listBar, "DIUpBtn", "Up one level", "go-up", QStyle::SP_FileDialogToParent, &DiskPage::UpOneLevel);
    AddCommand(listBar, "AddDIFileBtn", "Add Files", "list-add", QStyle::SP_FileIcon, &DiskPage::AddFiles);
    AddCommand(listBar, "AddDIFolderBtn", "Add directory", "folder-add", QStyle::SP_DirIcon, &DiskPage::AddFolder);
    AddCommand(listBar, "NewDIFolderBtn", "New folder", "folder-new", QStyle::SP_FileDialogNewFolder,
               &DiskPage::NewFolderInList);
    AddCommand(listBar, "DelDIFileBtn", "Delete the current selected files", "edit-delete", QStyle::SP_TrashIcon,
               &DiskPage::DeleteSelectedRows);
    AddCommand(listBar, "RenameDIBtn", "Rename", "edit-rename", QStyle::SP_FileDialogDetailedView,
               &DiskPage::RenameSelectedRow);
    AddCommand(listBar, "DIExtractBtn", "Extract ...", "document-export", QStyle::SP_ArrowDown, &DiskPage::ExtractRows);
}

void DiskPage::BuildMenus() {
    // As a Qt child of the view, the menu is deleted together with it. The entry names below are
    // also keys: TreeMenuPopup and ListMenuPopup look for entries by them, so a rename must be
    // made in both places.
    listMenu_ = new QMenu(list_);
    listMenu_->setObjectName("DIViewPopupMenu");
    FillMenu<DiskPage>(listMenu_, {{"AddFiles2", "Add Files ...", &DiskPage::AddFiles},
                     {"Adddirectory2", "Add directory ...", &DiskPage::AddFolder},
                     {"DIListSep1", "", nullptr},
                     {"DIExtractItem", "Extract ...", &DiskPage::ExtractRows},
                     {"DIListSep2", "", nullptr},
                     {"DIViewItem", "View", &DiskPage::ViewSelected},
                     {"DIViewAsNotepadItem", "View with Notepad.exe", &DiskPage::ViewWithViewer},
                     {"DIListSep3", "", nullptr},
                     {"DIRenameItem", "Rename", &DiskPage::RenameSelectedRow},
                     {"DIDeleteItem", "Delete", &DiskPage::DeleteSelectedRows},
                     {"DISelAllItem", "Select All", &DiskPage::SelectAll},
                     {"DINewFolderItem", "New Folder", &DiskPage::NewFolderInList},
                     {"DIListSep4", "", nullptr},
                     {"DIPropItem", "Properties ...", &DiskPage::ItemProperties}});
    treeMenu_ = new QMenu(tree_);
    treeMenu_->setObjectName("DITreePopupMenu");
    FillMenu<DiskPage>(treeMenu_, {{"DITreeExtractItem", "Extract ...", &DiskPage::ExtractTree},
                     {"DITreeSep1", "", nullptr},
                     {"DITreeRenameItem", "Rename", &DiskPage::RenameSelectedFolder},
                     {"DITreeDeleteItem", "Delete", &DiskPage::DeleteSelectedFolders},
                     {"DITreeSep2", "", nullptr},
                     {"DITreePropItem", "Properties", &DiskPage::TreeProperties}});
}

// Asks the document for the path that folder and name make together. No document counts as not
// taken, so a caller has to check document_ itself before it relies on the answer.
bool DiskPage::NameTaken(const std::string& folder, const std::string& name) const {
    // The document finds children in any case, as FAT compares names.
    return document_ && document_->Node(ChildImagePath(folder, name)).has_value();
}

// --- adding and extracting: the transfer code's commands ---

void DiskPage::AddFiles() {
    // folder_ is empty after SetDocument until a folder is shown, and the hooks are unset until
    // SetTransferHooks has run; in either case the command does nothing. Files go into the folder
    // shown, not into a selected row.
    if (document_ && !folder_.empty() && transfer_.addFiles) transfer_.addFiles(folder_);
}

void DiskPage::AddFolder() {
    if (document_ && !folder_.empty() && transfer_.addFolder) transfer_.addFolder(folder_);
}

void DiskPage::ExtractRows() {
    std::vector<std::string> paths;
    for (const NodeView& row : SelectedRows()) paths.push_back(row.path);
    // With no row selected an empty list is still handed on, so the hook must accept one.
    // ExtractTree differs: without a selected folder it stops before the hook.
    if (document_ && transfer_.extract) transfer_.extract(paths, false);
}

void DiskPage::ExtractTree() {
    const std::string path = SelectedTreePath();
    if (document_ && !path.empty() && transfer_.extract) transfer_.extract({path}, true);
}

// --- new folder, rename, delete ---

void DiskPage::NewFolderInList() {
    if (!document_ || folder_.empty()) return;
    std::string made;
    // The empty name leaves the naming to the document, which reports the new node's path in made;
    // that path is how the row to edit is found. On failure no editor opens.
    if (document_->CreateFolder(folder_, {}, &made) == kDiOk) EditNewRow(made);
}

void DiskPage::NewFolderInTree() {
    if (!document_ || folder_.empty()) return;
    std::string made;
    if (document_->CreateFolder(folder_, {}, &made) != kDiOk) return;
    // The order matters: the editor opens on the tree's current index, so the new folder has to be
    // shown first, or another folder's name would be edited.
    ShowFolder(made);
    tree_->edit(tree_->currentIndex());
    window_.UpdateCapacityDisplay();
}

// Checks the new name from the cheapest test to the document lookup and returns true only when the
// document has really renamed the node. Each refused name gets its own message; an unchanged one
// returns false without any. RenameFolder sends folders other than the root through here too, so
// the rules hold for the tree and the list alike.
bool DiskPage::RenameRow(const NodeView& node, const QString& newName) {
    // The name is UTF-8 from here on. Its bytes above 0x7F may be negative as plain char, so the
    // control character test below casts first: 0xC3 must count as 195, not as something below
    // 0x20.
    const std::string name = newName.toStdString();
    // Leaving the editor unchanged renames nothing.
    if (!document_ || name == node.name) return false;
    if (name.empty()) {
        ErrorBox(window_.String("7", "Name can not be empty!"));
        return false;
    }
    // A FAT long name holds none of these: readers would take it for a path
    // or a broken entry.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c); })) {
        ErrorBox(window_.String("214", "The Filename is invalid!"));
        return false;
    }
    // Any name the folder holds in any case is refused, the node's own
    // included: FAT keeps one entry per name whatever its case.
    if (NameTaken(ParentImagePath(node.path), name)) {
        // Changing only the letter case, such as "readme.txt" to "README.TXT", ends here as well,
        // since the lookup finds the node itself.
        ErrorBox(QString::fromStdString(FormatText(window_.String("6", "%s has already been existed!").toStdString(),
                                                   "%s has already been existed!", {name})));
        return false;
    }
    // The flag is up for the Rename call alone and comes down before the result is looked at, so
    // the error box already runs with notices back to normal. An early return put between the two
    // would leave it set.
    deferNotices_ = true;
    const int code = document_->Rename(node.path, name);
    deferNotices_ = false;
    if (code != kDiOk) ErrorBox(QString::fromStdString(DiskResultText(code)));
    return code == kDiOk;
}

bool DiskPage::RenameFolder(const std::string& path, const QString& newName) {
    if (!document_) return false;
    if (path != "\\") {
        const auto node = document_->Node(path);
        // A path the document no longer knows gives false without a message.
        return node && RenameRow(*node, newName);
    }
    // Only the root's text is cut: it becomes the volume label.
    const std::string label = newName.left(kLabelCharacters).toStdString();
    const int code = document_->Rename(path, label);
    if (code != kDiOk) ErrorBox(QString::fromStdString(DiskResultText(code)));
    return code == kDiOk;
}

void DiskPage::RemoveRow(const NodeView& row) {
    // Changes the document only; unlike DeleteSelectedFolders, it refreshes neither the views nor
    // the size gauge itself.
    if (document_) (void)document_->Delete(row.path);
}

void DiskPage::DeleteSelectedFolders() {
    const std::string path = SelectedTreePath();
    // The root is never removed.
    if (!document_ || path.empty() || path == "\\") return;
    (void)document_->Delete(path);
    // Rows selected in the list may lie inside the folder just deleted, so the selection goes
    // before the views are brought up to date.
    list_->clearSelection();
    SyncViews();
    window_.UpdateCapacityDisplay();
}

// --- selection, moving about, viewing, properties ---

void DiskPage::ViewSelected() {
    const std::vector<NodeView> rows = SelectedRows();
    if (rows.empty()) return;
    // Of several selected rows only the first is opened. Its path is turned back into a row
    // number, which is negative when the list model does not hold it.
    const int row = listModel_->RowOf(rows.front().path);
    if (row >= 0) OpenRow(row);
}

// Returns the host path of the extracted copy, or an empty string. On an empty result the caller
// must look at failure: it is filled in for an error and left untouched after a cancel or without
// a document.
std::string DiskPage::ExtractToWorkFolder(const NodeView& node, QString& failure) {
    const std::string folder = window_.WorkFolder();
    if (!document_) return {};
    if (folder.empty()) {
        failure = ViewFailure(node, kErrCreateFile);
        return {};
    }
    // Behind a progress box with Cancel, as a large file takes long.
    DiskImageDocument& document = *document_;
    // The call waits for the job to end, which is why the lambda may capture the local variables
    // by reference.
    const EngineErrorCode extracted = RunWindowJobAndWait(
        &window_, QString("Extracting ..."),
        [&](JobProgressSink sink) {
            return std::make_unique<DiskExtractJob>(document, node.path, folder, true, std::move(sink));
        },
        {});
    if (extracted != kErrSuccess) {
        // The user's own cancel is not an error, so no text is set for it.
        if (extracted != kErrCancelled) failure = ViewFailure(node, extracted);
        return {};
    }
    // The engine names the host file as the safe-name rule makes it.
    // Opened for reading only: nothing extracted keeps the right to run.
    return SealViewedFile(folder, HostFileNameOf(node));
}

void DiskPage::ShowNodeProperties(const std::vector<std::string>& paths) {
    if (!document_ || paths.empty()) return;
    TISOFilePropForm form(&window_, window_.Language(), *document_, paths);
    // A dialog left without accepting skips the refresh below.
    if (form.exec() != QDialog::Accepted) return;
    // Pictures follow what the dialog may have changed.
    for (const std::string& path : paths) treeModel_->RefreshFolder(path);
    ListChanged();
}

void DiskPage::TreeMenuPopup() {
    const std::string path = SelectedTreePath();
    // Matches the guard in DeleteSelectedFolders, which ignores the root and an empty selection.
    // The lookup result is used unchecked, so BuildMenus must have made an entry of this name.
    treeMenu_->findChild<QAction*>("DITreeDeleteItem")->setEnabled(!path.empty() && path != "\\");
}

void DiskPage::ListMenuPopup() {
    EnableListMenu({"DIViewItem", "DIViewAsNotepadItem", "DIRenameItem", "DIDeleteItem"});
}
