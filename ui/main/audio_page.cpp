/*
 * Turns the audio page's clicks, drops and dialog choices into calls on the document, the player
 * and the window's jobs. A change in the document comes back through TracksChanged, which refills
 * the list and then sets the buttons and menu items from the track count, the selection and the
 * player. Adding, extracting and saving run as jobs through MediaHooks().runJob, whose engine code
 * decides whether a box is shown. Extracting, saving and burning stop playback first. Row numbers
 * are the common currency: a row in the list is the same index in the document and the player, so
 * they hold only until the tracks change.
 */
#include "ui/main/audio_page.h"

#include <QAction>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/audio_document.h"
#include "document/audio_player.h"
#include "ui/dialogs/audio_pause_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/file_drop.h"
#include "ui/main/folder_opening.h"
#include "ui/main/main_window.h"
#include "ui/main/media_page_hooks.h"
#include "ui/main/qt_wave_out.h"
#include "ui/main/theme_icon.h"
#include "ui/main/track_list_view.h"

namespace {

// id is the text id given to the window's String, with title as the English that goes with it.
struct Column {
    const char* id;
    const char* title;
    int width;
};
// The order here is the order of the list's columns, so the cells that FillTrackRows writes have
// to follow it.
constexpr Column kColumns[] = {
    {"117", "Track", 75}, {"118", "Title", 225}, {"119", "Duration", 100}, {"120", "Pause", 100}, {"121", "Size", 100}};

// ShowRefused sends both wordings out under text id 101. AddFiles passes this one; playlists and
// drops pass the next.
constexpr const char* kRefusedFromDialog = "Can't recognise '%s' file.or The samples rate of the music file isn't 44.1KH";
constexpr const char* kRefused = "Can't recognise '%s' file. or The samples rate of the music file isn't 44.1KH";

}  // namespace

AudioPage::AudioPage(TISOMakerForm& window, std::unique_ptr<AudioCdDocument> document, QWidget* parent,
                     WaveOutDevice* device)
    : QWidget(parent), window_(window), document_(std::move(document)) {
    setObjectName("AudioPagePanel");
    BuildToolBar();
    BuildList();
    // Comes after BuildList because BuildMenu ends by reading the list's selection.
    BuildMenu();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolBar_);
    layout->addWidget(list_, 1);
    // A device passed in stays the caller's. The page's own is kept in ownDevice_, declared before
    // player_, so that it outlives the player that uses it.
    if (!device) {
        ownDevice_ = std::make_unique<QtWaveOutDevice>();
        device = ownDevice_.get();
    }
    // The player thread only posts; the buttons follow on this thread.
    player_ = std::make_unique<AudioPlayer>(*document_, *device, [this] {
        // With this page as the context object, Qt drops a call still queued when the page is
        // destroyed instead of running it.
        QMetaObject::invokeMethod(this, [this] { UpdatePlayButtons(); }, Qt::QueuedConnection);
    });
    document_->AddObserver(this);
    // The first fill also sets the play buttons from player_, so it cannot move above the player's
    // creation.
    RefreshAudioTrackList();
}

AudioPage::~AudioPage() {
    // Playback ends before the document or the device go.
    player_->Stop();
    player_.reset();
    // Members are destroyed after this body, so the document is still there to unregister from and
    // can no longer call into a page that is half gone.
    document_->RemoveObserver(this);
}

void AudioPage::BuildList() {
    QStringList titles;
    std::vector<int> widths;
    for (const Column& column : kColumns) {
        titles << window_.String(column.id, column.title);
        widths.push_back(column.width);
    }
    list_ = MakeTrackListView(this, "AudioListView", titles, widths, QAbstractItemView::ExtendedSelection);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &AudioPage::AudioListViewChange);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The items are brought up to date just before the menu shows, so they match the selection
        // at that moment.
        AudioPopupMenuPopup();
        // The requested point is in the viewport's coordinates, not the list's, so the viewport
        // has to do the mapping; otherwise the header's height would shift the menu.
        popup_->popup(list_->viewport()->mapToGlobal(at));
    });
}

