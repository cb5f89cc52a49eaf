/*
 * Decides the icon and group of a storage and the order of file records. GetDriveIconIndex starts
 * from the storage's type and lets its kind and state override the result; DriveGroupCaption turns
 * the group into a heading. CompareFileRecords sorts by rank first and looks at the chosen column
 * only within equal ranks.
 */
#include "marlow/app/drive_groups.h"

#include <QGuiApplication>
#include <QScreen>
#include <compare>

#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/storage_view.h"

namespace {

// A higher rank is listed earlier. Only the order of these values matters, not the distances
// between them.
constexpr int kRankFile = 0;
constexpr int kRankFolder = 10;
constexpr int kRankUnknownFiles = 80;
constexpr int kRankRecovered = 90;
constexpr int kRankDotDot = 100;
constexpr int kRichLookDepth = 32;

int Rank(const TFileRecord& r) {
    if (!(r.Attributes & kAttrDirectory)) return kRankFile;
    const std::u16string_view name(r.Name, WideLength(r.Name));
    if (name == u"..") return kRankDotDot;
    if (r.Id == -2) return kRankRecovered;
    // Both the Id and the name must match; another directory with Id -1 ranks as an ordinary
    // folder.
    if (r.Id == -1 && WideUpper(name) == u"UNKNOWN FILES") return kRankUnknownFiles;
    return kRankFolder;
}

std::u16string_view Extension(const TFileRecord& r) {
    const std::u16string_view name(r.Name, WideLength(r.Name));
    // The dot is part of the result: "a.tar.gz" gives ".gz", and ".profile" is all extension. A
    // name without a dot gives an empty text, which sorts before the others.
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view{} : name.substr(dot);
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    // Compares the uppercased code units, not the collation order of a language.
    const std::u16string ua = WideUpper(a), ub = WideUpper(b);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

template <typename T>
int Sign(T a, T b) {
    // Compares instead of subtracting, so large sizes or times can neither overflow nor lose their
    // sign in an int.
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

TDriveIcon GetDriveIconIndex(const TStorage* storage) {
    TDriveIcon r;
    if (!storage) return r;
    const TStorageType type = storage->StorageType;
    const TStorageKind kind = storage->StorageKind;
    // Gives a first answer by type, which the rules below refine. An image file of type
    // stHardDrive starts as a hard drive in the physical group and ends with the image file icon
    // in the images group.
    switch (type) {
        case stHardDrive:
        case stEmptyHardDriveForPartition: r = {kImageHardDrive, kGroupPhysical}; break;
        case stPartition: r = {kImagePartition, kGroupHardDisks}; break;
        case stFloppy: r = {kImageFloppy, kGroupRemovable}; break;
        case stCD: r = {kImageCd, kGroupRemovable}; break;
        case stContainer: r = {kImageRemovable, kGroupContainers}; break;
        case stRaidVolume:
        case stDynamicDisk: r = {kImageRaid, kGroupHardDisks}; break;
        default: r = {kind == ssLdm ? kImageRaid : kImageUnknown, kGroupHardDisks}; break;
    }
    // Returns at once, so the recovered and unallocated rules at the end do not apply to folders.
    if (kind == ssFolder) return {kImageFolder, kGroupCommonFolders};
    if (kind == ssNetwork) {
        r = {kImageImageFile, kGroupRemote};
    } else if (kind == ssImageFile) {
        r.Image = kImageImageFile;
        // An image holding one file system and no partition table is still an
        // image file, not a drive of the machine.
        if (type == stHardDrive || type == stEmptyHardDriveForPartition) r.Group = kGroupImages;
    } else if (kind == ssRaid) {
        // A RAID volume keeps the hard disks group from the switch; other storages of this kind
        // move to the RAID group.
        if (type != stRaidVolume) r.Group = kGroupRaid;
    } else if (kind == ssRemovable && type != stFloppy) {
        // A removable hard drive is still listed with the physical disks. Floppies are excluded
        // above and keep their own icon.
        r = {kImageRemovable, type == stHardDrive ? kGroupPhysical : kGroupRemovable};
    }
    // Comes after the rules by kind, so a user partition found in an image is listed as recovered.
    if (IsUserPartition(*storage)) r.Group = kGroupRecovered;
    if ((type == stPartition || type == stRaidVolume) && IsUnallocatedSpace(*storage)) r.Image = kImageUnknown;
    return r;
}

QString DriveGroupCaption(int group) {
    // The mask drops bit 0x80, so a group gives the same caption with or without it. An unlisted
    // group gives an empty one.
    switch (group & 0x7F) {
        case kGroupCommonFolders: return QString::fromStdString(GetMessageText(84));
        case kGroupHardDisks: return QString::fromStdString(GetMessageText(85));
        case kGroupRemovable: return QString::fromStdString(GetMessageText(86));
        case kGroupPhysical: return QString::fromStdString(GetMessageText(87));
        case kGroupRemote: return QStringLiteral("Remote disks");
        case kGroupRaid: return QStringLiteral("Raid disks");
        case kGroupImages: return QString::fromStdString(GetMessageText(88));
        case kGroupRecovered: return QStringLiteral("Recovered Partitions");
        case kGroupContainers: return QStringLiteral("Containers");
        default: return {};
    }
}

QColor StorageTextColor(const TStorage* storage, const QColor& normal, bool selected) {
    // A selected row keeps the normal colour even when damaged, so red is not drawn on the
    // highlight.
    if (!storage || selected) return normal;
    if (storage->Flags & kStorageDamaged) return QColor(Qt::red);
    return normal;
}

int CompareFileRecords(const TFileRecord& a, const TFileRecord& b, int column, bool descending) {
    const int ra = Rank(a), rb = Rank(b);
    // Not reversed by descending: for ".." against a file this is 0 - 100 = -100, so ".." stays
    // ahead in both directions.
    if (ra != rb) return rb - ra;
    int c = 0;
    switch (column) {
        case 0:
            c = CompareNoCase({a.Name, WideLength(a.Name)}, {b.Name, WideLength(b.Name)});
            break;
        case 1: c = CompareNoCase(Extension(a), Extension(b)); break;
        case 2: c = Sign(a.Size, b.Size); break;
        case 3: c = Sign(a.CreationTime, b.CreationTime); break;
        case 4: c = Sign(a.LastWriteTime, b.LastWriteTime); break;
        case 5: c = Sign(a.DamagePercent, b.DamagePercent); break;
        case 6: c = Sign(a.Id, b.Id); break;
        case 7: c = Sign(a.ParentId, b.ParentId); break;
        // A search result's name is its path: by folder, then by name.
        case 8:
            c = CompareNoCase({a.Name, WideLength(a.Name)}, {b.Name, WideLength(b.Name)});
            break;
        // An unknown column compares as equal, which leaves the order within a rank to the sort.
        default: break;
    }
    return descending ? -c : c;
}

int ScreenColorDepth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the depth is 0, and UseRichLook then answers false.
    return screen ? screen->depth() : 0;
}

bool UseRichLook() { return ScreenColorDepth() >= kRichLookDepth; }
