// What the ISO page and the disk-image page share: a folder tree and the list
// of the shown folder, kept in step with a document through its notices, the
// keys and commands that work alike on both (open, up, select all, view,
// rename and new folder in place, delete of list rows, properties), the
// status texts and the two pop-up menus' wiring. Each page answers the few
// questions that differ: how its document lists, deletes and extracts a node,
// what its properties dialog is, and what its menus enable.
//
// Notices are taken on the window's thread; the list is refilled once per
// turn of the event loop however many notices came (SyncViews forces it).
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/document_observer.h"
#include "document/folder_listing.h"
#include "document/node_view.h"
#include "ui/main/iso_view_hooks.h"

class IsoDragView;
class IsoListModel;
class IsoTreeModel;
class QAction;
class QMenu;
class QToolBar;
class QWidget;
class TISOMakerForm;

class FolderPage : public QObject, public DocumentObserver {
    Q_OBJECT

public:
    explicit FolderPage(TISOMakerForm& window);
    ~FolderPage() override;

    // The add and extract code's answers to drags and drops.
    void SetDragHooks(IsoViewDragHooks hooks);

    IsoDragView* TreeView() const { return tree_; }
    IsoDragView* ListView() const { return list_; }
    IsoTreeModel& TreeModel() const { return *treeModel_; }
    IsoListModel& ListModel() const { return *listModel_; }
    QMenu* TreeMenu() const { return treeMenu_; }
    QMenu* ListMenu() const { return listMenu_; }
    const std::string& CurrentFolder() const { return folder_; }
    // After the language changed: the folder type and the status texts in
    // the new language (column titles come with the language's texts).
    void Retranslate();

    // --- views ---
    // The tree read afresh, the shown folder kept while it stands (else the
    // root, else an empty list).
    void BuildFolderTree();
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
    void RenameSelectedRow();
    void RenameSelectedFolder();
    virtual void DeleteSelectedFolders() = 0;
    // The renames behind in-place editing; false (after a box) when refused.
    virtual bool RenameRow(const NodeView& node, const QString& newName) = 0;
    virtual bool RenameFolder(const std::string& path, const QString& newName) = 0;
    void UpOneLevel();
    void SelectAll();
    void OpenRow(int row);
    // A file extracted into the work folder and handed to the desktop (a
    // program only after a question), or to the chosen viewer.
    void ViewNode(const NodeView& node, bool withViewer);
    void ViewWithViewer();
    void ItemProperties();
    void TreeProperties();

    // DocumentObserver
    void NodeAdded(const std::string& path) override;
    void NodeRemoved(const std::string& path) override;
    void NodeChanged(const std::string& path) override;

protected:
    // A command of a tool bar or a menu: a member of the page; a null one
    // leaves its item disabled.
    template <typename Page>
    using Command = void (Page::*)();
    template <typename Page>
    struct MenuItem {
        const char* name;
        const char* caption;  // empty: a separator
        Command<Page> command;
    };
    // The object names of the list menu's items that follow the selection.
    struct ListMenuNames {
        const char* view;
        const char* viewWith;
        const char* rename;
        const char* remove;
    };

    // The two views built into their groups over the page's models.
    void BuildViews(QWidget* treeGroup, QWidget* listGroup, IsoTreeModel* treeModel, IsoListModel* listModel,
                    const char* treeName, const char* listName);
    template <typename Page>
    QAction* AddCommand(QToolBar* bar, const char* name, const char* hint, const char* theme, int fallback,
                        Command<Page> command);
    template <typename Page>
    void FillMenu(QMenu* menu, std::initializer_list<MenuItem<Page>> items);
    // The list menu's items as the selection allows.
    void EnableListMenu(const ListMenuNames& names);
    // A folder the document just made, shown as a list row in its editor.
    void EditNewRow(const std::string& made);
    // Runs a notice on the window's thread.
    void OnGuiThread(std::function<void()> call);
    // Runs a notice's reads of the document now when no job holds it, else
    // once it is let go, after the reads queued before it: the window's
    // thread never waits for a job.
    void ReadWhenFree(std::function<void()> read);
    void ListChanged();
    void ShowSelectionStatus();
    void ErrorBox(const QString& text);

    // What the page's document answers.
    virtual FolderListing ListFolder(const std::string& folder) = 0;
    // Runs read under the document's lock; false when a job holds it.
    virtual bool TryRead(const std::function<void()>& read);
    virtual void RemoveRow(const NodeView& row) = 0;
    // Extracts a file row into the work folder: the copy's path, or empty
    // with why in failure (left empty where the user needs no box: a
    // cancel, or a box of the page's own shown already).
    virtual std::string ExtractToWorkFolder(const NodeView& node, QString& failure) = 0;
    // The failure text of a View whose copy could not be made.
    QString ViewFailure(const NodeView& node, EngineErrorCode code) const;
    virtual void ShowNodeProperties(const std::vector<std::string>& paths) = 0;
    virtual void ShowFolderStatus() = 0;
    // Whether the window's status bar shows this page now.
    virtual bool StatusShown() const { return true; }
    virtual void TreeMenuPopup() = 0;
    virtual void ListMenuPopup() = 0;

    TISOMakerForm& window_;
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
    // Set while the document works for the page's own editor: its notices
    // wait for the event loop.
    bool deferNotices_ = false;
    std::deque<std::function<void()>> queuedReads_;
    bool readsRetryQueued_ = false;

private:
    void RefillList();
    void RunQueuedReads();
    void TreeSelectionChanged();
    QAction* AddCommand(QToolBar* bar, const char* name, const char* hint, const char* theme, int fallback,
                        std::function<void()> command);
    void AddMenuItem(QMenu* menu, const char* name, const char* caption, std::function<void()> command);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

template <typename Page>
QAction* FolderPage::AddCommand(QToolBar* bar, const char* name, const char* hint, const char* theme, int fallback,
                                Command<Page> command) {
    auto* page = static_cast<Page*>(this);
    return AddCommand(bar, name, hint, theme, fallback,
                      command ? std::function<void()>([page, command] { (page->*command)(); }) : nullptr);
}

template <typename Page>
void FolderPage::FillMenu(QMenu* menu, std::initializer_list<MenuItem<Page>> items) {
    auto* page = static_cast<Page*>(this);
    for (const MenuItem<Page>& item : items)
        AddMenuItem(menu, item.name, item.caption,
                    item.command ? std::function<void()>([page, c = item.command] { (page->*c)(); }) : nullptr);
}
