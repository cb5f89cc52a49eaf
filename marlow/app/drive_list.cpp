#include "marlow/app/drive_list.h"

#include <QStandardItemModel>
#include <mutex>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/file_list_view.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"

namespace {

void AddRow(QStandardItemModel& model, TDeviceManager& manager, TStorage* storage, bool withType) {
    const TDriveIcon icon = GetDriveIconIndex(storage);
    QStandardItem* band = model.item(icon.Group, 0);
    if (!band) return;
    std::u16string name;
    manager.GetPartitionName(storage, false, name);
    std::string size;
    manager.GetPartitionSizeText(storage, size);
    const QString type = withType ? QString::fromStdString(PartitionTypeText(*storage)) : QString();
    auto* caption = new TDriveItem(DrivePicture(icon.Image), QString::fromStdU16String(name));
    caption->setData(static_cast<quintptr>(reinterpret_cast<uintptr_t>(storage)), kStorageRole);
    caption->setData(icon.Image, kImageRole);
    caption->setData(icon.Group, kGroupRole);
    caption->setData(static_cast<qulonglong>(storage->ByteSize), kSizeRole);
    caption->setData(QStringList{QString::fromStdString(size), type}, kDetailRole);
    const QColor normal = caption->foreground().color();
    QColor color = StorageTextColor(storage, normal, false);
    if (storage->Hidden) color = QColor(Qt::gray);
    if (color != normal) caption->setForeground(color);
    auto* sizeItem = new TDriveItem(QString::fromStdString(size));
    sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    band->appendRow({caption, sizeItem, new TDriveItem(type)});
}

}  // namespace

void CreateDriveGroups(QStandardItemModel& model) {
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
    const int32_t devices = manager.DeviceCount();
    for (int32_t d = 0; d < devices; ++d) {
        TDevice* device = manager.Device(d);
        if (!device) continue;
        for (int32_t p = 0, n = device->PartitionCount(); p < n; ++p) {
            TStorage* partition = DevicePartition(*device, p);
            if (!partition || !IsBrowsablePartition(*partition)) continue;
            AddRow(model, manager, partition, true);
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
            AddRow(model, manager, device, false);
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
