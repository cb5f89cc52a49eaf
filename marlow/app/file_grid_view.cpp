/*
 * Turns a view style into cell geometry and draws each record's picture and caption inside it.
 * GridCellSize and GridCellLayout work from the same constants and line height, so the size the
 * delegate reports matches the rectangles it paints into. The delegate keeps no style of its own
 * but asks the owning list at each size hint and paint. Painting takes icon, font, colour and text
 * from the model's roles, draws the picture first and hands the caption to PaintGridCaption.
 */
#include "marlow/app/file_grid_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"

namespace {

constexpr int kCellSpacing = 6;
constexpr int kIconsWidth = 100;
constexpr int kIconsPicture = 32;
constexpr int kTilesWidth = 260;
constexpr int kTilesPicture = 48;
constexpr int kThumbnailSquare = 180;
constexpr int kThumbnailInset = 10;
constexpr int kOverlayIcon = 16;
constexpr int kPad = 4;
constexpr int kCaptionLinesUnderPicture = 2;
constexpr int kTileLines = 3;

// Measured with the application font, not a record's own, so the cells of a style get one height
// whatever font the model gives a row.
int LineHeight() { return QFontMetrics(QApplication::font()).lineSpacing(); }

bool IsThumbnailStyle(int style) { return style == vsThumbnails || style == vsFilmStrip; }

}  // namespace

bool IsGridStyle(int style) {
    return style == vsIcons || style == vsTiles || style == vsThumbnails || style == vsFilmStrip;
}

// A style that is neither a thumbnail style nor tiles gets the icon cell. With 16-pixel lines a
// tile is max(48, 3 * 16) + 8 = 56 high and an icon cell 4 + 32 + 4 + 2 * 16 + 4 = 76.
QSize GridCellSize(int style) {
    const int line = LineHeight();
    if (IsThumbnailStyle(style)) return QSize(kThumbnailCellWidth, kThumbnailCellHeight);
    if (style == vsTiles) return QSize(kTilesWidth, std::max(kTilesPicture, kTileLines * line) + 2 * kPad);
    return QSize(kIconsWidth, kPad + kIconsPicture + kPad + kCaptionLinesUnderPicture * line + kPad);
}

TGridCell GridCellLayout(int style, const QRect& rect) {
    TGridCell cell;
    const int line = LineHeight();
    if (IsThumbnailStyle(style)) {
        // The square sits in the cell's top part; the caption fills what is
        // left below it, never more than the cell.
        cell.Picture = QRect(rect.left() + kThumbnailInset, rect.top() + kThumbnailInset, kThumbnailSquare, kThumbnailSquare);
        // QRect's bottom() is the last pixel inside, hence the + 1. For a cell at top 0 the square
        // covers 10 to 189 and the caption starts at 194.
        const int top = cell.Picture.bottom() + 1 + kPad;
        cell.Caption = QRect(rect.left() + kPad, top, rect.width() - 2 * kPad,
                             std::min(kCaptionLinesUnderPicture * line, rect.bottom() + 1 - top));
    } else if (style == vsTiles) {
        cell.Picture = QRect(rect.left() + kPad, rect.top() + (rect.height() - kTilesPicture) / 2, kTilesPicture, kTilesPicture);
        const int left = cell.Picture.right() + 1 + kPad;
        cell.Caption = QRect(left, rect.top() + kPad, rect.right() + 1 - kPad - left, rect.height() - 2 * kPad);
    } else {
        cell.Picture = QRect(rect.left() + (rect.width() - kIconsPicture) / 2, rect.top() + kPad, kIconsPicture, kIconsPicture);
        const int top = cell.Picture.bottom() + 1 + kPad;
        cell.Caption = QRect(rect.left() + kPad, top, rect.width() - 2 * kPad, rect.bottom() + 1 - kPad - top);
    }
    return cell;
}

// ---- the cells

TGridCellDelegate::TGridCellDelegate(TFileListView* owner) : QStyledItemDelegate(owner), owner_(owner) {}

// Depends on the style alone, not on the index, as setUniformItemSizes requires of the view's
// items.
QSize TGridCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return GridCellSize(owner_->ViewStyle());
}

QString TGridCellDelegate::Caption(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }

void TGridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int style = owner_->ViewStyle();
    const TGridCell cell = GridCellLayout(style, option.rect);
    const bool selected = option.state & QStyle::State_Selected;
    // The helpers below change the clip, pen, brush and font without putting them back, so the
    // whole cell is bracketed by save and restore.
    painter->save();
    painter->setClipRect(option.rect);
    // A selected cell shows its caption on the selection colour (and a
    // thumbnail's square framed in it, below).
    if (selected) painter->fillRect(cell.Caption, option.palette.brush(QPalette::Highlight));

    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (IsThumbnailStyle(style)) {
        const bool picture = PaintThumbnail(painter, cell.Picture, index);
        if (picture) {
            // The file's own small icon in the square's corner says what the
            // picture is of (a deleted record's icon carries its mark).
            icon.paint(painter, QRect(cell.Picture.right() - 18, cell.Picture.top() + 3, kOverlayIcon, kOverlayIcon));
        } else {
            const QRect centre(cell.Picture.center() - QPoint(kTilesPicture / 2, kTilesPicture / 2),
                               QSize(kTilesPicture, kTilesPicture));
            icon.paint(painter, centre);
        }
        // Drawn after the picture, which would otherwise cover the parts of the selection frame
        // that lie inside the square.
        PaintThumbnailFrame(painter, cell.Picture, selected, picture, option);
    } else {
        icon.paint(painter, cell.Picture, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    }

    PaintGridCaption(painter, option, index, cell, style, Caption(index), selected, true);
    painter->restore();
}

// Gives false and leaves the cell untouched when the owner has no DrawThumbnail hook, the row has
// no record or the hook returns false; paint then falls back to the icon. The hook draws on a
// separate transparent pixmap, so a picture it gives up halfway never reaches the cell.
bool TGridCellDelegate::PaintThumbnail(QPainter* painter, const QRect& square, const QModelIndex& index) const {
    if (!owner_->DrawThumbnail) return false;
    TFileRecord* record = owner_->FileModel()->RecordAt(index.row());
    if (!record) return false;
    QPixmap picture(square.size());
    picture.fill(Qt::transparent);
    QPainter onPicture(&picture);
    // The hook is given the record's index in the listing, not its row, which changes with the
    // sort.
    const bool drawn =
        owner_->DrawThumbnail(onPicture, QRect(QPoint(0, 0), square.size()), *record, index.data(kRecordIndexRole).toInt());
    onPicture.end();
    if (drawn) painter->drawPixmap(square.topLeft(), picture);
    return drawn;
}

void TGridCellDelegate::PaintThumbnailFrame(QPainter* painter, const QRect& square, bool selected, bool picture,
                                            const QStyleOptionViewItem& option) const {
    painter->setBrush(Qt::NoBrush);
    if (selected) {
        painter->setPen(option.palette.color(QPalette::Highlight));
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so right
        // and bottom are pulled in by one. The three passes give a frame three pixels thick: just
        // inside the square's edge, on it and just outside.
        for (int grow : {-1, 0, 1}) painter->drawRect(square.adjusted(-grow, -grow, grow - 1, grow - 1));
        return;
    }
    if (!picture) {
        painter->setPen(QColor(0xDC, 0xDC, 0xDC));
        painter->drawRect(square.adjusted(0, 0, -1, -1));
        return;
    }
    painter->setPen(QColor(0xC8, 0xC8, 0xC8));
    painter->drawRect(square.adjusted(0, 0, -1, -1));
    // The shadow to the right and below, from inside out.
    const QColor shadow[3] = {QColor(0xD2, 0xD2, 0xD2), QColor(0xE6, 0xE6, 0xE6), QColor(0xF5, 0xF5, 0xF5)};
    // Each pass lies one pixel further out and starts one pixel later, and its two lines meet at
    // the lower right. For a square ending at pixel 189 they fall on 190, 191 and 192.
    for (int i = 0; i < 3; ++i) {
        painter->setPen(shadow[i]);
        painter->drawLine(square.right() + 1 + i, square.top() + 2 + i, square.right() + 1 + i, square.bottom() + 1 + i);
        painter->drawLine(square.left() + 2 + i, square.bottom() + 1 + i, square.right() + 1 + i, square.bottom() + 1 + i);
    }
}

