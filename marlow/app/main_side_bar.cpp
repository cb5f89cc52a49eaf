// The side bar of the main window: its creation, and what it shows for the
// drive list.
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

#include "marlow/app/drive_pictures.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "marlow/devices/common_folder.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/drive_names.h"
#include "marlow/base/messages.h"

namespace {

// Width in pixels at 96 dpi. CreateSideBar scales it by the screen's vertical dpi, so 144 dpi
// gives 144 * 230 / 96 = 345.
constexpr int kSideBarWidth = 230;
constexpr int kBaseDpi = 96;

QString Msg(int number) { return QString::fromStdString(GetMessageText(number)); }

}  // namespace

// Builds the bar with its one lasting group and keeps that group in commonPlaces_, so
// AddCommonFolderLinks can run only after this. The splitter must exist too, as the bar goes in at
// its first place.
void TfmMain::CreateSideBar() {
    sideBar_ = new TExBar(this);
    sideBar_->setObjectName(QStringLiteral("ExBar"));
    const QScreen* screen = this->screen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : kBaseDpi;
    sideBar_->setFixedWidth(static_cast<int>(dpi * kSideBarWidth / kBaseDpi));
    sideBar_->BeginUpdate();
    sideBar_->Animate = true;
    sideBar_->ItemIcons = SideBarPictures();
    sideBar_->OnMenuItemClick = [this](TExBar&, int id) { SideBarItemClick(id); };
    splitter_->insertWidget(0, sideBar_);
    commonPlaces_ = sideBar_->AddGroup(Msg(39));
    commonPlaces_->AddItem(Msg(40), Msg(41), 0, cmShowDrives);
    sideBar_->EndUpdate();
}

void TfmMain::AddCommonFolderLinks() {
    constexpr int kFolderPicture = 12;
    sideBar_->BeginUpdate();
    // The index of the folder is added to kCommonFolderLinks, so the id alone tells the click
    // handler which folder was meant. Nothing is cleared first: a second call would append the
    // links again.
    for (int32_t i = 0, n = deviceManager_->CommonFolderCount(); i < n; ++i) {
        const TCommonFolder* folder = deviceManager_->CommonFolder(i);
        commonPlaces_->AddItem(QString::fromStdString(folder->Caption), QString::fromStdString(folder->GivenPath),
                               kFolderPicture, kCommonFolderLinks + i);
    }
    sideBar_->EndUpdate();
}

// The pointers are set to null along with the removal, because UpdateDriveSideBar takes a pointer
// that isn't null for a live group and clears it instead of inserting a new one. The details group
// is left alone.
void TfmMain::RemoveFolderGroups() {
    if (tasksGroup_) sideBar_->RemoveGroup(tasksGroup_);
    if (tipsGroup_) sideBar_->RemoveGroup(tipsGroup_);
    tasksGroup_ = nullptr;
    tipsGroup_ = nullptr;
}

// Fills the tasks and details groups for the given drive, or for no drive when storage is null.
// Groups that exist are emptied and filled again, so repeated calls don't pile up lines.
void TfmMain::UpdateDriveSideBar(TStorage* storage) {
    if (!IsDriveMode()) return;
    sideBar_->BeginUpdate();
    const QColor text = sideBar_->ItemTextColor;
    // Index 1 puts the tasks right below the common places, which hold index 0.
    if (!tasksGroup_) tasksGroup_ = sideBar_->InsertGroup(1, Msg(52));
    else tasksGroup_->Clear();
    if (!detailsGroup_) detailsGroup_ = sideBar_->AddGroup(Msg(74));
    else detailsGroup_->Clear();
    if (storage) {
        std::u16string name;
        DeviceManager().GetPartitionName(storage, false, name);
        const QString caption = QString::fromStdU16String(name);
        // A whole device gets an empty text here, which leaves out its file system line further
        // down.
        const QString fsText = dynamic_cast<TDevice*>(storage)
                                   ? QString()
                                   : QString::fromStdString(DriveFileSystemText(storage));
        std::string size;
        DeviceManager().GetPartitionSizeText(storage, size);
        detailsGroup_->AddLine(caption, text, true, true);
        const bool captionOnly = storage->StorageType == stEmpty && storage->StorageKind == ssFolder;
        SetStatusText(captionOnly ? caption : caption + QStringLiteral(" ") + fsText);
        if (storage->StorageKind == ssLdm) detailsGroup_->AddLine(QStringLiteral("Dynamic Disk"), text, true, true);
        if (storage->StorageKind == ssRaid) detailsGroup_->AddLine(QStringLiteral("Raid"), text, true, true);
        if (!fsText.isEmpty()) detailsGroup_->AddLine(Msg(7) + QStringLiteral(": ") + fsText, text, true, false);
        if (!size.empty())
            detailsGroup_->AddLine(Msg(43).replace(QStringLiteral("%s"), QString::fromStdString(size)), text, true,
                                   false);
        tasksGroup_->AddItem(Msg(44), Msg(45), 10, cmOpenPartition);
        if (storage->StorageKind == ssImageFile) tasksGroup_->AddItem(Msg(46), Msg(47), 13, cmUnmountImage);
        // These kinds can also be imaged and have properties; the others keep only the links added
        // above.
        switch (storage->StorageType) {
            case stHardDrive:
            case stPartition:
            case stFloppy:
            case stCD:
            case stRaidVolume:
            case stDynamicDisk:
                tasksGroup_->AddItem(Msg(48), Msg(49), 10, cmCreateImage);
                tasksGroup_->AddItem(Msg(50), Msg(51), 10, cmDriveProperties);
                break;
            default: break;
        }
    } else {
        // With no drive there is nothing to describe, so the details group made or cleared above
        // goes again. Its pointer must become null: ShowSidePicture and SyncPreviewPanelLink test
        // it before they touch the group's items.
        SetStatusText(Msg(90));
        sideBar_->RemoveGroup(detailsGroup_);
        detailsGroup_ = nullptr;
        tasksGroup_->AddItem(Msg(53), Msg(54), 10, cmRescanDrives);
        tasksGroup_->AddItem(Msg(109), Msg(109), 10, cmMountImage);
    }
    sideBar_->EndUpdate();
}