void AudioPage::BuildToolBar() {
    toolBar_ = new QToolBar("AudioToolBar", this);
    toolBar_->setObjectName("AudioToolBar");
    toolBar_->setFixedHeight(25);
    // One row of the tool bar. A null name makes a separator, and keep is the member that receives
    // the action, null where no later code changes its state.
    struct Button {
        const char* name;
        const char* hintId;  // null: not translated
        const char* hint;
        const char* theme;
        QStyle::StandardPixmap fallback;
        bool enabled;
        void (AudioPage::*handler)();
        QAction** keep;
    };
    // enabled is just the starting state: the constructor's refresh sets every button that has a
    // keep slot. Add, Extract and the moves stay enabled throughout, so their handlers must cope
    // with an empty selection.
    const Button buttons[] = {
        {"AudioAddButton", "122", "Add Audio Files ...", "list-add", QStyle::SP_FileDialogNewFolder, true,
         &AudioPage::AddAudioFile1Click, nullptr},
        {"AudioExtractButton", "123", "Extract Audio Files ...", "document-save", QStyle::SP_DialogSaveButton, true,
         &AudioPage::Extract3Click, nullptr},
        {"AudioDeleteButton", "124", "Delete", "edit-delete", QStyle::SP_TrashIcon, false, &AudioPage::Delete4Click,
         &deleteButton_},
        {nullptr, nullptr, nullptr, nullptr, QStyle::SP_CustomBase, false, nullptr, nullptr},
        {"AudioMoveUpButton", "125", "Move Up", "go-up", QStyle::SP_ArrowUp, true, &AudioPage::MoveUpClick, nullptr},
        {"AudioMoveDownButton", "126", "Move Down", "go-down", QStyle::SP_ArrowDown, true, &AudioPage::MoveDownClick,
         nullptr},
        {nullptr, nullptr, nullptr, nullptr, QStyle::SP_CustomBase, false, nullptr, nullptr},
        {"AudioBurnButton", "127", "Burn the current audio image on the fly ...", "media-optical-burn",
         QStyle::SP_DriveCDIcon, false, &AudioPage::Burnonthefly1Click, &burnButton_},
        {nullptr, nullptr, nullptr, nullptr, QStyle::SP_CustomBase, false, nullptr, nullptr},
        {"AudioStopButton", "128", "Stop playing ...", "media-playback-stop", QStyle::SP_MediaStop, false,
         &AudioPage::AudioStopBtnClick, &stopButton_},
        {"AudioPauseButton", nullptr, "Pause playing ...", "media-playback-pause", QStyle::SP_MediaPause, false,
         &AudioPage::AudioPauseBtnClick, &pauseButton_},
        {"AudioPlayButton", "129", "Play the selected audio track ...", "media-playback-start", QStyle::SP_MediaPlay,
         false, &AudioPage::AudioPlayBtnClick, &playButton_},
    };
    for (const Button& b : buttons) {
        if (!b.name) {
            toolBar_->addSeparator();
            continue;
        }
        const QString hint = b.hintId ? window_.String(b.hintId, b.hint) : QString(b.hint);
        QAction* action = toolBar_->addAction(ThemeIcon(*this, b.theme, b.fallback), hint);
        action->setObjectName(b.name);
        action->setToolTip(hint);
        action->setStatusTip(hint);
        action->setEnabled(b.enabled);
        connect(action, &QAction::triggered, this, b.handler);
        if (b.keep) *b.keep = action;
    }
}