// Leaves its font, pen and clip set on the painter, so a caller that goes on drawing has to save
// and restore around it.
void PaintGridCaption(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                      const TGridCell& cell, int style, const QString& caption, bool selected, bool dimDetails) {
    // The caption: centred under a picture, beside it for tiles; lines that
    // do not fit are elided, never drawn outside the cell.
    const QVariant font = index.data(Qt::FontRole);
    if (font.isValid()) painter->setFont(font.value<QFont>());
    const QVariant colour = index.data(Qt::ForegroundRole);
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                    : colour.isValid() ? colour.value<QColor>()
                                       : option.palette.color(QPalette::Text));
    painter->setClipRect(cell.Caption);
    const QFontMetrics metrics(painter->font());
    const QStringList lines = caption.split(QLatin1Char('\n'));
    if (style == vsTiles) {
        int y = cell.Caption.top();
        for (const QString& line : lines) {
            const QRect row(cell.Caption.left(), y, cell.Caption.width(), metrics.lineSpacing());
            painter->drawText(row, Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(line, Qt::ElideRight, row.width()));
            y += metrics.lineSpacing();
            // Compares addresses, not text, so the pen changes once, after the first line, even if
            // a later line reads the same.
            if (dimDetails && &line == &lines.first()) painter->setPen(option.palette.color(selected ? QPalette::HighlightedText
                                                                                         : QPalette::PlaceholderText));
        }
    } else {
        // Two lines at most: the name wraps, and what does not fit ends in
        // an ellipsis.
        const int room = cell.Caption.width() * std::max(1, cell.Caption.height() / metrics.lineSpacing());
        // The wrapped lines count as one long strip: a caption 92 wide and 32 high with 16-pixel
        // lines gives 92 * 2 = 184, less two average characters as slack for wrapping. Eliding in
        // the middle keeps the end of the name, and so its extension, in view.
        const QString name = metrics.elidedText(lines.first(), Qt::ElideMiddle, room - metrics.averageCharWidth() * 2);
        painter->drawText(cell.Caption, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, name);
    }
}

// ---- the grid

void SetGridLayout(QListView& view) {
    view.setViewMode(QListView::IconMode);
    view.setMovement(QListView::Static);
    view.setResizeMode(QListView::Adjust);
    view.setFlow(QListView::LeftToRight);
    view.setWrapping(true);
    view.setSpacing(kCellSpacing);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setContextMenuPolicy(Qt::CustomContextMenu);
}

TFileGridView::TFileGridView(TFileListView* owner) : QListView(owner), owner_(owner) {
    setObjectName(QStringLiteral("lvFilesGrid"));
    SetGridLayout(*this);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    // Whole rows, so the selection reads the same as in the details view.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // Parented to the owning list, because a view does not take ownership of its delegate.
    setItemDelegate(new TGridCellDelegate(owner));
    setAutoFillBackground(true);
}

// The owner has to report the new style before this is called: doItemsLayout gets the cell size
// from the delegate, which reads the owner's style and not this argument.
void TFileGridView::SetStyle(int style) {
    const QSize cell = GridCellSize(style);
    setIconSize(GridCellLayout(style, QRect(QPoint(0, 0), cell)).Picture.size());
    doItemsLayout();
    viewport()->update();
}

void TFileGridView::keyPressEvent(QKeyEvent* event) {
    // A true answer from the owner's hook ends the key's handling, so the view's own navigation
    // does not see it.
    if (owner_->OnKey && owner_->OnKey(event)) return;
    QListView::keyPressEvent(event);
}

void PaintEmptyText(QAbstractItemView& grid, const QString& text) {
    if (text.isEmpty() || (grid.model() && grid.model()->rowCount() > 0)) return;
    QPainter painter(grid.viewport());
    painter.setPen(grid.palette().color(QPalette::PlaceholderText));
    painter.drawText(grid.viewport()->rect().adjusted(8, 16, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     text);
}

void TFileGridView::paintEvent(QPaintEvent* event) {
    // The base class paints first and is done with its painter before PaintEmptyText opens another
    // on the same viewport.
    QListView::paintEvent(event);
    PaintEmptyText(*this, owner_->EmptyText);
}
