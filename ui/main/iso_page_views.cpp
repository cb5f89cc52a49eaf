#include "ui/main/iso_page_views.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>

#include <algorithm>

#include "ui/main/cached_text_delegate.h"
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

void IsoDragView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // The tree view finds the rectangle of every changed row, thousands of
    // instructions each: a sort of a big folder would cost more than laying
    // it out again. Rows of one height with no children keep their layout,
    // so only the rows on screen need it. An open editor or an assistive
    // reader is told of every row.
    const bool whole = !flatRows_ || !uniformRowHeights() || topLeft.parent().isValid() ||
                       bottomRight.row() - topLeft.row() < 64 || state() == EditingState || QAccessible::isActive();
    if (whole) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Hidden, the view shows no row; finding the shown ones would lay it out now.
    if (!isVisible()) return;
    const QModelIndex first = indexAt(QPoint(0, 0));
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    const int top = std::max(topLeft.row(), first.isValid() ? first.row() : 0);
    const int bottom = std::min(bottomRight.row(), last.isValid() ? last.row() : model()->rowCount() - 1);
    if (top > bottom) return;
    QTreeView::dataChanged(topLeft.siblingAtRow(top), bottomRight.siblingAtRow(bottom), roles);
}

void IsoDragView::DropEditors() {
    if (state() != EditingState) return;
    // The editors sit on the viewport; one already closed is hidden until
    // its deferred delete.
    for (QWidget* child : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) closeEditor(child, QAbstractItemDelegate::NoHint);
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
    list.SetFlatRows(true);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setContextMenuPolicy(Qt::CustomContextMenu);
    list.header()->setSortIndicatorShown(true);
    list.header()->setSectionsClickable(true);
    // Wide enough for a whole time and the usual names, sizes and types.
    const int widths[] = {145, 115, 135, 150};
    for (int column = 0; column < IsoListModel::kColumnCount; ++column) list.setColumnWidth(column, widths[column]);
    list.setItemDelegate(new CachedTextDelegate(&list));
}

std::vector<NodeView> SelectedListNodes(const IsoDragView& list, const IsoListModel& model) {
    QModelIndexList rows = list.selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<NodeView> nodes;
    for (const QModelIndex& at : rows)
        if (at.row() >= 0 && at.row() < model.rowCount()) nodes.push_back(model.ViewAt(at.row()));
    return nodes;
}

void SortListKeepingSelection(IsoDragView& list, ImageFolderListModel& model, int column, Qt::SortOrder order) {
    // An editor stays on its row while the row's item moves: its text would
    // rename another node.
    list.DropEditors();
    QItemSelectionModel& selection = *list.selectionModel();
    const size_t count = static_cast<size_t>(model.rowCount());
    std::vector<char> chosen(count, 0);  // by entry
    bool any = false;
    for (const QItemSelectionRange& range : selection.selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (row >= 0 && static_cast<size_t>(row) < count) chosen[model.EntryOfRow(row)] = any = true;
    const QModelIndex current = selection.currentIndex();
    const bool hasCurrent = current.isValid() && static_cast<size_t>(current.row()) < count;
    const size_t currentEntry = hasCurrent ? model.EntryOfRow(current.row()) : 0;
    if (!model.SortRows(column, order)) return;
    if (!any && !hasCurrent) return;
    const std::vector<uint32_t> rows = model.RowsOfEntries();
    std::vector<char> marked(count, 0);  // by row
    for (size_t entry = 0; entry < count; ++entry)
        if (chosen[entry]) marked[rows[entry]] = 1;
    // Runs of neighbouring rows make one range each: every row selected
    // stays one range.
    QItemSelection kept;
    const int lastColumn = model.columnCount() - 1;
    for (size_t row = 0; row < count;) {
        if (!marked[row]) {
            ++row;
            continue;
        }
        const size_t first = row;
        while (row < count && marked[row]) ++row;
        kept.select(model.index(static_cast<int>(first), 0), model.index(static_cast<int>(row - 1), lastColumn));
    }
    // Through the view, so that a Shift key extends from the current item
    // rather than from the row the first item of the selection left.
    if (hasCurrent) list.setCurrentIndex(model.index(static_cast<int>(rows[currentEntry]), current.column()));
    selection.select(kept, QItemSelectionModel::ClearAndSelect);
}