void AudioPage::BuildMenu() {
    popup_ = new QMenu(this);
    popup_->setObjectName("AudioPopupMenu");
    // The object name lets a lookup by name, such as FindComponent, reach the item; the caption
    // set here is plain English.
    const auto add = [this](const char* name, const char* caption, void (AudioPage::*handler)()) {
        QAction* action = popup_->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add("AddAudioFile1", "Add Audio Files ...", &AudioPage::AddAudioFile1Click);
    add("Extract3", "Extract ...", &AudioPage::Extract3Click);
    deleteItem_ = add("Delete4", "Delete", &AudioPage::Delete4Click);
    popup_->addSeparator();
    pauseItem_ = add("SetPause1", "Set Pause Time", &AudioPage::SetPause1Click);
    popup_->addSeparator();
    burnItem_ = add("Burnonthefly1", "Burn audio image on the fly", &AudioPage::Burnonthefly1Click);
    AudioPopupMenuPopup();
}

// Walks the list from the top, so the rows come out ascending whatever the order of the clicks:
// picking row 4 and then row 1 gives {1, 4}. SetPause1Click relies on this when it takes front()
// as the lowest row.
std::vector<int> AudioPage::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

void AudioPage::SelectRows(const std::vector<int>& rows) {
    list_->clearSelection();
    // topLevelItem gives null for a row out of range, and such rows are skipped.
    for (int row : rows)
        if (QTreeWidgetItem* item = list_->topLevelItem(row)) item->setSelected(true);
}

// Runs once from the constructor and then on each TracksChanged. The final call is needed because
// the track count can change without the selection changing, and the burn button depends on the
// count.
void AudioPage::RefreshAudioTrackList() {
    FillTrackRows(*list_, document_->Rows());
    const std::string total = FormatText(window_.String("131", "Total %d Audio Tracks").toStdString(),
                                         "Total %d Audio Tracks", {document_->TrackCount()});
    // The text goes in through the property, so the panel need not be of one particular widget
    // class. A window without the panel is passed over.
    if (auto* panel = window_.findChild<QWidget*>("StatusPanel2")) panel->setProperty("text", QString::fromStdString(total));
    AudioListViewChange();
}

void AudioPage::AudioListViewChange() {
    deleteButton_->setEnabled(!SelectedRows().empty());
    // Burning needs a track to burn and a burn hook that has been set; without the hook the button
    // stays grey.
    burnButton_->setEnabled(document_->TrackCount() > 0 && MediaHooks().burnAudioCd);
    UpdatePlayButtons();
    AudioPopupMenuPopup();
}

void AudioPage::AudioPopupMenuPopup() {
    const bool selected = !SelectedRows().empty();
    deleteItem_->setEnabled(selected);
    pauseItem_->setEnabled(selected);
    burnItem_->setEnabled(document_->TrackCount() > 0 && MediaHooks().burnAudioCd);
}

// Picks a text id and its English by the reason for the refusal, then puts the path in place of
// %s. A kTooMany refusal of a.mp3, for instance, uses id 1252 and in English reads "'a.mp3' was
// not added: an audio CD takes at most 63 files."
void AudioPage::ShowRefused(const AudioRefusedFile& refused, const char* notAudioText) {
    // The box says why: a file that is no CD audio, one whose sound stops
    // at damage, or one the full disc has no room for.
    const char* id = "101";
    // Any reason other than the two tested below keeps id 101 and the caller's wording.
    const char* english = notAudioText;
    if (refused.reason == AudioRefusal::kDamaged) {
        id = "1251";
        english = "'%s' is damaged: its sound does not decode to its end, so it would stop a save or burn midway.";
    } else if (refused.reason == AudioRefusal::kTooMany) {
        id = "1252";
        english = "'%s' was not added: an audio CD takes at most 63 files.";
    }
    const std::string text = FormatText(window_.String(id, english).toStdString(), english, {refused.path});
    ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"), QString::fromStdString(text),
                   QMessageBox::Ok);
}

void AudioPage::AddAudioFile1Click() {
    QString filter;
    const QStringList paths = QFileDialog::getOpenFileNames(this, QString(), QString(),
                                                            "*.mp3;*.wav (*.mp3 *.wav);;*.m3u (*.m3u);;All Files(*)",
                                                            &filter);
    if (paths.isEmpty()) return;
    // The chosen filter decides, not the file's extension: an .m3u picked under All Files goes to
    // AddFiles like a sound file. The test matches the start of the filter text above, so the two
    // must change together.
    if (filter.startsWith("*.m3u")) AddPlaylist(paths.front());
    else AddFiles(paths);
}

namespace {

std::vector<std::string> LocalPaths(const QStringList& paths) {
    std::vector<std::string> local;
    for (const QString& path : paths) local.push_back(path.toStdString());
    return local;
}

}  // namespace

// Works in two steps: the job checks the files into the batch, and AddChecked then puts the
// accepted ones into the document once runJob has returned. The job holds the batch by reference,
// so the caller's batch must live until then.
bool AudioPage::CheckAndAdd(AudioFileBatch& batch, const char* notAudioText) {
    const EngineErrorCode code = MediaHooks().runJob(&window_, [&batch](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
        return std::make_unique<AudioAddJob>(batch, std::move(sink));
    });
    // Leaving here skips AddChecked, so a cancelled check adds nothing, not even files that had
    // already passed.
    if (code != kErrSuccess) return false;
    for (const AudioRefusedFile& refused : batch.AddChecked()) ShowRefused(refused, notAudioText);
    return true;
}

