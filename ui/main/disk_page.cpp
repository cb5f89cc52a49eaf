// The disk-image page's views: building them into the disk page's groups,
// showing folders, sorting, the status texts, and following the document's
// notices.
#include "ui/main/disk_page.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "document/disk_image_document.h"
#include "ui/language/text_format.h"
#include "ui/main/image_node_paths.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

namespace {

QVBoxLayout* GroupLayout(QWidget* group) {
    if (auto* layout = qobject_cast<QVBoxLayout*>(group->layout())) return layout;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

DiskPage::DiskPage(TISOMakerForm& window) : QObject(&window), window_(window) {
    setObjectName("DiskPage");
    BuildViews();
    BuildToolBars();
    BuildMenus();
    BuildDiskImageTree();
}

DiskPage::~DiskPage() {
    if (document_) document_->RemoveObserver(this);
}

void DiskPage::SetDocument(DiskImageDocument* document) {
    if (document_) document_->RemoveObserver(this);
    document_ = document;
    if (document_) document_->AddObserver(this);
    folder_.clear();
    BuildDiskImageTree();
}

void DiskPage::SetTransferHooks(DiskPageTransferHooks hooks) { transfer_ = std::move(hooks); }

void DiskPage::SetDragHooks(IsoViewDragHooks hooks) { hooks_ = std::move(hooks); }

void DiskPage::BuildViews() {
    QWidget* page = window_.PageGroup(kDiskPage);
    QWidget* treeGroup = page->findChild<QWidget*>("PTGroup9");
    QWidget* listGroup = page->findChild<QWidget*>("DIListGroup");

    TreeNodeSource source{[this](const std::string& path) -> std::optional<NodeView> {
                              return document_ ? document_->Node(path) : std::nullopt;
                          },
                          [this](const std::string& path) {
                              std::vector<NodeView> folders;
                              if (!document_) return folders;
                              for (NodeView& child : document_->Children(path))
                                  if (child.isFolder) folders.push_back(std::move(child));
                              return folders;
                          }};
    treeModel_ = new IsoTreeModel(std::move(source), QApplication::style()->standardIcon(QStyle::SP_DriveFDIcon), this);
    treeModel_->SetRenameHandler([this](const std::string& path, const QString& name) { return RenameFolder(path, name); });
    tree_ = new IsoDragView(hooks_, treeGroup);
    tree_->setObjectName("DITreeView");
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

    listModel_ = new IsoListModel(window_.String("5", "Directory"), this, false);
    listModel_->SetRenameHandler([this](const NodeView& node, const QString& name) { return RenameRow(node, name); });
    list_ = new IsoDragView(hooks_, listGroup);
    list_->setObjectName("DIListView");
    list_->setModel(listModel_);
    SetUpFileList(*list_);
    const int widths[] = {145, 115, 135, 150};
    for (int column = 0; column < IsoListModel::kColumnCount; ++column) list_->setColumnWidth(column, widths[column]);
    list_->SetPlaces({[this](const QPoint& point) {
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
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ShowSelectionStatus(); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) { OpenRow(at.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        ListMenuPopup();
        listMenu_->popup(list_->viewport()->mapToGlobal(point));
    });

    GroupLayout(treeGroup)->addWidget(tree_, 1);
    GroupLayout(listGroup)->addWidget(list_, 1);
}

void DiskPage::BuildDiskImageTree() {
    treeModel_->BuildImageTree();
    tree_->expand(treeModel_->IndexOf("\\"));
    const std::string keep = folder_.empty() ? std::string("\\") : folder_;
    if (treeModel_->IndexOf(keep).isValid()) {
        ShowDiskImageFolder(keep);
        return;
    }
    if (treeModel_->IndexOf("\\").isValid()) {
        ShowDiskImageFolder("\\");
        return;
    }
    folder_.clear();
    listModel_->SetEntries({});
    ShowFolderStatus();
    ShowSelectionStatus();
}

void DiskPage::TreeSelectionChanged() {
    const std::string path = treeModel_->PathOf(tree_->currentIndex());
    if (!path.empty() && path != folder_) ShowDiskImageFolder(path);
}

void DiskPage::ShowDiskImageFolder(const std::string& path) {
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

void DiskPage::ColumnClick(int column) {
    const Qt::SortOrder order = column == listModel_->SortColumn() && listModel_->SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    listModel_->sort(column, order);
    list_->header()->setSortIndicator(column, order);
}

void DiskPage::SyncViews() {
    refillQueued_ = false;
    if (!listDirty_) return;
    listDirty_ = false;
    listModel_->SetEntries(document_ && !folder_.empty() ? document_->Children(folder_) : std::vector<NodeView>{});
    ShowFolderStatus();
    ShowSelectionStatus();
}

void DiskPage::ListChanged() {
    listDirty_ = true;
    if (refillQueued_) return;
    refillQueued_ = true;
    QTimer::singleShot(0, this, [this] { SyncViews(); });
}

void DiskPage::ShowFolderStatus() {
    if (window_.CurrentPageKind() != kDiskPage) return;
    const std::string text = FormatText(window_.String("112", "Total %d files").toStdString(), "Total %d files",
                                        {static_cast<unsigned long long>(listModel_->rowCount())});
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel2")) panel->setText(QString::fromStdString(text));
}

void DiskPage::ShowSelectionStatus() {
    if (window_.CurrentPageKind() != kDiskPage) return;
    uint64_t bytes = 0;
    const std::vector<NodeView> rows = SelectedRows();
    for (const NodeView& row : rows) bytes += row.size;
    QString text;
    if (!rows.empty() && !folder_.empty())
        text = QString::fromStdString(FormatText(window_.String("4", "%d files  %s bytes").toStdString(),
                                                 "%d files  %s bytes",
                                                 {static_cast<unsigned long long>(rows.size()),
                                                  FormatWithThousands(bytes).toStdString()}));
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel1")) panel->setText(text);
}

std::vector<NodeView> DiskPage::SelectedRows() const { return SelectedListNodes(*list_, *listModel_); }

std::string DiskPage::SelectedTreePath() const { return treeModel_->PathOf(tree_->currentIndex()); }

template <typename Call>
void DiskPage::OnGuiThread(Call call) {
    // A save tells from its worker thread; a rename tells while the view's
    // editor is still committing, so its items change once it has closed.
    if (QThread::currentThread() == thread() && !deferNotices_) call();
    else QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
}

void DiskPage::NodeAdded(const std::string& path) {
    OnGuiThread([this, path] {
        treeModel_->AddSubfolderNodes(path);
        if (ParentImagePath(path) == folder_) ListChanged();
    });
}

void DiskPage::NodeRemoved(const std::string& path) {
    OnGuiThread([this, path] {
        const bool shownGoes = path != "\\" && IsAtOrUnder(folder_, path);
        treeModel_->RemoveFolder(path);
        if (shownGoes) ShowDiskImageFolder(ParentImagePath(path));
        else if (ParentImagePath(path) == folder_) ListChanged();
    });
}

void DiskPage::NodeChanged(const std::string& path) {
    OnGuiThread([this, path] {
        treeModel_->RefreshFolder(path);
        if (path == folder_ || ParentImagePath(path) == folder_) ListChanged();
    });
}

void DiskPage::PropertiesChanged() {
    OnGuiThread([this] { treeModel_->RefreshFolder("\\"); });
}

void DiskPage::DocumentReset() {
    OnGuiThread([this] { BuildDiskImageTree(); });
}

bool DiskPage::eventFilter(QObject* watched, QEvent* event) {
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
