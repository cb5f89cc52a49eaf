/*
 * Runs a search over the image on a worker and lets the user open, extract, rename, delete or copy
 * what it found. StartBtnClick gathers the criteria and starts the runner; batches of hits are
 * queued to the window's thread, where AddHits puts them into the model, and SearchEnded turns the
 * buttons back. The list commands turn selected rows into image paths and pass them to the hooks,
 * and the model is changed once an edit has succeeded. running_ ties it together: it blocks a
 * second start, a reset and closing, and decides whether removed paths are noted for hits still on
 * their way.
 */
#include "ui/dialogs/search_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <strings.h>

#include "document/image_document.h"
#include "document/search_job.h"
#include "ui/dialogs/dir_select_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/search_results_model.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"

namespace {

// Collapsed, the window is fixed at 275. Expanded, it opens at least 275 + 240 = 515 high, and the
// user may shrink it to 365.
constexpr int kCollapsedHeight = 275;
constexpr int kExpandedGrowth = 240;
constexpr int kExpandedMinimum = 365;

// The picker's date and time fields as they stand, read as seconds since
// 1970 with no time-zone change, as the image's dates are read.
int64_t FieldsAsSeconds(const QDateTimeEdit* edit) {
    QDateTime fields = edit->dateTime();
    // Changing the zone keeps the date and time fields and changes the instant they stand for: 2
    // January 1970, 00:00 gives 86400 whatever the local zone is. A conversion to UTC would shift
    // the fields instead.
    fields.setTimeZone(QTimeZone::utc());
    return fields.toSecsSinceEpoch();
}

}  // namespace

// The runner's callbacks use status_ and the other controls, which are still null while the
// initialiser list runs; they are safe to use because no job starts before StartBtnClick.
// BuildControls has to come first in the body, since translating, setting the folder and
// collapsing all work on the controls it creates.
TISOMakerSearch::TISOMakerSearch(ImageDocument& document, const CorvinMultiLanguage& language,
                                 SearchWindowHooks hooks, const std::string& startFolder, QWidget* parent)
    : QDialog(parent), document_(document), language_(language), hooks_(std::move(hooks)),
      runner_(
          [this](const JobProgress& progress) {
              status_->showMessage(Text("49", "Searching ") + QString::fromStdString(progress.currentPath) + " ...");
          },
          [this](EngineErrorCode) { SearchEnded(); }) {
    setObjectName("ISOMakerSearch");
    setWindowTitle("Search ...");
    // Closing destroys the window, so it has to be created with new, and its creator must not use
    // the pointer after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(400);
    BuildControls();
    language_.TranslateForm(this);
    SetStartFolder(startFolder);
    SetExpanded(false);
}

TISOMakerSearch::~TISOMakerSearch() = default;

QString TISOMakerSearch::Text(const char* id, const char* englishDefault) const {
    return QString::fromStdString(language_.GetString(id, englishDefault));
}

