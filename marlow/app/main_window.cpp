/*
 * Sets up, runs and tears down the program's main window. The constructor builds the widgets, then
 * the device manager and the job runner, and lets log lines and search progress reach the window
 * as calls posted to the UI thread. The first show event schedules FirstActivation, which fills
 * the drive list and handles the command line. Long work is marked on a busy stack; RequestStop
 * consults it to decide between asking about an abort and asking about closing, and a confirmed
 * abort sets a global stop flag that the progress handlers report back to the work. The destructor
 * stops that work before freeing what it uses.
 */
#include "marlow/app/main_window.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <cstdlib>
#include <exception>

#include "marlow/app/admin_priv.h"
#include "marlow/app/device_hooks.h"
#include "marlow/app/device_monitor.h"
#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/app/export_wizard.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/language.h"
#include "marlow/app/product.h"
#include "marlow/app/progress_form.h"
#include "marlow/app/recycle_bin.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/app/ui_call.h"
#include "marlow/app/ui_clock.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/common_places.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"

namespace {

// The message number of the question RequestStop asks while an action runs.
constexpr int kMessageAbort = 72;

QString ProductTitle() {
    // Without a version the name stands alone, so the title never ends in a stray space.
    const TProductRecord product = Product();
    return QString::fromStdString(product.Version.empty() ? product.DisplayName
                                                          : product.DisplayName + " " + product.Version);
}

}  // namespace

TfmMain::TfmMain(TMainOptions options)
    : QMainWindow(nullptr), EffectiveUid(::geteuid()), options_(std::move(options)) {
    setObjectName(QStringLiteral("fmMain"));
    // 1-3: the log, the title, the texts and the settings.
    autoPreview_ = true;
    setWindowTitle(ProductTitle());
    settings_.ShowDebugMsg = true;
    CreateMenus();
    CreateToolBars();
    CreateStatusBar();
    CreateCentralArea();
    TranslateWindow();
    settings_ = LoadSettings();
    setWindowTitle(ProductTitle());
    // 4: the taskbar progress; the log hides debug lines unless asked.
    taskBar_ = CreateTaskBarProgress(this);
    // This limits what log_ keeps; LogMessage tests ShowDebugMsg on its own before it writes to
    // the status bar.
    if (!settings_.ShowDebugMsg) log_.SetMinLevel(kLogNotice);
    // 6: the side bar.
    CreateSideBar();
    QElapsedTimer started;
    started.start();
    // 10: every log line reaches the window, from whichever thread.
    QPointer<TfmMain> self(this);
    // The pointer is tested again inside the posted call because that runs later, when the window
    // may already be gone.
    SetLogCallback([self](const std::string& line, uint8_t level) {
        if (self) PostToUi(self, [self, line, level] {
                if (self) self->LogMessage(line, level);
            });
    });
    LogText(ProductTitle().toStdString());
    LogText(GetOsVersionText());
    // 11: the device manager, its hooks and the job runner it runs on.
    deviceManager_ = std::make_unique<TDeviceManager>(TProgressCallback{});
    deviceManager_->SetDiskScanRoot(options_.SysRoot);
    if (!options_.IncludeFloppy) deviceManager_->LeaveOutFloppies();
    InstallDeviceManagerHooks(*deviceManager_, this);
    {
        // A Home given in the options switches off both environment variables: ConfigHome is then
        // taken as it is, even when empty, so a made-up home is never mixed with the real user's
        // configuration folder. An unset variable becomes an empty string, since getenv returns
        // null for it.
        const char* home = std::getenv("HOME");
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const std::string myHome = !options_.Home.empty() ? options_.Home : (home ? home : "");
        const std::string myConfig = !options_.Home.empty() ? options_.ConfigHome : (config ? config : "");
        deviceManager_->SetCommonPlaces(UserCommonPlaces(options_.SysRoot, myHome, myConfig));
        AddCommonFolderLinks();
    }
    // The posted update is not waited for, so its own result is lost; the answer to the device
    // manager comes straight from the stop flag, and false asks it to end.
    deviceManager_->SetProgressHandler([self](int32_t value, const std::string& text) {
        if (self) PostToUi(self, [self, value, text] {
                if (self) self->DeviceManagerProgress(value, text);
            });
        return !StopRequested();
    });
    runner_ = std::make_unique<TJobRunner>(this);
    // 13: the drive place; 16: the layout.
    currentPath_ = kRootPlace;
    layout_ = LoadLayout();
    ApplyLayout();
    LogText("Init Done " + std::to_string(started.elapsed()));
    // 19: the command set.
    ApplyCommandSet();
    RegisterCommands();
    ConnectMenuRules();
    CreateKeys();
    // Queued, so the panel is hidden only after the code that emitted the signal has returned.
    connect(this, &TfmMain::SearchPanelCloseRequested, this, [this] { ShowSearchPanel(false); },
            Qt::QueuedConnection);
    connect(this, &TfmMain::ThumbnailProgress, this, &TfmMain::OnThumbnailProgress, Qt::QueuedConnection);
    qApp->installEventFilter(this);
    if (options_.WatchDevices) {
        monitor_ = std::make_unique<TDeviceMonitor>();
        monitor_->OnChange = [this](bool arrived) { DeviceChanged(arrived); };
    }
    CreatePreviews();
    CreateExportPanel();
    ApplyMainRegistrations(*this, commands_);
}

