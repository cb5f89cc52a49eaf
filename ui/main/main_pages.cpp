// The window's body: the tool bar with the size gauge, the pages inside
// ISOViewerGroup, the Explorer pane below the splitter, the status bar.
#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/vcd_document.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/main_window.h"
#include "ui/main/theme_icon.h"
#include "ui/main/vcd_page.h"

namespace {

// Creates the widgets around the main window's pages and switches between those pages. The
// constructor runs the tool bar, page and status bar builders once, after the menu, and then
// ShowPage picks the first page. The current page is not stored anywhere: ShowPage sets the
// visibility of the page groups, and CurrentPageKind reads it back for the caption and the size
// gauge. The burn button is the one tool bar item that comes and goes with the page.
struct ToolRow {
    const char* name;     // empty: a separator
    const char* hint;
    const char* theme;    // the desktop theme's icon
    QStyle::StandardPixmap fallback;
};

// Row order is the order on the bar. A separator row still has to fill its fallback field, but
// that value is never read because the build loop skips such rows first.
constexpr ToolRow kToolRows[] = {
    {"NewToolButton", "Create new image file", "document-new", QStyle::SP_FileIcon},
    {"OpenToolButton", "Open image file.", "document-open", QStyle::SP_DialogOpenButton},
    {"", "", "", QStyle::SP_CustomBase},
    {"SaveToolButton", "Save the current image file.", "document-save", QStyle::SP_DialogSaveButton},
    {"SaveAsToolButton", "Save as", "document-save-as", QStyle::SP_DialogSaveButton},
    {"", "", "", QStyle::SP_CustomBase},
    {"ToolButton35", "Properties of image file", "document-properties", QStyle::SP_FileDialogInfoView},
    {"", "", "", QStyle::SP_CustomBase},
    {"BurnToolButton", "Burn CD/DVD with ISO ...", "media-optical-burn", QStyle::SP_DriveCDIcon},
    {"MakeISOToolButton", "Make CD image file from CDROM.", "media-optical", QStyle::SP_DriveDVDIcon},
    {"MakeBootToolButton", "Make boot image file from floppy disk..", "media-floppy", QStyle::SP_DriveFDIcon},
    {"", "", "", QStyle::SP_CustomBase},
};

// The parent owns the group. The object name is the handle by which other code can find the group.
QWidget* MakeGroup(const char* name, QWidget* parent) {
    auto* group = new QWidget(parent);
    group->setObjectName(name);
    // Stored widths and heights down to the settings' minimums must apply.
    group->setMinimumSize(1, 1);
    return group;
}

}  // namespace

// Needs the menu bar to exist already, because the end of this method looks up two menu actions by
// name and wires them.
void TISOMakerForm::BuildToolBar() {
    toolBar_ = addToolBar("ISOToolBar");
    toolBar_->setObjectName("ISOToolBar");
    toolBar_->setMovable(false);
    for (const ToolRow& row : kToolRows) {
        if (!*row.name) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* action = toolBar_->addAction(ThemeIcon(*this, row.theme, row.fallback), row.hint);
        action->setObjectName(row.name);
        action->setToolTip(row.hint);
        // Hovering sends this text to the window as a status tip event, and TISOMakerForm::event
        // puts it into the first status panel.
        action->setStatusTip(row.hint);
        // Their commands come with the document and drive windows.
        action->setEnabled(false);
    }
    exploreButton_ = new QToolButton(toolBar_);
    exploreButton_->setObjectName("ExploreToolButton");
    exploreButton_->setIcon(ThemeIcon(*this, "system-file-manager", QStyle::SP_DirIcon));
    exploreButton_->setToolTip("Show or hide Windows Explorer");
    exploreButton_->setStatusTip("Show or hide Windows Explorer");
    exploreButton_->setCheckable(true);
    exploreButton_->setChecked(true);
    // Uses clicked rather than toggled: SetExplorerVisible calls setChecked on this button, which
    // emits toggled but not clicked, so the handler cannot trigger itself.
    connect(exploreButton_, &QToolButton::clicked, this, [this] { Explorer1Click(); });
    toolBar_->addWidget(exploreButton_);
    toolBar_->addSeparator();

    // Both label texts are placeholders until UpdateCapacityDisplay has figures to show for the
    // current page.
    capabilityLabel_ = new QLabel("Total Size: ", toolBar_);
    capabilityLabel_->setObjectName("CapabilityLabel");
    capabilityBar_ = new QProgressBar(toolBar_);
    capabilityBar_->setObjectName("CapabilityProgressBar");
    capabilityBar_->setTextVisible(false);
    limitLabel_ = new QLabel("Max. 700M (10G for DVD)", toolBar_);
    limitLabel_->setObjectName("fcLabel1");
    toolBar_->addWidget(capabilityLabel_);
    toolBar_->addWidget(capabilityBar_);
    toolBar_->addWidget(limitLabel_);
    // Resize events of the bar now reach eventFilter, which calls FitGauge. The gauge has to exist
    // by then, so the filter goes on after the widgets above.
    toolBar_->installEventFilter(this);

    // The view commands work from the start, so their menu items are enabled here. If the menu has
    // no item of that name, the wiring is skipped.
    if (QAction* item = findChild<QAction*>("Toolbar1")) {
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, [this] { Toolbar1Click(); });
    }
    if (QAction* item = findChild<QAction*>("Explorer1")) {
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, [this] { Explorer1Click(); });
    }
}

