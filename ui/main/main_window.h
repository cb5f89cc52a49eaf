// Quarnell's main window: the current image document (never null), the work
// folder, the pages, the size gauge, the Explorer pane, the recent files and
// the window's settings. It owns the language object that every form and
// message of the program takes its texts from.
//
// Pages are groups inside ISOViewerGroup that ShowPage switches between;
// their builders fill PageGroup(kind). The documents of the pages that are
// not built yet register a CloseQuestion so closing asks about them too.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "document/document_observer.h"
#include "ui/dialogs/search_form.h"
#include "byteio/engine_error.h"
#include "ui/language/multi_language.h"
#include "ui/main/capacity_display.h"
#include "ui/main/recent_files.h"
#include "ui/main/shell_verbs.h"

class AudioCdDocument;
class AudioPage;
class DiskImageDocument;
struct OpenedDocument;
class DiskPage;
class ImageDocument;
class VideoCdDocument;
class VideoCdPage;
struct VirtualDriveEntry;
struct VirtualDriveState;
class IsoPage;
class WindowPrompts;
class ExplorerPane;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QThread;
class QTimer;
class QToolBar;
class QToolButton;

// Page kinds of ShowPage and CurrentPageKind.
enum PageKind : int { kDataPage = 0, kDiskPage = 1, kVideoCdPage = 2, kSuperVideoCdPage = 3, kAudioPage = 4,
                      kDvdVideoPage = 5 };

class TISOMakerForm : public QMainWindow {
    Q_OBJECT

public:
    // Message numbers of the window's own queued calls.
    static constexpr int kRestoreSettingsMessage = 1125;
    // AskToSave's answers, as the message box numbers them.
    static constexpr int kAnswerYes = 6;
    static constexpr int kAnswerNo = 7;
    static constexpr int kAnswerCancel = 2;

    explicit TISOMakerForm(QWidget* parent = nullptr);
    ~TISOMakerForm() override;

    const CorvinMultiLanguage& Language() const { return language_; }
    // Numbered string id ("27") of the current language, or englishDefault.
    QString String(const char* id, const char* englishDefault) const;

    // Windows that re-translate with the main window, in the order opened.
    void AddSearchWindow(QWidget* window);

    // Loads the language of that name (any case) and re-translates; false when
    // no row has that name or its text does not load.
    bool LoadLanguageByName(std::string_view name);
    // Loads a translation text as stored (8-bit, or UTF-16LE after FF FE) and
    // applies it to this window and its search windows. A text that does not
    // load is reported in a box; the forms keep their texts.
    bool ApplyLanguageText(std::string_view bytes);
    void LanguageItemClick(QAction* item);

    // The stored language name; false when there is none (the key is made).
    static bool ReadLanguageSetting(std::string& name);
    static void WriteLanguageSetting(std::string_view name);

    // --- the document and the work folder ---
    ImageDocument& Document() { return *document_; }
    // The caption names the document's file, or a new image; the modified
    // mark comes back with the next change.
    void ShowDocumentCaption();
    // The caption of the page shown (its document's file, or a new one), in
    // the language in force; the modified mark comes back with the next change.
    void ShowPageCaption();
    const std::string& WorkFolder() const { return workFolder_; }
    // Removes the work folder and the folders kept for removal at exit (a
    // signal's end, and the window's own).
    void RemoveWorkFolders();
    // Host folders deleted with their content when the window goes.
    void AddExitCleanupFolder(std::string path);

    // --- closing ---
    // Another document to ask about before closing (a page's own document).
    struct CloseQuestion {
        std::function<bool()> isModified;
        std::function<QString()> path;  // empty: a new document
        std::function<bool()> save;     // true when the save went through
    };
    void AddCloseQuestion(CloseQuestion question);
    // The Save command of the current image: true when it saved.
    void SetSaveCommand(std::function<bool()> save);
    // 6 when nothing needs saving or every save went through, 7 when the user
    // chose not to save, 2 on Cancel or a save that did not go through.
    int AskToSave();
    // AskToSave for the audio page's document alone: what showing the ISO
    // views in its place drops. The same answers; 6 without the page.
    int AskToLeaveAudioPage();