TfmMain::~TfmMain() {
    qApp->removeEventFilter(this);
    // From here on new log lines no longer call into the window being destroyed.
    SetLogCallback({});
    try {
        // Thumbnails and previews end first, while the device manager still stands.
        StopThumbnails();
        DestroyPreviews();
        monitor_.reset();
        if (runner_) {
            // The global function sets the flag at once; the member of the same name would open a
            // question box. WaitIdle must come before the runner and the device manager go, as a
            // job may still be using them.
            if (runner_->Busy()) ::RequestStop();
            runner_->WaitIdle();
        }
        runner_.reset();
        taskBar_.reset();
        delete progressForm_;
        deviceManager_.reset();
        FreeRecycledList();
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the program, so it is logged here instead.
        LogEvent(kLogGeneral, kErrException, 0, kLogError, std::string("FormDestroy: ") + e.what());
    }
}

QAction* TfmMain::Action(const QString& name) const {
    // An unknown name gives null and adds no entry to the map.
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* TfmMain::Menu(const QString& name) const {
    const auto it = menus_.find(name);
    return it == menus_.end() ? nullptr : it->second;
}

// ---- busy stack and stopping

void TfmMain::SetBusy(uint8_t code) {
    // A non-zero code is pushed, zero pops. Slot 0 stays 0 and means idle: SetBusy(2) puts 2 in
    // slot 1, SetBusy(3) puts 3 in slot 2, and SetBusy(0) clears slot 2 so that BusyCode gives 2
    // again. Each push therefore needs its own SetBusy(0).
    if (code != 0) {
        // A new action from an idle window: what the last one logged (a
        // read error of an export) is no longer news.
        if (busyTop_ == 0 && BusyCode() == 0) ClearLogLine();
        if (busyTop_ < kBusyStackSize - 1) ++busyTop_;
        ++busyBegun_;
        busy_[static_cast<size_t>(busyTop_)] = code;
        return;
    }
    busy_[static_cast<size_t>(busyTop_)] = 0;
    if (busyTop_ > 0) --busyTop_;
}

int TfmMain::RequestStop() {
    // While busy the result is 0 even after a Yes, because the flag only asks the work to end.
    // closeEvent then ignores the close, and the user has to close again once the action is over.
    if (BusyCode() != 0) {
        if (taskBar_) taskBar_->Pause();
        const uint64_t begun = busyBegun_;
        const auto answer = ShowMessageBox(GetMessageText(kMessageAbort), windowTitle().toStdString(),
                                           QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (taskBar_) taskBar_->Resume();
        // Once the action has ended there is nothing to stop: the flag would
        // stay set and stop the next one (a tree folder opened next would
        // stay empty). Nor is one begun since the question was asked.
        if (answer == QMessageBox::Yes && BusyCode() != 0 && busyBegun_ == begun) ::RequestStop();
        return 0;
    }
    const auto answer = ShowMessageBox("Do you really want to close the program?", windowTitle().toStdString(),
                                       QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes ? 2 : 0;
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // State is saved before the question, so it is written even when the user decides to stay.
    SaveState();
    StopThumbnails();
    if (RequestStop() == 2) event->accept();
    else event->ignore();
}

void TfmMain::SaveState() {
    SaveSettings(settings_);
    // Must run while the window is still shown: Qt's isVisible is false for every child of a
    // hidden window, and the panels would be saved as closed.
    layout_.LeftVisible = sideBar_ && sideBar_->isVisible();
    layout_.FileTree = treePanel_ && treePanel_->isVisible();
    layout_.AddressBar = addressBar_ && addressBar_->isVisible();
    layout_.ViewStyle = lvFiles ? lvFiles->ViewStyle() : layout_.ViewStyle;
    // Browsing: the file columns' widths while they are shown.
    if (IsFileMode())
        for (int c = 0; c < kFileListColumns; ++c) layout_.ColumnWidths[static_cast<size_t>(c)] = lvFiles->columnWidth(c);
    // A maximized window keeps the position and size already in layout_, so the normal geometry is
    // not overwritten by the full screen's. In Qt x and y count the window frame, width and height
    // do not.
    if (!isMaximized()) {
        layout_.State = isMinimized() ? kWindowMinimized : kWindowNormal;
        layout_.Top = y();
        layout_.Left = x();
        layout_.Height = height();
        layout_.Width = width();
    } else {
        layout_.State = kWindowMaximized;
    }
    SaveLayout(layout_);
}

// ---- status, log, progress

void TfmMain::SetStatusText(const QString& text) {
    QString shown = text;
    // Text starting with a backslash is a path inside the current partition, so the partition's
    // name goes in front: with the name X:, \Docs is shown as X:\Docs. The drive-list place starts
    // with a slash and stays as it is.
    if (shown.startsWith(QLatin1Char('\\'))) {
        std::u16string name;
        deviceManager_->GetPartitionName(currentPartition_, true, name);
        shown = QString::fromStdU16String(name) + shown;
    }
    statusPanels_[0]->setText(QStringLiteral(" ") + shown);
}

QString TfmMain::StatusText(int panel) const {
    return panel >= 0 && panel < 4 && statusPanels_[panel] ? statusPanels_[panel]->text() : QString();
}

void TfmMain::ClearLogLine() {
    if (statusLogIcon_) statusLogIcon_->clear();
    if (statusPanels_[2]) statusPanels_[2]->clear();
}

void TfmMain::LogMessage(const std::string& line, uint8_t level) {
    // Picture 9 serves level 0 and any level above 3.
    int icon = 9;
    if (level == 1) icon = 6;
    else if (level == 2) icon = 8;
    else if (level == 3) icon = 7;
    if (level != 0 && settings_.BeepOnErrors) QApplication::beep();
    log_.Add(level, line);
    if (settings_.ShowDebugMsg || level != 0) {
        // Static, so the pictures are built once, at the first line shown.
        static const std::vector<QIcon> icons = SideBarPictures();
        statusLogIcon_->setPixmap(icons[static_cast<size_t>(icon)].pixmap(16, 16));
        statusPanels_[2]->setText(QString::fromStdString(line));
    }
}

bool TfmMain::DeviceManagerProgress(int percent, const std::string& text) {
    // While the export wizard is up it takes over the progress and its answer; neither the taskbar
    // nor the progress form is touched.
    if (exportProgress_) return exportProgress_->DeviceProgress(text, percent);
    // A percentage of -1 means the operation has ended, here and in ShowProgress.
    if (percent == -1) {
        if (taskBar_) taskBar_->Stop();
    } else if (taskBar_) {
        taskBar_->SetState(kTaskBarNormal);
        taskBar_->SetPosition(percent);
    }
    // Has to be set before ShowProgress, which reads it.
    progressText_ = text;
    ShowProgress(percent);
    return !StopRequested();
}

void TfmMain::ShowProgress(int percent) {
    if (percent == -1) {
        if (progressForm_) {
            setEnabled(true);
            // Deleting the form also clears the QPointer, so the next progress call makes a new
            // one.
            delete progressForm_;
        }
        SetStatusText(QString::fromStdU16String(currentPath_));
        return;
    }
    if (!progressForm_) {
        const QIcon icon = DrivePicture(GetDriveIconIndex(currentPartition_).Image);
        progressForm_ = ShowProgressForm(this, QStringLiteral("Searching for recoverable files"), icon,
                                         [this] { return RequestStop(); });
    }
    progressForm_->setWindowTitle(windowTitle());
    progressForm_->SetProgress(QString::fromStdString(progressText_), percent);
    SetStatusText(QString::fromStdString(progressText_));
}

void TfmMain::OnThumbnailProgress(int state, int percent) {
    switch (state) {
        case 0:
            statusPanels_[1]->setText(QStringLiteral("Canceling ..."));
            statusProgress_->setValue(percent);
            statusProgress_->hide();
            break;
        case 1:
            statusPanels_[1]->clear();
            statusProgress_->hide();
            break;
        // State 2 starts a run: it shows the bar and sets its range. State 3 only moves the value
        // and relies on state 2 having come first.
        case 2:
            statusPanels_[1]->setText(QStringLiteral("Generating thumbnails"));
            statusProgress_->show();
            statusProgress_->setMaximum(100);
            statusProgress_->setValue(percent);
            break;
        case 3:
            statusPanels_[1]->setText(QStringLiteral("Generating thumbnails"));
            statusProgress_->setValue(percent);
            break;
        case 4:
            statusPanels_[1]->clear();
            statusProgress_->setValue(percent);
            statusProgress_->hide();
            break;
        default: break;
    }
}

void TfmMain::StopThumbnails() {
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (OnStopThumbnails) OnStopThumbnails();
}

// ---- first activation and the command line

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events come again whenever a hidden window reappears; the start-up work runs for the
    // first one only.
    if (activated_) return;
    activated_ = true;
    // Put off to the event loop, so the show event finishes before the disk search and the modal
    // notice begin.
    QTimer::singleShot(0, this, [this] { FirstActivation(); });
}

void TfmMain::FirstActivation() {
    ShowDriveList();
    RefreshDriveList(true);
    if (!IsAdministrator(options_.SysRoot, EffectiveUid)) {
        ++adminNotices_;
        TfmAdminPriv notice(this);
        notice.exec();
    }
    setAcceptDrops(true);
    const int result = ProcessCommandLine(options_.Arguments);
    // Results 1 and 2 mean the command line already opened a place, so the wizard starts only with
    // no argument (0) or an image file (3).
    if ((result == 0 || result == 3) && settings_.AutoStartWizard) RunWizard();
    // Stays last, because Started() reports this flag as the end of the first activation.
    driveSelectionUpdatesSideBar_ = true;
}

int TfmMain::ProcessCommandLine(const QStringList& arguments) {
    if (arguments.isEmpty()) return 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString first = arguments.first();
    // Only the first argument counts. 3 stands for an image file and also covers a folder whose
    // name starts with @, which is not opened as a folder.
    int result = 3;
    if (first.contains(QStringLiteral("-DRIVE_"))) {
        // The prefix has seven characters, so -DRIVE_X leaves X.
        const QString rest = first.mid(7);
        LogText("AutoPlay for: " + rest.toStdString());
        OpenPath(rest);
        result = 2;
    } else if (QFileInfo(first).isDir() && !first.startsWith(QLatin1Char('@'))) {
        LogText("AutoScan: " + first.toStdString());
        OpenPath(first);
        result = 1;
    } else {
        AddImageFile(first);
        RefreshDriveList(false);
    }
    QApplication::restoreOverrideCursor();
    return result;
}

TStorage* TfmMain::AddImageFile(const QString& path) {
    TStorage* added = deviceManager_->FindDevice(path.toStdU16String(), -1);
    // The reason is asked for only after a failure; when it is empty, null is returned without a
    // box.
    const std::string refused = added ? std::string() : deviceManager_->RefusedImage();
    // The override cursor of a command line would stay over the box.
    if (!refused.empty()) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        ShowMessageBox(ErrorCodeText(kErrCantOpenDisk) + ": " + refused, "Error", QMessageBox::Critical);
        // Qt stacks override cursors, so this removes just the arrow and brings back the wait
        // cursor of ProcessCommandLine.
        QApplication::restoreOverrideCursor();
    }
    return added;
}

void TfmMain::OpenPath(const QString& path) {
    if (OnOpenPath) OnOpenPath(path);
}

void TfmMain::RunWizard() {
    try {
        if (OnRunWizard) OnRunWizard();
    } catch (const std::exception& e) {
        // Logged and not passed on, so FirstActivation still reaches its last step.
        LogText(std::string("Wizard error: ") + e.what());
    }
}

// ---- drops and device changes

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfmMain::dropEvent(QDropEvent* event) {
    // Outside the drive list a drop is accepted but adds nothing.
    if (IsDriveMode()) DropUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

bool TfmMain::DropUrls(const QList<QUrl>& urls) {
    // Only a URL that is not a local file turns this false. Two images that open and one web
    // address give two storages, a single refresh and false; an image that fails to open is
    // reported by AddImageFile and leaves the result alone.
    bool allTaken = true;
    int added = 0;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            LogText("Refused drop: " + url.toString().toStdString());
            allTaken = false;
            continue;
        }
        if (AddImageFile(url.toLocalFile())) ++added;
    }
    if (added > 0) RefreshDriveList(false);
    return allTaken;
}

void TfmMain::DeviceChanged(bool arrived) {
    LogText(arrived ? "New device" : "Device ejected");
    // The new search is held back while a job runs or another window is active; the change is then
    // only logged here.
    if (IsDriveMode() && isActiveWindow() && !runner_->Busy()) RefreshDriveList(true);
}
