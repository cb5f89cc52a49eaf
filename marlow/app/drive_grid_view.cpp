/*
 * Shows the two-level drive model as a wrapping grid. TDriveGridModel flattens it into one list of
 * persistent indexes, TDriveCellDelegate sizes and paints the entries, and TDriveGridView keeps
 * its own selection and the owner's row selection in step. When the drive model's rows change, the
 * flat list is rebuilt, and the reset that follows makes the view read the rows' selection again.
 * FollowRows has to be called whenever the owner gets a new selection model.
 */
#include "marlow/app/drive_grid_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardItemModel>

#include "marlow/app/file_grid_view.h"
#include "marlow/app/file_list_view.h"

namespace {

constexpr int kCellSpacing = 6;
constexpr int kBandIndent = 12;
constexpr int kBandPad = 4;
// The bands' line and caption colour.
const QColor kBandColour(0x00, 0x80, 0xFF);
constexpr int kIconsPicture = 32;
constexpr int kLargePicture = 48;

bool IsThumbnailStyle(int style) { return style == vsThumbnails || style == vsFilmStrip; }

}  // namespace

// ---- the flat model

TDriveGridModel::TDriveGridModel(QStandardItemModel* drives, QObject* parent)
    : QAbstractListModel(parent), drives_(drives) {
    // The drive list is small and refilled as a whole: any change of its
    // rows rebuilds the list.
    connect(drives_, &QAbstractItemModel::modelReset, this, [this] { Rebuild(); });
    connect(drives_, &QAbstractItemModel::layoutChanged, this, [this] { Rebuild(); });
    connect(drives_, &QAbstractItemModel::rowsInserted, this, [this] { Rebuild(); });
    connect(drives_, &QAbstractItemModel::rowsRemoved, this, [this] { Rebuild(); });
    connect(drives_, &QAbstractItemModel::rowsMoved, this, [this] { Rebuild(); });
    // Changed data leaves the set of rows as it is, so no rebuild is needed and the whole range is
    // announced instead. The empty test avoids a last row of -1.
    connect(drives_, &QAbstractItemModel::dataChanged, this, [this] {
        if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
    });
    Rebuild();
}

// Bands with 2, 0 and 1 items give five rows: band, item, item, band, item. The empty band is left
// out. The reset invalidates the indexes the view holds, so it must enclose the whole refill.
void TDriveGridModel::Rebuild() {
    beginResetModel();
    rows_.clear();
    for (int b = 0; b < drives_->rowCount(); ++b) {
        QStandardItem* band = drives_->item(b, 0);
        if (!band || band->rowCount() == 0) continue;
        // Kept as a persistent index, which follows its row when others are inserted or moved and
        // turns invalid when the row is removed. Until the next rebuild ToDrive then returns an
        // invalid index, not a wrong drive.
        rows_.emplace_back(band->index());
        for (int r = 0; r < band->rowCount(); ++r)
            if (QStandardItem* item = band->child(r, 0)) rows_.emplace_back(item->index());
    }
    endResetModel();
}

int TDriveGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TDriveGridModel::data(const QModelIndex& index, int role) const {
    const QModelIndex drive = ToDrive(index);
    return drive.isValid() ? drive.data(role) : QVariant();
}

Qt::ItemFlags TDriveGridModel::flags(const QModelIndex& index) const {
    const QModelIndex drive = ToDrive(index);
    return drive.isValid() ? drives_->flags(drive) : Qt::NoItemFlags;
}

bool TDriveGridModel::IsBand(const QModelIndex& index) const {
    const QModelIndex drive = ToDrive(index);
    // Bands are the top level of the drive model, so having no parent is what tells them from
    // items.
    return drive.isValid() && !drive.parent().isValid();
}

QModelIndex TDriveGridModel::ToDrive(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() >= static_cast<int>(rows_.size())) return {};
    return rows_[static_cast<size_t>(index.row())];
}

QModelIndex TDriveGridModel::FromDrive(const QModelIndex& drive) const {
    // The list holds first-column cells, so an index from another column is moved to column 0
    // before the comparison. A row that is not listed gives an invalid index.
    const QModelIndex first = drive.sibling(drive.row(), 0);
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r] == first) return index(static_cast<int>(r));
    return {};
}

// ---- the cells and bands

TDriveCellDelegate::TDriveCellDelegate(TFileListView* owner, QListView* view)
    : QStyledItemDelegate(view), owner_(owner), view_(view) {}

QSize TDriveCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The cast is unchecked: this delegate works only on a view whose model is a TDriveGridModel.
    const auto* model = static_cast<const TDriveGridModel*>(index.model());
    if (!model->IsBand(index)) return GridCellSize(owner_->ViewStyle());
    // A band takes a whole row, so its items start on the next one.
    QFont bold = view_->font();
    bold.setBold(true);
    // Spacing on both sides and one more pixel are taken off: a viewport of 400 gives 387. The
    // lower bound of 1 below covers a viewport too narrow for that.
    const int width = view_->viewport()->width() - 2 * kCellSpacing - 1;
    return QSize(std::max(width, 1), QFontMetrics(bold).lineSpacing() + 2 * kBandPad);
}

void TDriveCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const TDriveGridModel*>(index.model());
    // Clip, font, pen and brush must not carry over to the next cell, so both ways out restore the
    // painter.
    painter->save();
    painter->setClipRect(option.rect);
    if (model->IsBand(index)) {
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(kBandColour);
        const QRect text = option.rect.adjusted(kBandIndent, 0, 0, -kBandPad);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        // The line starts after the caption: in a band at x = 0 with a caption 80 wide it begins
        // at 12 + 80 + 4 = 96. A caption that fills the band gets no line.
        const int left = text.left() + QFontMetrics(bold).horizontalAdvance(index.data(Qt::DisplayRole).toString()) +
                         kBandPad;
        const int y = option.rect.center().y();
        if (left < option.rect.right()) painter->drawLine(left, y, option.rect.right(), y);
        painter->restore();
        return;
    }
    const int style = owner_->ViewStyle();
    const TGridCell cell = GridCellLayout(style, option.rect);
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) painter->fillRect(cell.Caption, option.palette.brush(QPalette::Highlight));
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const int side = style == vsIcons ? kIconsPicture : kLargePicture;
    // Centred by half its side: a 48-pixel picture starts 24 pixels left of and above the centre,
    // a 32-pixel one 16.
    const QRect picture(cell.Picture.center() - QPoint(side / 2, side / 2), QSize(side, side));
    icon.paint(painter, picture, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    if (IsThumbnailStyle(style)) {
        // A storage has no picture of its own: the square keeps its plain frame.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(selected ? option.palette.color(QPalette::Highlight) : QColor(0xDC, 0xDC, 0xDC));
        // A one-pixel outline reaches one pixel past the rectangle on the right and bottom, so the
        // rectangle is shrunk to keep the frame inside the square.
        painter->drawRect(cell.Picture.adjusted(0, 0, -1, -1));
    }
    PaintGridCaption(painter, option, index, cell, style, index.data(Qt::DisplayRole).toString(), selected, false);
    painter->restore();
}

// ---- the grid

TDriveGridView::TDriveGridView(TFileListView* owner)
    : QListView(owner), owner_(owner), model_(new TDriveGridModel(owner->DriveModel(), this)) {
    setObjectName(QStringLiteral("lvDrivesGrid"));
    SetGridLayout(*this);
    // Bands and cells differ in size, so the view has to ask for the size of each row.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TDriveCellDelegate(owner, this));
    setAutoFillBackground(true);
    setModel(model_);
    // setModel has just installed a new selection model, so this connection has to come after it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ToRows(); });
    // A rebuilt list shows the rows' selection again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { FromRows(); });
}

// The argument is unused: the delegate reads the owner's style, which must therefore be set before
// this call. The new layout asks for the sizes again.
void TDriveGridView::SetStyle(int) {
    doItemsLayout();
    viewport()->update();
}

void TDriveGridView::FollowRows(QItemSelectionModel* rows) {
    // Drops the link to the previous selection model; on the first call the connection is still
    // empty and nothing happens.
    disconnect(rowsWatch_);
    if (rows) rowsWatch_ = connect(rows, &QItemSelectionModel::selectionChanged, this, [this] { FromRows(); });
    FromRows();
}

void TDriveGridView::FromRows() {
    // While the owner shows another model, its rows are not drives and have no match in the grid.
    if (syncing_ || !owner_->selectionModel() || owner_->model() != owner_->DriveModel()) return;
    syncing_ = true;
    const QModelIndexList rows = owner_->selectionModel()->selectedRows(0);
    const QModelIndex shown = rows.isEmpty() ? QModelIndex() : model_->FromDrive(rows.first());
    if (shown.isValid()) {
        // This fires selectionChanged and so calls ToRows, which returns at once because syncing_
        // is set.
        selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
        scrollTo(shown);
    } else {
        selectionModel()->clearSelection();
    }
    syncing_ = false;
}

void TDriveGridView::ToRows() {
    if (syncing_ || !owner_->selectionModel() || owner_->model() != owner_->DriveModel()) return;
    syncing_ = true;
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    const QModelIndex drive = chosen.isEmpty() ? QModelIndex() : model_->ToDrive(chosen.first());
    // The Rows flag selects every column. FromRows relies on it, since selectedRows reports only
    // rows that are selected in full.
    if (drive.isValid())
        owner_->selectionModel()->setCurrentIndex(drive, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        owner_->selectionModel()->clearSelection();
    syncing_ = false;
}

void TDriveGridView::keyPressEvent(QKeyEvent* event) {
    // The owner's handler sees the key first; when it returns true, the list's own navigation is
    // skipped.
    if (owner_->OnKey && owner_->OnKey(event)) return;
    QListView::keyPressEvent(event);
}

void TDriveGridView::paintEvent(QPaintEvent* event) {
    // The base class paints first, so the cells cannot cover the empty text.
    QListView::paintEvent(event);
    PaintEmptyText(*this, owner_->EmptyText);
}