    // --- pages and the size gauge ---
    int CurrentPageKind() const;
    void ShowPage(int kind);
    // The group a page builder fills (kinds 0 to 5; 2, 3 and 5 share the
    // data page, 2 and 3 also show the Video-CD group).
    QWidget* PageGroup(int kind) const;
    QWidget* VideoCdGroup() const { return videoCdGroup_; }
    void UpdateCapacityDisplay();
    void UpdateViewWithCaptions();

    // --- view ---
    void Explorer1Click();
    void Toolbar1Click();
    ExplorerPane* Explorer() const { return explorer_; }

    // --- settings and recent files ---
    void SaveWindowSettings();
    void RestoreWindowSettings();
    void AddRecentFile(const std::string& path);
    const RecentFiles& Recent() const { return recent_; }
    void BuildReopenMenu();
    void ReopenItemClick(const QString& path);

    // --- About menu ---
    void About2Click();

    // --- drive, burn, copy, virtual-drive and settings commands (drive_menus*.cpp) ---
    void BuildCDDriveMenus();
    // Opens the disc in the listed drive of that name as the current image.
    void OpenDriveClick(const QString& driveName);
    void BuildVirtualDriveMenu();
    void BurnCompilationClick();
    void ConfigurationClick();
    // How a disc path is opened as the current image; by default read into
    // the document on the drive job's thread (the open command may take this
    // over: it is then called here once the job ended).
    void SetOpenDiscCommand(std::function<void(const std::string& path)> open);
    // --- Video-CD and audio pages (ui/main/media_pages.cpp) ---
    VideoCdPage* VideoCd() const { return videoCdPage_; }
    AudioPage* Audio() const { return audioPanel_; }
    // The open command's entry points: an opened (or new) document becomes
    // the page's document and its page is shown; null does nothing.
    void AttachVideoCdDocument(std::unique_ptr<VideoCdDocument> document);
    void AttachAudioDocument(std::unique_ptr<AudioCdDocument> document);
    // The caption of a Video-CD disc saved as (or opened from) path, and of
    // the audio page, without the modified mark.
    void ShowVideoCdCaption(const std::string& path);
    void ShowAudioCaption();
    void VideoCDimagefilebin1Click();
    void SuperVideoCDImage1Click();
    void AudioCDImage1Click();
    // Save and Save As on the Video-CD and audio pages: whether the page's
    // document was saved; none when neither page is shown.
    std::optional<bool> SaveMediaDocument();
    // --- the ISO page ---
    IsoPage& IsoView() { return *isoView_; }
    // --- the disk-image page (ui/main/disk_document_commands.cpp) ---
    DiskImageDocument* DiskDocument() const { return diskDocument_.get(); }
    DiskPage& DiskView() { return *diskView_; }
    // A disk-image document open on path, or null when it is no FAT image.
    std::unique_ptr<DiskImageDocument> OpenDiskImage(const std::string& path);
    // Shows the disk-image page with the document (null does nothing); the
    // replaced document is destroyed on a worker thread.
    void AttachDiskImage(std::unique_ptr<DiskImageDocument> document);
    // The five new floppies of the "Disk Image" menu (kinds 0-4).
    void NewDiskImage(int kind);
    // Save and Save As of the disk image: true when it saved (or needed no
    // save). A failed save leaves the file and the document as they were.
    bool SaveDiskImage();
    bool SaveDiskImageAs();
    // The name a disk image is saved as; tests answer it directly.
    std::function<QString(QWidget* owner)> diskNameQuestion;
    // --- search windows (ui/main/search_commands.cpp) ---
    // What the search windows' commands do in the main window and the image;
    // the ISO page and the add and extract code replace the defaults.
    SearchWindowHooks& SearchHooks() { return searchHooks_; }
    // The folders the two Search commands start from: the tree's selected
    // folder, and the list's selection (a folder row, "" with no selection,
    // none for a file row). Unset: the document's working folder.
    std::function<std::optional<std::string>()> selectedTreeFolder;
    std::function<std::optional<std::string>()> selectedListFolder;
    TISOMakerSearch* OpenSearchWindow(const std::string& folder);
    void Search1Click();
    void Search2Click();
    std::vector<TISOMakerSearch*> SearchWindows() const;
    void NotifySearchFormsNodeRemoved(const std::string& path);
    // Stops every walk, waits for its thread, and closes the windows.
    void CloseSearchWindows();

