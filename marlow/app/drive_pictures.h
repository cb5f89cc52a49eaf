// The pictures of disks, partitions and side-bar links: theme icons chosen
// by the drive-list and side-bar indexes, with Qt's standard icons where the
// theme has none.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <vector>

// The disk picture of an image index (drive_groups.h).
QIcon DrivePicture(int index);
// A common folder's picture by its theme name, a folder when the theme has none.
QIcon CommonFolderPicture(const QString& themeName);
// The side bar's link and log pictures, by index.
std::vector<QIcon> SideBarPictures();
// The picture with the mark of a deleted entry drawn over it.
QPixmap WithDeletedMark(const QPixmap& picture);
