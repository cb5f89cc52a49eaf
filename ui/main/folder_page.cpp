// The views and commands the ISO page and the disk-image page share.
#include "ui/main/folder_page.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <string_view>

#include "ui/dialogs/file_type_info.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/image_node_paths.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/node_opening.h"
#include "ui/main/theme_icon.h"

namespace {

// The desktop's keys of the pop-up menus' items. The menus show them; the
// views' key filter below acts on them, so they stay live while the menus
// are closed.
struct MenuKey {
    const char* item;
    QKeySequence key;
};

// AddMenuItem looks keys up by object name, so items that share a key still need an entry each.
// The static is built on the first call, when a menu is being filled, and not while the program's
// static objects are initialized.
const std::vector<MenuKey>& MenuKeys() {
    static const std::vector<MenuKey> keys = {
        {"Delete1", DesktopKey(QKeySequence::Delete)},       {"Delete2", DesktopKey(QKeySequence::Delete)},
        {"DIDeleteItem", DesktopKey(QKeySequence::Delete)},  {"DITreeDeleteItem", DesktopKey(QKeySequence::Delete)},
        {"SelectAll1", DesktopKey(QKeySequence::SelectAll)}, {"DISelAllItem", DesktopKey(QKeySequence::SelectAll)},
        {"Search1", DesktopKey(QKeySequence::Find)},         {"Search2", DesktopKey(QKeySequence::Find)},
        {"Rename1", QKeySequence(Qt::Key_F2)},   {"Rename2", QKeySequence(Qt::Key_F2)},
        {"DIRenameItem", QKeySequence(Qt::Key_F2)}, {"DITreeRenameItem", QKeySequence(Qt::Key_F2)},
    };
    return keys;
}

}  // namespace

namespace {

// How soon a refill the held document put off is tried again.
constexpr int kHeldDocumentRetryMs = 50;

// A widget holds one layout at a time, so an existing QVBoxLayout is reused with its margins as
// they are; a group without a layout gets one with no margins or spacing.
QVBoxLayout* LayoutOf(QWidget* group) {
    if (auto* layout = qobject_cast<QVBoxLayout*>(group->layout())) return layout;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

// The views, models and menus are still null here. BuildViews must run before the methods that use
// the views and models, since those do not check for null.
FolderPage::FolderPage(TISOMakerForm& window) : QObject(&window), window_(window) {}

FolderPage::~FolderPage() = default;

void FolderPage::SetDragHooks(IsoViewDragHooks hooks) { hooks_ = std::move(hooks); }

// The lambdas read tree_, list_ and folder_ when they are called, so drags, drops and menus see
// the state of that moment and not the one at building time.
void FolderPage::BuildViews(QWidget* treeGroup, QWidget* listGroup, IsoTreeModel* treeModel, IsoListModel* listModel,
                            const char* treeName, const char* listName) {
    treeModel_ = treeModel;
    treeModel_->SetRenameHandler([this](const std::string& path, const QString& name) { return RenameFolder(path, name); });
    tree_ = new IsoDragView(hooks_, treeGroup);
    tree_->setObjectName(treeName);
    tree_->setModel(treeModel_);
    SetUpFolderTree(*tree_);
    // The first function gives the folder under a point, empty over blank space. The second gives
    // the selected path as a list of one, or an empty list when nothing or the root is selected.
    tree_->SetPlaces({[this](const QPoint& point) {
                          const QModelIndex at = tree_->indexAt(point);
                          return at.isValid() ? treeModel_->PathOf(at) : std::string();
                      },
                      [this]() {
                          const std::string path = SelectedTreePath();
                          return path.empty() || path == "\\" ? std::vector<std::string>{}
                                                               : std::vector<std::string>{path};
                      }});
    tree_->installEventFilter(this);
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { TreeSelectionChanged(); });
    // TreeMenuPopup gives the page its turn before the menu appears. The point is in the
    // viewport's coordinates, so the viewport does the mapping.
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        TreeMenuPopup();
        treeMenu_->popup(tree_->viewport()->mapToGlobal(point));
    });

    listModel_ = listModel;
    listModel_->SetRenameHandler([this](const NodeView& node, const QString& name) { return RenameRow(node, name); });
    list_ = new IsoDragView(hooks_, listGroup);
    list_->setObjectName(listName);
    list_->setModel(listModel_);
    SetUpFileList(*list_);
    list_->SetPlaces({[this](const QPoint& point) {
                          // A folder row takes the drop; anywhere else the shown folder.
                          const NodeView* row = listModel_->Entry(list_->indexAt(point).row());
                          return row && row->isFolder ? row->path : folder_;
                      },
                      [this]() {
                          std::vector<std::string> paths;
                          for (const NodeView& row : SelectedRows()) paths.push_back(row.path);
                          return paths;
                      }});
    list_->SetTypeAhead([this](const QString& text, int start) { return listModel_->FindPrefix(text, start, true); });
    list_->installEventFilter(this);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClick(column); });
    // The totals follow the whole selection, which can change while the current row stays, so
    // currentChanged would miss updates.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ShowSelectionStatus(); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) { OpenRow(at.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        ListMenuPopup();
        listMenu_->popup(list_->viewport()->mapToGlobal(point));
    });

    LayoutOf(treeGroup)->addWidget(tree_, 1);
    LayoutOf(listGroup)->addWidget(list_, 1);
    // The list's first types then need no wait for the type database.
    WarmFileTypes();
}

