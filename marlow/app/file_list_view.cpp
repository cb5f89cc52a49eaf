/*
 * Shows either a model of drives or a model of a folder's files in one tree view, with a grid laid
 * over the rows for some view styles. SwitchModel swaps the model and rewires the selection,
 * SetViewStyle derives icon size, header and columns from style and mode, and UpdateGrid decides
 * which grid, if any, covers the viewport. After a change of model SetViewStyle has to run again,
 * because its result depends on the mode.
 */
#include "marlow/app/file_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "marlow/app/drive_grid_view.h"
#include "marlow/app/file_grid_view.h"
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

}  // namespace

// In the tiles style the first column gives the caption and its non-empty details, one per line:
// "Disk 0" with details "" and "500 GB" makes two lines. The base class's data is called by name,
// since a plain call for the display role would come back here without end.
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

// Column 1 compares byte counts as numbers, so 9 comes before 10 although the text "10" sorts
// before "9"; column 2 compares the cells' own texts. Bands have no parent item and are compared
// through their own data.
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

// The range test has to come first: past the last section logicalIndexAt gives -1, which equals
// the idle value of both hover_ and OpenSection and would report a button that isn't there.
bool TFileListHeader::DropDownShown(int section) const {
    if (section < 0 || section >= kFilterColumns) return false;
    const auto* view = dynamic_cast<const TFileListView*>(parentWidget());
    if (!view || !view->ShowsFiles()) return false;
    return section == hover_ || section == OpenSection || (IsFiltered && IsFiltered(section));
}

// Measured in the header's viewport, as mouse positions are. A section starting at 250 and 100
// wide has its button from 336 through 349.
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
    // QRect::right() is the last pixel inside, hence the + 1: 349 - 14 + 1 = 336, the same place
    // ButtonRect gives for the click.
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

// A press on the button ends here, before QHeaderView sees it, so it begins neither a sort nor a
// column resize.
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

// SwitchModel runs while both grids are still null, so it only sets the model and the selection
// handler; the drive grid is therefore handed the rows' selection separately. The sort indicator
// is set before its signal is connected, so no sort runs yet.
TFileListView::TFileListView(QWidget* parent)
    : QTreeView(parent),
      driveModel_(new QStandardItemModel(this)),
      fileModel_(new TFileListModel(this)),
      fileHeader_(new TFileListHeader(this)) {
    setObjectName(QStringLiteral("lvFiles"));
    setHeader(fileHeader_);
    SwitchModel(driveModel_);
    grid_ = new TFileGridView(this);
    grid_->setModel(fileModel_);
    grid_->hide();
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { emit doubleClicked(index); });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        emit customContextMenuRequested(viewport()->mapFromGlobal(grid_->viewport()->mapToGlobal(at)));
    });
    driveGrid_ = new TDriveGridView(this);
    driveGrid_->hide();
    driveGrid_->FollowRows(selectionModel());
    connect(driveGrid_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A band is no item to open.
        const QModelIndex drive = driveGrid_->GridModel()->ToDrive(index);
        if (drive.isValid() && drive.parent().isValid()) emit doubleClicked(drive);
    });
    connect(driveGrid_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        emit customContextMenuRequested(viewport()->mapFromGlobal(driveGrid_->viewport()->mapToGlobal(at)));
    });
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
    // style_ already holds vsTiles, yet the call isn't skipped, because appliedFiles_ is still -1
    // and matches neither mode.
    SetViewStyle(vsTiles);
}

int TFileListView::DriveRowCount() const {
    int rows = 0;
    for (int r = 0; r < driveModel_->rowCount(); ++r) rows += driveModel_->item(r, 0)->rowCount();
    return rows;
}

// Hidden rows and spans are kept by the view and not by the model, so they have to be set again
// after a refill. A shown column is only widened: a second column of 140 stays, one of 60 becomes
// 100.
void TFileListView::ShowDriveBands() {
    for (int r = 0; r < driveModel_->rowCount(); ++r) {
        QStandardItem* band = driveModel_->item(r, 0);
        setRowHidden(r, QModelIndex(), band->rowCount() == 0);
        setFirstColumnSpanned(r, QModelIndex(), true);
    }
    expandAll();
    for (int c = 0; c < kDriveColumnCount && c < driveModel_->columnCount(); ++c)
        if (header()->sectionSize(c) < kDriveColumnWidths[c]) setColumnWidth(c, kDriveColumnWidths[c]);
    // A refill makes the columns anew, all shown: tiles would repeat the
    // details their first column already gives.
    if (!ShowsFiles()) ApplyColumns();
}

void TFileListView::SetViewStyle(int style) {
    if (style < 0 || style >= kViewStyleCount) return;
    // Each layout of a large folder walks all its rows: a style already in
    // place for the model shown is left as it is.
    if (style == style_ && appliedFiles_ == static_cast<int>(ShowsFiles())) return;
    // Noting the mode along with the style lets the same style be applied afresh once the model
    // has changed.
    appliedFiles_ = static_cast<int>(ShowsFiles());
    style_ = style;
    const bool details = style == vsDetails;
    // Folder mode keeps its header in every view.
    header()->setVisible(details || ShowsFiles());
    int icon = kSmallIcon;
    // Icons are 48 for drives and 32 for files, Tiles the other way round. Thumbnails and the film
    // strip are 48 in both modes, the rest 16.
    if (style == vsIcons || style == vsThumbnails || style == vsFilmStrip) icon = kLargeIcon;
    if (style == vsTiles) icon = kTileIcon;
    if (ShowsFiles() && style == vsIcons) icon = kTileIcon;
    if (ShowsFiles() && style == vsTiles) icon = kLargeIcon;
    setIconSize(QSize(icon, icon));
    // TDriveItem::data reads this property. It is set before doItemsLayout because the detail
    // lines change the row heights, and a property change makes no model signal.
    driveModel_->setProperty("tiles", style == vsTiles);
    fileModel_->SetTiles(style == vsTiles);
    ApplyColumns();
    doItemsLayout();
    UpdateGrid();
}

