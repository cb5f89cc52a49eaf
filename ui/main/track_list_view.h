// The track lists of the Video-CD and audio pages: a read-only report view of
// five columns (track, title, duration, pause, size) that takes file drops
// through its owner's event filter, and its refill from a document's rows.
#pragma once

#include <QStringList>
#include <QTreeWidget>

#include <vector>

// widths: one per title.
QTreeWidget* MakeTrackListView(QWidget* owner, const char* name, const QStringList& titles,
                               const std::vector<int>& widths, QAbstractItemView::SelectionMode selection);

// Rows carry title, duration, pause and size; the first column numbers them.
template <typename Row>
void FillTrackRows(QTreeWidget& list, const std::vector<Row>& rows) {
    list.clear();
    int number = 0;
    for (const Row& row : rows) {
        auto* item = new QTreeWidgetItem(&list);
        item->setText(0, QString::number(++number));
        item->setText(1, QString::fromStdString(row.title));
        item->setText(2, QString::fromStdString(row.duration));
        item->setText(3, QString::fromStdString(row.pause));
        item->setText(4, QString::fromStdString(row.size));
    }
}
