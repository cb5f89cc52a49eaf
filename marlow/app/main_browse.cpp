// Browsing a volume in the main window: opening a partition with a reader on
// the job runner, reading a folder through the device manager under the
// listing rules, the current place, going up, the address bar, the special
// and common folders and the file mode of the list.
#include <QLabel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolBar>
#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <utility>

#include "marlow/app/column_filter.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/recycle_bin.h"
#include "marlow/app/settings_tables.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/ui_call.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/common_folder.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int kMessageStopFirst = 19;
// Records a folder listing hands to the view at once: one block of the
// list's store, so the list takes each piece whole; large enough that a
// folder of 100,000 entries takes few updates.
constexpr size_t kListingBatch = TRecordBlocks::kBlock;

QString Msg(int number) { return QString::fromStdString(GetMessageText(number)); }

std::u16string WithSlash(std::u16string path) {
    if (path.empty() || path.back() != u'\\') path += u'\\';
    return path;
}

}  // namespace

void TfmMain::CreateBrowsing() {
    Today = [] { return QDate::currentDate(); };
    lvFiles->FileModel()->SetFilter(&displayFilter_);
    lvFiles->FileHeader()->IsFiltered = [this](int column) { return ColumnFiltered(displayFilter_, column); };
    lvFiles->FileHeader()->OnDropDown = [this](int column, QPoint global) { OpenColumnFilter(column, global); };
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFiles, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { ShowFilePopup(lvFiles->viewport()->mapToGlobal(at)); });
    lvFiles->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFiles->header(), &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { ShowColumnPopup(lvFiles->header()->mapToGlobal(at)); });
    lvFiles->OnKey = [this](QKeyEvent* event) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (event->modifiers() & Qt::AltModifier)
                    ExecuteCommand(IsFileMode() ? cmFileProperties : cmDriveProperties);
                else if (IsFileMode()) ActivateFirstSelected();
                else ExecuteCommand(cmOpenPartition);
                return true;
            case Qt::Key_Backspace: ExecuteCommand(cmLevelUp); return true;
            case Qt::Key_F5: ExecuteCommand(cmRefreshView); return true;
            case Qt::Key_F2:
                ShowDriveList();
                RefreshDriveList(true);
                return true;
            default: return false;
        }
    };
    CreateFolderTree();
    CreateHistoryMenus();
    columnFilter_ = new TfmColumnFilter(this);
    columnFilter_->Filter = &displayFilter_;
    columnFilter_->OnApply = [this] { ExecuteCommand(cmRefreshView); };
    columnFilter_->OnResetAll = [this] {
        ResetDisplayFilter();
        ExecuteCommand(cmRefreshView);
    };

    commands_.Set(cmOpenPartition, [this] { OpenPartition(false, nullptr, kModeByCode); });
    commands_.Set(cmReopenPartition, [this] { OpenPartition(true, nullptr, kModeByCode); });
    commands_.Set(cmRefreshView, [this] {
        if (IsDriveMode()) {
            RefreshDriveList(false);
        } else if (IsSearchPlace(currentPath_)) {
            ShowSearchResults();
        } else if (IsFileMode()) {
            // A volume its plain reader opened lists its deleted entries once
            // the box is ticked, whenever that was.
            if (!(settings_.ShowDeleted && OpenDeletedReader())) ListFolder({currentPartition_, currentPath_});
        }
        UpdateColumnCaptions();
    });
    commands_.Set(cmLevelUp, [this] { LevelUp(); });
    commands_.Set(cmBack, [this] { HistoryStep(-1); });
    commands_.Set(cmForward, [this] { HistoryStep(1); });
    commands_.Set(cmSearchResults, [this] { ShowSearchResults(); });
    for (int command : {cmUnknownFiles, cmRecoveredFiles, cmRecycleBin})
        commands_.Set(command, [this, command] { OpenSpecialFolder(command); });
    connect(Action(QStringLiteral("GoRoot")), &QAction::triggered, this,
            [this] { ListFolder({currentPartition_, u"\\"}); });
    OnOpenPath = [this](const QString& path) { OpenFolderPath(path); };
    auto* existing = findChild<QCheckBox*>(QStringLiteral("cbExisting"));
    auto* deleted = findChild<QCheckBox*>(QStringLiteral("cbDeleted"));
    connect(existing, &QCheckBox::clicked, this,
            [this](bool on) { SetShowFlags(on, settings_.ShowDeleted, true); });
    connect(deleted, &QCheckBox::clicked, this,
            [this](bool on) { SetShowFlags(settings_.ShowExisting, on, true); });
    ResetColumnFilter(displayFilter_, settings_.ShowExisting, settings_.ShowDeleted);
    // What is typed is where Enter goes: no completion may lengthen it (a
    // visited sub-folder would win over the partition typed), and only
    // GoToAddress adds entries.
    addressBox_->setCompleter(nullptr);
    addressBox_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& path : settings_.KnownPaths)
        if (!path.empty()) addressBox_->addItem(QString::fromStdString(path));
    addressBox_->setEditText(Msg(90));
}