// isHidden tells whether the grid itself was hidden, so this holds even before the window is on
// screen, when isVisible would still be false.
TFileGridView* TFileListView::Grid() const { return grid_ && !grid_->isHidden() ? grid_ : nullptr; }

TDriveGridView* TFileListView::DriveGrid() const { return driveGrid_ && !driveGrid_->isHidden() ? driveGrid_ : nullptr; }

void TFileListView::UpdateGrid() {
    if (!grid_ || !driveGrid_) return;
    QListView* shown = !IsGridStyle(style_) ? nullptr : ShowsFiles() ? static_cast<QListView*>(grid_) : driveGrid_;
    // The grid covers just the viewport, so scroll bars of the rows beneath would stay in sight
    // beside it.
    const Qt::ScrollBarPolicy bars = shown ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setVerticalScrollBarPolicy(bars);
    setHorizontalScrollBarPolicy(bars);
    // Focus is noted before a grid is hidden, because hiding a focused widget takes the focus from
    // it; the view that ends up shown gets it back.
    bool hadFocus = hasFocus();
    for (QListView* other : {static_cast<QListView*>(grid_), static_cast<QListView*>(driveGrid_)}) {
        if (other == shown || other->isHidden()) continue;
        hadFocus = hadFocus || other->hasFocus();
        // Left in place, the proxy would send the setFocus below to the hidden grid.
        setFocusProxy(nullptr);
        other->hide();
    }
    if (!shown) {
        if (hadFocus) setFocus();
        return;
    }
    if (shown == grid_) grid_->SetStyle(style_);
    else driveGrid_->SetStyle(style_);
    shown->setGeometry(viewport()->geometry());
    shown->show();
    shown->raise();
    setFocusProxy(shown);
    if (hadFocus) shown->setFocus();
}

// A visible grid follows the viewport's size. Qt can call this while the constructor is still
// setting header and model, hence the null test.
void TFileListView::updateGeometries() {
    QTreeView::updateGeometries();
    for (QListView* grid : {static_cast<QListView*>(grid_), static_cast<QListView*>(driveGrid_)})
        if (grid && !grid->isHidden()) grid->setGeometry(viewport()->geometry());
}

void TFileListView::UpdateRow(int row) {
    const QModelIndex index = fileModel_->index(row, 0);
    if (!index.isValid()) return;
    if (Grid()) grid_->update(index);
    else update(index);
}

void TFileListView::ShowIndex(const QModelIndex& index) {
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (Grid() && index.model() == fileModel_) grid_->scrollTo(index);
    else scrollTo(index);
}

void TFileListView::SetShowsFolders(bool on) {
    showsFolders_ = on;
    ApplyColumns();
}

void TFileListView::ApplyColumns() {
    const bool details = style_ == vsDetails;
    for (int c = 1; c < model()->columnCount(); ++c) {
        // The bound is tested before ColumnVisible is read, so a column beyond the array never
        // indexes it. Column 0 is skipped by the loop and stays shown in every style.
        bool shown = ShowsFiles() ? details && c < kFileListColumns && ColumnVisible[static_cast<size_t>(c)] : details;
        if (ShowsFiles() && c == kFolderColumn) shown = details && showsFolders_;
        setColumnHidden(c, !shown);
    }
}

void TFileListView::SwitchModel(QAbstractItemModel* model) {
    QItemSelectionModel* old = selectionModel();
    // The grid shares the file rows' selection; it keeps one of its own
    // while the rows show the drives, so it never holds a deleted one.
    if (grid_ && old && grid_->selectionModel() == old) grid_->setSelectionModel(new QItemSelectionModel(fileModel_, grid_));
    // setModel gives the view a new selection model and leaves the old one to the caller, so it is
    // deleted here and the handler is connected anew.
    setModel(model);
    delete old;
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (OnSelectionChanged) OnSelectionChanged();
    });
    if (grid_ && model == fileModel_) {
        QItemSelectionModel* own = grid_->selectionModel();
        grid_->setSelectionModel(selectionModel());
        if (own && own->parent() == grid_) delete own;
    }
    if (driveGrid_) driveGrid_->FollowRows(model == driveModel_ ? selectionModel() : nullptr);
    UpdateGrid();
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
    // SwitchModel has run by now, so if this fires the indicator's handler, it sorts the files by
    // their own column and not the drives.
    header()->setSortIndicator(fileModel_->SortColumn(), fileModel_->SortOrder());
    for (int c = 0; c < kFileListColumns; ++c) setColumnWidth(c, std::max(kFileColumnWidths[c], FittingWidth(c)));
    setColumnWidth(kFolderColumn, kFileColumnWidths[0]);
}

// A caption 90 pixels wide needs 90 + 28 = 118, so ShowFileModel gives a column listed at 80 a
// width of 118.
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

// A column outside the three, such as -1, becomes 0, which sorts by kOrderRole.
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

// Null is refused at once, because an item without a storage reads as 0 and would match it. The
// index belongs to the drive model, so the drive rows have to be the ones shown.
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

// The base class paints first and ends its own painter, as a widget takes only one at a time. Two
// bands without drives count as empty, since DriveRowCount adds up their children.
void TFileListView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (EmptyText.isEmpty()) return;
    if (ShowsFiles() ? model()->rowCount() > 0 : DriveRowCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 16, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     EmptyText);
}
