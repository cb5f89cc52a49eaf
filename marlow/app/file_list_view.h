// lvFiles: the main window's one list. In drive mode it shows the device
// manager's disks and partitions in group bands (drive_list.h fills it); in
// file mode the records of a folder (file_list_model.h). Seven view styles,
// one kept per display mode by the window.
#pragma once

#include <QStandardItem>
#include <QStandardItemModel>
#include <QHeaderView>
#include <QTreeView>
#include <array>
#include <functional>

class TStorage;
class TFileListModel;
class TFileGridView;
class TDriveGridView;
struct TFileRecord;
class QPainter;

enum TViewStyle : int {
    vsIcons = 0,
    vsSmallIcons = 1,
    vsList = 2,
    vsDetails = 3,
    vsThumbnails = 4,
    vsTiles = 5,
    vsFilmStrip = 6,
};
inline constexpr int kViewStyleCount = 7;

// Data of the drive list's items.
enum TDriveRole : int {
    kStorageRole = Qt::UserRole + 1,  // the storage, as quintptr
    kImageRole,                       // its picture index
    kGroupRole,                       // the group of a band, or of an item
    kSizeRole,                        // bytes
    kDetailRole,                      // the tile's detail lines (QStringList)
    kOrderRole,                       // the place of its disk and on its disk
};
inline constexpr int kDriveColumnCount = 3;

// One cell of the drive list: sorts by the drive-mode rules and shows its
// detail lines under the caption in the tiles style.
class TDriveItem : public QStandardItem {
public:
    using QStandardItem::QStandardItem;
    QVariant data(int role = Qt::UserRole + 1) const override;
    bool operator<(const QStandardItem& other) const override;
};

// The file columns' header: sections 0..4 carry a drop-down button at their
// right edge, shown while the pointer is over the section, while the
// column is filtered or while its drop-down is open.
class TFileListHeader : public QHeaderView {
public:
    explicit TFileListHeader(QWidget* parent = nullptr);
    bool DropDownShown(int section) const;
    QRect ButtonRect(int section) const;
    std::function<bool(int section)> IsFiltered;
    // The column whose drop-down is open, or -1.
    int OpenSection = -1;
    // A click on a button: the section and the click in screen coordinates.
    std::function<void(int section, QPoint global)> OnDropDown;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int hover_ = -1;
};

class TFileListView : public QTreeView {
public:
    explicit TFileListView(QWidget* parent = nullptr);

    // Folder mode.
    TFileListModel* FileModel() const { return fileModel_; }
    TFileListHeader* FileHeader() const { return fileHeader_; }
    void ShowFileModel();
    // The least width that shows the column's caption and, for the dates,
    // a whole date and time.
    int FittingWidth(int column) const;
    void ShowDriveModel();
    bool ShowsFiles() const;
    // Column visibility (0 always shown, 5 never) and widths for Details.
    std::array<bool, 8> ColumnVisible{true, true, true, true, true, false, true, true};
    // Shows the search results' folder column (in the details style).
    void SetShowsFolders(bool on);
    // Painted over an empty folder listing.
    QString EmptyText;
    // Rows of the selection, in row order.
    QList<int> SelectedRows() const;

    QStandardItemModel* DriveModel() const { return driveModel_; }
    // Shows the drive model's bands expanded and spanned, hides empty ones.
    void ShowDriveBands();
    // Drives and partitions listed under the bands.
    int DriveRowCount() const;
    void SetViewStyle(int style);
    // Shows and hides the columns after a change of ColumnVisible.
    void ApplyColumns();
    int ViewStyle() const { return style_; }
    // Sorts inside each band; bands keep their group order.
    void SortDrives(int column, Qt::SortOrder order);
    TStorage* SelectedStorage() const;
    // Folder mode's Icons, Thumbnails and Tiles: a grid of cells over the
    // rows, sharing their model and selection; null while rows are shown.
    TFileGridView* Grid() const;
    // Drive mode's grid of the same styles, under its group bands; null
    // while rows are shown.
    TDriveGridView* DriveGrid() const;
    // Repaints a row of the file model in whichever view shows it.
    void UpdateRow(int row);
    // Scrolls the shown view to the index and makes it current.
    void ShowIndex(const QModelIndex& index);
    // Selects the first item that holds the storage; false when none does.
    bool SelectStorage(const TStorage* storage);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;

public:
    // Keys the window handles (Enter, Backspace, F5, F2); true when consumed.
    std::function<bool(QKeyEvent* event)> OnKey;
    // The selection changed, in either model.
    std::function<void()> OnSelectionChanged;
    // Draws a thumbnail cell's picture into the box (record, its index in
    // the listing); false leaves the file icon.
    std::function<bool(QPainter& painter, const QRect& box, TFileRecord& record, int index)> DrawThumbnail;

private:
    void SwitchModel(QAbstractItemModel* model);
    // Shows the grid of the mode over the rows for the grid styles.
    void UpdateGrid();

    QStandardItemModel* driveModel_;
    TFileListModel* fileModel_;
    bool showsFolders_ = false;
    TFileListHeader* fileHeader_;
    TFileGridView* grid_ = nullptr;
    TDriveGridView* driveGrid_ = nullptr;
    int style_ = vsTiles;
    // Whether the style was last applied to the file model (1), the drive
    // model (0) or not yet (-1).
    int appliedFiles_ = -1;
};

// The thumbnail cell of folder mode until pictures come.
inline constexpr int kThumbnailCellWidth = 216;
inline constexpr int kThumbnailCellHeight = 230;