// The template of the same name wraps a member pointer for this one and turns a null pointer into
// an empty function, which disables the action here. fallback is a QStyle::StandardPixmap passed
// as int, which keeps QStyle out of the header.
QAction* FolderPage::AddCommand(QToolBar* bar, const char* name, const char* hint, const char* theme, int fallback,
                                std::function<void()> command) {
    QAction* action = bar->addAction(ThemeIcon(window_, theme, static_cast<QStyle::StandardPixmap>(fallback)), hint);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    if (command) connect(action, &QAction::triggered, this, std::move(command));
    else action->setEnabled(false);
    return action;
}

// An empty caption makes a separator; a caption without a command makes a disabled item. The
// object name is what the key table is matched against and what EnableListMenu searches for, so
// the names must agree in all three places.
void FolderPage::AddMenuItem(QMenu* menu, const char* name, const char* caption, std::function<void()> command) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(name);
    action->setSeparator(!*caption);
    for (const MenuKey& key : MenuKeys()) {
        // The string_view compares characters; comparing the two pointers would compare addresses.
        if (std::string_view(key.item) != name) continue;
        action->setShortcut(key.key);
        // Live only inside the open menu: the views' filter takes the key
        // otherwise, so the tree's and the list's items never clash.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    if (command) connect(action, &QAction::triggered, this, std::move(command));
    else if (*caption) action->setEnabled(false);
}

// --- views ---

void FolderPage::BuildFolderTree() {
    treeModel_->BuildImageTree();
    tree_->expand(treeModel_->IndexOf("\\"));
    // The shown folder is looked up again by its path, because indexes from before the rebuild
    // need not fit the new tree.
    const std::string keep = folder_.empty() ? std::string("\\") : folder_;
    if (treeModel_->IndexOf(keep).isValid()) {
        ShowFolder(keep);
        return;
    }
    if (treeModel_->IndexOf("\\").isValid()) {
        ShowFolder("\\");
        return;
    }
    // Without a root there is no shown folder. An empty folder_ is the sign for that: UpOneLevel
    // and ItemProperties then return at once, and ShowSelectionStatus clears its text.
    folder_.clear();
    listModel_->SetListing({});
    ShowFolderStatus();
    ShowSelectionStatus();
}

// The folder type is set in any case, but the status texts only while the bar shows this page, or
// they would overwrite those of another page.
void FolderPage::Retranslate() {
    listModel_->SetDirectoryType(window_.String("5", "Directory"));
    if (!StatusShown() || folder_.empty()) return;
    ShowFolderStatus();
    ShowSelectionStatus();
}

// The comparison with folder_ ends the circle between tree and list: when ShowFolder itself moves
// the current item, the signal arrives here with the path already shown and nothing more happens.
void FolderPage::TreeSelectionChanged() {
    const std::string path = treeModel_->PathOf(tree_->currentIndex());
    if (!path.empty() && path != folder_) ShowFolder(path);
}

void FolderPage::ShowFolder(const std::string& path) {
    const QModelIndex item = treeModel_->IndexOf(path);
    if (!item.isValid()) return;
    // Set before the tree's current item moves, because that move calls TreeSelectionChanged,
    // which would otherwise start ShowFolder a second time.
    folder_ = path;
    if (tree_->currentIndex() != item) tree_->setCurrentIndex(item);
    // Every shown folder starts sorted by name, ascending.
    listModel_->SetListing({});
    // The list was emptied first, so when a job holds the document it stays empty until the refill
    // instead of showing the previous folder's rows.
    listModel_->sort(IsoListModel::kName, Qt::AscendingOrder);
    list_->header()->setSortIndicator(IsoListModel::kName, Qt::AscendingOrder);
    // Without this mark SyncViews would return at once and leave the list empty.
    listDirty_ = true;
    SyncViews();
}

