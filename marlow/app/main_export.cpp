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
#include "marlow/devices/export_paths.h"
#include "marlow/base/fs_text.h"

void TfmMain::CreateExportPanel() {
    // Other programs get the dragged records' files, written only when
    // they ask for them after the drop. Each lands at the top of the drop's
    // folder: the export reads by record, the name only names the copy.
    lvFiles->FileModel()->OutsideDragData = [this](std::vector<TFileRecord> records) -> QMimeData* {
        for (TFileRecord& record : records) SetRecordName(record, TreePathLastPart(RecordName(record)));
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
        if (index < 0 || index >= recoveryList_->Count()) return;
        TFileRecord entry = recoveryList_->Entries()[static_cast<size_t>(index)];
        previews_->PreviewIfPanelShown(&entry, true);
    });

    commands_.Set(cmAddToRecoveryList, [this] { AddSelectionToRecoveryList(true); });
    commands_.Set(cmRecover, [this] {
        const int selected = static_cast<int>(SelectedRecords().size());
        ExportFrom(ChooseExportSource(this, selected, recoveryList_->Count()));
    });
}

void TfmMain::AddSelectionToRecoveryList(bool showPanel) {
    if (!IsFileMode()) return;
    const std::vector<TFileRecord> selection = SelectedRecords();
    // Search results already carry their full path.
    if (!selection.empty())
        recoveryList_->AddToRecoveryList(selection, IsSearchPlace(currentPath_) ? std::u16string() : currentPath_);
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

std::vector<TFileRecord> TfmMain::WithFolderPaths(std::vector<TFileRecord> records) const {
    const std::u16string prefix =
        currentPath_.empty() || currentPath_.back() == u'\\' ? currentPath_ : currentPath_ + u"\\";
    for (TFileRecord& record : records) {
        // Search results already carry their full path.
        const std::u16string name = RecordName(record);
        if (IsSearchPlace(currentPath_) && !name.empty() && name.front() == u'\\') continue;
        SetRecordName(record, prefix + name);
    }
    return records;
}

void TfmMain::ExportFrom(int source) {
    std::vector<TFileRecord> records;
    if (source == kExportFromSelection) {
        records = WithFolderPaths(SelectedRecords());
    } else if (source == kExportFromRecoveryList) {
        for (const TFileRecord& entry : recoveryList_->Entries())
            if (!RecordName(entry).empty()) records.push_back(entry);
    }
    if (records.empty()) return;
    TExportWizardHooks hooks;
    // A folder's export takes what the list shows of it.
    hooks.Shown = {settings_.ShowExisting, settings_.ShowDeleted};
    hooks.Busy = [this](bool on) { SetBusy(on ? kBusySearch : 0); };
    hooks.Forwarding = [this](TfmExport* wizard) { exportProgress_ = wizard; };
    hooks.Preview = [this](const TFileRecord& record) {
        if (previews_) previews_->PreviewInNewWindow(record);
    };
    hooks.Properties = [this](const TFileRecord& record) {
        // The record's name is its whole path.
        TfmProperties dialog(this, *deviceManager_);
        dialog.ShowRecord(record, u"\\");
        dialog.exec();
    };
    RunExportWizard(this, *deviceManager_, records, hooks);
    exportProgress_ = nullptr;
}