// ---- opening a partition

bool TfmMain::OpenPartition(bool reopen, TStorage* storage, uint8_t mode) {
    sideBar_->BeginUpdate();
    if (!storage) storage = IsDriveMode() ? lvFiles->SelectedStorage() : nullptr;
    bool listed = false;
    if (storage) {
        std::u16string name;
        deviceManager_->GetPartitionName(storage, false, name);
        LogText(WideToUtf8(name) + " " + PartitionTypeText(*storage));
        if (storage->StorageKind == ssFolder) {
            if (auto* folder = dynamic_cast<TCommonFolder*>(storage)) listed = OpenCommonFolder(*folder);
        } else {
            AddHistory(nullptr, kRootPlace);
            // A disk or an image file holds its file systems in its
            // partitions: opening it opens the first of them a reader takes.
            TStorage* opened = nullptr;
            for (TStorage* volume : VolumesToOpen(storage)) {
                if (ScanVolume(volume, reopen, mode)) {
                    opened = volume;
                    break;
                }
            }
            if (opened) {
                if (HasReader(*opened)) listed = ListFolder({opened, u"\\"});
            } else {
                ShowOpenRefusal(storage);
            }
        }
        LogText("1 - end");
    }
    sideBar_->EndUpdate();
    return listed;
}

void TfmMain::ShowOpenRefusal(TStorage* storage) {
    std::u16string name;
    deviceManager_->GetPartitionName(storage, false, name);
    // The reader's own reason (a feature it does not read) comes before the
    // advice, which fits a disk that went bad.
    const std::string why = deviceManager_->LastOpenRefusal();
    const std::string text = "Can't open disk: " + WideToUtf8(name) + (why.empty() ? "" : " (" + why + ")") +
                             "\n\rCheck the disk and try again";
    LogText(text);
    ShowMessageBox(text, windowTitle().toStdString(), QMessageBox::Critical, QMessageBox::Ok);
}

bool TfmMain::OpenCommonFolder(TCommonFolder& folder) {
    const std::string path = folder.GivenPath.empty() ? folder.FolderPath : folder.GivenPath;
    if (!folder.FolderPartition) {
        // The folder can only be read through the volume that holds it.
        const std::string text = folder.Caption + " (" + path +
                                 ") lies on no volume of the drive list: the disk that holds it is not listed, "
                                 "as happens when you may not read the machine's disks.";
        LogText(text);
        ShowMessageBox(text, windowTitle().toStdString(), QMessageBox::Information, QMessageBox::Ok);
        return false;
    }
    if (!OpenFolderPath(QString::fromStdString(path))) return false;
    // Going up from the folder returns to the drive list, not to its parent
    // on the volume; only while the folder is still the one shown.
    pendingLevelUp_ = TPlace{&folder, u"\\..\\"};
    pendingLevelUpFrom_ = TPlace{currentPartition_, currentPath_};
    return true;
}

