/*
 * Turns the boxes of the search pane into TSearchParams and a list of partition and folder
 * targets, then walks those targets in one job on the runner. The worker appends matches to a
 * vector shared under a mutex; a UI timer swaps that vector out and passes the batch to results_
 * and OnResults. Finished, posted to the UI thread after the last target, drains the rest and
 * returns the pane to idle. Prepare has to run before SetLocation or a search, because it builds
 * the look-in list and sets the index of the current-place entry that both depend on.
 */
#include "marlow/app/search_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/dialog_parts.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/main_window.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/ui_call.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/reader_modes.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"

namespace {

// Drive entries keep their TStorage pointer under this role as a void*. The current-place entry
// has nothing here, so reading it gives null, which Params and btnSearchClick rely on.
constexpr int kPartitionRole = Qt::UserRole + 1;
constexpr int kLocationRole = Qt::UserRole + 2;
constexpr uint8_t kReaderByCode = 21;
constexpr const char16_t* kNoPlace = u"\\ \\";

// One starting point of a walk. The job gets its own copy of the target list, but Partition is a
// plain pointer that does not keep the partition alive.
struct SearchTarget {
    TStorage* Partition = nullptr;
    std::u16string Path;
};

uint64_t PickerTime(const QDateTimeEdit* picker) {
    // Taken as they are: the picker's fields are read as UTC.
    const QDateTime shown = picker->dateTime();
    // A picker showing 1 January 1970 01:00 gives 3600 seconds on every machine. Converting the
    // picker's own QDateTime would shift the bound by the local offset from UTC.
    return UnixTimeToFileTime(QDateTime(shown.date(), shown.time(), Qt::UTC).toSecsSinceEpoch());
}


}  // namespace

