#include "marlow/app/file_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "marlow/app/file_list_model.h"
#include "marlow/devices/device_manager.h"

namespace {

constexpr int kSmallIcon = 16;
constexpr int kTileIcon = 32;
constexpr int kLargeIcon = 48;
constexpr int kDriveColumnWidths[kDriveColumnCount] = {350, 100, 100};
constexpr int kFileColumnWidths[kFileListColumns] = {250, 100, 100, 80, 80, 80, 80, 80};
constexpr int kFilterColumns = 5;
constexpr int kButtonWidth = 14;
constexpr int kThumbnailIcon = 180;

// Thumbnail cells have a fixed size in folder mode.
class TFileCellDelegate : public QStyledItemDelegate {
public:
    TFileCellDelegate(TFileListView* view) : QStyledItemDelegate(view), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (view_->ShowsFiles() && (view_->ViewStyle() == vsThumbnails || view_->ViewStyle() == vsFilmStrip))
            return QSize(kThumbnailCellWidth, kThumbnailCellHeight);
        return QStyledItemDelegate::sizeHint(option, index);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const int style = view_->ViewStyle();
        if (!view_->ShowsFiles() || (style != vsThumbnails && style != vsFilmStrip) || !view_->DrawThumbnail) return;
        TFileRecord* record = view_->FileModel()->RecordAt(index.row());
        const int recordIndex = index.data(kRecordIndexRole).toInt();
        if (!record) return;
        // The picture covers the icon place at the top of the cell.
        const QRect box(option.rect.x() + (option.rect.width() - kThumbnailIcon) / 2, option.rect.y() + 2, kThumbnailIcon,
                        kThumbnailIcon);
        painter->save();
        QPixmap picture(box.size());
        picture.fill(option.palette.color(QPalette::Base));
        QPainter onPicture(&picture);
        const bool drawn = view_->DrawThumbnail(onPicture, QRect(QPoint(0, 0), box.size()), *record, recordIndex);
        onPicture.end();
        if (drawn) painter->drawPixmap(box.topLeft(), picture);
        painter->restore();
    }

private:
    TFileListView* view_;
};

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
        default:
            // Disks in the order the machine numbers them, partitions in the
            // order they lie on their disk.
            return a->data(kOrderRole).toInt() < b->data(kOrderRole).toInt();
    }
}

TFileListHeader::TFileListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setMouseTracking(true);
    setSectionsClickable(true);
}

bool TFileListHeader::DropDownShown(int section) const {
    if (section < 0 || section >= kFilterColumns) return false;
    const auto* view = dynamic_cast<const TFileListView*>(parentWidget());
    if (!view || !view->ShowsFiles()) return false;
    return section == hover_ || section == OpenSection || (IsFiltered && IsFiltered(section));
}

QRect TFileListHeader::ButtonRect(int section) const {
    const int left = sectionViewportPosition(section);
    const int width = sectionSize(section);
    return QRect(left + width - kButtonWidth, 0, kButtonWidth, height());
}

void TFileListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    if (logicalIndex == OpenSection) painter->fillRect(rect, QColor(0xFF, 0xFB, 0xF0));
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (!DropDownShown(logicalIndex)) return;
    const QRect button(rect.right() - kButtonWidth + 1, rect.top(), kButtonWidth, rect.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette().color(QPalette::ButtonText));
    const QPointF c = QRectF(button).center();
    const QPointF arrow[3] = {{c.x() - 4, c.y() - 2}, {c.x() + 4, c.y() - 2}, {c.x(), c.y() + 3}};
    painter->drawPolygon(arrow, 3);
    painter->restore();
}

void TFileListHeader::mousePressEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->position().toPoint());
    if (DropDownShown(section) && ButtonRect(section).contains(event->position().toPoint())) {
        if (OnDropDown) OnDropDown(section, event->globalPosition().toPoint());
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void TFileListHeader::mouseMoveEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->position().toPoint());
    if (section != hover_) {
        hover_ = section;
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
}