bool TfmMain::DoScan(TStorage* storage, bool reopen, uint8_t mode) {
    ClearStopRequest();
    SetBusy(kBusyOpenFs);
    deviceManager_->SetCurrentPartition(storage);
    currentPartition_ = storage;
    std::u16string name;
    deviceManager_->GetPartitionName(storage, false, name);
    SetStatusText(Msg(29) + QStringLiteral(" ") + QString::fromStdU16String(name));
    BuildRecycledList();
    bool ok = false;
    std::string failure;
    // The reader's scan may take long: it runs off the UI thread, which keeps
    // painting and answers the abort question meanwhile.
    const bool started = runner_->Start("open", [&](TJobContext&) {
        try {
            ok = deviceManager_->OpenFileSystem(storage, reopen, mode);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (started) runner_->WaitIdle();
    if (!failure.empty()) {
        ok = false;
        LogEvent(kLogGeneral, kErrException, 0, kLogError, "DoScan: " + failure);
        QApplication::restoreOverrideCursor();
    }
    if (ok) SetStatusText(Msg(30));
    SetBusy(0);
    return ok;
}

// ---- reading a folder

TListingContext TfmMain::ListingContext() const {
    TListingContext context;
    context.Flags = ListingFlags(settings_);
    context.Filter = displayFilter_;
    context.Today = Today ? Today() : QDate::currentDate();
    if (currentPartition_) context.FsCode = ReaderFsCode(*currentPartition_);
    return context;
}

bool TfmMain::ReadDir(const TPlace& place, std::vector<TFileRecord>& list) {
    list.clear();
    return ReadDirInBatches(
        place,
        [&list](std::vector<TFileRecord> batch) {
            list.insert(list.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        });
}

bool TfmMain::ReadDirInBatches(const TPlace& place, const std::function<void(std::vector<TFileRecord>)>& batch,
                               bool offUiThread, bool growsList) {
    if (BusyCode() != 0) {
        RequestStop();
        return false;
    }
    TStorage* partition = deviceManager_->CurrentPartition();
    if (!partition || !HasReader(*partition)) return false;
    SetBusy(kBusyFolderRead);
    // The trash names host paths: the folder under the partition's mount
    // path, with "/" between names.
    const std::string mount = VolumeTypeText(*partition);
    std::u16string hostFolder;
    if (!mount.empty() && mount.front() == '/') {
        hostFolder = QString::fromStdString(mount).toStdU16String() + WithSlash(place.Path);
        std::replace(hostFolder.begin(), hostFolder.end(), u'\\', u'/');
        if (hostFolder.size() > 1 && hostFolder.compare(0, 2, u"//") == 0) hostFolder.erase(0, 1);
    }
    const bool recycled = !hostFolder.empty() && IsRecycledFolder(hostFolder);
    const TListingContext context = ListingContext();
    const bool showDotDot = settings_.ShowLevelUpDoubleDot;
    // The list's sort as the read starts; a sort chosen meanwhile makes the
    // list merge the later pieces itself.
    TListingMerger merger(lvFiles->FileModel()->SortColumn(),
                          lvFiles->FileModel()->SortOrder() == Qt::DescendingOrder);
    bool ok = false;
    std::string failure;
    // Each piece says how far the read is; a stop (Esc) ends it. The status
    // line is given back afterwards.
    const QString status = statusPanels_[0]->text();
    size_t read = 0;
    const std::function<void(std::vector<TFileRecord>, TListingOrder)> deliver =
        [&](std::vector<TFileRecord> records, TListingOrder order) {
        listingOrder_ = std::move(order);
        read += records.size();
        SetStatusText(QStringLiteral("Reading folder ... %1").arg(read));
        if (OnFolderProgress) OnFolderProgress(read);
        batch(std::move(records));
    };
    // The reader's walk runs off the UI thread; its records reach batch in
    // pieces by queued calls, all before the runner's end.
    const auto walk = [&](TJobContext&) {
        int32_t handle = -1;
        try {
            TFileRecord record;
            if (place.Record.Id == -1 || place.Record.ParentId == -1) {
                handle = deviceManager_->FindFirst(partition, place.Path, record);
            } else {
                handle = deviceManager_->FindFirstIn(partition, place.Record, &place.Path, record);
            }
            if (handle != -1) {
                ok = true;
                std::vector<TFileRecord> part;
                part.reserve(kListingBatch);
                // Each piece is merged into the list's order here: sorting
                // and merging a large folder on the UI thread would stall
                // the window.
                auto flush = [&] {
                    if (part.empty()) return;
                    TListingOrder order;
                    if (growsList) {
                        order.Base = merger.Count();
                        order.Column = merger.Column();
                        order.Descending = merger.Descending();
                        order.Rows = merger.Add(part);
                    }
                    PostToUi(this, [&deliver, records = std::move(part), order = std::move(order)]() mutable {
                        deliver(std::move(records), std::move(order));
                    });
                    part = {};
                    part.reserve(kListingBatch);
                };
                auto take = [&](TFileRecord& r) {
                    r.IconIndex = r.ThumbnailIndex = r.InitialId = UINT32_MAX;
                    if (recycled && IsInRecycleBin(hostFolder, RecordName(r), partition)) r.DamagePercent = -1;
                    if (FilterRecord(r, context)) part.push_back(r);
                    if (part.size() >= kListingBatch) flush();
                };
                // The first entry: "." never, ".." only with its setting.
                if (!(IsLevelUpRecord(record) && !showDotDot) && RecordName(record) != u".") take(record);
                // A stop keeps what was read so far.
                while (!::StopRequested() && deviceManager_->FindNext(handle, record)) {
                    if (IsDotEntry(record)) continue;
                    take(record);
                }
                flush();
            }
        } catch (const std::exception& e) {
            ok = false;
            failure = e.what();
        }
        if (handle != -1) deviceManager_->FindClose(handle);
    };
    // A read asked for while the runner works on something else (a read
    // inside a job of its own) reads here, as the runner cannot take it.
    if (offUiThread && runner_->Start("list", walk)) {
        runner_->WaitIdle();
    } else {
        TJobContext here(this);
        walk(here);
    }
    if (!failure.empty()) LogEvent(kLogGeneral, kErrException, 0, kLogError, "ReadDir: " + failure);
    listingOrder_ = {};
    if (read > 0) statusPanels_[0]->setText(status);
    SetBusy(0);
    return ok;
}

bool TfmMain::ListFolder(const TPlace& place) {
    StopThumbnails();
    sideBar_->BeginUpdate();
    TStorage* storage = place.Record.Partition ? place.Record.Partition : place.Partition;
    if (storage && !HasReader(*storage) && storage->StorageKind != ssFolder && !ScanVolume(storage, false, kModeByCode)) {
        // A volume reached by its address or its history is refused as a
        // double click refuses it.
        ShowOpenRefusal(storage);
        sideBar_->EndUpdate();
        return false;
    }
    std::u16string parent, last;
    SplitLastName(place.Path, parent, last);
    bool ok = false;
    if (last != u"..") {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        deviceManager_->SetCurrentPartition(storage);
        currentPartition_ = storage;
        // The list fills batch by batch while the folder is read; the tree
        // and the address follow once the read is over (they read folders
        // of their own).
        const TPlace shown{storage, IsSearchPlace(place.Path) ? place.Path : WithSlash(place.Path), place.Record};
        bool filling = false;
        ok = ReadIntoFileList({storage, place.Path, place.Record}, filling);
        ClearStopRequest();
        if (ok || filling) {
            Navigate(shown);
            ShowFileMode();
            if (filling) EndFileList();
            else FillFileList({});
        }
        QApplication::restoreOverrideCursor();
    } else {
        ok = ListLevelUp({storage, place.Path, place.Record}, parent);
    }
    sideBar_->EndUpdate();
    if (IsFileMode()) {
        SyncShowChecks();
        UpdateFileSideBar();
    }
    return ok;
}

bool TfmMain::ReadIntoFileList(const TPlace& place, bool& filling) {
    // The list is replaced by the first batch, so a folder that does not
    // read leaves the list as it was.
    return ReadDirInBatches(place, [&](std::vector<TFileRecord> batch) {
        if (!filling) {
            filling = true;
            ShowFileMode();
            lvFiles->FileModel()->SetListing(std::move(batch));
            lvFiles->clearSelection();
            return;
        }
        lvFiles->FileModel()->AppendListing(std::move(batch), std::exchange(listingOrder_, {}));
    }, true, true);
}

bool TfmMain::ListLevelUp(const TPlace& place, const std::u16string& path) {
    // path is the parent of "..": the folder being left is its last name.
    std::u16string parent, left;
    SplitLastName(path, parent, left);
    for (int level = 0;; ++level) {
        if (parent.empty() || level >= kMaxLevelUp) {
            if (BusyCode() == kBusySearch || BusyCode() == kBusyReserved) {
                const auto answer = ShowMessageBox(GetMessageText(kMessageStopFirst), windowTitle().toStdString(),
                                                   QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
                if (answer != QMessageBox::Yes) return false;
                // A search that ended while the question was open is not
                // stopped: the flag would stay set for the next action.
                if (BusyCode() == kBusySearch || BusyCode() == kBusyReserved) ::RequestStop();
            }
            ShowDriveList();
            RefreshDriveList(false);
            return true;
        }
        deviceManager_->SetCurrentPartition(place.Partition);
        currentPartition_ = place.Partition;
        bool filling = false;
        const bool read = ReadIntoFileList({place.Partition, parent}, filling);
        // A stop during the read keeps what was read, as a listing does.
        ClearStopRequest();
        if (read || filling) {
            Navigate({place.Partition, parent});
            ShowFileMode();
            if (filling) EndFileList();
            else FillFileList({});
            const auto& listing = lvFiles->FileModel()->Listing();
            for (size_t i = 0; i < listing.size(); ++i) {
                if (RecordName(listing[i]) != left) continue;
                const int row = lvFiles->FileModel()->RowOfRecord(static_cast<int>(i));
                const QModelIndex index = lvFiles->FileModel()->index(row, 0);
                lvFiles->ShowIndex(index);
                break;
            }
            return true;
        }
        std::u16string above;
        SplitLastName(parent, above, left);
        parent = above;
    }
}

void TfmMain::FillFileList(std::vector<TFileRecord> records, std::vector<std::u16string> folders) {
    lvFiles->setUpdatesEnabled(false);
    lvFiles->FileModel()->SetListing(std::move(records), std::move(folders));
    lvFiles->clearSelection();
    lvFiles->setUpdatesEnabled(true);
    EndFileList();
}

void TfmMain::EndFileList() {
    // An empty listing of a folder the volume could not give whole is no
    // sign of an empty folder: say which it is.
    const bool empty = lvFiles->FileModel()->rowCount() == 0;
    lvFiles->EmptyText =
        !empty ? QString()
        : currentPartition_ && deviceManager_->FolderIncomplete(currentPartition_, currentPath_)
            ? QStringLiteral("This folder could not be read from the volume (a read error); its files cannot be listed")
            : QStringLiteral("There are no recoverable files in this folder");
    UpdateColumnCaptions();
    StartThumbnails();
}

// ---- places

void TfmMain::Navigate(const TPlace& place) {
    QString text, address;
    lvFiles->SetShowsFolders(IsSearchPlace(place.Path));
    if (IsRootPlace(place.Path)) {
        SyncTreeToFolder(place);
        currentPath_ = kRootPlace;
        currentPartition_ = nullptr;
        text = address = Msg(90);
        AddHistory(nullptr, kRootPlace);
    } else if (IsSearchPlace(place.Path)) {
        currentPath_ = kSearchPlace;
        text = address = Msg(110);
        AddHistory(nullptr, kSearchPlace);
    } else {
        SyncTreeToFolder(place);
        currentPartition_ = place.Partition;
        currentPath_ = WithSlash(place.Path);
        const QString path = QString::fromStdU16String(currentPath_);
        if (deviceManager_->CurrentPartition()) {
            // The name typed back in the address bar must find this volume,
            // not another of the same label.
            std::u16string name;
            deviceManager_->GetAddressName(deviceManager_->CurrentPartition(), name);
            text = QString::fromStdU16String(name) + path;
        } else {
            text = path;
        }
        address = text;
        const std::string type = place.Partition ? VolumeTypeText(*place.Partition) : std::string();
        if (!type.empty() && type.front() == '/') address = QString::fromStdString(type) + path;
        AddHistory(place.Partition, currentPath_);
    }
    SetStatusText(text);
    addressBox_->setEditText(address);
    if (OnPlaceChanged && !IsSearchPlace(currentPath_)) OnPlaceChanged(currentPartition_, currentPath_, text);
}

void TfmMain::ShowFileMode() {
    if (mode_ == kDriveMode) viewStyles_[kDriveMode] = lvFiles->ViewStyle();
    if (mode_ != kFileMode) {
        lvFiles->setUpdatesEnabled(false);
        SetFolderCommandsVisible(true);
        lvFiles->ShowFileModel();
        for (size_t c = 0; c < lvFiles->ColumnVisible.size() && c < settings_.ColumnVisible.size(); ++c)
            lvFiles->ColumnVisible[c] = c == 0 || (c != kPrognosisColumn && settings_.ColumnVisible[c]);
        for (int c = 0; c < kFileListColumns; ++c)
            if (layout_.ColumnWidths[static_cast<size_t>(c)] > 0)
                lvFiles->setColumnWidth(c, layout_.ColumnWidths[static_cast<size_t>(c)]);
        lvFiles->setUpdatesEnabled(true);
        // A panel the drive list was shown with is wanted from now on.
        if (previews_ && !previews_->Dock()->isHidden()) settings_.PreviewPanel = true;
        else if (previews_ && settings_.PreviewPanel) previews_->Dock()->show();
    }
    mode_ = kFileMode;
    lvFiles->SetViewStyle(viewStyles_[kFileMode]);
    UpdateColumnCaptions();
    UpdateCommandStates();
}

// ---- going up, the address bar, special folders

void TfmMain::LevelUp() {
    if (pendingLevelUp_) {
        const TPlace target = *pendingLevelUp_;
        const bool stillThere = pendingLevelUpFrom_.Partition == currentPartition_ &&
                                pendingLevelUpFrom_.Path == currentPath_;
        pendingLevelUp_.reset();
        if (stillThere) {
            ListFolder(target);
            return;
        }
    }
    if (IsSearchPlace(currentPath_)) {
        HistoryStep(-1);
        return;
    }
    if (IsFileMode()) ListFolder({currentPartition_, WithSlash(currentPath_) + u"..\\"});
}

void TfmMain::GoToAddress() {
    const QString text = addressBox_->currentText();
    if (text.isEmpty()) return;
    if (addressBox_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) addressBox_->addItem(text);
    std::vector<std::string> entries;
    for (int i = 0; i < addressBox_->count() && i < kKnownPathsWritten; ++i)
        entries.push_back(addressBox_->itemText(i).toStdString());
    SaveKnownPaths(entries);
    if (OpenFolderPath(text)) lvFiles->setFocus();
}

bool TfmMain::OpenFolderPath(const QString& text) {
    if (text.isEmpty()) return false;
    if (text == Msg(90)) {
        ExecuteCommand(cmShowDrives);
        return true;
    }
    TFolderItem item;
    deviceManager_->FindFolderItem(text.toStdU16String(), item);
    if (!item.Partition) return false;
    if (!ScanVolume(item.Partition, false, kModeByCode) && !HasReader(*item.Partition)) {
        ShowOpenRefusal(item.Partition);
        return false;
    }
    const bool ok = ListFolder({item.Partition, WithSlash(item.Path)});
    if (!ok) ListFolder({item.Partition, u"\\"});
    return ok;
}

void TfmMain::OpenSpecialFolder(int command) {
    std::u16string path;
    switch (command) {
        case cmUnknownFiles: path = u"\\Unknown files"; break;
        case cmRecoveredFiles:
            if (previews_) previews_->StopPreview();
            path = u"\\Recovered files\\";
            break;
        case cmRecycleBin: {
            TFileRecord record;
            const int32_t h = deviceManager_->FindFirst(currentPartition_, u"\\$RECYCLE.BIN\\", record);
            if (h != -1) deviceManager_->FindClose(h);
            path = h != -1 ? u"\\$RECYCLE.BIN\\" : u"\\RECYCLER\\";
            break;
        }
        default: return;
    }
    ListFolder({currentPartition_, path});
}

// ---- search results as a pseudo-folder

void TfmMain::BeginSearchListing() {
    searching_.clear();
    lvFiles->setUpdatesEnabled(false);
    ShowFileMode();
    FillFileList({});
    lvFiles->EmptyText.clear();
    lvFiles->setUpdatesEnabled(true);
    Navigate({nullptr, kSearchPlace});
    SetStatusText(QStringLiteral("Searching for files ..."));
}

void TfmMain::AddSearchBatch(const std::vector<TChosenItem>& batch) {
    searching_.insert(searching_.end(), batch.begin(), batch.end());
    if (!IsSearchPlace(currentPath_)) return;
    std::vector<TFileRecord> shown;
    std::vector<std::u16string> folders;
    const TListingContext context = ListingContext();
    for (const TChosenItem& r : batch) {
        if (!FilterRecord(r.Record, context)) continue;
        shown.push_back(r.Record);
        folders.push_back(r.Folder);
    }
    lvFiles->FileModel()->AppendListing(std::move(shown), {}, std::move(folders));
}

void TfmMain::EndSearchListing(int found) {
    // The search pane has already told the count in the status line.
    const QString status = statusPanels_[0]->text();
    StoreSearchResults(searching_);
    searching_.clear();
    statusPanels_[0]->setText(status);
    if (found == 0) lvFiles->EmptyText = Msg(33);
    lvFiles->viewport()->update();
}

void TfmMain::StoreSearchResults(const std::vector<TChosenItem>& results) {
    const bool first = !searchResults_;
    searchResults_ = std::make_unique<std::vector<TChosenItem>>(results);
    if (first) commonPlaces_->AddItem(Msg(110), Msg(110), 11, cmSearchResults);
    ShowSearchResults();
}

bool TfmMain::ShowSearchResults() {
    if (!searchResults_) return false;
    lvFiles->setUpdatesEnabled(false);
    ShowFileMode();
    std::vector<TFileRecord> shown;
    std::vector<std::u16string> folders;
    const TListingContext context = ListingContext();
    for (const TChosenItem& r : *searchResults_) {
        if (!FilterRecord(r.Record, context)) continue;
        shown.push_back(r.Record);
        folders.push_back(r.Folder);
    }
    FillFileList(std::move(shown), std::move(folders));
    SetStatusText(Msg(110));
    lvFiles->setUpdatesEnabled(true);
    Navigate({nullptr, kSearchPlace});
    UpdateFileSideBar();
    return true;
}

// ---- the list's flags and activation

void TfmMain::SetShowFlags(bool existing, bool deleted, bool fromToolBar) {
    if (!existing && !deleted) {
        if (fromToolBar) deleted = true;
        else existing = deleted = true;
    }
    settings_.ShowExisting = existing;
    settings_.ShowDeleted = deleted;
    displayFilter_.ShowExisting = existing;
    displayFilter_.ShowDeleted = deleted;
    SyncShowChecks();
    if (deleted && OpenDeletedReader()) return;
    ExecuteCommand(cmRefreshView);
}

void TfmMain::SyncShowChecks() {
    if (auto* box = findChild<QCheckBox*>(QStringLiteral("cbExisting"))) box->setChecked(settings_.ShowExisting);
    if (auto* box = findChild<QCheckBox*>(QStringLiteral("cbDeleted"))) box->setChecked(settings_.ShowDeleted);
}

void TfmMain::ActivateFirstSelected() {
    try {
        const QList<int> rows = lvFiles->SelectedRows();
        if (rows.isEmpty()) return;
        const TFileRecord* record = lvFiles->FileModel()->RecordAt(rows.first());
        if (!record) return;
        if (!IsFolderRecord(*record)) {
            ExecuteCommand(cmRecover);
            return;
        }
        const std::u16string path = JoinedFolder(FolderOfRow(rows.first()), RecordName(*record));
        ListFolder({record->Partition ? record->Partition : currentPartition_, WithSlash(path), *record});
    } catch (const std::exception& e) {
        LogText(std::string("Activate: ") + e.what());
    }
}

int TfmMain::SelectedCount() const {
    if (!IsFileMode()) return 0;
    const QList<int> rows = lvFiles->SelectedRows();
    int n = static_cast<int>(rows.size());
    if (n > 0) {
        const TFileRecord* first = lvFiles->FileModel()->RecordAt(rows.first());
        if (first && IsLevelUpRecord(*first)) --n;
    }
    return n;
}

void TfmMain::FileSelectionChanged() { UpdateFileSideBar(); }

std::vector<TFileRecord> TfmMain::SelectedRecords() const {
    std::vector<TFileRecord> records;
    if (!IsFileMode()) return records;
    for (int row : lvFiles->SelectedRows())
        if (const TFileRecord* r = lvFiles->FileModel()->RecordAt(row); r && !IsLevelUpRecord(*r)) records.push_back(*r);
    return records;
}

int TfmMain::SelectedRow() const {
    if (!IsFileMode()) return -1;
    const QList<int> rows = lvFiles->SelectedRows();
    return rows.isEmpty() ? lvFiles->currentIndex().row() : rows.first();
}

TFileRecord* TfmMain::SelectedRecord() { return lvFiles->FileModel()->RecordAt(SelectedRow()); }
