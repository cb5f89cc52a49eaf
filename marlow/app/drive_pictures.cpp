/*
 * Turns picture indexes and theme names into icons, asking the desktop's icon theme first and the
 * widget style second. Themed does that lookup for the disk and side-bar pictures, and a common
 * folder the theme cannot draw ends at DrivePicture's folder. WithDeletedMark stands apart: it
 * paints on a finished pixmap.
 */
#include "marlow/app/drive_pictures.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <utility>

#include "marlow/app/drive_groups.h"

namespace {

// The first name the theme knows wins, so callers list the most specific name first. The style is
// asked through QApplication, which must exist by then.
QIcon Themed(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback) {
    for (const char* name : names) {
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
        if (!icon.isNull()) return icon;
    }
    return QApplication::style()->standardIcon(fallback);
}

}  // namespace

QIcon DrivePicture(int index) {
    switch (index) {
        case kImageHardDrive: return Themed({"drive-harddisk"}, QStyle::SP_DriveHDIcon);
        case kImagePartition: return Themed({"drive-partition", "drive-harddisk"}, QStyle::SP_DriveHDIcon);
        // A disk image is a file holding a disk, not a disc.
        case kImageImageFile:
            return Themed({"application-x-raw-disk-image", "drive-harddisk"}, QStyle::SP_DriveHDIcon);
        case kImageFloppy: return Themed({"media-floppy"}, QStyle::SP_DriveFDIcon);
        case kImageRemovable: return Themed({"drive-removable-media"}, QStyle::SP_DriveFDIcon);
        case kImageCd: return Themed({"drive-optical", "media-optical"}, QStyle::SP_DriveCDIcon);
        case kImageFolder: return Themed({"folder"}, QStyle::SP_DirIcon);
        case kImageMyComputer: return Themed({"computer"}, QStyle::SP_ComputerIcon);
        case kImageRaid: return Themed({"drive-multidisk", "drive-harddisk"}, QStyle::SP_DriveNetIcon);
        default: return Themed({"dialog-question"}, QStyle::SP_MessageBoxQuestion);
    }
}

QIcon CommonFolderPicture(const QString& themeName) {
    const QIcon icon = QIcon::fromTheme(themeName);
    return icon.isNull() ? DrivePicture(kImageFolder) : icon;
}

std::vector<QIcon> SideBarPictures() {
    // Slots 1 to 5 and 11 are given no picture here; the loop at the end fills them with the
    // arrow, so a caller finds no null icon for want of an entry.
    std::vector<QIcon> icons(14);
    icons[0] = DrivePicture(kImageMyComputer);
    icons[6] = Themed({"dialog-information"}, QStyle::SP_MessageBoxInformation);
    icons[7] = Themed({"dialog-error"}, QStyle::SP_MessageBoxCritical);
    icons[8] = Themed({"dialog-warning"}, QStyle::SP_MessageBoxWarning);
    icons[9] = Themed({"dialog-information"}, QStyle::SP_MessageBoxInformation);
    icons[10] = Themed({"go-next"}, QStyle::SP_ArrowRight);
    icons[12] = Themed({"folder"}, QStyle::SP_DirIcon);
    icons[13] = Themed({"media-eject"}, QStyle::SP_MediaStop);
    for (QIcon& icon : icons)
        if (icon.isNull()) icon = Themed({"go-next"}, QStyle::SP_ArrowRight);
    return icons;
}

QPixmap WithDeletedMark(const QPixmap& picture) {
    // The copy shares its pixels until the painter opens on it; then it detaches, and the caller's
    // picture stays unmarked.
    QPixmap marked = picture;
    QPainter p(&marked);
    // The cross takes a third of the width in the bottom right corner, at least 4 pixels: a
    // 48-pixel picture gets a 16-pixel box and a pen of 4, a 16-pixel one a box of 5 and a pen of
    // 1.
    const int s = std::max(4, marked.width() / 3);
    const QRect box(marked.width() - s, marked.height() - s, s, s);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::red, std::max(1, s / 4)));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
    return marked;
}