void AudioPage::AddFiles(const QStringList& paths) {
    // false lets the batch go on past a refused file; AddUntilRefused passes true to end at the
    // first one.
    AudioFileBatch batch(*document_, LocalPaths(paths), false);
    CheckAndAdd(batch, kRefusedFromDialog);
}

void AudioPage::AddPlaylist(const QString& path) {
    AudioFileBatch batch(*document_, path.toStdString());
    // CheckAndAdd returns false both for a playlist that did not open and for a job that ended
    // early. Playlist() tells them apart: with kOk the list was read, so a cancel goes by without
    // a box.
    if (CheckAndAdd(batch, kRefused) || batch.Playlist() == PlaylistResult::kOk) return;
    const std::string text = FormatText(window_.String("130", "Can't open %s file!").toStdString(),
                                        "Can't open %s file!", {path.toStdString()});
    ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"), QString::fromStdString(text),
                   QMessageBox::Ok);
}

void AudioPage::AddUntilRefused(const QStringList& paths) {
    AudioFileBatch batch(*document_, LocalPaths(paths), true);
    CheckAndAdd(batch, kRefused);
}

// The result says whether the drop held local files, not whether any were added: a drop whose
// files are all refused still counts as handled.
bool AudioPage::DropMimeData(const QMimeData& data) {
    const QStringList paths = DroppedLocalFiles(data);
    if (paths.isEmpty()) return false;
    AddUntilRefused(paths);
    return true;
}

