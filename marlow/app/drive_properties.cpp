/*
 * Shows one storage on tab pages for its partition, its physical disk and its RAID set. The
 * constructor builds all the pages once; ShowStorage then takes the manager's lock, asks
 * DriveRolesOf which parts the storage plays, puts the matching tabs in or out with SetPage and
 * fills the pages. The fill methods find their labels by object name, so those names tie them to
 * the constructor. A double click in the volume or member list leads back into ShowStorage, which
 * refills the same dialog for the storage whose address the row carries.
 */
#include "marlow/app/drive_properties.h"

#include <sys/statvfs.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/window_helpers.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/drive_facts.h"
#include "marlow/devices/drive_names.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/wide_text.h"

namespace {

// Rows of the two lists hold their storage as a void* under this role. The drive list keeps its
// addresses as integers, so the two are not read back the same way.
constexpr int kStorageRole = Qt::UserRole + 1;

// Indexed by the Kind of the partition facts, so the position of a text is its meaning: 0 gives
// "MBR Partition", 6 "GPT Partition", 9 "Linux raid disk". A new text can only go at the end
// unless the kinds change with it.
const char* const kPartitionKinds[] = {"MBR Partition",       "Without Partition Table", "Floppy disk",
                                       "Virtual Volume",      "Recovered Partition",     "Direct Conected Disk",
                                       "GPT Partition",       "Unallocated space",       "Dynamic Disk",
                                       "Linux raid disk"};

// The text for a field that keeps its row although the storage has no such value, such as a disk
// with neither serial nor drive number.
QString None() { return QString::fromStdString(GetMessageText(105)); }

// A negative count gives an empty text rather than a negative size.
QString Bytes(int64_t bytes) {
    return bytes < 0 ? QString() : QString::fromStdString(IntToGroupedText(bytes) + " b");
}

// Plain text: names come from volumes and disks.
void Show(QLabel* label, const QString& text) {
    label->setText(text);
    UpdateLabelHint(label);
}

// A row with nothing to say goes whole: a caption left without its value
// reads as a value that is missing.
void ShowRow(QLabel* value, bool shown) {
    // The value's parent must be the page that holds the form layout, since the caption is looked
    // up there. A field added with an empty caption has no caption label, hence the test for null.
    value->setVisible(shown);
    if (auto* form = qobject_cast<QFormLayout*>(value->parentWidget()->layout()))
        if (QWidget* caption = form->labelForField(value)) caption->setVisible(shown);
}

// A null storage is allowed, as for a RAID member without one: the row gets the unknown picture
// and a null address, which a double click ignores.
QTreeWidgetItem* StorageItem(TStorage* storage, const QStringList& texts) {
    auto* item = new QTreeWidgetItem(texts);
    item->setIcon(0, DrivePicture(storage ? GetDriveIconIndex(storage).Image : kImageUnknown));
    item->setData(0, kStorageRole, QVariant::fromValue(static_cast<void*>(storage)));
    return item;
}

}  // namespace

