// Marlow's main window: the drive list and (with browsing) the folders of a
// read volume in one list, the side bar, the menus and tool bars, and the
// state every other piece of the window shares: the display mode, the busy
// stack, the progress of long operations and the status bar.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "marlow/app/command_table.h"
#include "marlow/app/listing_rules.h"
#include "marlow/app/listing_sort.h"
#include "marlow/app/places.h"
#include "marlow/app/settings_tables.h"
#include "marlow/app/tlog.h"
#include "marlow/devices/device_manager.h"
#include "marlow/base/chosen_item.h"
#include "marlow/base/file_record.h"

class QAction;
class QComboBox;
class QImage;
class QDockWidget;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TfmColumnFilter;
class TCommonFolder;
class TDeviceMonitor;
class TExBar;
class TExGroup;
class TFileListView;
class TJobRunner;
class TPreviewController;
class TRecoveryList;
class TThumbnailManager;
class TfmExport;
class TTaskBarProgress;
class TfmProgress;

inline constexpr uint8_t kDriveMode = 1;
inline constexpr uint8_t kFileMode = 2;
// Busy codes.
inline constexpr uint8_t kBusySearch = 2;
inline constexpr uint8_t kBusyFolderRead = 3;
inline constexpr uint8_t kBusyImageSave = 5;
inline constexpr uint8_t kBusyReserved = 6;
inline constexpr uint8_t kBusyOpenFs = 7;
inline constexpr int kBusyStackSize = 256;
// Side-bar link numbers from here on open a common folder.
inline constexpr int kCommonFolderLinks = 10000;
// The drive-list place.
inline constexpr char16_t kRootPlace[] = u"/\\#root";

// What a window is started with; tests point the disk search at a made-up
// tree.
struct TMainOptions {
    std::filesystem::path SysRoot = "/";
    bool IncludeFloppy = true;
    QStringList Arguments;
    // Watch the machine's devices for arrival and removal.
    bool WatchDevices = true;
    // The user's home and the folder of user-dirs.dirs as paths of the
    // machine; empty: $HOME and $XDG_CONFIG_HOME.
    std::string Home;
    std::string ConfigHome;
};

class TfmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfmMain(TMainOptions options = {});
    ~TfmMain() override;

    // Modes and busy state.
    bool IsDriveMode() const { return mode_ == kDriveMode; }
    bool IsFileMode() const { return mode_ == kFileMode; }
    uint8_t DisplayMode() const { return mode_; }
    void SetBusy(uint8_t code);
    // Empties the status bar's log line and its picture.
    void ClearLogLine();
    uint8_t BusyCode() const { return busy_[static_cast<size_t>(busyTop_)]; }
    int BusyDepth() const { return busyTop_; }
    // Asks the abort question while busy (0), else whether to close (2 on Yes).
    int RequestStop();

    // Commands.
    void ExecuteCommand(int number);
    TCommandTable& Commands() { return commands_; }
    void SideBarItemClick(int number);

    // Status, log, progress.
    void SetStatusText(const QString& text);
    void LogMessage(const std::string& line, uint8_t level);
    bool DeviceManagerProgress(int percent, const std::string& text);
    void ShowProgress(int percent);
    QString StatusText(int panel) const;

    // The drive list.
    void ShowDriveList();
    void RefreshDriveList(bool searchAgain);
    void UpdateDriveSideBar(TStorage* storage);
    // The first activation: the drive list with a disk search, the rights
    // notice, the command line.
    void FirstActivation();
    int ProcessCommandLine(const QStringList& arguments);
    // Adds each local file as a storage, then refreshes once; false when a
    // URL was refused.
    bool DropUrls(const QList<QUrl>& urls);
    // Adds the image file at path as a storage; when it cannot be opened,
    // says so with the reason (the system's, or what the path names).
    TStorage* AddImageFile(const QString& path);
    void DeviceChanged(bool arrived);

    // Left panels.
    void ShowSideBar(bool on);
    void ShowFolderTree(bool on);
    void ShowSearchPanel(bool on);
    void ShowPreferences();
    // Dialogs: the preferences translate the window again after a new
    // language was chosen.
    void Retranslate() { TranslateWindow(); }
    void SetViewStyle(int style);

    // Where later pieces of the window plug in.
    void AddDockPanel(QDockWidget* dock, Qt::DockWidgetArea area);
    QWidget* TreePanel() const { return treePanel_; }
    QWidget* SearchPanel() const { return searchPanel_; }
    std::function<void(const QString& path)> OnOpenPath;
    std::function<bool(TfmMain& window)> OnPreferencesDialog;
    std::function<void()> OnStopThumbnails;
    std::function<void()> OnRunWizard;

    // Previews, thumbnails and the recovery list (main_previews.cpp,
    // main_export.cpp).
    TPreviewController* Previews() const { return previews_; }
    TThumbnailManager* Thumbnails() const { return thumbs_; }
    TRecoveryList* RecoveryList() const { return recoveryList_; }
    QDockWidget* ExportPanel() const { return dpExportPanel_; }
    // The file list's selection as records in row order ("..", and storages
    // of the drive list, are not records).
    std::vector<TFileRecord> SelectedRecords() const;
    // The selection with the folder path of each record, as the export and
    // the recovery list want them.
    std::vector<TChosenItem> SelectedItems() const;
    // The folder path of a row's record: its own in the search results,
    // else the folder listed.
    std::u16string FolderOfRow(int row) const;
    // The first selected record (the focused one when nothing is selected),
    // or null; it lives in the listing until the next one replaces it.
    TFileRecord* SelectedRecord();
    // Its row; -1 for none.
    int SelectedRow() const;
    // Command 107 and the recovery list's drops.
    void AddSelectionToRecoveryList(bool showPanel);
    // Command 101 and the recovery list's "Export Wizard": 10 exports the
    // selection, 11 the recovery list.
    void ExportFrom(int source);
    // Locks the side bar, tool bars, left panels and the recovery list
    // while a preview runs.
    void SetUIEnabled(bool enabled);

    TDeviceManager& DeviceManager() { return *deviceManager_; }
    TJobRunner& Runner() { return *runner_; }
    TLog& Log() { return log_; }
    TMainSettings& Settings() { return settings_; }
    TFileListView* lvFiles = nullptr;
    TExBar* SideBar() const { return sideBar_; }
    QAction* Action(const QString& name) const;
    QMenu* Menu(const QString& name) const;
    QToolBar* ToolBar() const { return toolBar_; }
    QProgressBar* StatusProgress() const { return statusProgress_; }
    bool Activated() const { return activated_; }
    // The first activation has run to its end.
    bool Started() const { return driveSelectionUpdatesSideBar_; }
    // The effective user: root may read every disk. Tests set another one.
    uint32_t EffectiveUid;
    // Whether the rights notice was shown.
    int AdminNoticeCount() const { return adminNotices_; }

    // Browsing a volume (main_browse.cpp, main_history.cpp, main_tree.cpp,
    // main_file_side_bar.cpp, main_column_filter.cpp).
    bool OpenPartition(bool reopen, TStorage* storage, uint8_t mode);
    // Lists a common folder of the side bar or the drive list; says why
    // when the volume that holds it is not listed.
    bool OpenCommonFolder(TCommonFolder& folder);
    bool DoScan(TStorage* storage, bool reopen, uint8_t mode);
    // DoScan for a volume being opened: while "Deleted files" is ticked, the
    // automatic choice (modes 18 and 21) is the reader that lists deleted
    // entries wherever one opens the volume.
    bool ScanVolume(TStorage* storage, bool reopen, uint8_t mode);
    // The box of a volume no reader opened, with the reader's own reason:
    // the same on every road that opens one.
    void ShowOpenRefusal(TStorage* storage);
    void Navigate(const TPlace& place);
    bool ListFolder(const TPlace& place);
    bool ReadDir(const TPlace& place, std::vector<TFileRecord>& list);
    // Reads the folder (offUiThread: on the job runner, the records reaching
    // batch on the UI thread in pieces while the window stays live); returns
    // once the read ended (a stop keeps what was read). False when the
    // folder does not read.
    // growsList: the pieces fill the file list, so the worker also merges
    // each into the list's order (listingOrder_, taken by AppendListing).
    bool ReadDirInBatches(const TPlace& place, const std::function<void(std::vector<TFileRecord>)>& batch,
                          bool offUiThread = true, bool growsList = false);
    // Told on the UI thread how many records a folder read has given so
    // far, once per piece.
    std::function<void(size_t read)> OnFolderProgress;
    TListingContext ListingContext() const;
    void ShowFileMode();
    void LevelUp();
    bool OpenFolderPath(const QString& text);
    void GoToAddress();
    void OpenSpecialFolder(int command);
    void AddHistory(TStorage* storage, const std::u16string& text);
    void HistoryStep(int step);
    const QStringList& History() const { return history_; }
    int HistoryPosition() const { return historyPosition_; }
    const std::u16string& CurrentPath() const { return currentPath_; }
    TStorage* CurrentPartition() const { return currentPartition_; }
    TDisplayFilter& DisplayFilter() { return displayFilter_; }
    // Search results: shows the records, each with the folder it was found
    // in, as the pseudo-folder "/\#search"; StoreSearchResults keeps them
    // for command 205 and shows them.
    void StoreSearchResults(const std::vector<TChosenItem>& results);
    bool ShowSearchResults();
    bool HasSearchResults() const { return searchResults_ != nullptr; }
    // A running search: the list is emptied and shown as "/\#search", each
    // batch is appended as it comes, the end keeps them all.
    void BeginSearchListing();
    void AddSearchBatch(const std::vector<TChosenItem>& batch);
    void EndSearchListing(int found);
    // The place shown changed (not for the search results): partition,
    // folder and the text naming it.
    std::function<void(TStorage* partition, const std::u16string& path, const QString& text)> OnPlaceChanged;
    void UpdateFileSideBar();
    // The selected count of the commands: ".." does not count.
    int SelectedCount() const;
    void ActivateFirstSelected();
    void FileSelectionChanged();
    void SetShowFlags(bool existing, bool deleted, bool fromToolBar);
    // Deleted entries are listed only by the deleted-files reader: opens the
    // current partition again with it, in the same folder, and says so.
    // False when nothing was to be done.
    bool OpenDeletedReader();
    // The folder tree.
    QTreeWidget* TVmain = nullptr;
    void BuildDriveTree();
    // False when the node stays unread (its read failed or was stopped).
    bool FillTreeNode(QTreeWidgetItem* node);
    bool HasSubfolders(QTreeWidgetItem* node);
    // Whether folders hold folders of their own, looked at on the job runner.
    struct TSubfolderRule {
        bool HideSystem = false;
    };
    TSubfolderRule SubfolderRuleOf(TStorage* partition) const;
    bool FolderHasSubfolders(const TPlace& place, TSubfolderRule rule) const;
    std::vector<uint8_t> SubfolderFlags(const std::vector<TPlace>& folders);
    void SyncTreeToFolder(const TPlace& place);
    // The column filter's drop-down.
    TfmColumnFilter* ColumnFilter() const { return columnFilter_; }
    void OpenColumnFilter(int column, QPoint global);
    void ResetDisplayFilter();
    void UpdateColumnCaptions();
    // What today is for the date filters; tests fix it.
    std::function<QDate()> Today;