void TISOMakerSearch::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    path_ = new QLineEdit(this);
    path_->setObjectName("ISOSearchPath");
    // The path is for display: the folder searched is startFolder_, and SetStartFolder keeps the
    // two equal.
    path_->setEnabled(false);
    browser_ = new QPushButton("Browser ...", this);
    browser_->setObjectName("BrowserBitBtn");
    top->addWidget(path_, 1);
    top->addWidget(browser_);
    layout->addLayout(top);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("MainPageControl");
    auto* page = new QWidget(pages_);
    page->setObjectName("TabSheet1");
    auto* grid = new QGridLayout(page);
    auto* nameLabel = new QLabel("&Name:", page);
    nameLabel->setObjectName("NameLabel");
    nameEdit_ = new QLineEdit(page);
    nameEdit_->setObjectName("NameEdit");
    nameLabel->setBuddy(nameEdit_);
    auto* textLabel = new QLabel("Text to find:", page);
    textLabel->setObjectName("TextLabel");
    textEdit_ = new QLineEdit(page);
    textEdit_->setObjectName("TextEdit");
    afterCheck_ = new QCheckBox("Date after", page);
    afterCheck_->setObjectName("AfterDateCheck");
    afterDate_ = new QDateTimeEdit(QDateTime::currentDateTime(), page);
    afterDate_->setObjectName("AfterDate");
    beforeCheck_ = new QCheckBox("before", page);
    beforeCheck_->setObjectName("BeforeDateCheck");
    beforeDate_ = new QDateTimeEdit(QDateTime::currentDateTime(), page);
    beforeDate_->setObjectName("BeforeDate");
    subFolders_ = new QCheckBox("Include sub folder", page);
    subFolders_->setObjectName("SubFoldCheckBox");
    subFolders_->setChecked(true);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(nameEdit_, 0, 1, 1, 3);
    grid->addWidget(textLabel, 1, 0);
    grid->addWidget(textEdit_, 1, 1, 1, 3);
    grid->addWidget(afterCheck_, 2, 0);
    grid->addWidget(afterDate_, 2, 1);
    grid->addWidget(beforeCheck_, 2, 2);
    grid->addWidget(beforeDate_, 2, 3);
    grid->addWidget(subFolders_, 3, 0, 1, 2);
    pages_->addTab(page, "Name");
    auto* middle = new QHBoxLayout;
    middle->addWidget(pages_, 1);
    auto* buttons = new QVBoxLayout;
    start_ = new QPushButton("Start", this);
    start_->setObjectName("StartBtn");
    start_->setDefault(true);
    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("StopBtn");
    stop_->setEnabled(false);
    reset_ = new QPushButton("Reset", this);
    reset_->setObjectName("ResetBtn");
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(reset_);
    buttons->addStretch();
    middle->addLayout(buttons);
    layout->addLayout(middle);

    model_ = new SearchResultsModel(Text("5", "Directory"), this);
    list_ = new QTableView(this);
    list_->setObjectName("ISOSearchListView");
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSortingEnabled(true);
    // The sort arrow stays hidden until the user picks a column; the sortIndicatorChanged handler
    // below then shows it, and a new search or a reset hides it again.
    list_->horizontalHeader()->setSortIndicatorShown(false);
    list_->verticalHeader()->hide();
    // A double click opens the hit, so it must not start an edit as well. Renaming starts from the
    // edit key or from RenameClick.
    list_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The loop reads one width for each model column, so a column added to SearchResultsModel
    // needs an entry here too, or the read runs past the array.
    const int widths[] = {145, 110, 100, 100, 100};
    for (int i = 0; i < SearchResultsModel::kColumnCount; ++i) list_->setColumnWidth(i, widths[i]);
    // Both filters are needed: key presses arrive at the list itself, mouse moves at its viewport.
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    layout->addWidget(list_, 1);
    status_ = new QStatusBar(this);
    status_->setObjectName("SearchStatusBar");
    status_->setSizeGripEnabled(false);
    layout->addWidget(status_);

    popup_ = new QMenu(this);
    popup_->setObjectName("ISOSearchPopupMenu");
    // UpdatePopupMenu finds these actions by their object names, so a name changed here has to be
    // changed there as well.
    const auto item = [this](const char* name, const char* text, auto handler) {
        auto* action = popup_->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    item("Opencontainedfolder1", "Open contained folder", [this] { OpenContainedFolderClick(); });
    popup_->addSeparator();
    item("Extract1", "Extract ...", [this] { ExtractClick(); });
    item("View1", "View", [this] { ViewClick(false); });
    item("ViewwithNotepadexe1", "View with Notepad.exe", [this] { ViewClick(true); });
    popup_->addSeparator();
    item("Rename1", "Rename", [this] { RenameClick(); });
    item("Delete1", "Delete", [this] { DeleteClick(); });
    popup_->addSeparator();
    item("SelectAll1", "Select All", [this] { SelectAllClick(); });

    connect(start_, &QPushButton::clicked, this, [this] { StartBtnClick(); });
    connect(stop_, &QPushButton::clicked, this, [this] { StopBtnClick(); });
    connect(reset_, &QPushButton::clicked, this, [this] { ResetBtnClick(); });
    connect(browser_, &QPushButton::clicked, this, [this] { BrowserBitBtnClick(); });
    connect(list_, &QTableView::doubleClicked, this, [this] { ViewClick(false); });
    // For a scroll area the position is given in viewport coordinates, hence the mapping through
    // the viewport. The actions are brought up to date first, as the selection may have changed
    // since the menu was last shown.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdatePopupMenu();
        popup_->popup(list_->viewport()->mapToGlobal(at));
    });
    connect(list_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this] { list_->horizontalHeader()->setSortIndicatorShown(true); });
    // The result can be dropped: RenameRow shows its own message when it refuses a name or the
    // engine fails, and updates the model itself on success.
    connect(model_, &SearchResultsModel::renameRequested, this,
            [this](int row, const QString& name) { (void)RenameRow(row, name); });
}