void TFileListHeader::leaveEvent(QEvent* event) {
    hover_ = -1;
    viewport()->update();
    QHeaderView::leaveEvent(event);
}

TFileListView::TFileListView(QWidget* parent)
    : QTreeView(parent),
      driveModel_(new QStandardItemModel(this)),
      fileModel_(new TFileListModel(this)),
      fileHeader_(new TFileListHeader(this)) {
    setObjectName(QStringLiteral("lvFiles"));
    setHeader(fileHeader_);
    setItemDelegate(new TFileCellDelegate(this));
    SwitchModel(driveModel_);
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
    connect(header(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        if (ShowsFiles()) fileModel_->sort(column, order);
        else SortDrives(column, order);
    });
    SetViewStyle(vsTiles);
}

int TFileListView::DriveRowCount() const {
    int rows = 0;
    for (int r = 0; r < driveModel_->rowCount(); ++r) rows += driveModel_->item(r, 0)->rowCount();
    return rows;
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
    // Folder mode keeps its header in every view.
    header()->setVisible(details || ShowsFiles());
    int icon = kSmallIcon;
    if (style == vsIcons || style == vsThumbnails || style == vsFilmStrip) icon = kLargeIcon;
    if (style == vsTiles) icon = kTileIcon;
    if (ShowsFiles() && style == vsIcons) icon = kTileIcon;
    if (ShowsFiles() && style == vsTiles) icon = kLargeIcon;
    if (ShowsFiles() && (style == vsThumbnails || style == vsFilmStrip)) icon = kThumbnailIcon;
    setIconSize(QSize(icon, icon));
    driveModel_->setProperty("tiles", style == vsTiles);
    fileModel_->SetTiles(style == vsTiles);
    ApplyColumns();
    doItemsLayout();
}

void TFileListView::ApplyColumns() {
    const bool details = style_ == vsDetails;
    for (int c = 1; c < model()->columnCount(); ++c) {
        const bool shown = ShowsFiles() ? details && c < kFileListColumns && ColumnVisible[static_cast<size_t>(c)] : details;
        setColumnHidden(c, !shown);
    }
}

void TFileListView::SwitchModel(QAbstractItemModel* model) {
    QItemSelectionModel* old = selectionModel();
    setModel(model);
    delete old;
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (OnSelectionChanged) OnSelectionChanged();
    });
}

bool TFileListView::ShowsFiles() const { return model() == fileModel_; }

void TFileListView::ShowFileModel() {
    if (ShowsFiles()) return;
    SwitchModel(fileModel_);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    header()->setSortIndicator(fileModel_->SortColumn(), fileModel_->SortOrder());
    for (int c = 0; c < kFileListColumns; ++c) setColumnWidth(c, std::max(kFileColumnWidths[c], FittingWidth(c)));
}

int TFileListView::FittingWidth(int column) const {
    // The caption with room for the sort mark, and for the two date columns
    // a whole date and time.
    constexpr int kCaptionRoom = 28;
    constexpr int kCellRoom = 16;
    const QString caption = fileModel_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    int width = header()->fontMetrics().horizontalAdvance(caption) + kCaptionRoom;
    if (column == kCreatedColumn || column == kModifiedColumn)
        width = std::max(width, fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88 88:88")) + kCellRoom);
    return width;
}

void TFileListView::ShowDriveModel() {
    if (!ShowsFiles() && model() == driveModel_) return;
    SwitchModel(driveModel_);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
}

QList<int> TFileListView::SelectedRows() const {
    QList<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& i : selectionModel()->selectedRows(0)) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TFileListView::keyPressEvent(QKeyEvent* event) {
    if (OnKey && OnKey(event)) return;
    QTreeView::keyPressEvent(event);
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

void TFileListView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (EmptyText.isEmpty()) return;
    if (ShowsFiles() ? model()->rowCount() > 0 : DriveRowCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 16, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     EmptyText);
}