void TISOMakerForm::BuildPages() {
    viewerSplitter_ = new QSplitter(Qt::Vertical, this);
    viewerSplitter_->setObjectName("ViewerSplitter");
    // Keeps the user from dragging either pane down to nothing; hiding the Explorer pane is left
    // to its button and menu item.
    viewerSplitter_->setChildrenCollapsible(false);
    setCentralWidget(viewerSplitter_);

    viewerGroup_ = MakeGroup("ISOViewerGroup", viewerSplitter_);
    auto* pages = new QVBoxLayout(viewerGroup_);
    pages->setContentsMargins(0, 0, 0, 0);

    isoPage_ = MakeGroup("ISOPageGroup", viewerGroup_);
    auto* isoLayout = new QVBoxLayout(isoPage_);
    isoLayout->setContentsMargins(0, 0, 0, 0);
    isoListToolBar_ = new QToolBar("ToolBar2", isoPage_);
    isoListToolBar_->setObjectName("ToolBar2");
    isoSplitter_ = new QSplitter(Qt::Horizontal, isoPage_);
    isoSplitter_->setObjectName("ISOPageSplitter");
    isoSplitter_->addWidget(MakeGroup("PTGroup5", isoSplitter_));
    isoSplitter_->addWidget(MakeGroup("ISOListGroup", isoSplitter_));
    // Only the ratio counts once the splitter is laid out: 200 to 600 gives the tree a quarter of
    // the width.
    isoSplitter_->setSizes({200, 600});
    // Growing the window grows the lists; trees and the Explorer pane keep
    // the sizes the user gave them.
    isoSplitter_->setStretchFactor(0, 0);
    isoSplitter_->setStretchFactor(1, 1);
    isoLayout->addWidget(isoListToolBar_);
    isoLayout->addWidget(isoSplitter_, 1);

    videoCdGroup_ = MakeGroup("VCDPageGroup", viewerGroup_);
    diskPage_ = MakeGroup("DIPageGroup", viewerGroup_);
    auto* diskLayout = new QVBoxLayout(diskPage_);
    diskLayout->setContentsMargins(0, 0, 0, 0);
    diskSplitter_ = new QSplitter(Qt::Horizontal, diskPage_);
    diskSplitter_->setObjectName("DIPageSplitter");
    diskSplitter_->addWidget(MakeGroup("PTGroup9", diskSplitter_));
    diskSplitter_->addWidget(MakeGroup("DIListGroup", diskSplitter_));
    diskSplitter_->setSizes({200, 600});
    diskSplitter_->setStretchFactor(0, 0);
    diskSplitter_->setStretchFactor(1, 1);
    diskLayout->addWidget(diskSplitter_);
    audioPage_ = MakeGroup("AudioPageGroup", viewerGroup_);
    // All pages share one layout and start hidden until ShowPage is called. Equal stretch lets the
    // Video-CD group and the data page split the height when both are shown.
    for (QWidget* page : {isoPage_, videoCdGroup_, diskPage_, audioPage_}) {
        pages->addWidget(page, 1);
        page->hide();
    }

    explorer_ = new ExplorerPane(viewerSplitter_, &language_);
    // Adding the group and then the pane fixes their indexes as 0 and 1, which the sizes and
    // stretch factors below rely on.
    viewerSplitter_->addWidget(viewerGroup_);
    viewerSplitter_->addWidget(explorer_);
    viewerSplitter_->setSizes({340, 200});
    viewerSplitter_->setStretchFactor(0, 1);
    viewerSplitter_->setStretchFactor(1, 0);
}

void TISOMakerForm::BuildStatusBar() {
    statusBar_ = statusBar();
    statusBar_->setObjectName("ISOStatusBar");
    // The first width is an upper limit, the other two are lower limits.
    const int widths[3] = {350, 150, 50};
    for (int panel = 0; panel < 3; ++panel) {
        statusPanels_[panel] = new QLabel(statusBar_);
        statusPanels_[panel]->setObjectName(QString("StatusPanel%1").arg(panel));
        // The counts on the right grow to their whole text; the hints panel
        // gives way to them and takes at most what the resize rule leaves it.
        if (panel == 0) {
            // With the Ignored policy a long hint is cut off instead of widening the status bar
            // and the window.
            statusPanels_[panel]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            statusPanels_[panel]->setMaximumWidth(widths[panel]);
        } else {
            statusPanels_[panel]->setMinimumWidth(widths[panel]);
        }
        // Permanent widgets stay visible while the status bar shows a temporary message; ordinary
        // ones would be hidden by it.
        statusBar_->addPermanentWidget(statusPanels_[panel], panel == 0 ? 1 : 0);
    }
    // The first panel shows the hints of the item under the mouse.
    connect(statusBar_, &QStatusBar::messageChanged, statusPanels_[0], &QLabel::setText);
    // On each resize eventFilter replaces the 350 limit of the first panel with the bar's width
    // less 329, but not below 0: a bar 800 wide allows 471.
    statusBar_->installEventFilter(this);
}