// The mutex and the pending vector sit behind shared pointers because the job holds copies of
// both: the worker can still push a match after the pane is destroyed.
TfmSearch::TfmSearch(QWidget* parent, TfmMain& window)
    : QWidget(parent),
      window_(window),
      pendingLock_(std::make_shared<std::mutex>()),
      pending_(std::make_shared<std::vector<TChosenItem>>()) {
    setObjectName(QStringLiteral("fmSearch"));
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sbOptions"));
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    column->addWidget(new QLabel(QStringLiteral("All or part of the file name:"), body));
    edFileName = new QLineEdit(body);
    edFileName->setObjectName(QStringLiteral("edFileName"));
    column->addWidget(edFileName);
    column->addWidget(new QLabel(QStringLiteral("A word or phrase in the file:"), body));
    edWord = new QLineEdit(body);
    edWord->setObjectName(QStringLiteral("edWord"));
    edWord->setMaxLength(static_cast<int>(kSearchTextLimit));
    column->addWidget(edWord);
    column->addWidget(new QLabel(QStringLiteral("Look in"), body));
    cbLookIn = new QComboBox(body);
    cbLookIn->setObjectName(QStringLiteral("cbLookIn"));
    column->addWidget(cbLookIn);

    // The last argument is the slot in Panels and arrows_. Prepare loops over all three slots
    // without a null check, so 0, 1 and 2 must each be filled here.
    QWidget* size = AddPanel(column, "pnFileSize", "What size is it?", 0);
    auto* sizeLayout = new QGridLayout(size);
    const char* sizeTexts[] = {"Don't remember", "Small (less then 100 KB)", "Medium (less then 1 MB)",
                               "Large (more then 1 MB)", "Specify size (in KB)"};
    // The button's position is also its TSizeChoice value: Params casts the stored index to the
    // enum, so the texts must stay in enum order. Rows 5 and 6 of the grid follow these five
    // buttons.
    for (int i = 0; i < 5; ++i) {
        SizeButtons[i] = TaggedRadio(size, ("rbSize" + std::to_string(i)).c_str(), sizeTexts[i]);
        sizeLayout->addWidget(SizeButtons[i], i, 0, 1, 2);
        connect(SizeButtons[i], &QRadioButton::clicked, this, [this, i] { SizeClick(i); });
    }
    edMoreThan = new QLineEdit(size);
    edMoreThan->setObjectName(QStringLiteral("edMoreThan"));
    edLessThan = new QLineEdit(size);
    edLessThan->setObjectName(QStringLiteral("edLessThan"));
    sizeLayout->addWidget(new QLabel(QStringLiteral("More then"), size), 5, 0);
    sizeLayout->addWidget(edMoreThan, 5, 1);
    sizeLayout->addWidget(new QLabel(QStringLiteral("Less then"), size), 6, 0);
    sizeLayout->addWidget(edLessThan, 6, 1);

    QWidget* date = AddPanel(column, "pnDate", "When was it modified?", 1);
    auto* dateLayout = new QGridLayout(date);
    const char* dateTexts[] = {"Don't remember", "Within the last week", "Past month", "Specify dates"};
    // As with the sizes, the index is cast to TDateChoice, so "Specify dates" has to stay at 3,
    // the index DateClick tests to enable the pickers.
    for (int i = 0; i < 4; ++i) {
        DateButtons[i] = TaggedRadio(date, ("rbDate" + std::to_string(i)).c_str(), dateTexts[i]);
        dateLayout->addWidget(DateButtons[i], i, 0, 1, 2);
        connect(DateButtons[i], &QRadioButton::clicked, this, [this, i] { DateClick(i); });
    }
    dtFrom = new QDateTimeEdit(date);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    dtTo = new QDateTimeEdit(date);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    for (QDateTimeEdit* picker : {dtFrom, dtTo}) picker->setCalendarPopup(true);
    dateLayout->addWidget(new QLabel(QStringLiteral("from"), date), 4, 0);
    dateLayout->addWidget(dtFrom, 4, 1);
    dateLayout->addWidget(new QLabel(QStringLiteral("to"), date), 5, 0);
    dateLayout->addWidget(dtTo, 5, 1);

    QWidget* advanced = AddPanel(column, "pnAdvanced", "More advanced options", 2);
    auto* advancedLayout = new QVBoxLayout(advanced);
    cbExisting = new QCheckBox(QStringLiteral("Search existing files"), advanced);
    cbExisting->setObjectName(QStringLiteral("cbExisting"));
    cbDeleted = new QCheckBox(QStringLiteral("Search deleted files "), advanced);
    cbDeleted->setObjectName(QStringLiteral("cbDeleted"));
    cbSubfolders = new QCheckBox(QStringLiteral("Search recourse subdirectories"), advanced);
    cbSubfolders->setObjectName(QStringLiteral("cbSubfolders"));
    // Set once here and not touched by Prepare, so the user's choice lasts as long as the pane
    // does. The other two boxes are reloaded from the settings.
    cbSubfolders->setChecked(true);
    advancedLayout->addWidget(cbExisting);
    advancedLayout->addWidget(cbDeleted);
    advancedLayout->addWidget(cbSubfolders);
    column->addStretch();

    btnSearch = new QPushButton(QStringLiteral("Search"), this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSearch);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // While the pane has the focus, Enter searches.
    for (QLineEdit* edit : {edFileName, edWord})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // Enter in an edit box does not pass through the button, so its disabled state during
            // a search has to be tested here.
            if (btnSearch->isEnabled()) btnSearchClick();
        });

    // Created stopped; it runs only between btnSearchClick and Finished.
    TimerUpdateSearchResults = new QTimer(this);
    TimerUpdateSearchResults->setInterval(kSearchResultsInterval);
    connect(TimerUpdateSearchResults, &QTimer::timeout, this, [this] { FlushResults(); });
    FinishForm(this);
}

TfmSearch::~TfmSearch() = default;

// Adds a heading and an empty body to the column and returns the body, on which the caller sets a
// layout. The caption and the arrow both toggle the same index. Adding the row to the column's
// layout moves these widgets from the pane to the scrolled body.
QWidget* TfmSearch::AddPanel(QVBoxLayout* into, const char* name, const char* title, int index) {
    auto* head = new QHBoxLayout;
    auto* arrow = new QToolButton(this);
    arrow->setObjectName(QStringLiteral("Img%1").arg(QString::fromLatin1(name)));
    arrow->setAutoRaise(true);
    auto* caption = new QPushButton(QString::fromLatin1(title), this);
    caption->setObjectName(QStringLiteral("lb%1").arg(QString::fromLatin1(name)));
    caption->setFlat(true);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    head->addWidget(caption, 1);
    head->addWidget(arrow);
    into->addLayout(head);
    auto* panel = new QWidget(this);
    panel->setObjectName(QString::fromLatin1(name));
    into->addWidget(panel);
    Panels[static_cast<size_t>(index)] = panel;
    arrows_[static_cast<size_t>(index)] = arrow;
    connect(arrow, &QToolButton::clicked, this, [this, index] { TogglePanel(index); });
    connect(caption, &QPushButton::clicked, this, [this, index] { TogglePanel(index); });
    return panel;
}