signals:
    // Posted by the search frame: hide the search panel.
    void SearchPanelCloseRequested();
    // Posted by the thumbnail manager: state 0..4 and a percentage.
    void ThumbnailProgress(int state, int percent);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Creation steps, in order.
    void CreateMenus();
    void CreateToolBars();
    void CreateStatusBar();
    void CreateCentralArea();
    void CreateSideBar();
    void TranslateWindow();
    void ApplyCommandSet();
    // The captions the command set gives the recover commands.
    void ApplyCommandCaptions();
    void ApplyLayout();
    void RegisterCommands();
    void ConnectMenuRules();
    void CreateKeys();
    void SaveState();

    void OnThumbnailProgress(int state, int percent);
    // The thumbnail run's answer for the listing of that generation: the
    // record's picture number (-10: none); other listings' answers are stale.
    void OnThumbnailReady(quint64 generation, int index, int picture);
    // Thumbnails for the listed records in the Thumbnails and Film Strip views.
    void StartThumbnails();
    void UpdateDrivesMenu();
    void UpdateViewMenu();
    void UpdateCommandsMenu();
    // The Drives and Commands items carry the keys (Ctrl+S, Ctrl+C, Ctrl+U):
    // their state follows the selection and the mode, not only the menus'
    // opening.
    void UpdateCommandStates();
    void SetFolderCommandsVisible(bool folder);
    void RemoveFolderGroups();
    // The user's common folders as links of the side bar's "Common Places".
    void AddCommonFolderLinks();
    bool WheelOverSideBar(QWheelEvent* event);
    void StopThumbnails();
    void RunWizard();
    void OpenPath(const QString& path);
    // Browsing.
    void CreateBrowsing();
    void CreateFolderTree();
    void CreateHistoryMenus();
    void FillFileList(std::vector<TFileRecord> records, std::vector<std::u16string> folders = {});
    // What follows a filled list: its empty text, captions, thumbnails.
    void EndFileList();
    bool ListLevelUp(const TPlace& place, const std::u16string& path);
    // Reads the folder on the job runner into the file list, batch by batch;
    // filling tells whether the list was replaced.
    bool ReadIntoFileList(const TPlace& place, bool& filling);
    void UpdateHistoryButtons();
    void ShowColumnPopup(QPoint global);
    void ShowFilePopup(QPoint global);
    void SyncShowChecks();
    QTreeWidgetItem* StorageNode(TStorage* storage, bool last) const;
    void CreatePreviews();
    void CreateExportPanel();
    void ShowSidePicture(const QImage& picture);
    // The side bar's "Preview Panel" link shows while the panel is hidden.
    void SyncPreviewPanelLink();
    // Ends previews and the thumbnail run while the device manager still
    // stands.
    void DestroyPreviews();

    TMainOptions options_;
    uint8_t mode_ = 0;
    std::array<int, 3> viewStyles_{5, 5, 5};  // by mode; 0 unused
    std::array<uint8_t, kBusyStackSize> busy_{};
    int busyTop_ = 0;
    // Counts the actions begun, so a question knows whether the action it
    // asked about is still the one that runs when it is answered.
    uint64_t busyBegun_ = 0;
    bool activated_ = false;
    bool driveSelectionUpdatesSideBar_ = false;
    bool autoPreview_ = true;
    int adminNotices_ = 0;
    int leftWidth_ = 305;
    std::string progressText_;
    std::u16string currentPath_;
    TStorage* currentPartition_ = nullptr;
    std::vector<TChosenItem> searching_;

    TMainSettings settings_;
    TLayoutSettings layout_;
    TLog log_;
    TCommandTable commands_;
    std::unique_ptr<TTaskBarProgress> taskBar_;
    std::unique_ptr<TDeviceManager> deviceManager_;
    std::unique_ptr<TJobRunner> runner_;
    std::unique_ptr<TDeviceMonitor> monitor_;
    QPointer<TfmProgress> progressForm_;
    // The export wizard while it is shown: the device manager's progress
    // goes to it.
    QPointer<TfmExport> exportProgress_;
    TThumbnailManager* thumbs_ = nullptr;
    TPreviewController* previews_ = nullptr;
    TRecoveryList* recoveryList_ = nullptr;
    QDockWidget* dpExportPanel_ = nullptr;

    TExBar* sideBar_ = nullptr;
    TExGroup* commonPlaces_ = nullptr;
    TExGroup* tasksGroup_ = nullptr;
    TExGroup* detailsGroup_ = nullptr;
    TExGroup* tipsGroup_ = nullptr;
    // Each rebuild of "Details" counts one; a side picture is shown only in
    // the Details its preview was started for (the selection can change
    // while a preview runs).
    uint64_t detailsGeneration_ = 0;
    uint64_t sidePreviewGeneration_ = 0;
    QSplitter* splitter_ = nullptr;
    QWidget* leftPanel_ = nullptr;
    QWidget* treePanel_ = nullptr;
    QWidget* searchPanel_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QToolBar* addressBar_ = nullptr;
    QToolBar* logoBar_ = nullptr;
    QToolBar* cdOptionsBar_ = nullptr;
    QComboBox* addressBox_ = nullptr;
    QLabel* statusPanels_[4] = {};
    QLabel* statusLogIcon_ = nullptr;
    QProgressBar* statusProgress_ = nullptr;
    std::map<QString, QAction*> actions_;
    std::map<QString, QMenu*> menus_;
    // Browsing.
    TDisplayFilter displayFilter_;
    QStringList history_;
    int historyPosition_ = 0;
    bool historyRecording_ = true;
    std::optional<TPlace> pendingLevelUp_;
    // The common folder's place the pending level-up was set for.
    TPlace pendingLevelUpFrom_;
    std::unique_ptr<std::vector<TChosenItem>> searchResults_;
    TfmColumnFilter* columnFilter_ = nullptr;
    bool columnFilterOpening_ = false;
    bool treeEvents_ = true;
    // Bumped each time the tree is built again: a node read on the job
    // runner is only filled when its tree still stands.
    uint64_t treeGeneration_ = 0;
    // The order a folder read merged for the file list's next piece.
    TListingOrder listingOrder_;
};
