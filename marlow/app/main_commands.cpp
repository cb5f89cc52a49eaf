// The main window's command dispatcher, its left panels, the view styles,
// the wheel over the side bar and the preferences.
#include <QAction>
#include <QApplication>
#include <QToolBar>
#include <QDockWidget>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "marlow/app/places.h"
#include "marlow/app/preview_side.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/common_folder.h"
#include "marlow/devices/device_manager.h"

namespace {

// A saved placement smaller than this came from a damaged settings file.
constexpr int kMinWindowWidth = 320;
constexpr int kMinWindowHeight = 240;

}  // namespace

// Both drive commands switch to the drive list first and then fill it. They differ in the flag:
// true searches the disks again if the job runner is free, false refills the list from the devices
// already known.
void TfmMain::RegisterCommands() {
    commands_.Set(cmRescanDrives, [this] {
        ShowDriveList();
        RefreshDriveList(true);
    });
    commands_.Set(cmShowDrives, [this] {
        ShowDriveList();
        RefreshDriveList(false);
    });
    commands_.Set(cmSearchPanel, [this] { ShowSearchPanel(true); });
}

void TfmMain::ExecuteCommand(int number) { commands_.Execute(number); }

// Side bar links share one number range: values below kCommonFolderLinks are commands, the rest
// are folder indexes. kCommonFolderLinks + 2 asks for common folder 2, and an index that yields no
// folder is ignored.
void TfmMain::SideBarItemClick(int number) {
    if (number < kCommonFolderLinks) {
        ExecuteCommand(number);
        return;
    }
    // A common folder's link carries its index from kCommonFolderLinks.
    if (TCommonFolder* folder = deviceManager_->CommonFolder(number - kCommonFolderLinks))
        OpenPartition(false, folder, kModeByCode);
}

// Builds the splitter with the left panel beside the file list. The tree and search panes share
// the left panel, and all three start hidden; ShowFolderTree and ShowSearchPanel bring them up
// later.
void TfmMain::CreateCentralArea() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("Splitter"));
    splitter_->setChildrenCollapsible(false);
    leftPanel_ = new QWidget(splitter_);
    leftPanel_->setObjectName(QStringLiteral("pnLeft"));
    auto* left = new QVBoxLayout(leftPanel_);
    left->setContentsMargins(0, 0, 0, 0);
    treePanel_ = new QWidget(leftPanel_);
    treePanel_->setObjectName(QStringLiteral("pnTree"));
    treePanel_->setLayout(new QVBoxLayout);
    treePanel_->layout()->setContentsMargins(0, 0, 0, 0);
    searchPanel_ = new QWidget(leftPanel_);
    searchPanel_->setObjectName(QStringLiteral("pnSearch"));
    searchPanel_->setLayout(new QVBoxLayout);
    searchPanel_->layout()->setContentsMargins(0, 0, 0, 0);
    left->addWidget(treePanel_);
    left->addWidget(searchPanel_);
    treePanel_->hide();
    searchPanel_->hide();
    leftPanel_->hide();
    lvFiles = new TFileListView(splitter_);
    lvFiles->setAcceptDrops(false);
    // The order of these two calls fixes the indexes: left panel 0, file list 1. The stretch
    // factor below relies on this and gives extra width to the list.
    splitter_->addWidget(leftPanel_);
    splitter_->addWidget(lvFiles);
    splitter_->setStretchFactor(1, 1);
    setCentralWidget(splitter_);
    // Runs for both modes, so each branch tests the mode itself. driveSelectionUpdatesSideBar_ can
    // hold back the side bar update, but the command states are refreshed in either case.
    lvFiles->OnSelectionChanged = [this] {
        if (IsDriveMode() && driveSelectionUpdatesSideBar_) UpdateDriveSideBar(lvFiles->SelectedStorage());
        if (IsFileMode()) FileSelectionChanged();
        UpdateCommandStates();
    };
    connect(lvFiles, &QAbstractItemView::doubleClicked, this, [this] {
        if (IsDriveMode()) ExecuteCommand(cmOpenPartition);
        else if (IsFileMode()) ActivateFirstSelected();
    });
    CreateBrowsing();
}

void TfmMain::AddDockPanel(QDockWidget* dock, Qt::DockWidgetArea area) { addDockWidget(area, dock); }

// Applies the saved layout to the widgets, so CreateCentralArea has to run first: ShowSideBar at
// the end already uses leftPanel_.
void TfmMain::ApplyLayout() {
    leftWidth_ = layout_.LeftWidth;
    // Each mode keeps its own style. SetViewStyle writes the same slots and settings back, and
    // ShowDriveList reads the drive slot when it switches modes.
    viewStyles_[kDriveMode] = settings_.ViewModeInDiskMode;
    viewStyles_[kFileMode] = settings_.ViewModeInFileMode;
    addressBar_->setVisible(layout_.AddressBar);
    // With no screen at all the work area is an invalid rectangle, and the maximised branch then
    // leaves the geometry alone.
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect workArea = shown ? shown->availableGeometry() : QRect();
    if (layout_.OnWorkArea || layout_.State == kWindowMaximized) {
        // The work area as the normal placement too: a desktop without a window
        // manager never applies the maximised state, and the window would open
        // at its small size hint; un-maximising keeps it full size as well.
        if (workArea.isValid()) setGeometry(workArea);
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        const TLayoutSettings defaults;
        setGeometry(FitOnWorkArea(QRect(layout_.Left, layout_.Top, layout_.Width, layout_.Height), workArea,
                                  QSize(kMinWindowWidth, kMinWindowHeight), QSize(defaults.Width, defaults.Height)));
    }
    ShowSideBar(layout_.LeftVisible);
}