void TfmSearch::TogglePanel(int index) {
    QWidget* panel = Panels[static_cast<size_t>(index)];
    // isHidden tells the panel's own state. isVisible would also be false when only a parent is
    // hidden, and an open panel would then be taken for a closed one.
    const bool expand = panel->isHidden();
    panel->setVisible(expand);
    arrows_[static_cast<size_t>(index)]->setArrowType(expand ? Qt::UpArrow : Qt::DownArrow);
}

// Brings the pane to its starting state: panels folded, both dates today, boxes from the settings,
// list rebuilt. The size and date choices survive, since the stored indexes are applied again.
void TfmSearch::Prepare() {
    currentLocation_ = -1;
    for (int i = 0; i < 3; ++i) {
        Panels[static_cast<size_t>(i)]->hide();
        arrows_[static_cast<size_t>(i)]->setArrowType(Qt::DownArrow);
    }
    // setDate replaces only the date; the time of day each picker holds stays and is part of the
    // bound that PickerTime returns.
    dtFrom->setDate(QDate::currentDate());
    dtTo->setDate(QDate::currentDate());
    // The default of 1 ticks both boxes when nothing has been saved yet.
    cbExisting->setChecked(SettingsReadInt("Search", "normalfiles", 1) != 0);
    cbDeleted->setChecked(SettingsReadInt("Search", "Deletedfiles", 1) != 0);
    simpleMode_ = window_.Settings().EnableSimpleMode;
    // In simple mode the two boxes are hidden and both kinds are searched.
    cbExisting->setVisible(!simpleMode_);
    cbDeleted->setVisible(!simpleMode_);
    // Calling the click handlers directly sets the bold font, the checked button and the enabled
    // state of the custom fields together.
    SizeClick(sizeChoice_);
    DateClick(dateChoice_);
    FillDiskList();
}

void TfmSearch::FillDiskList() {
    cbLookIn->clear();
    TDeviceManager& manager = window_.DeviceManager();
    // Held until the function returns, so the device walk, the name and size reads and the lookup
    // of the open partition happen under one lock.
    std::lock_guard guard(manager.Lock());
    for (int32_t d = 0; d < manager.DeviceCount(); ++d) {
        TDevice* device = manager.Device(d);
        if (!device) continue;
        for (int32_t p = 0; p < device->PartitionCount(); ++p) {
            TStorage* partition = DevicePartition(*device, p);
            if (!partition || !IsBrowsablePartition(*partition)) continue;
            std::u16string name;
            manager.GetPartitionName(partition, false, name);
            std::string size;
            manager.GetPartitionSizeText(partition, size);
            cbLookIn->addItem(DrivePicture(GetDriveIconIndex(partition).Image),
                              QString::fromStdU16String(name) + QLatin1Char(' ') + QString::fromStdString(size));
            cbLookIn->setItemData(cbLookIn->count() - 1, QVariant::fromValue(static_cast<void*>(partition)),
                                  kPartitionRole);
        }
    }
    cbLookIn->addItem(DrivePicture(kImageMyComputer), QString::fromStdString(GetMessageText(123)));
    // The current-place entry is the last one: with three drives listed, currentLocation_ is 3.
    // SetLocation rewrites this entry in place, so the drive entries keep their indexes.
    currentLocation_ = cbLookIn->count() - 1;
    cbLookIn->setItemData(currentLocation_, true, kLocationRole);
    // A search looks first in the partition that is open, else everywhere.
    const int open = cbLookIn->findData(QVariant::fromValue(static_cast<void*>(window_.CurrentPartition())), kPartitionRole);
    // The null test sends the no-partition case straight to the last entry. An open partition that
    // is not in the list gives -1 from findData and ends there too.
    cbLookIn->setCurrentIndex(window_.CurrentPartition() != nullptr && open >= 0 ? open : currentLocation_);
}

// Changes the current-place entry and selects it, even if the user had picked a drive. Before
// FillDiskList has run the index is -1 and the call does nothing.
void TfmSearch::SetLocation(TStorage* partition, const std::u16string& path, const QString& displayText) {
    if (currentLocation_ < 0 || currentLocation_ >= cbLookIn->count()) return;
    if (displayText != QString::fromStdU16String(kNoPlace)) {
        // The root of a partition gets that drive's picture; a subfolder, or a null partition,
        // gets picture 6.
        cbLookIn->setItemIcon(currentLocation_, DrivePicture(path == u"\\" && partition
                                                                 ? GetDriveIconIndex(partition).Image
                                                                 : 6));
        cbLookIn->setItemText(currentLocation_, displayText);
        currentPartition_ = partition;
        currentPath_ = path;
    } else {
        cbLookIn->setItemIcon(currentLocation_, DrivePicture(kImageMyComputer));
        cbLookIn->setItemText(currentLocation_, QString::fromStdString(GetMessageText(90)));
        // A null partition makes btnSearchClick read this entry as "every listed partition", so
        // the old place must not remain here.
        currentPartition_ = nullptr;
        currentPath_.clear();
    }
    cbLookIn->setCurrentIndex(currentLocation_);
}

