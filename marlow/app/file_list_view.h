// lvFiles: the main window's one list. In drive mode it shows the device
// manager's disks and partitions in group bands (drive_list.h fills it); the
// folder mode's model comes with browsing. Seven view styles, one kept per
// display mode by the window.
#pragma once

#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

class TStorage;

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

class TFileListView : public QTreeView {
public:
    explicit TFileListView(QWidget* parent = nullptr);

    QStandardItemModel* DriveModel() const { return driveModel_; }
    // Shows the drive model's bands expanded and spanned, hides empty ones.
    void ShowDriveBands();
    void SetViewStyle(int style);
    int ViewStyle() const { return style_; }
    // Sorts inside each band; bands keep their group order.
    void SortDrives(int column, Qt::SortOrder order);
    TStorage* SelectedStorage() const;
    // Selects the first item that holds the storage; false when none does.
    bool SelectStorage(const TStorage* storage);

private:
    QStandardItemModel* driveModel_;
    int style_ = vsTiles;
};