// Rejects a style outside 0 to kViewStyleCount - 1 before anything is touched. Thumbnails are
// stopped before the view changes and started again once the new style is in place. The style is
// remembered only for the mode now showing.
void TfmMain::SetViewStyle(int style) {
    if (style < 0 || style >= kViewStyleCount) return;
    StopThumbnails();
    lvFiles->SetViewStyle(style);
    if (mode_ == kDriveMode || mode_ == kFileMode) viewStyles_[mode_] = style;
    if (mode_ == kDriveMode) settings_.ViewModeInDiskMode = style;
    if (mode_ == kFileMode) settings_.ViewModeInFileMode = style;
    StartThumbnails();
}

// ---- left panels

void TfmMain::ShowSideBar(bool on) {
    if (on) {
        // A panel width of 0 says nothing useful, so the earlier value stays: with leftWidth_ at
        // 220 and a width of 0, it remains 220.
        leftWidth_ = leftPanel_->width() > 0 ? leftPanel_->width() : leftWidth_;
    } else {
        leftPanel_->hide();
    }
    sideBar_->setVisible(on);
    if (previews_) previews_->SideBarVisible = on;
}

// The tree, the search pane and the side bar take turns: opening either pane hides the side bar,
// and it returns when neither is left. Both panes sit in leftPanel_, which therefore has to be
// shown along with them.
void TfmMain::ShowFolderTree(bool on) {
    if (on) {
        // Closing the search pane gives the side bar back: hide it after.
        ShowSearchPanel(false);
        sideBar_->hide();
        treePanel_->show();
        leftPanel_->show();
    } else {
        treePanel_->hide();
        // The search pane may be using the shared panel; hiding it regardless would take that pane
        // away too.
        if (!searchPanel_->isVisible()) {
            leftPanel_->hide();
            sideBar_->show();
        }
    }
    Action(QStringLiteral("ViewFolderTree"))->setChecked(on);
    Action(QStringLiteral("TBFolders"))->setChecked(on);
    // The tree did not follow the places while it was hidden.
    if (on && !IsSearchPlace(currentPath_))
        SyncTreeToFolder({IsFileMode() ? currentPartition_ : nullptr, IsFileMode() ? currentPath_ : kRootPlace});
}

void TfmMain::ShowSearchPanel(bool on) {
    if (on) {
        sideBar_->hide();
        treePanel_->hide();
        Action(QStringLiteral("TBFolders"))->setChecked(false);
        searchPanel_->show();
        leftPanel_->show();
    } else {
        searchPanel_->hide();
        // When ShowFolderTree(true) calls this with the tree still hidden, this branch hides the
        // panel and shows the side bar; the caller then reverses both.
        if (!treePanel_->isVisible()) {
            leftPanel_->hide();
            sideBar_->show();
        }
    }
    Action(QStringLiteral("TBSearch"))->setChecked(on);
}

// Changes take effect only if a dialog handler is set and returns true. Drive mode then searches
// the disks again, and other modes refresh the view.
void TfmMain::ShowPreferences() {
    StopThumbnails();
    if (!OnPreferencesDialog || !OnPreferencesDialog(*this)) return;
    if (IsDriveMode()) RefreshDriveList(true);
    else commands_.Execute(cmRefreshView);
}

// ---- the wheel over the side bar

bool TfmMain::WheelOverSideBar(QWheelEvent* event) {
    if (!sideBar_->isVisible()) return false;
    // The event may have been sent to a different widget, so the pointer is tested by its global
    // position and not by the event's local one.
    const QPoint at = sideBar_->mapFromGlobal(event->globalPosition().toPoint());
    if (!sideBar_->rect().contains(at)) return false;
    QScrollBar* bar = (event->modifiers() & Qt::ShiftModifier) ? sideBar_->horizontalScrollBar()
                                                               : sideBar_->verticalScrollBar();
    const int lines = QApplication::wheelScrollLines();
    const int steps = event->angleDelta().y() > 0 ? -lines : lines;
    // Each event moves a full set of lines, whatever the size of its delta. With 3 lines and a
    // single step of 20, turning the wheel up changes the value by -60; setValue keeps the result
    // within the bar's range.
    bar->setValue(bar->value() + steps * bar->singleStep());
    return true;
}

// Lets the side bar scroll under the pointer even when the wheel event goes to another widget.
// Objects that are not widgets, and widgets in other windows such as dialogs, pass through
// untouched. Returning true consumes the event, so the original receiver does not scroll as well.
bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && WheelOverSideBar(static_cast<QWheelEvent*>(event))) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
