#include "ui/main/iso_page_views.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>

#include <algorithm>

#include "ui/main/iso_list_model.h"

IsoDragView::IsoDragView(const IsoViewDragHooks& hooks, QWidget* parent) : QTreeView(parent), hooks_(hooks) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

void IsoDragView::dragEnterEvent(QDragEnterEvent* event) {
    if (hooks_.canDrop && event->mimeData() && hooks_.canDrop(*event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void IsoDragView::dragMoveEvent(QDragMoveEvent* event) {
    const std::string folder = places_.folderAt ? places_.folderAt(event->position().toPoint()) : std::string();
    const bool takes = hooks_.canDrop && event->mimeData() && hooks_.canDrop(*event->mimeData()) && !folder.empty() &&
                       (!hooks_.canDropOn || hooks_.canDropOn(folder));
    if (takes) event->acceptProposedAction();
    else event->ignore();
}

void IsoDragView::dropEvent(QDropEvent* event) {
    const std::string folder = places_.folderAt ? places_.folderAt(event->position().toPoint()) : std::string();
    if (!hooks_.drop || !event->mimeData() || folder.empty()) {
        event->ignore();
        return;
    }
    const Qt::DropAction action = event->dropAction() == Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction;
    event->setDropAction(action);
    event->accept();
    hooks_.drop(*event->mimeData(), folder, action);
}

void IsoDragView::startDrag(Qt::DropActions supportedActions) {
    if (!hooks_.makeDragData || !places_.selected) return;
    const std::vector<std::string> paths = places_.selected();
    if (paths.empty()) return;
    QMimeData* data = hooks_.makeDragData(paths);
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(supportedActions & (Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
}

void IsoDragView::keyboardSearch(const QString& search) {
    if (!typeAhead_) {
        QTreeView::keyboardSearch(search);
        return;
    }
    // Keys typed in quick succession make one text; a fresh text looks past
    // the current row, so the same letter again steps to the next match.
    const bool goesOn = typedClock_.isValid() && typedClock_.elapsed() <= QApplication::keyboardInputInterval();
    typed_ = goesOn ? typed_ + search : search;
    typedClock_.restart();
    if (typed_.isEmpty()) return;
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const int row = typeAhead_(typed_, goesOn ? current : current + 1);
    if (row < 0) return;
    const QModelIndex found = model()->index(row, 0);
    selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(found);
}

// --- what the ISO and disk-image pages share of their views ---

void SetUpFolderTree(IsoDragView& tree) {
    tree.setHeaderHidden(true);
    tree.setIndentation(19);
    tree.setUniformRowHeights(true);
    tree.setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree.setContextMenuPolicy(Qt::CustomContextMenu);
}

void SetUpFileList(IsoDragView& list) {
    list.setRootIsDecorated(false);
    list.setUniformRowHeights(true);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setContextMenuPolicy(Qt::CustomContextMenu);
    list.header()->setSortIndicatorShown(true);
    list.header()->setSectionsClickable(true);
    // Wide enough for a whole time and the usual names, sizes and types.
    const int widths[] = {145, 115, 135, 150};
    for (int column = 0; column < IsoListModel::kColumnCount; ++column) list.setColumnWidth(column, widths[column]);
}

std::vector<NodeView> SelectedListNodes(const IsoDragView& list, const IsoListModel& model) {
    QModelIndexList rows = list.selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<NodeView> nodes;
    for (const QModelIndex& at : rows)
        if (at.row() >= 0 && at.row() < model.rowCount()) nodes.push_back(model.ViewAt(at.row()));
    return nodes;
}