void FolderPage::ColumnClick(int column) {
    // With column 0 sorted ascending, a click on 0 gives descending, the next click on 0 ascending
    // again, and a click on column 2 then sorts that one ascending.
    const Qt::SortOrder order = column == listModel_->SortColumn() && listModel_->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    SortListKeepingSelection(*list_, *listModel_, column, order);
    list_->header()->setSortIndicator(column, order);
}

// This base version takes no lock and so answers true each time. An override that answers false
// must not have run read, because the callers then keep the work and try it again later.
bool FolderPage::TryRead(const std::function<void()>& read) {
    read();
    return true;
}

void FolderPage::SyncViews() {
    // Cleared first, so a notice that comes from now on queues a turn of its own. If this is a
    // direct call while a timer is pending, that timer later finds the list up to date and
    // returns, unless new notices came.
    refillQueued_ = false;
    if (!listDirty_) return;
    // Cleared before the read and not after it, so a change reported during the refill marks the
    // list again and is not lost.
    listDirty_ = false;
    // A job on a worker may hold the document while it waits on this thread:
    // the list is read again shortly, until the job has let go.
    if (TryRead([this] { RefillList(); })) return;
    // The work is kept in listDirty_, and refillQueued_ stops ListChanged from starting a second
    // timer beside the retry. With this as its context the timer's call is dropped if the page is
    // destroyed first.
    listDirty_ = true;
    refillQueued_ = true;
    QTimer::singleShot(kHeldDocumentRetryMs, this, [this] { SyncViews(); });
}

// Runs inside TryRead, so ListFolder reads under whatever lock the page takes there. The status
// texts come last because the selection's totals are counted from the model's new rows.
void FolderPage::RefillList() {
    listModel_->SetListing(folder_.empty() ? FolderListing{} : ListFolder(folder_));
    ShowFolderStatus();
    ShowSelectionStatus();
}

// The first notice sets both flags and starts a zero timer; later ones return at refillQueued_. If
// 500 files are added to the shown folder before the event loop turns, the folder is read once and
// not 500 times.
void FolderPage::ListChanged() {
    listDirty_ = true;
    if (refillQueued_) return;
    refillQueued_ = true;
    QTimer::singleShot(0, this, [this] { SyncViews(); });
}

void FolderPage::ShowSelectionStatus() {
    if (!StatusShown()) return;
    // Counted from the rows themselves: a selection of every row of a big
    // folder copies no node.
    uint64_t bytes = 0;
    size_t count = 0;
    for (const QModelIndex& at : list_->selectionModel()->selectedRows()) {
        // At is asked only for rows from 0 to rowCount - 1; a selected index outside that range is
        // left out of both totals.
        if (at.row() < 0 || at.row() >= listModel_->rowCount()) continue;
        bytes += listModel_->At(at.row()).size;
        ++count;
    }
    // Three selected rows of 1000, 2000 and 500 bytes give a count of 3 and a sum of 3500. With
    // nothing selected the text stays empty, and setting it clears the panel.
    QString text;
    if (count != 0 && !folder_.empty())
        text = QString::fromStdString(FormatText(window_.String("4", "%d files  %s bytes").toStdString(),
                                                 "%d files  %s bytes",
                                                 {static_cast<unsigned long long>(count),
                                                  FormatWithThousands(bytes).toStdString()}));
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel1")) panel->setText(text);
}

// The nodes are returned by value, so callers can delete nodes or refill the list while they walk
// through the result.
std::vector<NodeView> FolderPage::SelectedRows() const { return SelectedListNodes(*list_, *listModel_); }

std::string FolderPage::SelectedTreePath() const { return treeModel_->PathOf(tree_->currentIndex()); }

