#include "marlow/app/file_list_view.h"

#include <QHeaderView>

#include "marlow/storage/storage.h"

namespace {

constexpr int kSmallIcon = 16;
constexpr int kTileIcon = 32;
constexpr int kLargeIcon = 48;
constexpr int kDriveColumnWidths[kDriveColumnCount] = {350, 100, 100};

}  // namespace

QVariant TDriveItem::data(int role) const {
    if (role == Qt::DisplayRole && column() == 0 && model() && model()->property("tiles").toBool()) {
        const QStringList details = QStandardItem::data(kDetailRole).toStringList();
        QStringList lines{QStandardItem::data(Qt::DisplayRole).toString()};
        for (const QString& d : details)
            if (!d.isEmpty()) lines << d;
        return lines.join(QLatin1Char('\n'));
    }
    return QStandardItem::data(role);
}

bool TDriveItem::operator<(const QStandardItem& other) const {
    const QStandardItem* a = this;
    const QStandardItem* b = &other;
    // Every column sorts by the row's first cell, which carries the data.
    if (model() && parent()) {
        a = parent()->child(row(), 0);
        b = other.parent() ? other.parent()->child(other.row(), 0) : b;
    }
    switch (column()) {
        case 1: return a->data(kSizeRole).toULongLong() < b->data(kSizeRole).toULongLong();
        case 2: return QStandardItem::data(Qt::DisplayRole).toString() < other.QStandardItem::data(Qt::DisplayRole).toString();
        default: {
            const int ia = a->data(kImageRole).toInt(), ib = b->data(kImageRole).toInt();
            if (ia != ib) return ia < ib;
            return b->QStandardItem::data(Qt::DisplayRole).toString() < a->QStandardItem::data(Qt::DisplayRole).toString();
        }
    }
}

TFileListView::TFileListView(QWidget* parent) : QTreeView(parent), driveModel_(new QStandardItemModel(this)) {
    setObjectName(QStringLiteral("lvFiles"));
    setModel(driveModel_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(0, Qt::AscendingOrder);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { SortDrives(column, order); });
    SetViewStyle(vsTiles);
}

void TFileListView::ShowDriveBands() {
    for (int r = 0; r < driveModel_->rowCount(); ++r) {
        QStandardItem* band = driveModel_->item(r, 0);
        setRowHidden(r, QModelIndex(), band->rowCount() == 0);
        setFirstColumnSpanned(r, QModelIndex(), true);
    }
    expandAll();
    for (int c = 0; c < kDriveColumnCount && c < driveModel_->columnCount(); ++c)
        if (header()->sectionSize(c) < kDriveColumnWidths[c]) setColumnWidth(c, kDriveColumnWidths[c]);
}

void TFileListView::SetViewStyle(int style) {
    if (style < 0 || style >= kViewStyleCount) return;
    style_ = style;
    const bool details = style == vsDetails;
    header()->setVisible(details);
    int icon = kSmallIcon;
    if (style == vsIcons || style == vsThumbnails || style == vsFilmStrip) icon = kLargeIcon;
    if (style == vsTiles) icon = kTileIcon;
    setIconSize(QSize(icon, icon));
    driveModel_->setProperty("tiles", style == vsTiles);
    for (int c = 1; c < model()->columnCount(); ++c) setColumnHidden(c, !details);
    doItemsLayout();
}

void TFileListView::SortDrives(int column, Qt::SortOrder order) {
    // The header keeps no sort column of its own while the model is refilled.
    if (column < 0 || column >= kDriveColumnCount) column = 0;
    for (int r = 0; r < driveModel_->rowCount(); ++r) driveModel_->item(r, 0)->sortChildren(column, order);
}

TStorage* TFileListView::SelectedStorage() const {
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList{};
    for (const QModelIndex& i : rows)
        if (const auto v = i.data(kStorageRole).value<quintptr>()) return reinterpret_cast<TStorage*>(v);
    return nullptr;
}

bool TFileListView::SelectStorage(const TStorage* storage) {
    if (!storage) return false;
    for (int r = 0; r < driveModel_->rowCount(); ++r) {
        QStandardItem* band = driveModel_->item(r, 0);
        for (int c = 0; c < band->rowCount(); ++c) {
            QStandardItem* item = band->child(c, 0);
            if (item->data(kStorageRole).value<quintptr>() != reinterpret_cast<quintptr>(storage)) continue;
            const QModelIndex index = item->index();
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(index);
            return true;
        }
    }
    return false;
}
