// The disk-image page of the main window: the FAT image's folder tree and the
// list of the shown folder, kept in step with the window's disk-image
// document through its notices, with the page's commands (new folder,
// rename, delete, up, select all, view, properties) and its two pop-up
// menus. Adding, extracting and drag and drop go through the transfer hooks.
//
// The page lives as long as the window; the document it shows changes with
// SetDocument (null: an empty page). Notices are taken on the window's
// thread; the list is refilled once per turn of the event loop however many
// notices came (SyncViews forces it).
#pragma once

#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "document/document_observer.h"
#include "document/node_view.h"
#include "ui/main/disk_page_hooks.h"
#include "ui/main/iso_view_hooks.h"

class DiskImageDocument;
class IsoDragView;
class IsoListModel;
class IsoTreeModel;
class QAction;
class QMenu;
class QToolBar;
class TISOMakerForm;

class DiskPage : public QObject, public DocumentObserver {
    Q_OBJECT

public:
    // The root's text becomes the volume label: this many characters of it.
    static constexpr int kLabelCharacters = 10;

    explicit DiskPage(TISOMakerForm& window);
    ~DiskPage() override;

    void SetDocument(DiskImageDocument* document);
    DiskImageDocument* Document() const { return document_; }
    // The add and extract code's commands, and its answers to drags and drops.
    void SetTransferHooks(DiskPageTransferHooks hooks);
    void SetDragHooks(IsoViewDragHooks hooks);

    IsoDragView* TreeView() const { return tree_; }
    IsoDragView* ListView() const { return list_; }
    IsoTreeModel& TreeModel() const { return *treeModel_; }
    IsoListModel& ListModel() const { return *listModel_; }
    QMenu* TreeMenu() const { return treeMenu_; }
    QMenu* ListMenu() const { return listMenu_; }
    const std::string& CurrentFolder() const { return folder_; }

    // --- views ---
    void BuildDiskImageTree();
    // The folder at path becomes the shown one (its tree item selected), the
    // list sorted by name.
    void ShowDiskImageFolder(const std::string& path);
    // Clicking the sort column turns its order round; another column sorts
    // ascending.
    void ColumnClick(int column);
    void SyncViews();
    std::vector<NodeView> SelectedRows() const;
    std::string SelectedTreePath() const;

    // --- commands ---
    void AddFiles();
    void AddFolder();
    void NewFolderInList();
    void NewFolderInTree();
    void RenameSelectedRow();
    void RenameSelectedFolder();
    // The renames behind in-place editing; false (after a box) when refused.
    bool RenameRow(const NodeView& node, const QString& newName);
    bool RenameFolder(const std::string& path, const QString& newName);
    void DeleteSelectedRows();
    void DeleteSelectedFolders();
    void SelectAll();
    void UpOneLevel();
    void OpenRow(int row);
    void ViewSelected();
    void ViewWithViewer();
    // A file extracted into the work folder and opened as on the ISO page.
    void ViewNode(const NodeView& node, bool withViewer);
    void ExtractRows();
    void ExtractTree();
    void ItemProperties();
    void TreeProperties();
    void TreeMenuPopup();
    void ListMenuPopup();

    // DocumentObserver
    void NodeAdded(const std::string& path) override;
    void NodeRemoved(const std::string& path) override;
    void NodeChanged(const std::string& path) override;
    void PropertiesChanged() override;
    void DocumentReset() override;

private:
    void BuildViews();
    void BuildToolBars();
    void BuildMenus();
    QAction* AddCommand(QToolBar* bar, const char* name, const char* hint, const char* theme, int fallback,
                        void (DiskPage::*command)());
    template <typename Call>
    void OnGuiThread(Call call);
    void ListChanged();
    void ShowFolderStatus();
    void ShowSelectionStatus();
    void TreeSelectionChanged();
    void ErrorBox(const QString& text);
    // Whether the folder already holds a node of that name (any case).
    bool NameTaken(const std::string& folder, const std::string& name) const;
    std::string ExtractToWorkFolder(const NodeView& node);
    void ShowNodeProperties(const std::vector<std::string>& paths);
    bool eventFilter(QObject* watched, QEvent* event) override;

    TISOMakerForm& window_;
    DiskImageDocument* document_ = nullptr;
    DiskPageTransferHooks transfer_;
    IsoViewDragHooks hooks_;
    IsoTreeModel* treeModel_ = nullptr;
    IsoListModel* listModel_ = nullptr;
    IsoDragView* tree_ = nullptr;
    IsoDragView* list_ = nullptr;
    QMenu* treeMenu_ = nullptr;
    QMenu* listMenu_ = nullptr;
    std::string folder_;
    bool listDirty_ = false;
    bool refillQueued_ = false;
    bool deferNotices_ = false;
};
