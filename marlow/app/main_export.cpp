// The main window's export: the recovery list in its dock panel, adding the
// selection to it (107, F6, drops) and the export wizard over the selection
// or the list (101).
#include <QDockWidget>
#include <QTreeWidget>

#include "marlow/app/ask_before_export.h"
#include "marlow/app/export_drag_mime.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/properties_form.h"
#include "marlow/app/recovery_list.h"
#include "marlow/base/fs_text.h"

// Gathers recovered files and passes them to the export wizard. SelectedItems pairs each chosen
// record with the folder of its row. AddSelectionToRecoveryList stores those pairs in the docked
// list, and ExportFrom runs the wizard over either the present selection or the stored entries.
// CreateExportPanel makes the dock and the list and ties both paths to commands, drops and the
// list's callbacks, so it has to run before the others touch recoveryList_ or dpExportPanel_.
// Outside file mode SelectedItems comes back empty, and nothing is added.
void TfmMain::CreateExportPanel() {
    // Other programs get the dragged records' files, written only when
    // they ask for them after the drop. Each lands at the top of the drop's
    // folder.
    lvFiles->FileModel()->OutsideDragData = [this](std::vector<TFileRecord> records) -> QMimeData* {
        return new TExportDragData(*deviceManager_, std::move(records));
    };
    dpExportPanel_ = new QDockWidget(QStringLiteral("Files to Recovery"), this);
    dpExportPanel_->setObjectName(QStringLiteral("dpExportPanel"));
    recoveryList_ = new TRecoveryList(dpExportPanel_);
    recoveryList_->setObjectName(QStringLiteral("RecoveryList"));
    dpExportPanel_->setWidget(recoveryList_);
    AddDockPanel(dpExportPanel_, Qt::RightDockWidgetArea);
    dpExportPanel_->hide();
    recoveryList_->OnDropped = [this] { AddSelectionToRecoveryList(false); };
    recoveryList_->OnExportWizard = [this] { ExportFrom(kExportFromRecoveryList); };
    connect(recoveryList_->lvTmpList, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> items = recoveryList_->lvTmpList->selectedItems();
        if (items.size() != 1 || !previews_) return;
        const int index = items.first()->data(0, Qt::UserRole).toInt();
        // The number kept in the item is a position in Entries(). It is checked while still
        // signed, since -1 cast to size_t would become a huge index.
        if (index < 0 || index >= recoveryList_->Count()) return;
        TFileRecord entry = recoveryList_->Entries()[static_cast<size_t>(index)].Record;
        previews_->PreviewIfPanelShown(&entry, true);
    });

    commands_.Set(cmAddToRecoveryList, [this] { AddSelectionToRecoveryList(true); });
    commands_.Set(cmRecover, [this] {
        const int selected = static_cast<int>(SelectedRecords().size());
        // A choice that is neither of the two sources leaves ExportFrom with no records, and it
        // returns without a wizard.
        ExportFrom(ChooseExportSource(this, selected, recoveryList_->Count()));
    });
}

void TfmMain::AddSelectionToRecoveryList(bool showPanel) {
    if (!IsFileMode()) return;
    const std::vector<TChosenItem> selection = SelectedItems();
    if (!selection.empty()) recoveryList_->AddToRecoveryList(selection);
    // An empty selection still gets this far, so the command can bring up a list that was filled
    // earlier; an empty list stays hidden.
    if (recoveryList_->Count() == 0) return;
    if (showPanel) {
        dpExportPanel_->show();
        return;
    }
    // The menu item's way: a hidden list comes with the folder tree, which
    // takes the side bar's place.
    if (!dpExportPanel_->isHidden()) return;
    if (treePanel_->isHidden()) ShowFolderTree(true);
    dpExportPanel_->show();
}

// Search results mix files of many folders, so there the model is asked row by row; an ordinary
// listing has one folder for every row.
std::u16string TfmMain::FolderOfRow(int row) const {
    if (IsSearchPlace(currentPath_)) {
        const std::u16string* folder = lvFiles->FileModel()->FolderAt(row);
        return folder ? *folder : std::u16string();
    }
    return currentPath_;
}

std::vector<TChosenItem> TfmMain::SelectedItems() const {
    std::vector<TChosenItem> items;
    if (!IsFileMode()) return items;
    for (int row : lvFiles->SelectedRows()) {
        const TFileRecord* record = lvFiles->FileModel()->RecordAt(row);
        if (record && !IsLevelUpRecord(*record)) items.push_back({*record, FolderOfRow(row), {}});
    }
    return items;
}

void TfmMain::ExportFrom(int source) {
    std::vector<TChosenItem> records;
    if (source == kExportFromSelection) {
        records = SelectedItems();
    } else if (source == kExportFromRecoveryList) {
        // Entries without a name are left out here; if none remain, the wizard does not open.
        for (const TChosenItem& entry : recoveryList_->Entries())
            if (!RecordNameView(entry.Record).empty()) records.push_back(entry);
    }
    if (records.empty()) return;
    TExportWizardHooks hooks;
    // A folder's export takes what the list shows of it.
    hooks.Shown = {settings_.ShowExisting, settings_.ShowDeleted};
    // While this code is set, the Search command does nothing, the view filters are greyed and Esc
    // requests a stop.
    hooks.Busy = [this](bool on) { SetBusy(on ? kBusySearch : 0); };
    hooks.Forwarding = [this](TfmExport* wizard) { exportProgress_ = wizard; };
    hooks.Preview = [this](const TFileRecord& record) {
        if (previews_) previews_->PreviewInNewWindow(record);
    };
    hooks.Properties = [this](const TChosenItem& item) {
        TfmProperties dialog(this, *deviceManager_);
        dialog.ShowRecord(item.Record, WithTrailingBackslash(item.Folder));
        dialog.exec();
    };
    RunExportWizard(this, *deviceManager_, records, hooks);
    // The Forwarding hook may have stored the wizard here, so the pointer is dropped once the run
    // is over.
    exportProgress_ = nullptr;
}
