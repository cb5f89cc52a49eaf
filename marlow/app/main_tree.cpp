// The folder tree beside the list (TVmain): "My Computer", the drive groups
// and their storages, and folders read on demand when a node opens.
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/main_window.h"
#include "marlow/app/stop_flag.h"
#include "marlow/devices/common_folder.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"

namespace {

// FolderHasSubfolders passes over ids 0 to 22 when system files are hidden: a folder with id 22
// does not count, one with id 23 does.
constexpr int kNtfsLastSystemFolderId = 22;

// Only nkStorage and nkFolder nodes are read on opening. FillTreeNode makes no children for the
// other two, which BuildDriveTree fills itself.
enum TNodeKind : uint8_t { nkFolder, nkStorage, nkMyComputer, nkGroup };

// A node of the tree and what it stands for.
class TTreeItemEx : public QTreeWidgetItem {
public:
    TTreeItemEx(TNodeKind kind, const QString& caption) : Kind(kind) { setText(0, caption); }
    TNodeKind Kind;
    // Set for nkGroup nodes only, from the band's kGroupRole.
    int GroupKind = 0;
    // A storage node holds its partition and the root path, a folder node also its own record. On
    // the other kinds it keeps its defaults.
    TPlace Place;
};

// The cast is unchecked, so every node put into TVmain must be a TTreeItemEx.
TTreeItemEx* Ex(QTreeWidgetItem* node) { return static_cast<TTreeItemEx*>(node); }

// When on, the expander shows even on a node without children. That is what lets an unread node be
// opened, and so read, at all.
void SetExpander(QTreeWidgetItem* node, bool on) {
    node->setChildIndicatorPolicy(on ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// The tree's node of a drive-list item: its caption, picture and storage.
QTreeWidgetItem* AddStorageNode(QTreeWidgetItem* parent, QStandardItem* item) {
    auto* node = new TTreeItemEx(nkStorage, item->QStandardItem::data(Qt::DisplayRole).toString());
    // The drive list keeps the storage's address as a number. The node only borrows the pointer
    // and never deletes it.
    node->Place.Partition = reinterpret_cast<TStorage*>(item->data(kStorageRole).value<quintptr>());
    node->Place.Path = u"\\";
    node->setIcon(0, item->icon());
    parent->addChild(node);
    return node;
}

}  // namespace

void TfmMain::CreateFolderTree() {
    TVmain = new QTreeWidget(treePanel_);
    TVmain->setObjectName(QStringLiteral("TVmain"));
    TVmain->setHeaderHidden(true);
    TVmain->setRootIsDecorated(true);
    TVmain->setIconSize(QSize(16, 16));
    TVmain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treePanel_->layout()->addWidget(TVmain);
    // Selecting a node drives the list. treeEvents_ is off while code changes the selection
    // itself, and the node is null when the tree loses its current item.
    connect(TVmain, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (!treeEvents_ || !node) return;
        switch (Ex(node)->Kind) {
            case nkMyComputer:
                // The refresh may build the tree again and select "My Computer" anew, which would
                // come back into this handler if events stayed on.
                treeEvents_ = false;
                ShowDriveList();
                RefreshDriveList(false);
                treeEvents_ = true;
                break;
            case nkStorage: OpenPartition(false, Ex(node)->Place.Partition, kModeByCode); break;
            case nkFolder: ListFolder(Ex(node)->Place); break;
            default: break;
        }
    });
    connect(TVmain, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        if (!treeEvents_) return;
        LogText("Expanding: " + node->text(0).toStdString());
        // After false the node must not be touched: it may have been deleted during the read.
        // After true an expander stays only if children were made.
        if (FillTreeNode(node)) SetExpander(node, node->childCount() > 0);
    });
    TVmain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TVmain, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        QTreeWidgetItem* node = TVmain->itemAt(at);
        if (!node || Ex(node)->Kind != nkStorage || !IsDriveMode()) return;
        // The storage is selected in the list first, so that the menu opens for the drive that was
        // clicked. The point is in viewport coordinates, hence the mapping through the viewport.
        if (lvFiles->SelectStorage(Ex(node)->Place.Partition)) ShowFilePopup(TVmain->viewport()->mapToGlobal(at));
    });
    connect(TVmain, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* node) {
        LogText("Collapsing: " + node->text(0).toStdString());
        // The top level stays open.
        if (!node->parent()) node->setExpanded(true);
    });
}