bool AudioPage::eventFilter(QObject* watched, QEvent* event) {
    // An item view gets its drag and drop events on its viewport, so that is the object to compare
    // with. Returning true keeps the event from the list's own handling.
    if (watched == list_->viewport() &&
        FilterFileDrop(event, [this](const QMimeData& data) { return DropMimeData(data); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

void AudioPage::Delete4Click() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // The player is asked before the delete, while the row numbers still mean the same tracks.
    // Deleting rows {1, 3} turns the old row 2 into row 1, so asking afterwards would test the
    // wrong ones.
    for (int row : rows) player_->StopIfTrackQueued(row);
    document_->DeleteTracks(rows);
}

// The document does the move and returns the rows where the tracks now stand, empty when nothing
// moved. The selection is then set on those rows, so repeated clicks carry the same tracks
// further.
void AudioPage::MoveUpClick() {
    const std::vector<int> moved = document_->MoveUp(SelectedRows());
    if (moved.empty()) return;
    SelectRows(moved);
    // NoUpdate moves the current item without touching the selection; the default would reduce
    // several selected rows to this one.
    list_->setCurrentItem(list_->topLevelItem(moved.front()), 0, QItemSelectionModel::NoUpdate);
    list_->scrollToItem(list_->topLevelItem(moved.front()));
}

void AudioPage::MoveDownClick() {
    const std::vector<int> moved = document_->MoveDown(SelectedRows());
    if (moved.empty()) return;
    SelectRows(moved);
    // Going down, the last returned row is made current and scrolled to, where MoveUpClick takes
    // the first.
    list_->setCurrentItem(list_->topLevelItem(moved.back()), 0, QItemSelectionModel::NoUpdate);
    list_->scrollToItem(list_->topLevelItem(moved.back()));
}

void AudioPage::SetPause1Click() {
    const std::vector<int> rows = SelectedRows();
    // The document may hold fewer tracks than the row asks for, and PauseSeconds below needs a
    // valid one.
    if (rows.empty() || rows.front() >= document_->TrackCount()) return;
    TAudioPuaseForm form(&window_, &window_.Language());
    // The form opens on the first selected track's pause, and OK gives its value to the whole
    // selection. With pauses of 2 and 5 seconds it starts at 2, and accepting it unchanged sets
    // both to 2.
    form.PuaseSpinEdit->setValue(static_cast<int>(document_->PauseSeconds(rows.front())));
    if (form.exec() != QDialog::Accepted) return;
    document_->SetPauseSeconds(rows, static_cast<uint32_t>(form.PuaseSpinEdit->value()));
}

void AudioPage::ShowJobFailure(EngineErrorCode code) {
    // A file that could not be read is named: with many tracks the user
    // could not tell which one it was.
    const std::string unread = document_->UnreadFile();
    const std::string text = unread.empty() ? ErrorMessageText(window_.Language(), code)
                                            : UnreadFileText(window_.Language(), unread);
    ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"), QString::fromStdString(text),
                   QMessageBox::Ok);
}

void AudioPage::Extract3Click() {
    const EngineErrorCode code = ExtractThroughDialog();
    // The user stopped it: no error to tell.
    if (code == kErrSuccess || code == kErrCancelled) return;
    ShowJobFailure(code);
}

EngineErrorCode AudioPage::ExtractThroughDialog() {
    MediaExtractChoice choice;
    // A hook that is not set, a dialog given up and an empty choice of tracks all return
    // kErrCancelled, which Extract3Click passes over in silence.
    if (!MediaHooks().askExtract || !MediaHooks().askExtract(&window_, true, !SelectedRows().empty(), choice))
        return kErrCancelled;
    std::vector<int> tracks;
    if (choice.all)
        for (int i = 0; i < document_->TrackCount(); ++i) tracks.push_back(i);
    else tracks = SelectedRows();
    if (tracks.empty()) return kErrCancelled;
    const EngineErrorCode code = ExtractTracks(tracks, choice.folder, choice.overwrite, choice.mp3);
    // The folder is opened only after a full success, not after a cancel or a failure.
    if (code == kErrSuccess && choice.openFolder)
        OpenFolderWatched(&window_, window_.String("2", "ERROR"), QString::fromStdString(choice.folder));
    return code;
}

EngineErrorCode AudioPage::ExtractAll(const std::string& folder) {
    std::vector<int> tracks;
    for (int i = 0; i < document_->TrackCount(); ++i) tracks.push_back(i);
    // true replaces existing files and false asks for WAV rather than MP3.
    return ExtractTracks(tracks, folder, true, false);
}

EngineErrorCode AudioPage::ExtractTracks(const std::vector<int>& tracks, const std::string& folder, bool overwrite,
                                         bool mp3) {
    // Playback ends before the job starts reading the same document.
    AudioStopBtnClick();
    // The factory captures the arguments by reference, so runJob has to call it before returning.
    return MediaHooks().runJob(&window_, [&](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
        return std::make_unique<AudioExtractJob>(*document_, tracks, folder, overwrite, mp3, std::move(sink));
    });
}

void AudioPage::Burnonthefly1Click() {
    // Repeats the condition that enables the button, because the hook must be set before it is
    // called.
    if (document_->TrackCount() == 0 || !MediaHooks().burnAudioCd) return;
    AudioStopBtnClick();
    MediaHooks().burnAudioCd(&window_, *document_);
}

bool AudioPage::SaveAudioImage() {
    const QString path = QFileDialog::getSaveFileName(this, "Save Audio CD image file ...", QString(),
                                                      "*.CUE(Cue/Bin File) (*.cue)");
    if (path.isEmpty()) return false;
    // Only a name with no suffix at all gets .cue: "disc" becomes "disc.cue", while "my.album"
    // already counts as having a suffix and stays as it is.
    return SaveAudioImageAs(QFileInfo(path).suffix().isEmpty() ? path + ".cue" : path);
}

bool AudioPage::SaveAudioImageAs(const QString& cuePath) {
    AudioStopBtnClick();
    const std::string path = cuePath.toStdString();
    const EngineErrorCode code = MediaHooks().runJob(&window_, [&](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
        return std::make_unique<AudioSaveJob>(*document_, path, std::move(sink));
    });
    // A cancel returns false without a box; other failures are told by ShowJobFailure first.
    // Either way the document stays attached and its modified state is not touched here.
    if (code == kErrCancelled) return false;
    if (code != kErrSuccess) {
        ShowJobFailure(code);
        return false;
    }
    // The saved image becomes the document; when it does not open again the
    // old one stays (it is saved all the same).
    std::unique_ptr<AudioCdDocument> reopened = AudioCdDocument::Open(path);
    if (!reopened) {
        // The tracks are on disk although the page keeps the old document, so it no longer counts
        // as modified and the caption is redrawn to match.
        document_->SetModified(false);
        window_.ShowAudioCaption();
        return true;
    }
    window_.AddRecentFile(path);
    // This page is replaced; it goes once this call has returned.
    window_.AttachAudioDocument(std::move(reopened));
    return true;
}
