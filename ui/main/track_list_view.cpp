/*
 * Builds the empty track list and hands its viewport's events to the owner, whose eventFilter must
 * therefore deal with the drops.
 */
#include "ui/main/track_list_view.h"

QTreeWidget* MakeTrackListView(QWidget* owner, const char* name, const QStringList& titles,
                               const std::vector<int>& widths, QAbstractItemView::SelectionMode selection) {
    auto* list = new QTreeWidget(owner);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setSelectionMode(selection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setColumnCount(static_cast<int>(titles.size()));
    list->setHeaderLabels(titles);
    // Stops at the shorter of the two lists, so surplus widths are ignored and columns without one
    // keep the default.
    for (int i = 0; i < static_cast<int>(widths.size()) && i < static_cast<int>(titles.size()); ++i)
        list->setColumnWidth(i, widths[static_cast<size_t>(i)]);
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    // Drag and drop events of a scroll area arrive at its viewport, not at the list itself, so the
    // filter sits there.
    list->viewport()->installEventFilter(owner);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}
