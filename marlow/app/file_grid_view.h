// The file list's grid styles: Icons, Thumbnails and Tiles show a folder's
// records as cells of one size laid out in rows that wrap, each cell with
// its picture and its caption inside it. The grid shows the list's own
// model and selection, so every command reads the selection the same way
// whichever style is shown.
#pragma once

#include <QListView>
#include <QRect>
#include <QStyledItemDelegate>

class TFileListView;

// Where a cell's parts lie, for one view style.
struct TGridCell {
    QRect Picture;  // the icon, or the thumbnail's square
    QRect Caption;  // the caption's lines
};
// The cell of a style (its grid is one cell plus the spacing).
QSize GridCellSize(int style);
// The parts of the cell at rect.
TGridCell GridCellLayout(int style, const QRect& rect);
// The views shown as a grid.
bool IsGridStyle(int style);
// Lays a list view out as the grid styles show it: static cells in rows
// that wrap, the grid's spacing, no editing, the owner's popup.
void SetGridLayout(QListView& view);
// Paints a cell's caption: centred under its picture, beside it for tiles,
// with lines elided inside the cell; dimDetails greys the lines under a
// tile's first.
void PaintGridCaption(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                      const TGridCell& cell, int style, const QString& caption, bool selected, bool dimDetails);
// Paints the list's empty text over a grid that shows no cells.
void PaintEmptyText(QAbstractItemView& grid, const QString& text);

class TGridCellDelegate : public QStyledItemDelegate {
public:
    explicit TGridCellDelegate(TFileListView* owner);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The caption as the cell shows it: the name, and for tiles the type
    // and the size under it.
    static QString Caption(const QModelIndex& index);

private:
    // True when a thumbnail was drawn into the square.
    bool PaintThumbnail(QPainter* painter, const QRect& square, const QModelIndex& index) const;
    void PaintThumbnailFrame(QPainter* painter, const QRect& square, bool selected, bool picture,
                             const QStyleOptionViewItem& option) const;

    TFileListView* owner_;
};

class TFileGridView : public QListView {
public:
    explicit TFileGridView(TFileListView* owner);
    // Lays the cells out for the style.
    void SetStyle(int style);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TFileListView* owner_;
};