void TISOMakerSearch::SetStartFolder(const std::string& folder) {
    // An empty folder means the root, whose path is a single backslash.
    startFolder_ = folder.empty() ? std::string("\\") : folder;
    path_->setText(QString::fromStdString(startFolder_));
}

void TISOMakerSearch::SetExpanded(bool expanded) {
    list_->setVisible(expanded);
    status_->setVisible(expanded);
    if (expanded) {
        // setFixedHeight had set both limits to the collapsed height, so both must be opened
        // before the resize can take effect. A window already taller than 515 keeps its height.
        setMinimumHeight(kExpandedMinimum);
        setMaximumHeight(QWIDGETSIZE_MAX);
        if (height() < kCollapsedHeight + kExpandedGrowth) resize(width(), kCollapsedHeight + kExpandedGrowth);
    } else {
        setFixedHeight(kCollapsedHeight);
    }
}

// Sets the flag and the buttons together, so that Stop is enabled exactly while Start, Reset and
// the folder button are not.
void TISOMakerSearch::SetSearching(bool searching) {
    running_ = searching;
    start_->setEnabled(!searching);
    reset_->setEnabled(!searching);
    browser_->setEnabled(!searching);
    stop_->setEnabled(searching);
}

void TISOMakerSearch::StartBtnClick() {
    if (running_) return;
    // No search is running at this point, but the runner may still hold the thread of the last
    // one; it is stopped and joined before it is used again.
    StopAndJoin();
    SetExpanded(true);
    model_->Clear();
    list_->horizontalHeader()->setSortIndicatorShown(false);
    // A path removed during an earlier search may exist again by now, and an old entry would
    // wrongly drop its hits.
    removedSince_.clear();
    SearchCriteria criteria;
    criteria.pattern = nameEdit_->text().toStdString();
    criteria.text = textEdit_->text().toStdString();
    // A date whose box is not checked is left unset in the criteria, so the value in its picker
    // has no effect.
    if (afterCheck_->isChecked()) criteria.after = FieldsAsSeconds(afterDate_);
    if (beforeCheck_->isChecked()) criteria.before = FieldsAsSeconds(beforeDate_);
    criteria.subfolders = subFolders_->isChecked();
    // Every batch of hits crosses on its own (none may be lost); they are
    // queued before the end, so the end finds them all in the list.
    const auto hits = [this](std::vector<SearchItem>&& batch) {
        // This lambda runs on the worker, which must not touch the model or the widgets. The batch
        // is moved into the queued call and from there into AddHits, so it is not copied on the
        // way.
        QMetaObject::invokeMethod(this, [this, batch = std::move(batch)]() mutable { AddHits(std::move(batch)); },
                                  Qt::QueuedConnection);
    };
    // running_ has to be set before the walk begins, because RemoveNodeFromResults notes a removed
    // path only while it is true.
    SetSearching(true);
    // The factory borrows criteria and hits by reference, so it has to be called before this
    // method returns. The criteria are moved out and cannot be used afterwards.
    runner_.Start([&](JobProgressSink progress) {
        return std::make_unique<SearchJob>(document_, startFolder_, std::move(criteria), hits, std::move(progress));
    });
}