void TISOMakerForm::ShowPageCaption() {
    switch (CurrentPageKind()) {
    case kAudioPage: ShowAudioCaption(); return;
    case kDiskPage: ShowDiskCaption(); return;
    default:
        // Video-CD pages are reported as the data page, so the existence of videoCdPage_ tells the
        // two captions apart.
        if (videoCdPage_) ShowVideoCdCaption(videoCdPage_->Document().Path());
        else ShowDocumentCaption();
    }
}

// Returns only the data, disk or audio kind: after ShowPage(kVideoCdPage) or
// ShowPage(kDvdVideoPage) the answer is kDataPage. isVisibleTo ignores whether the window itself
// is on screen, so the result also holds before the window is first shown.
int TISOMakerForm::CurrentPageKind() const {
    if (audioPage_->isVisibleTo(this)) return kAudioPage;
    // The data page wins if both are visible, as happens briefly inside ShowPage when it goes from
    // data to disk.
    if (!isoPage_->isVisibleTo(this) && diskPage_->isVisibleTo(this)) return kDiskPage;
    return kDataPage;
}

// Kinds 2 and 3 give the data page, not the Video-CD group, which has its own accessor. An unknown
// kind gives null, so callers with an unchecked kind must test for it.
QWidget* TISOMakerForm::PageGroup(int kind) const {
    switch (kind) {
        case kDataPage:
        case kVideoCdPage:
        case kSuperVideoCdPage:
        case kDvdVideoPage: return isoPage_;
        case kDiskPage: return diskPage_;
        case kAudioPage: return audioPage_;
        default: return nullptr;
    }
}

void TISOMakerForm::ShowPage(int kind) {
    // The range check relies on the enum running without gaps from kDataPage to kDvdVideoPage; a
    // new kind outside those ends would be ignored here.
    if (kind < kDataPage || kind > kDvdVideoPage) return;
    RemoveMediaPages(kind);
    const bool data = kind != kDiskPage && kind != kAudioPage;
    // Kinds 0 and 5 get the burn button. Kinds 2 and 3 show the data page without it, and kinds 1
    // and 4 hide the page whose tool bar carries it.
    if (data && kind != kVideoCdPage && kind != kSuperVideoCdPage) AddBurnCompilationButton();
    else RemoveBurnCompilationButton();
    audioPage_->setVisible(kind == kAudioPage);
    videoCdGroup_->setVisible(kind == kVideoCdPage || kind == kSuperVideoCdPage);
    diskPage_->setVisible(kind == kDiskPage);
    if (kind == kDiskPage) diskPageShown_ = true;
    isoPage_->setVisible(data);
}

void TISOMakerForm::AddBurnCompilationButton() {
    // Showing a data page twice in a row would otherwise leave two buttons on the bar.
    RemoveBurnCompilationButton();
    burnCompilationButton_ = new QToolButton(isoListToolBar_);
    burnCompilationButton_->setObjectName("BurnCompilationButton");
    burnCompilationButton_->setIcon(ThemeIcon(*this, "media-optical-burn", QStyle::SP_DriveCDIcon));
    // The text is looked up each time the button is made, so it follows the language in force at
    // that moment.
    const QString hint = String("157", "Burn current compilation (On-the-fly burning) ...");
    burnCompilationButton_->setToolTip(hint);
    burnCompilationButton_->setStatusTip(hint);
    // Enabled by the burn dialog once it exists.
    burnCompilationButton_->setEnabled(false);
    // The returned action is kept because it, not the button, is what has to be deleted to take
    // the item off the bar.
    burnCompilationAction_ = isoListToolBar_->addWidget(burnCompilationButton_);
    // Each call creates a new button, so the binding has to be made again every time.
    BindBurnCompilationButton();
}

// May be called when there is no button: deleting a null action does nothing.
void TISOMakerForm::RemoveBurnCompilationButton() {
    // The tool bar's action owns the button.
    delete burnCompilationAction_;
    // Both pointers are cleared because the button is destroyed along with its action; otherwise
    // the next call would delete the action a second time.
    burnCompilationAction_ = nullptr;
    burnCompilationButton_ = nullptr;
}