// Rebuilds the whole tree from the drive list's model. Storage nodes start without children;
// FillTreeNode reads them when they are opened.
void TfmMain::BuildDriveTree() {
    treeEvents_ = false;
    TVmain->setUpdatesEnabled(false);
    // Raised before the nodes are deleted. A read or walk still under way compares its saved
    // number with this one and drops its node pointers when they differ.
    ++treeGeneration_;
    TVmain->clear();
    auto* top = new TTreeItemEx(nkMyComputer, QString::fromStdString(GetMessageText(89)));
    top->setIcon(0, DrivePicture(kImageMyComputer));
    SetExpander(top, true);
    TVmain->addTopLevelItem(top);
    TVmain->setCurrentItem(top);
    QStandardItemModel* model = lvFiles->DriveModel();
    for (int g = 0; g < model->rowCount(); ++g) {
        QStandardItem* band = model->item(g, 0);
        const int kind = band->data(kGroupRole).toInt();
        if (band->rowCount() == 0 || kind == kGroupCommonFolders) continue;
        QTreeWidgetItem* parent = top;
        // Kinds below kGroupPhysical have their drives directly under "My Computer"; from there on
        // each group gets a top-level node of its own.
        if (kind >= kGroupPhysical) {
            auto* group = new TTreeItemEx(nkGroup, band->text());
            group->GroupKind = kind;
            group->setIcon(0, DrivePicture(0));
            TVmain->addTopLevelItem(group);
            parent = group;
        }
        for (int r = 0; r < band->rowCount(); ++r) SetExpander(AddStorageNode(parent, band->child(r, 0)), true);
        parent->setExpanded(true);
    }
    // The common folders last, under "My Computer", without an expander:
    // selecting one lists it.
    if (QStandardItem* band = model->item(kGroupCommonFolders, 0)) {
        for (int r = 0; r < band->rowCount(); ++r) AddStorageNode(top, band->child(r, 0));
    }
    top->setExpanded(true);
    TVmain->setUpdatesEnabled(true);
    treeEvents_ = true;
}

// Reads a node's subfolders and adds them as children. True lets the caller set the expander by
// the number of children; false means leave the node alone, because it is filled already, was
// stopped or no longer exists.
bool TfmMain::FillTreeNode(QTreeWidgetItem* node) {
    TTreeItemEx* ex = Ex(node);
    if (StopRequested() || node->childCount() > 0) return false;
    if (ex->Kind != nkStorage && ex->Kind != nkFolder) return true;
    try {
        TStorage* storage = ex->Place.Partition;
        if (ex->Kind == nkStorage) {
            // A common folder gets no children: its path is opened instead.
            if (auto* folder = dynamic_cast<TCommonFolder*>(storage)) {
                OpenFolderPath(QString::fromStdString(folder->GivenPath));
                return true;
            }
            // A volume without a reader has to be scanned before its folders can be listed. If the
            // scan fails, the node stays childless and loses its expander.
            if (!HasReader(*storage) && !ScanVolume(storage, false, kModeByCode)) return true;
        }
        deviceManager_->SetCurrentPartition(storage);
        // Both the folder's read and the look into each subfolder run on the
        // job runner; only the nodes are made here.
        std::vector<TPlace> folders;
        // A copy, since the node and its Place may be deleted while the read below still uses
        // them.
        const TPlace parent = ex->Place;
        // The window stays live during the reads: a drive list refresh may
        // build the tree again and take the node with it.
        const uint64_t generation = treeGeneration_;
        const bool read = ReadDirInBatches(parent, [&](std::vector<TFileRecord> batch) {
            // Files and dot entries are dropped. Under "\" a folder "Docs" gets the path "\Docs\".
            // The braces evaluate from left to right, so the name is read before the record is
            // moved away.
            for (TFileRecord& r : batch)
                if (IsFolderRecord(r) && !IsDotEntry(r))
                    folders.push_back({storage, WithTrailingBackslash(parent.Path + RecordName(r)), std::move(r)});
        });
        if (generation != treeGeneration_) return false;
        // A node whose read was stopped stays unread, so opening it again
        // reads it whole.
        if (!read || StopRequested()) {
            // The flag is saved before it is cleared, as the result depends on it: a stopped read
            // returns false and keeps the expander, a failed one returns true and loses it.
            const bool stopped = StopRequested();
            ClearStopRequest();
            const bool wasOn = treeEvents_;
            treeEvents_ = false;
            node->setExpanded(false);
            treeEvents_ = wasOn;
            return !stopped;
        }
        // This waits on the job runner as well, so the generation is checked a second time after
        // it.
        const std::vector<uint8_t> below = SubfolderFlags(folders);
        if (generation != treeGeneration_) return false;
        const bool wasOn = treeEvents_;
        treeEvents_ = false;
        TVmain->setUpdatesEnabled(false);
        SetExpander(node, true);
        // Each child travels with its flag, so that sorting by caption can't part the two. below
        // follows the order of folders, not the sorted one.
        std::vector<std::pair<TTreeItemEx*, bool>> children;
        static const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"), TVmain->style()->standardIcon(QStyle::SP_DirIcon));
        static const QIcon deletedFolder = QIcon(WithDeletedMark(folder.pixmap(16, 16)));
        for (size_t i = 0; i < folders.size(); ++i) {
            auto* child = new TTreeItemEx(nkFolder, ShownName(folders[i].Record));
            child->Place = folders[i];
            child->setIcon(0, IsDeletedRecord(folders[i].Record) ? deletedFolder : folder);
            children.emplace_back(child, below[i] != 0);
        }
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return a.first->text(0).localeAwareCompare(b.first->text(0)) < 0; });
        for (const auto& [child, hasBelow] : children) {
            node->addChild(child);
            SetExpander(child, hasBelow);
        }
        TVmain->setUpdatesEnabled(true);
        treeEvents_ = wasOn;
    } catch (const std::exception& e) {
        LogEvent(kLogGeneral, 0, 0, 0, std::string("DisplayDir ") + e.what());
    }
    return true;
}