// Drops hits the worker found before it could know that their node was gone: once \A has been
// removed, a late hit for \A\B.TXT is filtered out here instead of showing a row for a missing
// file.
void TISOMakerSearch::AddHits(std::vector<SearchItem> hits) {
    if (!removedSince_.empty()) {
        hits.erase(std::remove_if(hits.begin(), hits.end(),
                                  [&](const SearchItem& hit) {
                                      return std::any_of(removedSince_.begin(), removedSince_.end(),
                                                         [&](const std::string& gone) {
                                                             return PathIsInside(hit.view.path, gone);
                                                         });
                                  }),
                   hits.end());
    }
    model_->Append(std::move(hits));
}

void TISOMakerSearch::SearchEnded() {
    // The walk's copy of the tree goes with it.
    runner_.Release();
    SetSearching(false);
    // The number is the count of rows in the list, not of hits delivered, so hits that AddHits
    // dropped are not counted. The message replaces the last progress text.
    status_->showMessage(QString::fromStdString(FormatText(Text("50", "Found %d files or directories").toStdString(),
                                                           "Found %d files or directories", {model_->rowCount()})));
}

// This asks the walk to end and returns at once. The buttons stay in their searching state until
// SearchEnded runs, whereas StopAndJoin waits and resets them itself.
void TISOMakerSearch::StopBtnClick() { runner_.Cancel(); }

void TISOMakerSearch::StopAndJoin() {
    runner_.Stop();
    SetSearching(false);
}

// The start folder and the dates in the pickers keep their values; with both boxes cleared the
// dates take no part in the next search.
void TISOMakerSearch::ResetBtnClick() {
    if (running_) return;
    SetExpanded(false);
    nameEdit_->clear();
    textEdit_->clear();
    afterCheck_->setChecked(false);
    beforeCheck_->setChecked(false);
    subFolders_->setChecked(true);
    model_->Clear();
    list_->horizontalHeader()->setSortIndicatorShown(false);
}

void TISOMakerSearch::BrowserBitBtnClick() {
    TISODirSelectForm chooser(document_, language_, this);
    // An accepted dialog with an empty folder changes nothing. Without that test SetStartFolder
    // would turn the empty path into the root.
    if (chooser.exec() == QDialog::Accepted && !chooser.Folder().empty()) SetStartFolder(chooser.Folder());
}

QString TISOMakerSearch::StatusText() const { return status_->currentMessage(); }

void TISOMakerSearch::closeEvent(QCloseEvent* event) {
    // While a search runs the close is refused and the user has to press Stop first. An accepted
    // close deletes the window.
    if (running_) {
        event->ignore();
        return;
    }
    StopAndJoin();
    QDialog::closeEvent(event);
}

bool TISOMakerSearch::eventFilter(QObject* watched, QEvent* event) {
    // Dragging rows out: the main window's drag object extracts the files
    // once they are dropped.
    if (watched == list_->viewport() && event->type() == QEvent::MouseMove && !dragging_ && hooks_.startDrag &&
        (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) && !SelectedRows().empty()) {
        // A drag can run an event loop of its own, in which more mouse moves may reach this
        // filter; the flag keeps them from starting a second drag inside the first. Returning true
        // keeps the list from also treating the move as a change of selection.
        dragging_ = true;
        hooks_.startDrag(PathsOf(SelectedRows()));
        dragging_ = false;
        return true;
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            DeleteClick();
            return true;
        }
        // Taken before the view sees the key: its own editing would start without the check for
        // system objects that RenameClick makes.
        if (key->key() == Qt::Key_F2) {
            RenameClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The selection model promises no order. Sorting makes front() the topmost selected row, which the
// commands for a single hit use, and lets deleting and copying go from top to bottom.
std::vector<int> TISOMakerSearch::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Returns copies, which stay valid when rows are later removed. A row without an item is skipped,
// so the result can be shorter than rows.
std::vector<std::string> TISOMakerSearch::PathsOf(const std::vector<int>& rows) const {
    std::vector<std::string> paths;
    for (int row : rows)
        if (const SearchItem* item = model_->Item(row)) paths.push_back(item->view.path);
    return paths;
}

void TISOMakerSearch::ShowError(const QString& text) {
    ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), text, QMessageBox::Ok);
}

