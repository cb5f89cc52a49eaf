// The ISO page's views: building them into the data page's groups, showing
// folders, sorting, the status texts, and following the document's notices.
#include "ui/main/iso_page.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "document/image_document.h"
#include "ui/language/text_format.h"
#include "ui/main/image_node_paths.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

namespace {

// How soon a refill the held document put off is tried again.
constexpr int kHeldDocumentRetryMs = 50;

QVBoxLayout* LayoutOf(QWidget* group) {
    if (auto* layout = qobject_cast<QVBoxLayout*>(group->layout())) return layout;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

IsoPage::IsoPage(TISOMakerForm& window) : QObject(&window), window_(window), document_(window.Document()) {
    setObjectName("IsoPage");
    BuildViews();
    BuildToolBars();
    BuildMenus();
    document_.AddObserver(this);
    BuildImageTree();
    ShowBootState(document_.IsBootable());
    // Where the window's two Search commands start.
    window_.selectedTreeFolder = [this]() -> std::optional<std::string> {
        const std::string path = SelectedTreePath();
        return path.empty() ? folder_ : path;
    };
    window_.selectedListFolder = [this]() -> std::optional<std::string> {
        const std::vector<NodeView> rows = SelectedRows();
        if (rows.empty()) return folder_;
        if (!rows.front().isFolder) return std::nullopt;
        return rows.front().path;
    };
}

IsoPage::~IsoPage() { document_.RemoveObserver(this); }

void IsoPage::SetDragHooks(IsoViewDragHooks hooks) { hooks_ = std::move(hooks); }

void IsoPage::BuildViews() {
    QWidget* page = window_.PageGroup(kDataPage);
    QWidget* treeGroup = page->findChild<QWidget*>("PTGroup5");
    QWidget* listGroup = page->findChild<QWidget*>("ISOListGroup");

    treeModel_ = new IsoTreeModel(document_, this);
    treeModel_->SetRenameHandler([this](const std::string& path, const QString& name) { return RenameFolder(path, name); });
    tree_ = new IsoDragView(hooks_, treeGroup);
    tree_->setObjectName("ISOTreeView");
    tree_->setModel(treeModel_);
    SetUpFolderTree(*tree_);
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
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { TreeSelectionChanged(); });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        TreeMenuPopup();
        treeMenu_->popup(tree_->viewport()->mapToGlobal(point));
    });

    listModel_ = new IsoListModel(window_.String("5", "Directory"), this);
    listModel_->SetRenameHandler([this](const NodeView& node, const QString& name) { return RenameRow(node, name); });
    list_ = new IsoDragView(hooks_, listGroup);
    list_->setObjectName("ISOListView");
    list_->setModel(listModel_);
    SetUpFileList(*list_);
    list_->SetPlaces({[this](const QPoint& point) {
                          // A folder row takes the drop; anywhere else the shown folder.
                          const NodeView* row = listModel_->Entry(list_->indexAt(point).row());
                          if (row) return row->isFolder ? row->path : folder_;
                          return folder_;
                      },
                      [this]() {
                          std::vector<std::string> paths;
                          for (const NodeView& row : SelectedRows()) paths.push_back(row.path);
                          return paths;
                      }});
    list_->SetTypeAhead([this](const QString& text, int start) { return listModel_->FindPrefix(text, start, true); });
    list_->installEventFilter(this);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClick(column); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ShowSelectionStatus(); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) { OpenRow(at.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        ListMenuPopup();
        listMenu_->popup(list_->viewport()->mapToGlobal(point));
    });

    LayoutOf(treeGroup)->addWidget(tree_, 1);
    LayoutOf(listGroup)->addWidget(list_, 1);
}

void IsoPage::BuildImageTree() {
    treeModel_->BuildImageTree();
    const QModelIndex root = treeModel_->IndexOf("\\");
    tree_->expand(root);
    const std::string keep = folder_.empty() ? std::string("\\") : folder_;
    ShowFolder(treeModel_->IndexOf(keep).isValid() ? keep : std::string("\\"));
}

void IsoPage::TreeSelectionChanged() {
    const std::string path = treeModel_->PathOf(tree_->currentIndex());
    if (!path.empty() && path != folder_) ShowFolder(path);
}

void IsoPage::ShowFolder(const std::string& path) {
    const QModelIndex item = treeModel_->IndexOf(path);
    if (!item.isValid()) return;
    folder_ = path;
    if (tree_->currentIndex() != item) tree_->setCurrentIndex(item);
    // Every shown folder starts sorted by name, ascending.
    listModel_->SetEntries({});
    listModel_->sort(IsoListModel::kName, Qt::AscendingOrder);
    list_->header()->setSortIndicator(IsoListModel::kName, Qt::AscendingOrder);
    listDirty_ = true;
    SyncViews();
}