// Returns one flag per folder, in the order given, and waits for the job to end. If the job
// doesn't start, all flags stay 1; if it is stopped after two of five folders, the last three do.
std::vector<uint8_t> TfmMain::SubfolderFlags(const std::vector<TPlace>& folders) {
    // Unknown counts as "has subfolders": the expander stays and a read on
    // opening tells the truth.
    std::vector<uint8_t> flags(folders.size(), 1);
    if (folders.empty()) return flags;
    // Worked out here, before the job starts, so the job need not read settings_. The first
    // folder's partition speaks for all, as FillTreeNode passes the folders of a single storage.
    const TSubfolderRule rule = SubfolderRuleOf(folders.front().Partition);
    const auto look = [&](TJobContext& context) {
        for (size_t i = 0; i < folders.size() && !context.StopRequested(); ++i)
            flags[i] = FolderHasSubfolders(folders[i], rule) ? 1 : 0;
    };
    if (runner_->Start("tree", look)) runner_->WaitIdle();
    // A stop meant for this job must not linger, or FillTreeNode would refuse the next node at
    // once.
    ClearStopRequest();
    return flags;
}

// System folders are hidden only on NTFS and only while the setting is off. A null partition
// counts as code 0.
TfmMain::TSubfolderRule TfmMain::SubfolderRuleOf(TStorage* partition) const {
    const int fsCode = partition ? ReaderFsCode(*partition) : 0;
    return TSubfolderRule{fsCode == kFsCodeNtfs && !settings_.ShowNTFSSystemFiles};
}

bool TfmMain::HasSubfolders(QTreeWidgetItem* node) {
    TTreeItemEx* ex = Ex(node);
    if (ex->Kind != nkFolder) return false;
    if (ex->Place.Record.Id == -2 && node->text(0) == u"Recovered files") return true;
    return FolderHasSubfolders(ex->Place, SubfolderRuleOf(ex->Place.Partition));
}

