// The drive list's grid styles: in Icons, Thumbnails, Film Strip and Tiles
// the drive list shows its disks and partitions as cells laid out in rows
// that wrap, under one band per drive group. The grid reads the drive
// model through a flat list of bands and items and follows the rows'
// selection both ways, so every command reads the selected storage the
// same way whichever style is shown.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <vector>

class QStandardItemModel;
class TFileListView;

// The drive model's bands that hold items, each followed by its items.
class TDriveGridModel : public QAbstractListModel {
public:
    TDriveGridModel(QStandardItemModel* drives, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool IsBand(const QModelIndex& index) const;
    // The drive model's first cell of the row, and back.
    QModelIndex ToDrive(const QModelIndex& index) const;
    QModelIndex FromDrive(const QModelIndex& drive) const;

private:
    void Rebuild();

    QStandardItemModel* drives_;
    std::vector<QPersistentModelIndex> rows_;
};

class TDriveCellDelegate : public QStyledItemDelegate {
public:
    TDriveCellDelegate(TFileListView* owner, QListView* view);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TFileListView* owner_;
    QListView* view_;
};

class TDriveGridView : public QListView {
public:
    explicit TDriveGridView(TFileListView* owner);
    void SetStyle(int style);
    TDriveGridModel* GridModel() const { return model_; }
    // The rows' selection model, new with each switch of the rows' model.
    void FollowRows(QItemSelectionModel* rows);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Each selection follows the other; syncing_ stops the echo.
    void FromRows();
    void ToRows();

    TFileListView* owner_;
    TDriveGridModel* model_;
    QMetaObject::Connection rowsWatch_;
    bool syncing_ = false;
};