TfmDriveProperties::TfmDriveProperties(QWidget* owner, TDeviceManager& manager) : QDialog(owner), manager_(manager) {
    setObjectName(QStringLiteral("fmDriveProperties"));
    setWindowTitle(QStringLiteral("Properties"));
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // Pages out of the tab control stay hidden children of the dialog: a
    // shown child of the tab control that is not one of its tabs is drawn
    // over the current page.
    tsPartition = new QWidget(this);
    tsPartition->setObjectName(QStringLiteral("tsPartition"));
    tsPhysicalDisk = new QWidget(this);
    tsPhysicalDisk->setObjectName(QStringLiteral("tsPhysicalDisk"));
    tsRaid = new QWidget(this);
    tsRaid->setObjectName(QStringLiteral("tsRaid"));
    for (QWidget* page : {tsPartition, tsPhysicalDisk, tsRaid}) {
        // The form layout has to be in place before the first AddField, which casts the page's
        // layout to QFormLayout without a check; the addRow calls for the two lists do the same.
        page->setLayout(new QFormLayout);
        page->hide();
    }
    // Built outside the loop above because this page is laid out with boxes, not as a form;
    // AddField must not be used on it.
    tsStorageTree = BuildStorageTreePage();

    // The object names are keys: the fill methods and Field look the labels up by them, and Show
    // uses the result without a test for null. Renaming a label means renaming it in its fill
    // method too.
    AddField(tsPartition, "", "lbPartitionName");
    AddField(tsPartition, "Start Sector", "lbStartSector");
    AddField(tsPartition, "Total Sectors", "lbTotalSectors");
    AddField(tsPartition, "Type", "lbKind");
    AddField(tsPartition, "File system:", "lbFileSystem");
    AddField(tsPartition, "Active partition:", "lbActive");
    AddField(tsPartition, "Image file:", "lbImageFile");
    AddField(tsPartition, "Partition size:", "lbPartitionSize");
    AddField(tsPartition, "Free space:", "lbFreeSpace");

    AddField(tsPhysicalDisk, "", "lbDiskName");
    AddField(tsPhysicalDisk, "Capacity:", "lbCapacity");
    AddField(tsPhysicalDisk, "Total sectors:", "lbDiskSectors");
    AddField(tsPhysicalDisk, "Bytes per sector:", "lbSectorSize");
    AddField(tsPhysicalDisk, "Serial number:", "lbSerial");
    AddField(tsPhysicalDisk, "Part of:", "lbPartOf");
    lvVolumes = new QTreeWidget(tsPhysicalDisk);
    lvVolumes->setObjectName(QStringLiteral("lvVolumes"));
    lvVolumes->setHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Capacity")});
    lvVolumes->setRootIsDecorated(false);
    static_cast<QFormLayout*>(tsPhysicalDisk->layout())->addRow(QStringLiteral("Volumes:"), lvVolumes);

    AddField(tsRaid, "", "lbRaidName");
    AddField(tsRaid, "Total disks:", "lbTotalDisks");
    AddField(tsRaid, "Type:", "lbRaidType");
    AddField(tsRaid, "Stripe size:", "lbStripeSize");
    AddField(tsRaid, "Status", "lbStatus");
    lvMembers = new QTreeWidget(tsRaid);
    lvMembers->setObjectName(QStringLiteral("lvMembers"));
    lvMembers->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("ID"),
                                QStringLiteral("Serial number"), QStringLiteral("Start Sector"),
                                QStringLiteral("Count Sector")});
    lvMembers->setRootIsDecorated(false);
    static_cast<QFormLayout*>(tsRaid->layout())->addRow(lvMembers);

    for (QTreeWidget* list : {lvVolumes, lvMembers})
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { ItemDoubleClicked(item); });
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("btOk"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    const bool storageTree = SettingsReadInt("Main", "ShowStorageTree", 0) != 0;
    // ShowStorage does not touch this tab, so once put in it stays, behind the others. Without it
    // the fixed size constraint lets the dialog follow its contents as tabs and rows come and go,
    // and the user cannot resize it.
    if (storageTree) SetPage(tsStorageTree, true);
    else layout->setSizeConstraint(QLayout::SetFixedSize);
    setSizeGripEnabled(storageTree);
    FinishForm(this);
}

QWidget* TfmDriveProperties::BuildStorageTreePage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsStorageTree"));
    page->hide();
    QLabel* expand = LinkLabel(page, "lbExpandAll", QStringLiteral("Expand All"));
    QLabel* collapse = LinkLabel(page, "lbCollapseAll", QStringLiteral("Collapse All"));
    cbShowMetadata = new QCheckBox(QStringLiteral("Show MetadataStorage"), page);
    cbShowMetadata->setObjectName(QStringLiteral("cbShowMetadata"));
    // Nothing fills the tree: the page is a frame for looking at storages.
    tvStorage = new QTreeWidget(page);
    tvStorage->setObjectName(QStringLiteral("tvStorage"));
    tvStorage->setHeaderHidden(true);
    connect(expand, &QLabel::linkActivated, tvStorage, &QTreeView::expandAll);
    connect(collapse, &QLabel::linkActivated, tvStorage, &QTreeView::collapseAll);
    auto* links = new QHBoxLayout;
    links->addWidget(expand);
    links->addWidget(collapse);
    links->addStretch();
    links->addWidget(cbShowMetadata);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(links);
    // The stretch gives the tree all the extra height when the dialog is enlarged; the links keep
    // theirs.
    layout->addWidget(tvStorage, 1);
    return page;
}

QLabel* TfmDriveProperties::AddField(QWidget* page, const char* caption, const char* name) {
    auto* value = new QLabel(page);
    value->setObjectName(QString::fromLatin1(name));
    // Left to itself a QLabel guesses from the text whether it is markup, and a volume name with
    // tags in it would be rendered instead of shown as it is.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    static_cast<QFormLayout*>(page->layout())->addRow(QString::fromLatin1(caption), value);
    return value;
}