// Reads entries only until the first one that counts as a folder, so a folder with many files and
// no subfolder takes longest. An exception is logged and taken as no subfolders.
bool TfmMain::FolderHasSubfolders(const TPlace& place, TSubfolderRule rule) const {
    // Called on the job runner: it reads only the device manager.
    const TFileRecord& record = place.Record;
    if (record.Id == -2 && RecordName(record) == u"Recovered files") return true;
    TStorage* partition = place.Partition;
    // The rule must match what opening should reveal: dot entries never count, and with HideSystem
    // neither do ids 0 to 22. Negative ids are not system folders and do count.
    auto counts = [&](const TFileRecord& r) {
        if (!IsFolderRecord(r) || IsDotEntry(r)) return false;
        return !(rule.HideSystem && r.Id >= 0 && r.Id <= kNtfsLastSystemFolderId);
    };
    int32_t handle = -1;
    bool found = false;
    try {
        TFileRecord entry;
        // A record with id -1 is looked up by its path alone; with another id the search starts
        // from the record itself, with the path passed along.
        handle = record.Id == -1 ? deviceManager_->FindFirst(partition, place.Path, entry)
                                 : deviceManager_->FindFirstIn(partition, record, &place.Path, entry);
        if (handle != -1) {
            found = counts(entry);
            while (!found && deviceManager_->FindNext(handle, entry)) found = counts(entry);
        }
    } catch (const std::exception& e) {
        LogEvent(kLogGeneral, kErrException, 0, kLogError, std::string("CheckSubDirs: ") + e.what());
        found = false;
    }
    // Outside the try block, so a handle opened before an exception is closed too.
    if (handle != -1) deviceManager_->FindClose(handle);
    return found;
}

// Looks only at the children of top-level nodes, where the storages stand. A storage can appear
// under "My Computer" and again in a group: last picks the final match, otherwise the first one
// wins. Null if there is none.
QTreeWidgetItem* TfmMain::StorageNode(TStorage* storage, bool last) const {
    QTreeWidgetItem* match = nullptr;
    for (int t = 0; t < TVmain->topLevelItemCount(); ++t) {
        QTreeWidgetItem* top = TVmain->topLevelItem(t);
        for (int c = 0; c < top->childCount(); ++c) {
            if (Ex(top->child(c))->Kind != nkStorage || Ex(top->child(c))->Place.Partition != storage) continue;
            match = top->child(c);
            if (!last) return match;
        }
    }
    return match;
}

// Moves the tree's selection to the folder shown in the list, opening nodes on the way. It does
// nothing while the tree is hidden or TBFolders is off. Every way out after this puts treeEvents_
// back as it was.
void TfmMain::SyncTreeToFolder(const TPlace& place) {
    if (!TVmain || !treePanel_->isVisible() || !Action(QStringLiteral("TBFolders"))->isChecked()) return;
    const bool wasOn = treeEvents_;
    treeEvents_ = false;
    if (IsRootPlace(place.Path)) {
        TVmain->setCurrentItem(TVmain->topLevelItem(0));
        treeEvents_ = wasOn;
        return;
    }
    QTreeWidgetItem* node = StorageNode(place.Partition, pendingLevelUp_ && pendingLevelUp_->Path.empty());
    // Opening a node reads on the job runner while the window stays live; a
    // tree built again meanwhile ends the walk.
    const uint64_t generation = treeGeneration_;
    if (node) {
        // Events are on just for the opening, since the itemExpanded handler is what reads the
        // children. They go off again so that the selection at the end doesn't list the folder a
        // second time.
        treeEvents_ = true;
        node->setExpanded(true);
        treeEvents_ = false;
        // The node belongs to the old tree by now and may not be used any more.
        if (generation != treeGeneration_) {
            treeEvents_ = wasOn;
            return;
        }
        // "\Docs\Work\" gives "Docs" and "Work"; the empty parts around the backslashes are
        // skipped.
        const QStringList names = QString::fromStdU16String(place.Path).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            QTreeWidgetItem* next = nullptr;
            for (int c = 0; c < node->childCount() && !next; ++c)
                if (node->child(c)->text(0) == name) next = node->child(c);
            // A name without a node ends the walk, and the deepest folder found so far gets
            // selected.
            if (!next) break;
            node = next;
            // Comparing addresses, not texts, finds the last part even when a folder has the same
            // name as its parent. The last folder is selected but not opened, which saves reading
            // it.
            if (&name != &names.last()) {
                treeEvents_ = true;
                node->setExpanded(true);
                treeEvents_ = false;
                if (generation != treeGeneration_) {
                    treeEvents_ = wasOn;
                    return;
                }
            }
        }
        TVmain->setCurrentItem(node);
    }
    treeEvents_ = wasOn;
}