    // --- command line (ui/main/command_line_run.cpp) ---
    ShellVerbHooks& ShellHooks() { return shellHooks_; }
    // The last step of creating the window: opens an image, runs the burn
    // dialog, or queues the shell verb for the running event loop.
    void ActOnCommandLine(const std::vector<std::string>& arguments);
    // --- opening, new images and saving (ui/main/document_commands*.cpp) ---
    // Opens path into the window's document (the image readers, then the
    // generic reader, then a FAT disk image) as a job behind a progress box
    // with Cancel, and shows it; on failure an error box, and the document
    // stays. True when it opened; returns once the job ended (the box's own
    // loop keeps the window alive meanwhile).
    bool OpenImageFile(const QString& path);
    // The same open without the error box: its code comes back.
    EngineErrorCode OpenImageQuietly(const QString& path);
    // The same open for the menus: returns at once, the result is shown
    // when the job ends.
    void StartOpen(const QString& path);
    // The open of every command that puts a file in the place of what the
    // pages hold: their changed documents are offered for saving first, as
    // File > New does, and Cancel (or a save that did not go through) opens
    // nothing and answers kErrCancelled. wait as OpenImageFile, else as
    // StartOpen.
    EngineErrorCode OpenAfterAsking(const QString& path, bool wait);
    // The document's content was replaced: the data page, the caption, and
    // the offer of a Video CD or DVD-Video it holds.
    void AttachImage();
    void Open1Click();
    // False when the save question was cancelled (nothing changed).
    bool New2Click();
    void BootableCDDVDImage1Click();
    void UDFCDDVDImage1Click();
    void HybridItemClick();
    void UnixLinuxCDDVDImage1Click();
    void XBOXDVDimage1Click();
    void PSP1Click();
    // True when the document was saved (or needed no save).
    bool SaveToolButtonClick();
    bool SaveAs1Click();
    // A file the Explorer pane's list opened: true when it was taken as an
    // image (else the desktop opens it).
    bool ExploreShellListDblClickOpen(const QString& path);
    // The UIF save dialog: (new path, or empty for in place; password;
    // level 9, 1 or -1; keep the opened file's key) gives the save's code.
    // Until it is set, UIF is not offered in Save As.
    using UifSaveCommand =
        std::function<EngineErrorCode(const QString& path, const std::string& password, int level, bool keepKey)>;
    void SetUifSaveCommand(UifSaveCommand command) { uifSave_ = std::move(command); }
    // The "Save ISO File" question of an in-place save that needs a new
    // name; tests answer it directly.
    std::function<QString(QWidget* owner)> isoNameQuestion;
    // --- DVD-Video (ui/main/dvd_commands.cpp) ---
    void DVDVideoimage1Click();
    // The "Please Select IFO File" question of that command; tests answer
    // it directly.
    std::function<QString(QWidget* owner)> dvdIfoQuestion;

signals:
    // A Reopen item asks for its image; the open command answers it.
    void openImageRequested(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks about each changed document of the list in turn, as AskToSave.
    int AskQuestions(const std::vector<const CloseQuestion*>& questions);
    void BuildLanguageMenu();
    void TranslateHelpClick();
    bool LoadLanguageRow(size_t row);
    void BuildToolBar();
    void BuildPages();
    void BuildStatusBar();
    void BuildHelpItems();
    void BuildHowToMenu();
    void BuildToolsItems();
    void AddBurnCompilationButton();
    void RemoveBurnCompilationButton();
    void SetExplorerVisible(bool visible);
    // Drive, burn, copy, virtual-drive and settings commands.
    void BuildDriveCommands();
    void BindBurnCompilationButton();
    void VirtualDriveCommand(const QString& command, uint32_t drive);
    void VirtualDriveListedCommand(const QString& command, uint32_t drive, const std::vector<VirtualDriveEntry>& drives);
    void MountVirtualDrive(uint32_t drive);
    // The virtual-drive menu shows the state last read; a reader thread
    // reads it anew and fills the menu when what it read differs.
    void ReadVirtualDrivesForMenu(QMenu* menu);
    void FillVirtualDriveMenu(QMenu* menu, const VirtualDriveState& state);
    std::shared_ptr<const VirtualDriveState> driveState_;
    QPointer<QThread> driveReader_;
    // The scans of the optical drives that fill the File menu's drive menus:
    // a drive that does not answer holds neither the window nor its closing.
    std::unique_ptr<class DetachedCalls> driveScans_;
    bool driveScanRunning_ = false;
    // The menu's commands and Settings' read of the service run off this
    // thread, one after another in the order asked; then follows on this
    // thread once its call has returned.
    void CallDriveService(std::function<void()> call, std::function<void()> then = {});
    void StartNextDriveCall();
    // Waits for the call under way and makes those still asked in place.
    void FinishDriveCalls();
    void ShowConfiguration(const VirtualDriveState& drives);
    std::deque<std::pair<std::function<void()>, std::function<void()>>> driveCalls_;
    QPointer<QThread> driveCaller_;
    bool configurationAsked_ = false;
    // Video-CD and audio pages.
    void BuildMediaItems();
    void RemoveMediaPages(int kind);
    bool MediaCapacity(CapacityView& view, bool& modified);
    void FormDestroy();
    // Opening, new images and saving.
    void BuildDocumentCommands();
    // The Save As dialog, then the save it asks for and the reopen.
    bool SaveThroughSaveAs(bool addRecent);
    // Runs the ISO save dialog; the name written to (empty: in place) and
    // the result code come back.
    EngineErrorCode RunIsoSave(QString& target);
    EngineErrorCode RunUifSave(const QString& path, const std::string& password, int level, bool keepKey);
    // The size gauge as wide as the tool bar (bar pixels wide) leaves room for.
    void FitGauge(int bar);
    // The Language menu's translation link in the language in force.
    void TranslateHelpTexts(QAction& help);
    // What AttachImage does about a Video CD or DVD-Video the image holds:
    // ask, take it as DVD-Video, or keep the general image.
    enum class ContentOffer { kAsk, kDvdVideo, kGeneral };
    void AttachImage(ContentOffer offer);
    // How the file a save writes is taken when it is read back.
    ContentOffer SavedContentOffer() const;
    void ReopenSaved(const QString& path, bool addRecent, const std::string& password = {});
    // The open behind OpenImageFile, OpenImageQuietly and StartOpen.
    EngineErrorCode RunOpen(const QString& path, bool wait, bool showError);
    // The error box of a failed open, with the system's reason and the file
    // when the file is there but the user may not read it.
    void ShowOpenError(const QString& path, EngineErrorCode code);
    void ShowOpened(OpenedDocument& opened, const QString& path);
    void ShowOpenWarnings();
    // reason: the system's errno behind the failure, named after the text; 0:
    // none. file: the host file it concerns, on a line of its own; "": none.
    void ShowEngineError(EngineErrorCode code, int reason = 0, const std::string& file = {});
    // A failed save's box, with the system's reason the writer met and the
    // added file it could not read.
    void ShowSaveError(EngineErrorCode code);
    // DVD-Video: the New item; after an attach, a DVD-Video document goes
    // on its page, and an image that holds one is offered as one; its Save
    // and Save As write a new file.
    void BuildDvdCommands();
    // Asks whether an opened DVD-Video image is taken as one; OK reads it
    // anew as a window job, whose end shows page 5.
    void OfferDvdVideo();
    void OpenAsDvdVideo();
    void ShowDvdVideoPage();
    // Why an image holding DVD-Video is saved under a new name only.
    void ExplainDvdVideoSave();
    bool SaveDvdVideoAs();
    bool NewWithSwitches(std::initializer_list<std::pair<int, bool>> switches);

    // Search windows and command line.
    void InstallSearchHooks();
    void InstallShellHooks();
    SearchWindowHooks searchHooks_;
    ShellVerbHooks shellHooks_;
    std::shared_ptr<DocumentObserver> searchObserver_;

    CorvinMultiLanguage language_;
    // Before the document, which asks them while it opens an image.
    std::unique_ptr<WindowPrompts> prompts_;
    std::unique_ptr<ImageDocument> document_;
    std::function<bool()> saveCommand_;
    UifSaveCommand uifSave_;
    std::vector<CloseQuestion> closeQuestions_;
    CloseQuestion audioQuestion_;
    std::string workFolder_;
    // The lock that marks the work folder as in use (work_folder_lease.h).
    int workLease_ = -1;
    std::vector<std::string> exitCleanup_;
    bool titleMarked_ = false;
    RecentFiles recent_;
    bool destroyed_ = false;

    std::vector<QPointer<QWidget>> searchWindows_;
    std::vector<QAction*> languageItems_;
    QActionGroup* languageGroup_ = nullptr;
    size_t checkedRow_ = 0;  // the language in force

    QToolBar* toolBar_ = nullptr;
    QToolButton* exploreButton_ = nullptr;
    QLabel* capabilityLabel_ = nullptr;
    QProgressBar* capabilityBar_ = nullptr;
    QLabel* limitLabel_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusPanels_[3] = {};
    QSplitter* viewerSplitter_ = nullptr;
    QWidget* viewerGroup_ = nullptr;
    QWidget* isoPage_ = nullptr;
    QWidget* diskPage_ = nullptr;
    QWidget* videoCdGroup_ = nullptr;
    QWidget* audioPage_ = nullptr;
    QSplitter* isoSplitter_ = nullptr;
    QSplitter* diskSplitter_ = nullptr;
    // Set once the disk-image page has been shown: a splitter never laid out
    // has no width worth keeping.
    bool diskPageShown_ = false;
    QToolBar* isoListToolBar_ = nullptr;
    QToolButton* burnCompilationButton_ = nullptr;
    QAction* burnCompilationAction_ = nullptr;
    ExplorerPane* explorer_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    // Drive commands.
    std::function<void(const std::string&)> openDisc_;
    // Video-CD and audio pages: each owns its document.
    VideoCdPage* videoCdPage_ = nullptr;
    AudioPage* audioPanel_ = nullptr;

    // The ISO page: last, so it goes before the document it observes.
    std::unique_ptr<IsoPage> isoView_;

    // The disk-image page after its document, so it goes first; replaced
    // documents are destroyed on these threads, joined when the window goes.
    void BuildDiskPage();
    void ShowDiskCaption();
    bool RunDiskSave(const QString& path);
    bool DiskCapacity(CapacityView& view, bool& modified);
    // Save or Save As of the disk image while its page is shown; none otherwise.
    std::optional<bool> SaveDiskDocument(bool saveAs);
    void JoinDiskDisposers();
    std::vector<std::thread> diskDisposers_;
    std::unique_ptr<DiskImageDocument> diskDocument_;
    std::unique_ptr<DiskPage> diskView_;

    friend struct WindowSettingsAccess;
};