// Serves both a user's click and Prepare. setChecked does not emit clicked, so the handler does
// not call itself again.
void TfmSearch::SizeClick(int index) {
    sizeChoice_ = index;
    for (int i = 0; i < 5; ++i) {
        QFont f = SizeButtons[i]->font();
        f.setBold(i == index);
        SizeButtons[i]->setFont(f);
    }
    SizeButtons[index]->setChecked(true);
    // Only index 4, the custom choice, opens the two KB fields. Their text is kept while they are
    // disabled.
    edMoreThan->setEnabled(index == 4);
    edLessThan->setEnabled(index == 4);
}

void TfmSearch::DateClick(int index) {
    dateChoice_ = index;
    for (int i = 0; i < 4; ++i) {
        QFont f = DateButtons[i]->font();
        f.setBold(i == index);
        DateButtons[i]->setFont(f);
    }
    DateButtons[index]->setChecked(true);
    dtFrom->setEnabled(index == 3);
    dtTo->setEnabled(index == 3);
}

// Reads widgets, so it belongs on the UI thread; the job works from the returned copy, and edits
// made during a search do not reach it.
TSearchParams TfmSearch::Params(int64_t nowUtc) const {
    TSearchParams params;
    // The partition is needed only for the FAT form of the mask. When all drives are searched
    // there is no single partition, so one mask in the non-FAT form serves every target.
    TStorage* partition = static_cast<TStorage*>(cbLookIn->currentData(kPartitionRole).value<void*>());
    if (!partition) partition = currentPartition_;
    const bool fat = partition && IsFatPartition(*partition);
    params.Mask = SearchMask(edFileName->text().toStdU16String(), fat);
    // The word is handed over as UTF-8 bytes. The flag is set only for a non-empty word, so an
    // empty box puts no condition on the content.
    params.Content = edWord->text().toStdString();
    if (!params.Content.empty()) params.Flags |= kSearchContent;
    params.IncludeExisting = simpleMode_ || cbExisting->isChecked();
    params.IncludeDeleted = simpleMode_ || cbDeleted->isChecked();
    params.SearchSubfolders = cbSubfolders->isChecked();
    ApplySizeChoice(static_cast<TSizeChoice>(sizeChoice_), edMoreThan->text().trimmed().toStdString(),
                    edLessThan->text().trimmed().toStdString(), params);
    ApplyDateChoice(static_cast<TDateChoice>(dateChoice_), nowUtc, PickerTime(dtFrom), PickerTime(dtTo), params);
    return params;
}