// The thread is tested first, so a worker does not read deferNotices_, which belongs to the page's
// thread. Calls posted by one thread run in the order they were posted.
void FolderPage::OnGuiThread(std::function<void()> call) {
    // A save tells from its worker thread; a rename tells while the view's
    // editor is still committing, so its items change once it has closed.
    if (QThread::currentThread() == thread() && !deferNotices_) call();
    else QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void FolderPage::ReadWhenFree(std::function<void()> read) {
    // A size of 1 after the push means the queue was empty and has to be started. A larger size
    // means that a running loop will reach this read or that a retry is already waiting.
    queuedReads_.push_back(std::move(read));
    // A read queued by one that runs now runs in the same turn.
    if (queuedReads_.size() == 1) RunQueuedReads();
}

void FolderPage::RunQueuedReads() {
    readsRetryQueued_ = false;
    const bool ran = TryRead([this] {
        while (!queuedReads_.empty()) {
            // Popped only after it has run: the running read keeps the queue from being empty, so
            // a ReadWhenFree called inside it does not start a second loop. A push to the back of
            // a deque leaves references valid, so the running function stays in place.
            queuedReads_.front()();
            queuedReads_.pop_front();
        }
    });
    if (ran || readsRetryQueued_) return;
    // A refused run has taken nothing from the queue, so the notices are still handled in the
    // order they came.
    readsRetryQueued_ = true;
    QTimer::singleShot(kHeldDocumentRetryMs, this, [this] { RunQueuedReads(); });
}

// The path is captured by value in both lambdas, because either step may run long after the caller
// has returned. The list is marked only when the new node lies directly in the shown folder.
void FolderPage::NodeAdded(const std::string& path) {
    OnGuiThread([this, path] {
        ReadWhenFree([this, path] {
            treeModel_->AddSubfolderNodes(path);
            if (ParentImagePath(path) == folder_) ListChanged();
        });
    });
}

void FolderPage::NodeRemoved(const std::string& path) {
    OnGuiThread([this, path] {
        ReadWhenFree([this, path] {
            // Worked out before RemoveFolder, because removing the current tree item can make Qt
            // move to another one, and TreeSelectionChanged would then change folder_. The root is
            // left out since it has no parent to show instead.
            const bool shownGoes = path != "\\" && IsAtOrUnder(folder_, path);
            treeModel_->RemoveFolder(path);
            // If the shown folder was the removed one or lay below it, the removed folder's parent
            // takes its place. Otherwise a refill is needed only when the node was a row of the
            // shown list.
            if (shownGoes) ShowFolder(ParentImagePath(path));
            else if (ParentImagePath(path) == folder_) ListChanged();
        });
    });
}

void FolderPage::NodeChanged(const std::string& path) {
    OnGuiThread([this, path] {
        ReadWhenFree([this, path] {
            treeModel_->RefreshFolder(path);
            // Unlike the other two notices, this one also counts when it names the shown folder
            // itself and not just a node in it.
            if (path == folder_ || ParentImagePath(path) == folder_) ListChanged();
        });
    });
}

// Answering true uses up the key, so the view does not see it; false lets the view handle it as
// usual.
bool FolderPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    auto* view = qobject_cast<IsoDragView*>(watched);
    // While a name is being edited the keys belong to the editor; otherwise Delete or F2 pressed
    // there could act on the node.
    if (!view || view->IsEditing()) return false;
    const bool onList = watched == list_;
    const auto is = [key](QKeySequence::StandardKey standard) {
        // matches covers the platform's bindings for the standard key; the second test adds the
        // key that the menus show, in case it is not among them.
        return key->matches(standard) || QKeySequence(key->keyCombination()) == DesktopKey(standard);
    };
    if (is(QKeySequence::Delete)) {
        if (onList) DeleteSelectedRows();
        else DeleteSelectedFolders();
        return true;
    }
    if (key->key() == Qt::Key_F2) {
        if (onList) RenameSelectedRow();
        else RenameSelectedFolder();
        return true;
    }
    // Taken for the list only; in the tree the key goes on to the view.
    if (onList && is(QKeySequence::SelectAll)) {
        SelectAll();
        return true;
    }
    if (is(QKeySequence::Find)) {
        // The search command belongs to the page's own menu, so its item is found by shortcut and
        // triggered as if it had been chosen. When the menu is not built or the item is disabled,
        // the key goes on to the view.
        QMenu* menu = onList ? listMenu_ : treeMenu_;
        for (QAction* item : menu ? menu->actions() : QList<QAction*>{})
            if (item->shortcut() == DesktopKey(QKeySequence::Find) && item->isEnabled()) {
                item->trigger();
                return true;
            }
    }
    return false;
}

// --- commands ---

void FolderPage::ErrorBox(const QString& text) {
    ShowMessageBox(&window_, QMessageBox::Warning, window_.String("2", "ERROR"), text, QMessageBox::Ok);
}

void FolderPage::EditNewRow(const std::string& made) {
    // The refill cannot wait for the timer here, because RowOf needs the new folder's row in the
    // model. If a job holds the document the row can be missing; then no editor opens and only the
    // capacity is updated.
    SyncViews();
    const int row = listModel_->RowOf(made);
    if (row >= 0) {
        const QModelIndex at = listModel_->index(row, IsoListModel::kName);
        list_->setCurrentIndex(at);
        list_->edit(at);
    }
    window_.UpdateCapacityDisplay();
}

