/*
 * Builds the drive list as a tree of three columns: a bold band per drive group at the top level,
 * with the rows of its storages under it. FillDriveList holds the manager's lock for the whole
 * rebuild: CreateDriveGroups lays out the bands, then common folders, partitions and, when asked,
 * whole disks are added. The row helpers use the group number as the band's row index, so the
 * bands have to stand first and in group order. The first cell of a row carries the address of its
 * storage or folder.
 */
#include "marlow/app/drive_list.h"

#include <QStandardItemModel>
#include <mutex>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/file_list_view.h"
#include "marlow/devices/common_folder.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/drive_names.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"

namespace {

void AddRow(QStandardItemModel& model, TDeviceManager& manager, TStorage* storage, bool withType, int order) {
    const TDriveIcon icon = GetDriveIconIndex(storage);
    // The group number is the band's row: kGroupRemovable (2) is the third top-level item.
    QStandardItem* band = model.item(icon.Group, 0);
    if (!band) return;
    const QString name = DriveListName(manager, storage);
    std::string size;
    manager.GetPartitionSizeText(storage, size);
    const QString type = withType ? QString::fromStdString(DriveFileSystemText(storage)) : QString();
    // A partition or disc inside an image file wears the picture of what it
    // is; the image itself keeps the image's.
    int picture = icon.Image;
    if (icon.Image == kImageImageFile && storage->StorageType == stPartition) picture = kImagePartition;
    if (icon.Image == kImageImageFile && storage->StorageType == stCD) picture = kImageCd;
    auto* caption = new TDriveItem(DrivePicture(picture), name);
    // Kept as a bare integer: the row neither owns the storage nor notices its end, so the address
    // may be turned back into a pointer only while the storage lives.
    caption->setData(static_cast<quintptr>(reinterpret_cast<uintptr_t>(storage)), kStorageRole);
    // This role keeps the image index even where the cell shows another picture: a partition
    // inside an image file is drawn with kImagePartition (1) but carries kImageImageFile (2).
    caption->setData(icon.Image, kImageRole);
    caption->setData(icon.Group, kGroupRole);
    caption->setData(static_cast<qulonglong>(storage->ByteSize), kSizeRole);
    caption->setData(QStringList{QString::fromStdString(size), type}, kDetailRole);
    caption->setData(order, kOrderRole);
    const QColor normal = caption->foreground().color();
    // The model knows nothing of selection, so the colour is asked for as unselected. Hidden is
    // tested afterwards, so a storage both damaged and hidden turns grey, not red.
    QColor color = StorageTextColor(storage, normal, false);
    if (storage->Hidden) color = QColor(Qt::gray);
    if (color != normal) caption->setForeground(color);
    auto* sizeItem = new TDriveItem(QString::fromStdString(size));
    sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    band->appendRow({caption, sizeItem, new TDriveItem(type)});
}

// A common folder lies on a partition: it has no size or file system of its
// own, and the row says which partition holds it.
void AddFolderRow(QStandardItemModel& model, TDeviceManager& manager, TCommonFolder& folder, int order) {
    // The band is used without a test for null, so CreateDriveGroups must have run on this model.
    QStandardItem* band = model.item(kGroupCommonFolders, 0);
    std::u16string on;
    manager.GetPartitionName(folder.FolderPartition, false, on);
    auto* caption = new TDriveItem(CommonFolderPicture(QString::fromStdString(folder.IconName)),
                                   QString::fromStdString(folder.Caption));
    // The address is that of the TCommonFolder, where AddRow stores a TStorage; a reader has to
    // tell the kinds of row apart before casting back.
    caption->setData(static_cast<quintptr>(reinterpret_cast<uintptr_t>(&folder)), kStorageRole);
    caption->setData(kImageFolder, kImageRole);
    caption->setData(kGroupCommonFolders, kGroupRole);
    caption->setData(0, kSizeRole);
    caption->setData(QStringList{QString::fromStdString(folder.GivenPath), QString::fromStdU16String(on)}, kDetailRole);
    caption->setData(order, kOrderRole);
    caption->setToolTip(QString::fromStdString(folder.GivenPath));
    band->appendRow({caption, new TDriveItem(QString()), new TDriveItem(QString::fromStdU16String(on))});
}

}  // namespace

QString DriveListName(TDeviceManager& manager, TStorage* storage) {
    std::u16string name;
    manager.GetPartitionName(storage, false, name);
    return QString::fromStdU16String(name);
}

void CreateDriveGroups(QStandardItemModel& model) {
    // clear() also drops the column count and the headers, so both are set again below.
    model.clear();
    model.setColumnCount(kDriveColumnCount);
    model.setHorizontalHeaderLabels({QString::fromStdString(GetMessageText(6)), QString::fromStdString(GetMessageText(9)),
                                     QString::fromStdString(GetMessageText(7))});
    for (int g = 0; g < kDriveGroupCount; ++g) {
        auto* band = new QStandardItem(DriveGroupCaption(g));
        QFont bold = band->font();
        bold.setBold(true);
        band->setFont(bold);
        band->setData(g, kGroupRole);
        // Enabled but not selectable, so a selection cannot land on a band.
        band->setFlags(Qt::ItemIsEnabled);
        model.appendRow(band);
    }
}

int FillDriveList(QStandardItemModel& model, TDeviceManager& manager, bool withPhysicalDrives, bool) {
    // The manager's lists change only under its lock (a rescan on the job
    // runner holds it).
    std::lock_guard guard(manager.Lock());
    CreateDriveGroups(model);
    int added = 0;
    // added counts the rows and is also the order number of each row through all three passes:
    // with 2 folders and 3 partitions the folders get 0 and 1, the partitions 2 to 4 and the first
    // disk 5.
    for (int32_t i = 0, n = manager.CommonFolderCount(); i < n; ++i) {
        TCommonFolder* folder = manager.CommonFolder(i);
        // AddFolderRow names the partition that holds the folder, so a folder without one gets no
        // row.
        if (folder == nullptr || folder->FolderPartition == nullptr) continue;
        AddFolderRow(model, manager, *folder, added);
        ++added;
    }
    const int32_t devices = manager.DeviceCount();
    for (int32_t d = 0; d < devices; ++d) {
        TDevice* device = manager.Device(d);
        if (!device) continue;
        for (TStorage* partition : DevicePartitionsInDiskOrder(*device)) {
            if (!IsBrowsablePartition(*partition)) continue;
            AddRow(model, manager, partition, true, added);
            ++added;
        }
    }
    if (withPhysicalDrives) {
        for (int32_t d = 0; d < devices; ++d) {
            TDevice* device = manager.Device(d);
            if (!device) continue;
            LogTextW(device->StorageName(false));
            if (device->StorageType == stCD || device->StorageType == stFloppy || device->StorageType == stEmpty)
                continue;
            AddRow(model, manager, device, false, added);
            ++added;
        }
    }
    return added;
}

QString NoDrivesText(TDeviceManager& manager) {
    const std::vector<std::string> unreadable = manager.UnreadableDisks();
    if (unreadable.empty())
        return QStringLiteral("No disks were found. Disk images can still be opened with Mount Image.");
    QStringList names;
    for (const std::string& disk : unreadable) names << QString::fromStdString(disk);
    return QStringLiteral("No disk of this machine can be read: %1. Marlow needs read access to the disk devices; "
                          "disk images can still be opened with Mount Image.")
        .arg(names.join(QStringLiteral(", ")));
}
