// The ISO page of the main window: the image's folder tree and the list of
// the shown folder, kept in step with the window's image document through
// its notices, with the page's commands (delete, rename, new folder, up,
// select all, view, properties, the boot image) and its two pop-up menus.
//
// Notices are taken on the window's thread; the list is refilled once per
// turn of the event loop however many notices came (SyncViews forces it).
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "document/document_observer.h"
#include "document/node_view.h"
#include "ui/main/iso_view_hooks.h"

class IsoDragView;
class IsoListModel;
class IsoTreeModel;
class ImageDocument;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class TISOMakerForm;

class IsoPage : public QObject, public DocumentObserver {
    Q_OBJECT

public:
    explicit IsoPage(TISOMakerForm& window);
    ~IsoPage() override;

    // The add and extract code's answers to drags and drops.
    void SetDragHooks(IsoViewDragHooks hooks);

    IsoDragView* TreeView() const { return tree_; }
    IsoDragView* ListView() const { return list_; }
    IsoTreeModel& TreeModel() const { return *treeModel_; }
    IsoListModel& ListModel() const { return *listModel_; }
    QMenu* TreeMenu() const { return treeMenu_; }
    QMenu* ListMenu() const { return listMenu_; }
    const std::string& CurrentFolder() const { return folder_; }

    // --- views ---
    void BuildImageTree();
    // The folder at path becomes the shown one (its tree item selected), the
    // list sorted by name.
    void ShowFolder(const std::string& path);
    // Clicking the sort column turns its order round; another column sorts
    // ascending.
    void ColumnClick(int column);
    // Refills the list now when notices are waiting.
    void SyncViews();
    // The nodes of the selected rows, in row order.
    std::vector<NodeView> SelectedRows() const;
    std::string SelectedTreePath() const;

    // --- commands ---
    void DeleteSelectedRows();
    void DeleteSelectedFolders();
    void RenameSelectedRow();
    void RenameSelectedFolder();
    // The renames behind in-place editing; false (after a box) when refused.
    bool RenameRow(const NodeView& node, const QString& newName);
    bool RenameFolder(const std::string& path, const QString& newName);
    void NewFolder();
    void UpOneLevel();
    void SelectAll();
    void OpenRow(int row);
    // A file extracted into the work folder and handed to the desktop (a
    // program only after a question), or to the chosen viewer.
    void ViewNode(const NodeView& node, bool withViewer);
    void ViewSelected();
    // Extract: the selected rows, or the tree's folder; Search: from the
    // tree's folder, or the list's selection.
    void ExtractRows();
    void ExtractTree();
    void SearchTree();
    void SearchList();
    void ViewWithViewer();
    void ItemProperties();
    void TreeProperties();
    void ImageProperties();
    void ClearBootImage();
    void SaveBootImage();
    void SaveBootImageTo(const QString& target);
    void ShowBootState(bool bootable);
    void TreeMenuPopup();
    void ListMenuPopup();

    // --- the boot dialogs over the document (ui/main/boot_commands.cpp) ---
    // String 100 on a page that is not a data page.
    void LoadBootImage();
    void MakeMultiBootImage();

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
                        void (IsoPage::*command)());
    // Runs a notice on the window's thread.
    template <typename Call>
    void OnGuiThread(Call call);
    void ListChanged();
    void RefillList();
    void ShowFolderStatus();
    void ShowSelectionStatus();
    void TreeSelectionChanged();
    bool OnDataPage();
    void ErrorBox(const QString& text);
    // Extracts a file row into the work folder; empty on failure.
    std::string ExtractToWorkFolder(const NodeView& node);
    void ShowNodeProperties(const std::vector<std::string>& paths);
    bool eventFilter(QObject* watched, QEvent* event) override;

    TISOMakerForm& window_;
    ImageDocument& document_;
    IsoViewDragHooks hooks_;
    IsoTreeModel* treeModel_ = nullptr;
    IsoListModel* listModel_ = nullptr;
    IsoDragView* tree_ = nullptr;
    IsoDragView* list_ = nullptr;
    QToolBar* treeBar_ = nullptr;
    QLabel* bootImager_ = nullptr;
    QMenu* treeMenu_ = nullptr;
    QMenu* listMenu_ = nullptr;
    std::string folder_;
    bool listDirty_ = false;
    bool refillQueued_ = false;
};