QString TfmDriveProperties::Field(const QString& name) const {
    auto* label = findChild<QLabel*>(name);
    // Visibility is tested against the page, not the screen: a field on a background tab still
    // gives its text, while one whose row ShowRow has hidden gives an empty string, as does an
    // unknown name.
    return label && label->isVisibleTo(label->parentWidget()) ? label->text() : QString();
}

void TfmDriveProperties::SetPage(QWidget* page, bool shown) {
    // The order of this table is the order of the tabs, and a page missing from it could not be
    // inserted. Pointers to members let one static table serve every dialog.
    static const std::pair<QWidget* TfmDriveProperties::*, const char*> kPages[] = {
        {&TfmDriveProperties::tsPartition, "Partition"},
        {&TfmDriveProperties::tsPhysicalDisk, "Physical Disk"},
        {&TfmDriveProperties::tsRaid, "Raid"},
        {&TfmDriveProperties::tsStorageTree, "Storage Tree"}};
    const int at = PageControl->indexOf(page);
    if (!shown) {
        // Asking for the state a page is already in changes nothing, so ShowStorage can call this
        // for every page each time.
        if (at < 0) return;
        PageControl->removeTab(at);
        // removeTab does not delete the page; the dialog takes it back as its own child, ready to
        // be inserted again.
        page->setParent(this);
        page->hide();
        return;
    }
    if (at >= 0) return;
    // Pages keep their order whichever of them are shown.
    int position = 0;
    // The position is the number of earlier pages now in the tabs. With Partition and Storage Tree
    // shown, adding Physical Disk counts Partition, inserts at 1 and moves Storage Tree to 2.
    for (const auto& [member, caption] : kPages) {
        QWidget* p = this->*member;
        if (p == page) {
            PageControl->insertTab(position, page, QString::fromLatin1(caption));
            return;
        }
        if (PageControl->indexOf(p) >= 0) ++position;
    }
}

void TfmDriveProperties::ShowStorage(TStorage* storage) {
    if (!storage) return;
    // Held until the pages are filled: the fill methods read the storages directly and take no
    // lock themselves.
    std::lock_guard guard(manager_.Lock());
    const TDriveRoles roles = DriveRolesOf(*storage);
    TStorage* partition = roles.Partition;
    TStorage* disk = roles.Disk;
    TStorage* raid = roles.Raid;
    const bool raidVolume = roles.RaidVolume;
    SetPage(tsRaid, raid != nullptr);
    // A RAID set shown for itself has no partition page, even if it also has the partition role. A
    // volume on a set keeps the partition page beside the RAID page but loses the physical disk
    // page below.
    SetPage(tsPartition, partition != nullptr && !(raid && !raidVolume && raid == storage));
    SetPage(tsPhysicalDisk, disk != nullptr && !raidVolume);
    // Filling goes by role and not by tab, so a page left out of the tabs can still be filled.
    if (partition) FillPartition(partition);
    if (disk) FillDisk(disk);
    if (raid) FillRaid(raid);
    // After a double click the current tab may be the one the user came from; the view starts
    // again at the first page shown.
    PageControl->setCurrentIndex(0);
}

void TfmDriveProperties::FillPartition(TStorage* storage) {
    auto label = [this](const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); };
    Show(label("lbPartitionName"), DriveListName(manager_, storage));
    const TPartitionFacts facts = PartitionFactsOf(*storage);
    // Start, size and kind come from a partition table entry, so the three rows appear or vanish
    // together.
    for (const char* name : {"lbStartSector", "lbTotalSectors", "lbKind"}) ShowRow(label(name), facts.InTable);
    if (facts.InTable) {
        Show(label("lbStartSector"), QString::number(facts.Start));
        Show(label("lbTotalSectors"), QString::number(facts.Size));
        const uint8_t kind = facts.Kind;
        // Kind is unsigned, so the upper bound is enough: 10 and above fall back to the "none"
        // text instead of reading past the table.
        Show(label("lbKind"), kind < std::size(kPartitionKinds) ? QString::fromLatin1(kPartitionKinds[kind]) : None());
    }
    // The kind as detected, the words the drive list uses, not the table's type code.
    Show(label("lbFileSystem"), QString::fromStdString(DriveFileSystemText(storage)));
    Show(label("lbActive"), QString::fromStdString(GetMessageText(facts.Active ? 36 : 37)));
    Show(label("lbImageFile"), facts.InImageFile ? QString::fromStdU16String(facts.ImageFile) : None());
    Show(label("lbPartitionSize"), storage->SectorCount > 0 ? Bytes(static_cast<int64_t>(storage->ByteSize))
                                                            : QString());
    ShowRow(label("lbPartitionSize"), storage->SectorCount > 0);
    // Free space only for a partition the system has mounted.
    const std::string& mount = facts.MountPath;
    struct statvfs vfs{};
    // The path is tested first, so an unmounted partition causes no system call. A failed call
    // hides the row, which keeps an unknown amount from reading as no free space.
    const bool measured = !mount.empty() && ::statvfs(mount.c_str(), &vfs) == 0;
    ShowRow(label("lbFreeSpace"), measured);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so space reserved
    // for root is left out: 1,000,000 blocks of 4096 bytes give 4,096,000,000.
    if (measured) Show(label("lbFreeSpace"), Bytes(static_cast<int64_t>(vfs.f_bavail * vfs.f_frsize)));
}