void IsoPage::ColumnClick(int column) {
    const Qt::SortOrder order = column == listModel_->SortColumn() && listModel_->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    listModel_->sort(column, order);
    list_->header()->setSortIndicator(column, order);
}

void IsoPage::SyncViews() {
    refillQueued_ = false;
    if (!listDirty_) return;
    listDirty_ = false;
    // A job on a worker may hold the document while it waits on this thread:
    // the list is read again shortly, until the job has let go.
    if (document_.TryRead([this] { RefillList(); })) return;
    listDirty_ = true;
    refillQueued_ = true;
    QTimer::singleShot(kHeldDocumentRetryMs, this, [this] { SyncViews(); });
}

void IsoPage::RefillList() {
    listModel_->SetEntries(document_.Children(folder_));
    ShowFolderStatus();
    ShowSelectionStatus();
}

void IsoPage::ListChanged() {
    listDirty_ = true;
    if (refillQueued_) return;
    refillQueued_ = true;
    QTimer::singleShot(0, this, [this] { SyncViews(); });
}

void IsoPage::ShowFolderStatus() {
    const auto folder = document_.Node(folder_);
    const size_t count = folder ? folder->childCount : 0;
    const uint64_t bytes = folder ? folder->childBytes : 0;
    const std::string text = FormatText(window_.String("4", "%d files  %s bytes").toStdString(), "%d files  %s bytes",
                                        {static_cast<unsigned long long>(count), FormatWithThousands(bytes).toStdString()});
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel2")) panel->setText(QString::fromStdString(text));
}

void IsoPage::ShowSelectionStatus() {
    uint64_t bytes = 0;
    size_t count = 0;
    for (const QModelIndex& at : list_->selectionModel()->selectedRows()) {
        if (const NodeView* row = listModel_->Entry(at.row())) {
            bytes += row->size;
            ++count;
        }
    }
    QString text;
    if (count > 0)
        text = QString::fromStdString(FormatText(window_.String("4", "%d files  %s bytes").toStdString(),
                                                 "%d files  %s bytes",
                                                 {static_cast<unsigned long long>(count), FormatWithThousands(bytes).toStdString()}));
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel1")) panel->setText(text);
}

std::vector<NodeView> IsoPage::SelectedRows() const { return SelectedListNodes(*list_, *listModel_); }

std::string IsoPage::SelectedTreePath() const { return treeModel_->PathOf(tree_->currentIndex()); }

template <typename Call>
void IsoPage::OnGuiThread(Call call) {
    // A save's reopen tells from its worker thread.
    if (QThread::currentThread() == thread()) call();
    else QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

void IsoPage::NodeAdded(const std::string& path) {
    OnGuiThread([this, path] {
        treeModel_->AddSubfolderNodes(path);
        if (ParentImagePath(path) == folder_) ListChanged();
    });
}

void IsoPage::NodeRemoved(const std::string& path) {
    OnGuiThread([this, path] {
        const bool shownGoes = path != "\\" && IsAtOrUnder(folder_, path);
        treeModel_->RemoveFolder(path);
        if (shownGoes) ShowFolder(ParentImagePath(path));
        else if (ParentImagePath(path) == folder_) ListChanged();
    });
}

void IsoPage::NodeChanged(const std::string& path) {
    OnGuiThread([this, path] {
        treeModel_->RefreshFolder(path);
        if (path == folder_ || ParentImagePath(path) == folder_) ListChanged();
    });
}

void IsoPage::PropertiesChanged() {
    OnGuiThread([this] {
        treeModel_->RefreshFolder("\\");
        ShowBootState(document_.IsBootable());
    });
}

void IsoPage::DocumentReset() {
    OnGuiThread([this] {
        BuildImageTree();
        ShowBootState(document_.IsBootable());
    });
}

bool IsoPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    auto* view = qobject_cast<IsoDragView*>(watched);
    if (!view || view->IsEditing()) return false;
    const bool onList = watched == list_;
    if (key->key() == Qt::Key_Delete) {
        if (onList) DeleteSelectedRows();
        else DeleteSelectedFolders();
        return true;
    }
    if (key->key() == Qt::Key_F2) {
        if (onList) RenameSelectedRow();
        else RenameSelectedFolder();
        return true;
    }
    if (onList && key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
        SelectAll();
        return true;
    }
    return false;
}