void TISOMakerSearch::RemoveNodeFromResults(const std::string& path) {
    if (running_) removedSince_.push_back(path);
    model_->RemovePath(path);
}

void TISOMakerSearch::OpenContainedFolderClick() {
    const std::vector<int> rows = SelectedRows();
    const SearchItem* item = rows.empty() ? nullptr : model_->Item(rows.front());
    // The root has no folder around it, so it is shown itself; for any other hit the folder that
    // contains it is shown.
    if (item && hooks_.showFolder) hooks_.showFolder(item->view.path == "\\" ? item->view.path : item->location);
}

void TISOMakerSearch::ViewClick(bool withViewer) {
    const std::vector<int> rows = SelectedRows();
    const SearchItem* item = rows.empty() ? nullptr : model_->Item(rows.front());
    if (!item) return;
    // A folder is shown in the main window. The viewer program takes files, so asking for it on a
    // folder does nothing.
    if (item->view.isFolder) {
        if (!withViewer && hooks_.showFolder) hooks_.showFolder(item->view.path);
        return;
    }
    if (hooks_.view) hooks_.view(item->view.path, withViewer);
}

void TISOMakerSearch::ExtractClick() {
    const std::vector<int> rows = SelectedRows();
    std::vector<int> all(static_cast<size_t>(model_->rowCount()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    // With three rows and none selected the hook gets the paths of rows 0, 1 and 2 and false; with
    // a selection it gets those paths and true.
    if (hooks_.showExtract) hooks_.showExtract(PathsOf(rows.empty() ? all : rows), !rows.empty());
}

void TISOMakerSearch::RenameClick() {
    const std::vector<int> rows = SelectedRows();
    const SearchItem* item = rows.empty() ? nullptr : model_->Item(rows.front());
    if (!item) return;
    if (item->system) {
        status_->showMessage(QString::fromStdString(
            FormatText("'%s' is system object so that it can't be renamed",
                       "'%s' is system object so that it can't be renamed", {item->view.name})));
        return;
    }
    // This only opens the editor in the name cell. The new name comes back later through
    // renameRequested and is checked in RenameRow.
    list_->edit(model_->index(rows.front(), SearchResultsModel::kName));
}

// Reads the document, not the result list, so names that the search did not find count too. Case
// is ignored: Readme.txt clashes with README.TXT.
bool TISOMakerSearch::ParentHoldsName(const std::string& folder, const std::string& name) const {
    for (const NodeView& child : document_.Children(folder))
        if (::strcasecmp(child.name.c_str(), name.c_str()) == 0) return true;
    return false;
}

bool TISOMakerSearch::RenameRow(int row, const QString& name) {
    const SearchItem* item = model_->Item(row);
    // System objects are tested again here because an edit can reach this method without passing
    // through RenameClick.
    if (!item || item->system) return false;
    const std::string newName = name.toStdString();
    if (newName.empty()) {
        ShowError(Text("7", "Name can not be empty!"));
        return false;
    }
    if (ParentHoldsName(item->location, newName)) {
        ShowError(QString::fromStdString(
            FormatText(Text("6", "%s has already been existed!").toStdString(), "%s has already been existed!",
                       {newName})));
        return false;
    }
    if (!hooks_.rename) return false;
    const std::string oldPath = item->view.path;
    const EngineErrorCode code = hooks_.rename(oldPath, newName);
    if (code != kErrSuccess) {
        ShowError(QString::fromStdString(ErrorMessageText(language_, code)));
        return false;
    }
    // The engine may cut the name: the row shows what the node is now called.
    const std::string location = item->location;
    std::string stored = newName;
    for (const NodeView& child : document_.Children(location))
        if (::strcasecmp(child.name.c_str(), newName.c_str()) == 0) stored = child.name;
    model_->Renamed(oldPath, ChildImagePath(location, stored), stored);
    return true;
}

void TISOMakerSearch::DeleteRows(const std::vector<int>& rows) {
    const std::vector<std::string> paths = PathsOf(rows);
    std::vector<bool> system;
    // Paths and system flags are collected before the first removal, because each removal shifts
    // the rows below it: once row 2 is gone, the old row 5 is row 4. The two lists are matched by
    // index, so every row passed in must have an item in the model.
    for (int row : rows) system.push_back(model_->Item(row)->system);
    deleting_ = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The Delete key and a mixed selection get here without the menu's check, so system
        // objects are passed over one by one, without a message. The first failure ends the loop,
        // and what was deleted before it stays deleted.
        if (system[i] || !hooks_.remove) continue;
        const EngineErrorCode code = hooks_.remove(paths[i]);
        if (code != kErrSuccess) {
            ShowError(QString::fromStdString(ErrorMessageText(language_, code)));
            break;
        }
        model_->RemovePath(paths[i]);
    }
    deleting_ = false;
    list_->clearSelection();
}

void TISOMakerSearch::DeleteClick() { DeleteRows(SelectedRows()); }

void TISOMakerSearch::SelectAllClick() { list_->selectAll(); }

void TISOMakerSearch::CopySelectedInto(const std::string& targetFolder, bool move) {
    // Collects the rows really copied, for the delete that completes a move. One clash or failure
    // clears allCopied, and then no source is deleted, not even those whose copies were already
    // made.
    std::vector<int> copied;
    bool allCopied = true;
    for (int row : SelectedRows()) {
        const SearchItem& item = *model_->Item(row);
        const std::string& path = item.view.path;
        // Already there, the target itself, or a folder that holds it.
        if (item.location == targetFolder || path == targetFolder ||
            (item.view.isFolder && PathIsInside(targetFolder, path)))
            continue;
        // The test is made for each row just before its copy, so it also sees copies made earlier
        // in this loop: with \A\X.TXT and \B\X.TXT selected for \C, the first is copied and the
        // second stops the loop.
        if (ParentHoldsName(targetFolder, item.view.name)) {
            ShowError(QString::fromStdString(FormatText(Text("6", "%s has already been existed!").toStdString(),
                                                        "%s has already been existed!", {item.view.name})));
            allCopied = false;
            break;
        }
        // A missing hook counts as a failure, so the user sees an error and a move deletes
        // nothing.
        const EngineErrorCode code = hooks_.copyInto ? hooks_.copyInto(path, targetFolder) : kErrFailed;
        if (code != kErrSuccess) {
            ShowError(QString::fromStdString(ErrorMessageText(language_, code)));
            allCopied = false;
            break;
        }
        copied.push_back(row);
    }
    // Only what was copied goes from where it was: a row left out would
    // otherwise be lost.
    if (allCopied && move) DeleteRows(copied);
}

void TISOMakerSearch::UpdatePopupMenu() {
    const std::vector<int> rows = SelectedRows();
    const SearchItem* first = rows.empty() ? nullptr : model_->Item(rows.front());
    // A name with no matching action is ignored silently, so a misspelt one would just leave its
    // menu entry as it was.
    const auto enable = [this](const char* name, bool on) {
        if (auto* action = popup_->findChild<QAction*>(name)) action->setEnabled(on);
    };
    for (const char* name : {"Opencontainedfolder1", "View1", "ViewwithNotepadexe1"}) enable(name, first != nullptr);
    enable("Rename1", first && !first->system);
    // The topmost selected row alone decides. If it is an ordinary file and others are system
    // objects, Delete stays enabled and DeleteRows passes over the system ones. Extract and Select
    // All are not touched here, as they work without a selection.
    enable("Delete1", first && !first->system);
}
