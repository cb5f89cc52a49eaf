// The main window's export: the recovery list in its dock panel, adding the
// selection to it (107, F6, drops) and the export wizard over the selection
// or the list (101).
#include <QDockWidget>
#include <QShortcut>
#include <QTreeWidget>

#include "marlow/app/ask_before_export.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/recovery_list.h"
#include "marlow/fs/fs_text.h"

void TfmMain::CreateExportPanel() {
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
    auto* f6 = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(f6, &QShortcut::activated, this, [this] { ExecuteCommand(cmAddToRecoveryList); });
    commands_.Set(cmRecover, [this] {
        const int selected = static_cast<int>(SelectedRecords().size());
        ExportFrom(ChooseExportSource(this, selected, recoveryList_->Count()));
    });
}

void TfmMain::AddSelectionToRecoveryList(bool showPanel) {
    const std::vector<TFileRecord> selection = SelectedRecords();
    if (selection.empty()) return;
    recoveryList_->AddToRecoveryList(selection, currentPath_);
    if (showPanel) dpExportPanel_->show();
}

void TfmMain::ExportFrom(int source) {
    std::vector<TFileRecord> records;
    if (source == kExportFromSelection) {
        const std::u16string prefix =
            currentPath_.empty() || currentPath_.back() == u'\\' ? currentPath_ : currentPath_ + u"\\";
        for (TFileRecord record : SelectedRecords()) {
            SetRecordName(record, prefix + RecordName(record));
            records.push_back(record);
        }
    } else if (source == kExportFromRecoveryList) {
        for (const TFileRecord& entry : recoveryList_->Entries())
            if (!RecordName(entry).empty()) records.push_back(entry);
    }
    if (records.empty()) return;
    TExportWizardHooks hooks;
    hooks.Busy = [this](bool on) { SetBusy(on ? kBusySearch : 0); };
    hooks.Forwarding = [this](TfmExport* wizard) { exportProgress_ = wizard; };
    RunExportWizard(this, *deviceManager_, records, hooks);
    exportProgress_ = nullptr;
}
