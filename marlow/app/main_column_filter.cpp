// The file list's column filter drop-down as the main window opens it, the
// filtered column captions, and the list's pop-up menus.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>

#include "marlow/app/column_filter.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"

namespace {

// The drop-down opens after the click has ended.
constexpr int kDropDownDelayMs = 50;

}  // namespace

// Rebuilds displayFilter_ from the two settings for existing and deleted entries, then refreshes
// the captions so that the header follows the new filter. OpenColumnFilter also comes through here
// before it lists the types of a folder.
void TfmMain::ResetDisplayFilter() {
    ResetColumnFilter(displayFilter_, settings_.ShowExisting, settings_.ShowDeleted);
    UpdateColumnCaptions();
}

// Does nothing outside file mode. The header viewport is asked to repaint itself, because the new
// captions come from the file model and not from the header.
void TfmMain::UpdateColumnCaptions() {
    if (!IsFileMode()) return;
    lvFiles->FileModel()->UpdateColumnCaptions();
    lvFiles->header()->viewport()->update();
}

// Opens the drop-down for a clicked column in two stages: the guard flag is set at once, and the
// work runs from a timer. A second click during the delay finds columnFilterOpening_ set and is
// dropped, so two openings cannot be queued.
void TfmMain::OpenColumnFilter(int column, QPoint global) {
    if (!IsFileMode() || columnFilterOpening_) return;
    columnFilterOpening_ = true;
    // Passing this as the context object cancels the pending call if the window is destroyed
    // during the delay.
    QTimer::singleShot(kDropDownDelayMs, this, [this, column, global] {
        TFileListHeader* header = lvFiles->FileHeader();
        header->OpenSection = column;
        header->viewport()->update();
        // Columns 0 to 4 map to filter kinds 1 to 5, so column 2 gives kind 3. Column 7 or -1
        // gives cfNone, which opens no drop-down but still runs the clean-up below.
        const uint8_t kind = column >= 0 && column <= 4 ? static_cast<uint8_t>(column + 1) : uint8_t{cfNone};
        // The type filter offers what the present place holds, so its list is emptied and gathered
        // anew at each opening, from the search results or from a fresh read of the folder.
        if (kind == cfType) {
            columnFilter_->Extensions.Clear();
            ResetDisplayFilter();
            std::vector<TFileRecord> records;
            if (IsSearchPlace(currentPath_)) {
                // Without a result set the records stay empty, and so does the list of extensions.
                if (searchResults_)
                    for (const TChosenItem& r : *searchResults_) records.push_back(r.Record);
            } else {
                deviceManager_->SetCurrentPartition(currentPartition_);
                ReadDir({currentPartition_, currentPath_}, records);
            }
            // Folders are left out, so only file records add entries. Duplicates may pile up
            // during the loop; SortUnique removes them once at the end.
            for (const TFileRecord& r : records)
                if (!IsFolderRecord(r)) columnFilter_->Extensions.Add(RecordName(r));
            columnFilter_->Extensions.SortUnique();
        }
        columnFilter_->Setup(kind);
        columnFilter_->Sizable = true;
        columnFilter_->DropShadow = true;
        columnFilter_->RollDownSpeed = 0;
        columnFilter_->AnimationResolution = 16;
        if (kind != cfNone) columnFilter_->DropDown(this, global.x(), -1, -1, global.y());
        // Reached for cfNone too. If the flag stayed set, the check at the top would refuse every
        // later opening.
        columnFilterOpening_ = false;
        // No section has index -1, so the repaint that follows draws the header without an open
        // column.
        header->OpenSection = -1;
        header->viewport()->update();
        lvFiles->viewport()->update();
    });
}