// Collects the targets and parameters on the UI thread, resets what the last search left, then
// starts the job. It returns silently while a search or another job is running.
void TfmSearch::btnSearchClick() {
    if (searching_ || window_.Runner().Busy()) return;
    const int chosen = cbLookIn->currentIndex();
    if (chosen < 0) {
        ShowMessageBox(GetMessageText(91), "", QMessageBox::Warning);
        return;
    }
    std::vector<SearchTarget> targets;
    if (chosen == currentLocation_ && currentPartition_) {
        // SetLocation may have been given an empty path; the walk then starts at the root.
        targets.push_back({currentPartition_, currentPath_.empty() ? std::u16string(u"\\") : currentPath_});
    } else if (chosen == currentLocation_) {
        for (int i = 0; i < cbLookIn->count(); ++i) {
            auto* p = static_cast<TStorage*>(cbLookIn->itemData(i, kPartitionRole).value<void*>());
            // The list may be older than the click, so each partition is tested again, and those
            // of zero size are left out. With two drives plus the current-place entry, at most two
            // targets result.
            if (i != currentLocation_ && p && IsBrowsablePartition(*p) && p->ByteSize > 0)
                targets.push_back({p, u"\\"});
        }
    } else {
        targets.push_back({static_cast<TStorage*>(cbLookIn->itemData(chosen, kPartitionRole).value<void*>()), u"\\"});
    }
    // Taken once, so the relative date choices mean the same moment for every target, however long
    // the walk lasts.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const TSearchParams params = Params(now);
    // The boxes are saved when a search starts, not when they are clicked. In simple mode the
    // hidden boxes still hold the loaded values, so those are written back unchanged.
    SettingsWriteInt("Search", "normalfiles", cbExisting->isChecked() ? 1 : 0);
    SettingsWriteInt("Search", "Deletedfiles", cbDeleted->isChecked() ? 1 : 0);

    // Cleared before the job starts, so a stop asked of an earlier job does not end this one.
    ClearStopRequest();
    results_.Clear();
    {
        // Emptied along with results_, otherwise undelivered matches of an earlier search would
        // arrive in the first batch.
        std::lock_guard guard(*pendingLock_);
        pending_->clear();
    }
    // Runs before the timer starts, so the window has prepared its list before any batch can come.
    if (OnSearchStarted) OnSearchStarted();
    searching_ = true;
    btnSearch->setEnabled(false);
    window_.SetBusy(kBusySearch);
    TimerUpdateSearchResults->start();

    TDeviceManager* manager = &window_.DeviceManager();
    // The job uses copies and never the pane itself: matches go to the shared vector, and calls to
    // the pane are posted with this guarded pointer. The device manager is a plain pointer and has
    // to outlive the job.
    QPointer<TfmSearch> self(this);
    auto lock = pendingLock_;
    auto pending = pending_;
    const bool started = window_.Runner().Start("search", [=](TJobContext& context) {
        // Runs on the worker for each match. The lock covers a single push, so FlushResults waits
        // only briefly.
        TSearchCore core(params, *manager, [lock, pending](const TChosenItem& item) {
            std::lock_guard guard(*lock);
            pending->push_back(item);
        });
        core.StopQuery = [&context] { return context.StopRequested(); };
        core.OnProgress = [self](const std::u16string& text) {
            const QString shown = QString::fromStdU16String(text);
            // The posted call runs later, when the pane may be gone, so self is tested there and
            // not on the worker.
            PostToUi(self, [self, shown] {
                if (self && self->OnStatus) self->OnStatus(shown);
            });
        };
        int found = 0;
        for (const SearchTarget& target : targets) {
            // The core polls only inside a walk; this test keeps a stopped search from opening the
            // next partition.
            if (context.StopRequested()) break;
            // A partition whose file system does not open is skipped and the remaining targets are
            // still searched.
            if (!manager->OpenFileSystem(target.Partition, false, kReaderByCode)) continue;
            TFileRecord start;
            InitFileRecord(start, -1, -1);
            found += core.SearchPartition(target.Partition, target.Path, start);
        }
        // Read here and passed by value, so the result stays right even if the stop request is
        // cleared before the posted call runs. Posting after the last walk means every match is
        // already in the vector when Finished drains it.
        const bool stopped = context.StopRequested();
        PostToUi(self, [self, found, stopped] {
            if (self) self->Finished(found, stopped);
        });
    });
    // A refused start means no job will post Finished, so it is called here to stop the timer,
    // clear the busy state and enable the button again.
    if (!started) Finished(0, false);
}

void TfmSearch::FlushResults() {
    std::vector<TChosenItem> batch;
    {
        std::lock_guard guard(*pendingLock_);
        // The swap leaves an empty vector for the worker and lets the slower list and window work
        // run without the lock. The batch is local, so OnResults must copy what it wants to keep.
        batch.swap(*pending_);
    }
    if (batch.empty()) return;
    for (const TChosenItem& item : batch) results_.Add(item.Record);
    if (OnResults) OnResults(batch);
}

// Ends a search on the UI thread, and also undoes a start that was refused. The flush has to come
// before the count below, since matches found after the last tick are still pending.
// OnSearchFinished comes last, so it sees the full results and an idle pane.
void TfmSearch::Finished(int found, bool stopped) {
    TimerUpdateSearchResults->stop();
    FlushResults();
    searching_ = false;
    window_.SetBusy(0);
    if (stopped) LogEvent(0, 0, 0, kLogNotice, GetMessageText(94));
    btnSearch->setEnabled(true);
    // A lone ".." entry counts as nothing found. Two entries, even with ".." among them, show the
    // message with the count 2.
    const bool none = results_.Count() == 0 ||
                      (results_.Count() == 1 && RecordName(*results_.Item(0)) == u"..");
    window_.SetStatusText(none ? QString::fromStdString(GetMessageText(33))
                               : QString::fromStdString(FormatStr(GetMessageText(32).c_str(), results_.Count())));
    if (OnSearchFinished) OnSearchFinished(found, stopped);
}

// Closes the pane when idle. During a search it only asks for a stop; the pane stays busy until
// the job notices and Finished arrives.
void TfmSearch::btnCancelClick() {
    if (!searching_) {
        emit window_.SearchPanelCloseRequested();  // queued: the pane closes after this click
        return;
    }
    window_.RequestStop();
}
