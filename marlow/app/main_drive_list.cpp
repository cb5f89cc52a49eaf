// The main window's drive mode: switching to the drive list and refilling it
// after a disk search on the job runner.
#include <QApplication>
#include <QToolBar>
#include <QHeaderView>

#include "marlow/app/drive_list.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"

void TfmMain::ShowDriveList() {
    StopThumbnails();
    if (mode_ == kFileMode) {
        viewStyles_[kFileMode] = lvFiles->ViewStyle();
        for (int c = 0; c < kFileListColumns; ++c)
            layout_.ColumnWidths[static_cast<size_t>(c)] = lvFiles->columnWidth(c);
    }
    mode_ = kDriveMode;
    cdOptionsBar_->hide();
    SetFolderCommandsVisible(false);
    lvFiles->ShowDriveModel();
    lvFiles->EmptyText.clear();
    lvFiles->SetViewStyle(viewStyles_[kDriveMode]);
    RemoveFolderGroups();
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    currentPath_ = kRootPlace;
    currentPartition_ = nullptr;
    Navigate({nullptr, kRootPlace});
    if (previews_) {
        previews_->StopPreview();
        previews_->Dock()->hide();
    }
    UpdateCommandStates();
}

void TfmMain::RefreshDriveList(bool searchAgain) {
    TStorage* remembered = lvFiles->SelectedStorage();
    if (searchAgain && !runner_->Busy()) {
        // The rescan tells each set's state again: a damaged set says so
        // anew, and a line about a set as it was before is no longer news.
        ClearLogLine();
        // The list shows nothing while the disks it points at may go away.
        lvFiles->DriveModel()->clear();
        lvFiles->setEnabled(false);
        runner_->Start("rescan", [manager = deviceManager_.get()](TJobContext&) { manager->Rescan(); });
        runner_->WaitIdle();
        lvFiles->setEnabled(true);
        remembered = nullptr;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    sideBar_->BeginUpdate();
    FillDriveList(*lvFiles->DriveModel(), *deviceManager_, settings_.ShowPhysicalDrives,
                  settings_.DisplayMetadataStorage);
    lvFiles->ShowDriveBands();
    lvFiles->EmptyText = lvFiles->DriveRowCount() > 0 ? QString() : NoDrivesText(*deviceManager_);
    BuildDriveTree();
    lvFiles->SetViewStyle(lvFiles->ViewStyle());
    TStorage* wanted = deviceManager_->CurrentPartition() ? deviceManager_->CurrentPartition() : remembered;
    const bool selected = lvFiles->SelectStorage(wanted);
    sideBar_->EndUpdate();
    if (!selected) UpdateDriveSideBar(nullptr);
    deviceManager_->SetCurrentPartition(nullptr);
    const QHeaderView* header = lvFiles->header();
    lvFiles->SortDrives(header->sortIndicatorSection(), header->sortIndicatorOrder());
    QApplication::restoreOverrideCursor();
}