// Offers one checkable entry per column and applies each toggle at once. The menu lives on the
// stack, and exec blocks until it closes, so the entries and their connections go with it.
void TfmMain::ShowColumnPopup(QPoint global) {
    if (!IsFileMode()) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmColumns"));
    for (int c = 0; c < kFileListColumns; ++c) {
        QAction* a = menu.addAction(lvFiles->FileModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        a->setCheckable(true);
        a->setChecked(lvFiles->ColumnVisible[static_cast<size_t>(c)]);
        a->setData(c);
        // The prognosis column is never offered.
        a->setVisible(c != kPrognosisColumn);
        // Connected after setChecked, so setting the initial tick does not run the handler. In the
        // other order, building the menu would call ApplyColumns for each visible column after the
        // first.
        connect(a, &QAction::toggled, this, [this, c](bool on) {
            // The name column always stays.
            if (c == 0) return;
            lvFiles->ColumnVisible[static_cast<size_t>(c)] = on;
            // The saved list may be shorter than the column count. With 5 saved entries, toggling
            // column 6 changes the view but is not stored.
            if (static_cast<size_t>(c) < settings_.ColumnVisible.size()) settings_.ColumnVisible[static_cast<size_t>(c)] = on;
            lvFiles->ApplyColumns();
        });
    }
    menu.exec(global);
}

// Builds the menu afresh for the current mode and selection. Most entries only pass a command
// number to ExecuteCommand, so the menu shares its actions with the rest of the window.
void TfmMain::ShowFilePopup(QPoint global) {
    QMenu menu(this);
    if (IsDriveMode()) {
        menu.setObjectName(QStringLiteral("pmDrive"));
        TStorage* storage = lvFiles->SelectedStorage();
        if (!storage) {
            // addMenu does not take ownership of an existing menu, so the layout menu outlives
            // this temporary one.
            menu.addMenu(Menu(QStringLiteral("mLayout")));
        } else {
            QAction* open = menu.addAction(QStringLiteral("Open partition"), this, [this] { ExecuteCommand(cmOpenPartition); });
            menu.setDefaultAction(open);
            menu.addAction(QStringLiteral("Reopen partition"), this, [this] { ExecuteCommand(cmReopenPartition); });
            QMenu* expert = menu.addMenu(QStringLiteral("Expert"));
            // The two Expert entries bypass the command numbers: they hand OpenPartition the
            // storage selected when the menu was built, and differ only in the mode.
            expert->addAction(QStringLiteral("Open as Reader"), this,
                              [this, storage] { OpenPartition(true, storage, kModeNormal); });
            expert->addAction(QStringLiteral("Open as Garnocker"), this,
                              [this, storage] { OpenPartition(true, storage, kModeDeleted); });
            menu.addSeparator();
            if (storage->StorageType != stEmpty)
                menu.addAction(QStringLiteral("Create Image\tCtrl+C"), this, [this] { ExecuteCommand(cmCreateImage); });
            if (storage->StorageKind == ssImageFile)
                menu.addAction(QStringLiteral("Unmount Image\tCtrl+U"), this, [this] { ExecuteCommand(cmUnmountImage); });
        }
        // The text after the tab is only drawn in the shortcut column; it binds no key.
        menu.addAction(QStringLiteral("Mount Image\tCtrl+M"), this, [this] { ExecuteCommand(cmMountImage); });
        menu.addAction(QStringLiteral("Refresh drive list\tF2"), this, [this] { ExecuteCommand(cmRescanDrives); });
        // This part also runs with nothing selected, so storage has to be tested again before it
        // is read.
        if (storage && storage->StorageType != stEmpty) {
            menu.addAction(QStringLiteral("Hex Preview"), this, [this] { ExecuteCommand(cmHexPreview); });
            menu.addAction(QStringLiteral("Properties"), this, [this] { ExecuteCommand(cmDriveProperties); });
        }
    } else if (IsFileMode()) {
        menu.setObjectName(QStringLiteral("pmFiles"));
        const TFileRecord* record = SelectedRecord();
        // Both conditions are needed: the branches under selected dereference record without
        // another test.
        const bool selected = SelectedCount() > 0 && record;
        if (!selected) menu.addMenu(Menu(QStringLiteral("mLayout")));
        if (selected) {
            QAction* recover = menu.addAction(QStringLiteral("Recover\tCtrl+S"), this, [this] { ExecuteCommand(cmRecover); });
            // Copies the toolbar button's state once, while the menu is being built.
            recover->setEnabled(Action(QStringLiteral("TBRecover"))->isEnabled());
            if (!IsFolderRecord(*record)) {
                QAction* preview = menu.addAction(QStringLiteral("Preview in New Window"), this,
                                                  [this] { ExecuteCommand(cmPreviewWindow); });
                QFont bold = preview->font();
                bold.setBold(true);
                preview->setFont(bold);
                // The window's key, named in the menu as the menu's own.
                preview->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
                // With the widget context this entry does not compete with the window's own
                // Ctrl+P; Qt treats two active actions on one key as ambiguous and triggers
                // neither normally.
                preview->setShortcutContext(Qt::WidgetShortcut);
            }
        }
        menu.addAction(QStringLiteral("Select All"), lvFiles, &QAbstractItemView::selectAll);
        menu.addAction(QStringLiteral("Refresh\tF5"), this, [this] { ExecuteCommand(cmRefreshView); });
        if (selected) {
            QMenu* expert = menu.addMenu(QStringLiteral("Expert"));
            QAction* hex = expert->addAction(QStringLiteral("Hex Preview"), this, [this] { ExecuteCommand(cmHexPreview); });
            hex->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
            hex->setShortcutContext(Qt::WidgetShortcut);
            // The dialogs' hidden "Mount as Disk" action: offered for a file only.
            if (QAction* mount = findChild<QAction*>(QStringLiteral("MountAsDisk")); mount && !IsFolderRecord(*record)) {
                // A hidden action would stay invisible in the menu as well. The action still
                // belongs to its parent, since addAction with an existing action takes no
                // ownership.
                mount->setVisible(true);
                expert->addAction(mount);
            }
            menu.addAction(QStringLiteral("Properties\tAlt-Enter"), this, [this] { ExecuteCommand(cmFileProperties); });
        }
    }
    menu.exec(global);
}