void FolderPage::DeleteSelectedRows() {
    const std::vector<NodeView> rows = SelectedRows();
    if (rows.empty()) return;
    // Override cursors stack, so each one needs its own restore; that is why the return for an
    // empty selection comes before this line.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const NodeView& row : rows) RemoveRow(row);
    // Dropped before the list is read again, so the old selection is not counted against the new
    // rows.
    list_->clearSelection();
    SyncViews();
    window_.UpdateCapacityDisplay();
    QApplication::restoreOverrideCursor();
}

// With several rows selected the first one is edited. The row number is looked up again from the
// path, and the finished edit comes back through the handler that leads to RenameRow.
void FolderPage::RenameSelectedRow() {
    const std::vector<NodeView> rows = SelectedRows();
    if (rows.empty()) return;
    const int row = listModel_->RowOf(rows.front().path);
    if (row >= 0) list_->edit(listModel_->index(row, IsoListModel::kName));
}

void FolderPage::RenameSelectedFolder() {
    if (tree_->currentIndex().isValid()) tree_->edit(tree_->currentIndex());
}

void FolderPage::UpOneLevel() {
    if (folder_.empty() || folder_ == "\\") return;
    ShowFolder(ParentImagePath(folder_));
}

void FolderPage::SelectAll() {
    list_->selectAll();
    // Called directly as well, because selectionChanged is not sent when all rows were selected
    // already.
    ShowSelectionStatus();
}

void FolderPage::OpenRow(int row) {
    const NodeView* entry = listModel_->Entry(row);
    if (!entry) return;
    if (entry->isFolder) {
        // ShowFolder receives a reference to entry->path and copies it into folder_ before it
        // empties the list. After this call entry may point to a row that is gone.
        ShowFolder(entry->path);
        return;
    }
    ViewNode(*entry, false);
}

void FolderPage::ViewNode(const NodeView& node, bool withViewer) {
    if (node.isFolder) return;
    QString failure;
    const std::string path = ExtractToWorkFolder(node, failure);
    if (path.empty()) {
        if (!failure.isEmpty())
            ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"), failure, QMessageBox::Ok);
        return;
    }
    OpenExtractedFile(&window_, window_.String("2", "ERROR"), QString::fromStdString(path), node.name, withViewer);
}

QString FolderPage::ViewFailure(const NodeView& node, EngineErrorCode code) const {
    // Both texts go into a single arg call, which fills the places in one pass. With two chained
    // calls a file named "50%2.txt" would have its own "%2" replaced by the error text.
    return QString("\"%1\" could not be taken from the image to be viewed: %2")
        .arg(QString::fromStdString(node.name), QString::fromStdString(ErrorMessageText(window_.Language(), code)));
}

void FolderPage::ViewWithViewer() {
    const std::vector<NodeView> rows = SelectedRows();
    if (!rows.empty()) ViewNode(rows.front(), true);
}

void FolderPage::ItemProperties() {
    if (folder_.empty()) return;
    std::vector<std::string> paths;
    for (const NodeView& row : SelectedRows()) paths.push_back(row.path);
    // With no row selected the dialog is about the shown folder itself.
    if (paths.empty()) paths.push_back(folder_);
    ShowNodeProperties(paths);
}

void FolderPage::TreeProperties() {
    const std::string path = SelectedTreePath();
    if (!path.empty()) ShowNodeProperties({path});
}

// The first selected row decides. A locked file can be viewed either way but not renamed or
// removed; an unlocked folder allows everything except viewWith. The names must be those of items
// already in listMenu_, since the pointers found are used without a check.
void FolderPage::EnableListMenu(const ListMenuNames& names) {
    QAction* view = listMenu_->findChild<QAction*>(names.view);
    QAction* viewWith = listMenu_->findChild<QAction*>(names.viewWith);
    QAction* rename = listMenu_->findChild<QAction*>(names.rename);
    QAction* remove = listMenu_->findChild<QAction*>(names.remove);
    for (QAction* item : {view, viewWith, rename, remove}) item->setEnabled(false);
    const std::vector<NodeView> rows = SelectedRows();
    if (rows.empty() || folder_.empty()) return;
    const NodeView& first = rows.front();
    view->setEnabled(true);
    viewWith->setEnabled(!first.isFolder);
    rename->setEnabled(!first.locked);
    remove->setEnabled(!first.locked);
}
