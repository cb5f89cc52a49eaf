// Pictures, groups and order of what the drive list and the file list show:
// the picture and group of a storage, the captions of the drive groups, the
// text colour of special storages and the order of file records.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

#include "marlow/base/file_record.h"

class TStorage;

// Indexes into the disk pictures (drive_pictures.h draws them).
inline constexpr int kImageHardDrive = 0;
inline constexpr int kImagePartition = 1;
inline constexpr int kImageImageFile = 2;
inline constexpr int kImageFloppy = 3;
inline constexpr int kImageRemovable = 4;
inline constexpr int kImageCd = 5;
inline constexpr int kImageFolder = 6;
inline constexpr int kImageMyComputer = 12;
inline constexpr int kImageUnknown = 16;
inline constexpr int kImageRaid = 17;

// Drive groups, in the order the list shows them.
inline constexpr int kGroupCommonFolders = 0;
inline constexpr int kGroupHardDisks = 1;
inline constexpr int kGroupRemovable = 2;
inline constexpr int kGroupPhysical = 3;
inline constexpr int kGroupRemote = 4;
inline constexpr int kGroupRaid = 5;
inline constexpr int kGroupImages = 6;
inline constexpr int kGroupRecovered = 7;
inline constexpr int kGroupContainers = 8;
inline constexpr int kDriveGroupCount = 9;

// The damaged bit of a storage's state flags.
inline constexpr uint32_t kStorageDamaged = 4;

struct TDriveIcon {
    int Image = kImageUnknown;
    int Group = kGroupHardDisks;
};

TDriveIcon GetDriveIconIndex(const TStorage* storage);
// Empty for a number without a group (bit 7 is ignored).
QString DriveGroupCaption(int group);
// Red for a damaged storage, grey for a metadata storage, both only while
// unselected; otherwise the colour given.
QColor StorageTextColor(const TStorage* storage, const QColor& normal, bool selected);

// Order of two records in a folder listing: "..", then recovered folders,
// then "Unknown files", then other folders, then files, whatever the
// direction; the column decides within a rank and the direction reverses it.
int CompareFileRecords(const TFileRecord& a, const TFileRecord& b, int column, bool descending);

// Bits per pixel of the primary screen; 0 without one.
int ScreenColorDepth();
bool UseRichLook();
