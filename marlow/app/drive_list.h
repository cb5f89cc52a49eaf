// Filling the drive list: one band per drive group and one row per listed
// partition (and, with physical drives, per disk) of the device manager.
#pragma once

#include <QString>

class QStandardItemModel;
class TDeviceManager;
class TStorage;

// The one name of a disk, partition or folder in the drive list: every
// window and question that names one of them uses it.
QString DriveListName(TDeviceManager& manager, TStorage* storage);

// Replaces the model's rows by the nine group bands (bold, carrying their
// number), in group order.
// What the empty drive list says: which disks could not be read, and why.
QString NoDrivesText(TDeviceManager& manager);
void CreateDriveGroups(QStandardItemModel& model);
// The number of rows added.
int FillDriveList(QStandardItemModel& model, TDeviceManager& manager, bool withPhysicalDrives,
                  bool showMetadataStorage);