void TfmDriveProperties::FillDisk(TStorage* disk) {
    auto label = [this](const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); };
    Show(label("lbDiskName"), DriveListName(manager_, disk));
    Show(label("lbCapacity"), disk->ByteSize > 0 ? Bytes(static_cast<int64_t>(disk->ByteSize)) : QString());
    ShowRow(label("lbCapacity"), disk->ByteSize > 0);
    Show(label("lbDiskSectors"), QString::fromStdString(IntToGroupedText(disk->SectorCount)));
    Show(label("lbSectorSize"), QString::number(disk->SectorSize));
    const TDiskIdentity identity = DiskIdentityOf(disk);
    // The serial number comes first, then the drive number (as "Disk 2"), then the "none" text; a
    // negative drive number means there is none.
    QString serial = None();
    if (!identity.Serial.empty()) serial = QString::fromStdString(identity.Serial);
    else if (identity.DriveNumber >= 0) serial = QStringLiteral("Disk %1").arg(identity.DriveNumber);
    Show(label("lbSerial"), serial);
    QStringList partOf;
    // A disk can belong to several sets, for instance through different partitions; their names
    // are joined, and without a set the row goes.
    for (TStorage* raid : RaidSetsHolding(manager_, disk)) partOf << DriveListName(manager_, raid);
    Show(label("lbPartOf"), partOf.join(QStringLiteral(", ")));
    ShowRow(label("lbPartOf"), !partOf.isEmpty());
    lvVolumes->clear();
    for (TStorage* p : DiskVolumesOf(*disk))
        lvVolumes->addTopLevelItem(StorageItem(p, {DriveListName(manager_, p), QString::fromStdString(SizeToText(p->ByteSize))}));
}

void TfmDriveProperties::FillRaid(TStorage* storage) {
    auto label = [this](const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); };
    Show(label("lbRaidName"), DriveListName(manager_, storage));
    // Cleared before the facts are asked for, so a storage without RAID facts does not keep the
    // members of the set shown before.
    lvMembers->clear();
    TRaidFacts raid;
    if (!RaidFactsOf(*storage, raid)) return;
    Show(label("lbTotalDisks"), QString::number(raid.Members.size()));
    Show(label("lbRaidType"), QString::fromStdString(raid.TypeName));
    Show(label("lbStripeSize"), raid.StripeSize > 0
                                    ? QString::fromStdString(IntToGroupedText(raid.StripeSize) + " b")
                                    : None());
    Show(label("lbStatus"), QString::fromStdString(raid.StateName));
    for (const TRaidMemberFacts& member : raid.Members) {
        TStorage* s = member.Storage;
        const TDiskIdentity identity = DiskIdentityOf(s);
        // The six texts must follow the header labels set in the constructor. "Size" is that of
        // the whole member storage, while "Count Sector" is the part the set uses; start and count
        // are shown even for a member without a storage.
        QStringList texts{s ? DriveListName(manager_, s) : None(), s ? QString::fromStdString(SizeToText(s->ByteSize)) : QString(),
                          identity.DriveNumber >= 0 ? QString::number(identity.DriveNumber) : QString(),
                          QString::fromStdString(identity.Serial),
                          QString::fromStdString(IntToGroupedText(member.Start)),
                          QString::fromStdString(IntToGroupedText(member.Size))};
        lvMembers->addTopLevelItem(StorageItem(s, texts));
    }
}

void TfmDriveProperties::ItemDoubleClicked(QTreeWidgetItem* item) {
    // The address is read before anything else: ShowStorage may clear the list this item belongs
    // to, which deletes the item, so it must not be touched afterwards.
    auto* storage = static_cast<TStorage*>(item->data(0, kStorageRole).value<void*>());
    if (storage) ShowStorage(storage);
}
