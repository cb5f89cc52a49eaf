/*
 * Saves chosen records to a folder through a five-page dialog. Next does the work of the page on
 * show and then moves along path_: it fills the selection tree in a job, checks and opens the
 * target folder, gathers the checked items and runs the export in a second job. The export manager
 * calls back through ErrorProc and ProgressProc, which hand their widget work to the UI thread.
 * busy_, walking_, walkStop_, pause_ and the manager's stop flag decide what Back, Next and Cancel
 * do meanwhile. The manager gets its calls in the order SetExportClass, Open, SetList, Run,
 * Finish, Close.
 */
#include "marlow/app/export_wizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <map>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/export_shell.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/links.h"
#include "marlow/app/progress_form.h"
#include "marlow/app/recover_error.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/app/tree_export.h"
#include "marlow/app/ui_call.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/export_check.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

// The settings section that holds lastdir, count, dir0 onwards and MaxFolderDepth.
constexpr const char* kSection = "Save";
constexpr int kAutorunMs = 50;
constexpr int kMsgAbortOperation = 72;
// An entry of this value in path_ ends the road: btnNextClick does not step onto it.
constexpr int kNoPage = 255;
// The engine's "busy, no position" report.
constexpr int32_t kExportIndeterminate = -13;
constexpr int kSizeColumnWidth = 90;
// OnFinished is told only a job's name, so this text is what tells the tree walk from the export
// run.
constexpr const char* kTreeWalkJob = "export tree";
constexpr size_t kShownUnreadFolders = 5;  // the rest are in the log
// The widest the texts that name files and folders may make a page; less on
// a screen without room for it beside the frame.
constexpr int kTextWidth = 480;
constexpr int kAroundText = 80;
// The output folder's box shows this many characters; a longer remembered
// folder scrolls in it rather than widening the wizard.
constexpr int kFolderBoxChars = 40;

struct TPageTitle {
    const char* title;
    const char* subtitle;
};

// The result page has no entry. UpdatePage looks titles up with at(), which throws on a missing
// key, so a new page needs a title here or an early return there.
const std::map<int, TPageTitle>& PageTitles() {
    static const std::map<int, TPageTitle> titles = {
        {kPageChoose,
         // Only the road that exists here is promised.
         {"Export files to...", "Recoverable files can be saved to a folder on this computer"}},
        {kPageFolder, {"Recovery options", "Select recovery options and a destination for saving your files"}},
        {kPageFileList, {"List of recovered files", ""}},
        {kPageProgress, {"Recovering files", "Please wait while the wizard recovers your files."}},
    };
    return titles;
}

// Falls back to the temporary folder when the platform names no documents folder, so the result is
// a usable starting text either way.
std::string DefaultOutputFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return (documents.isEmpty() ? QDir::tempPath() : documents).toStdString();
}

QLabel* NewLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

// Turns the export's own codes into fixed texts; a code without a case is taken for an operating
// system error. Code 0 gives an empty text.
std::string ExportErrorText(int32_t code) {
    switch (code) {
        case 0: return {};
        case kExportShortRead: return ErrorCodeText(kErrRead);
        case kExportNoData: return ErrorCodeText(code);
        case kExportNoEnumeration: return "The folder cannot be listed.";
        case kExportNoStream: return "The system cannot write to the specified device.";
        case kExportDiskFull: return "There is not enough space on the disk.";
        case kExportPathTooLong: return "The filename or extension is too long.";
        case kExportCancelled: return "The operation was canceled by the user.";
        default: return OsErrorText(code);
    }
}

// Builds the controls and wires the callbacks only. The tree and the remembered folders wait for
// the first show, in FirstActivation.
TfmExport::TfmExport(QWidget* owner, TDeviceManager& manager, uint8_t autorun, std::vector<TChosenItem> records)
    : QDialog(owner),
      devices_(manager),
      records_(std::move(records)),
      autorun_(autorun),
      maxFolderDepth_(kDefaultMaxFolderDepth) {
    setObjectName("fmExport");
    setWindowTitle("Export Wizard");
    // Both callbacks capture this, and the manager uses them from within the export job. That is
    // why ErrorProc and ProgressProc may not touch widgets directly.
    manager_ = std::make_unique<TExportManager>(
        [this](int32_t c, const std::u16string& n, int32_t b, const std::string& m, std::string& f) {
            return ErrorProc(c, n, b, m, f);
        },
        [this](int32_t p, const std::string& t, int32_t k) { return ProgressProc(p, t, k); });
    // The default factory for the export object. SetFileExportClass can replace it until
    // LeaveChoosePage hands it to the manager.
    fileClass_ = [this](TExportError e, TExportProgress p) {
        return std::make_unique<TExportFile>(std::move(e), std::move(p), devices_);
    };

    pnlHeader = new QWidget(this);
    pnlHeader->setObjectName("pnlHeader");
    lbPageTitle = NewLabel("", "lbPageTitle", pnlHeader);
    QFont bold = lbPageTitle->font();
    bold.setBold(true);
    lbPageTitle->setFont(bold);
    lbPageSubTitle = NewLabel("", "lbPageSubTitle", pnlHeader);
    auto* header = new QVBoxLayout(pnlHeader);
    header->addWidget(lbPageTitle);
    header->addWidget(lbPageSubTitle);

    nbExport = new QStackedWidget(this);
    nbExport->setObjectName("nbExport");
    // The order of these calls gives each page its stack index, and kStackIndex in ShowPage relies
    // on it; change both together.
    nbExport->addWidget(BuildChoosePage());
    nbExport->addWidget(BuildFolderPage());
    nbExport->addWidget(BuildFileListPage());
    nbExport->addWidget(BuildProgressPage());
    nbExport->addWidget(BuildResultPage());

    btnBack = new QPushButton("< Back", this);
    btnBack->setObjectName("btnBack");
    btnNext = new QPushButton("Next >", this);
    btnNext->setObjectName("btnNext");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnHelp = new QPushButton("Help", this);
    btnHelp->setObjectName("btnHelp");
    HookHelpButton(btnHelp);
    btnNext->setAutoDefault(false);
    btnNext->setDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    // Push buttons in a QDialog are auto-default unless told otherwise, which lets Enter click
    // them. These three opt out, so Enter in the folder box does not press Next.
    for (QPushButton* b : {btnBack, btnNext, btnCancel}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnlHeader);
    layout->addWidget(nbExport, 1);
    layout->addLayout(buttons);

    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // The export job needs no follow-up here, because RunExport waits for it in place.
    runner_.OnFinished = [this](const std::string& name) {
        if (name == kTreeWalkJob) TreeWalkDone();
    };
    TranslateForm(this);
}

// The order matters. The walk is told to stop, the callback is dropped so that TreeWalkDone cannot
// run on a dying wizard, and only then is the runner waited for, since its jobs use members of
// this object.
TfmExport::~TfmExport() {
    walkStop_ = true;
    runner_.OnFinished = nullptr;
    runner_.WaitIdle();
    delete deviceProgress_;
}

QWidget* TfmExport::BuildChoosePage() {
    auto* page = new QWidget;
    page->setObjectName("ChooseExport");
    rbSaveFiles = new QRadioButton("Save Files", page);
    rbSaveFiles->setObjectName("rbSaveFiles");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(rbSaveFiles);
    // The other roads (disc, FTP, mount, mail) have no page path here.
    for (const char* other : {"Burn to CD or DVD", "Upload to FTP", "Mount to System"}) {
        auto* hidden = new QRadioButton(other, page);
        hidden->setVisible(false);
        layout->addWidget(hidden);
    }
    layout->addStretch();
    connect(rbSaveFiles, &QRadioButton::toggled, this, [this](bool) {
        // While busy_ is set, SetBusy owns the state of Next; a toggle must not enable it in the
        // middle of a step.
        if (!busy_) btnNext->setEnabled(rbSaveFiles->isChecked());
    });
    return page;
}

QWidget* TfmExport::BuildFolderPage() {
    auto* page = new QWidget;
    page->setObjectName("ExportFile");
    cbOutputFolder = new QComboBox(page);
    cbOutputFolder->setObjectName("cbOutputFolder");
    // AcceptFolder reads the text and not the selected entry, so a typed folder that is not in the
    // list counts as well.
    cbOutputFolder->setEditable(true);
    cbOutputFolder->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbOutputFolder->setMinimumContentsLength(kFolderBoxChars);
    btnBrowse = new QPushButton("Browse...", page);
    btnBrowse->setObjectName("btnBrowse");
    cbSaveDirStructure = new QCheckBox("Save directory structure", page);
    cbSaveDirStructure->setObjectName("cbSaveDirStructure");
    cbSaveDirStructure->setChecked(true);
    auto* row = new QHBoxLayout;
    row->addWidget(cbOutputFolder, 1);
    row->addWidget(btnBrowse);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(NewLabel("Output folder:", "lbOutputFolder", page));
    layout->addLayout(row);
    layout->addWidget(cbSaveDirStructure);
    layout->addStretch();
    // The dialog starts at the folder now in the box. A chosen folder is added to this list only;
    // it is remembered in the settings once AcceptFolder has taken it.
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        std::string path = cbOutputFolder->currentText().toStdString();
        if (!SelectFolder(this, "Browse For Folder", QString(), 1, path)) return;
        cbOutputFolder->addItem(QString::fromStdString(path));
        cbOutputFolder->setCurrentIndex(cbOutputFolder->count() - 1);
    });
    return page;
}

QWidget* TfmExport::BuildFileListPage() {
    auto* page = new QWidget;
    page->setObjectName("ExportCD3FileList");
    tvFileList = new QTreeView(page);
    tvFileList->setObjectName("tvFileList");
    tvFileList->setContextMenuPolicy(Qt::CustomContextMenu);
    lbTotalFileCount = NewLabel("", "lbTotalFileCount", page);
    pbFillSpace = new QWidget(page);
    pbFillSpace->setObjectName("pbFillSpace");
    pbFillSpace->setVisible(false);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(tvFileList, 1);
    layout->addWidget(lbTotalFileCount);
    layout->addWidget(pbFillSpace);
    connect(tvFileList, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        TChosenItem item{};
        // tree_ is null until the first activation. When there is no record under the pointer,
        // both menu entries stay disabled and the blank item is not used.
        const bool found = tree_ && tree_->RecordAt(tvFileList->indexAt(at), item);
        QMenu menu(this);
        QAction* preview = menu.addAction("Preview", this, [this, item] { PreviewHook(item.Record); });
        // Preview takes files only, so a record with the directory attribute leaves it disabled,
        // as does a hook that was not set.
        preview->setEnabled(found && PreviewHook && (item.Record.Attributes & kAttrDirectory) == 0);
        QAction* properties = menu.addAction("Properties", this, [this, item] { PropertiesHook(item); });
        properties->setEnabled(found && PropertiesHook);
        menu.exec(tvFileList->viewport()->mapToGlobal(at));
    });
    return page;
}

QWidget* TfmExport::BuildProgressPage() {
    auto* page = new QWidget;
    page->setObjectName("Progress");
    lbProgress = NewLabel("", "lbProgress", page);
    lbProgress->setWordWrap(true);
    pbProgress = new QProgressBar(page);
    pbProgress->setObjectName("pbProgress");
    // ProgressProc caps its values at 100 to match this range.
    pbProgress->setRange(0, 100);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lbProgress);
    layout->addWidget(pbProgress);
    layout->addStretch();
    return page;
}

QWidget* TfmExport::BuildResultPage() {
    auto* page = new QWidget;
    page->setObjectName("Result");
    pnl4ResultTop = new QWidget(page);
    pnl4ResultTop->setObjectName("pnl4ResultTop");
    lbRecoveredResult = NewLabel("", "lbRecoveredResult", pnl4ResultTop);
    lbDestHint = NewLabel("To see your files on your computer or network, click the location below:", "lbDestHint",
                          pnl4ResultTop);
    lnkDestFolder = NewLabel("", "lnkDestFolder", pnl4ResultTop);
    lnkDestFolder->setTextFormat(Qt::RichText);
    auto* inner = new QVBoxLayout(pnl4ResultTop);
    inner->addWidget(lbRecoveredResult);
    inner->addWidget(lbDestHint);
    inner->addWidget(lnkDestFolder);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(pnl4ResultTop, 0, Qt::AlignCenter);
    layout->addStretch();
    // The link's own address is ignored: a click opens target_.Folder, which AcceptFolder stored.
    connect(lnkDestFolder, &QLabel::linkActivated, this, [this](const QString&) {
        if (fileClassChosen_) ShellExec(target_.Folder);
    });
    return page;
}

void TfmExport::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the settings and the tree must be set up only the
    // first time, or the folder list would double.
    if (!activated_) FirstActivation();
    KeepOnScreen(this);
}

void TfmExport::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A page that needs more room grows the wizard from where it stands.
    if (isVisible()) KeepOnScreen(this);
}

// Example: a work area of 1920 by 1080 gives min(480, 1840) = 480 wide and 540 high. One of 400 by
// 100 gives 320 by 60, as the height does not go below 60 nor the width below 120.
QSize TfmExport::TextRoom() const {
    const QRect area = ScreenWorkArea(this);
    return {std::max(120, std::min(kTextWidth, area.width() - kAroundText)), std::max(60, area.height() / 2)};
}

void TfmExport::SetFittedText(QLabel* label, const QString& text) const {
    const QSize room = TextRoom();
    SetBoundedText(label, text, room.width(), room.height());
}

void TfmExport::FirstActivation() {
    activated_ = true;
    // The stored count is capped at kMaxRememberedFolders, so a larger number in the settings
    // cannot lengthen the loop; a missing count reads as 0 and adds nothing.
    const int count = static_cast<int>(std::min<int64_t>(SettingsReadInt(kSection, "count", 0), kMaxRememberedFolders));
    for (int i = 0; i < count; ++i) {
        const std::string dir = SettingsReadString(kSection, "dir" + std::to_string(i), "");
        if (!dir.empty()) cbOutputFolder->addItem(QString::fromStdString(dir));
    }
    // After the list: adding the first item would replace the text.
    cbOutputFolder->setEditText(
        QString::fromStdString(SettingsReadString(kSection, "lastdir", DefaultOutputFolder())));
    maxFolderDepth_ = static_cast<int>(SettingsReadInt(kSection, "MaxFolderDepth", kDefaultMaxFolderDepth));
    // Made after MaxFolderDepth was read, because the depth is fixed here. The tree gets a pointer
    // to records_, which must therefore stay as it is while the tree is in use.
    tree_ = std::make_unique<TTreeExport>(devices_, maxFolderDepth_, &records_, this);
    tvFileList->setModel(tree_.get());
    // A tree view stretches its last column by default. That is turned off so that the first
    // column takes the spare width and column 1 keeps its own.
    tvFileList->header()->setStretchLastSection(false);
    tvFileList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tvFileList->header()->resizeSection(1, kSizeColumnWidth);
    lnkDestFolder->clear();
    rbSaveFiles->setChecked(true);
    ShowPage(kPageChoose);
    // Autorun presses Next once, after the window has had time to appear. The timer is bound to
    // this, so it does not fire on a wizard that is already gone.
    if (autorun_ == 1) QTimer::singleShot(kAutorunMs, this, [this] { btnNextClick(); });
}

// Page codes are not consecutive (1, 2, 5, 12, 13), so they are mapped to stack indexes 0 to 4. An
// unknown code changes nothing, not even page_.
void TfmExport::ShowPage(int page) {
    static const std::map<int, int> kStackIndex = {
        {kPageChoose, 0}, {kPageFolder, 1}, {kPageFileList, 2}, {kPageProgress, 3}, {kPageResult, 4}};
    const auto it = kStackIndex.find(page);
    if (it == kStackIndex.end()) return;
    page_ = page;
    nbExport->setCurrentIndex(it->second);
    UpdatePage();
}

void TfmExport::UpdatePage() {
    // Leaves before the title lookup at the end, which has no entry for this page. Back and Next
    // are enabled again because the progress page turned them off.
    if (page_ == kPageResult) {
        pnlHeader->setVisible(false);
        btnNext->setText("Finish");
        btnCancel->setEnabled(false);
        unsetCursor();
        lbDestHint->setVisible(fileClassChosen_);
        lnkDestFolder->setVisible(fileClassChosen_);
        btnBack->setEnabled(true);
        btnNext->setEnabled(true);
        return;
    }
    pnlHeader->setVisible(true);
    btnBack->setVisible(true);
    btnNext->setText("Next >");
    btnCancel->setEnabled(true);
    if (page_ == kPageChoose) {
        btnBack->setVisible(false);
        // Until the tree is filled the page returns to its preset choice.
        if (!tree_ || !tree_->Filled()) rbSaveFiles->setChecked(true);
        btnNext->setEnabled(rbSaveFiles->isChecked());
        if (rbSaveFiles->isChecked()) rbSaveFiles->setFocus();
    } else if (page_ == kPageFileList) {
        pbFillSpace->setVisible(false);
        btnBack->setEnabled(true);
        btnNext->setEnabled(true);
    } else if (page_ == kPageProgress) {
        // Back and Next stay off for the length of the run. The bar is zeroed because the page can
        // be reached again for a second run.
        btnBack->setEnabled(false);
        btnNext->setEnabled(false);
        pbProgress->setValue(0);
        setCursor(Qt::WaitCursor);
    } else {
        btnBack->setEnabled(true);
        btnNext->setEnabled(true);
    }
    const TPageTitle& title = PageTitles().at(page_);
    lbPageTitle->setText(title.title);
    lbPageSubTitle->setText(title.subtitle);
}

// Cancel is left alone on purpose of the flow: it has to work during a walk or a run. Clearing
// busy enables Back and Next whatever the page, so callers follow it with ShowPage or UpdatePage,
// or close the dialog.
void TfmExport::SetBusy(bool busy) {
    busy_ = busy;
    for (QPushButton* b : {btnBack, btnNext}) b->setEnabled(!busy);
    btnHelp->setEnabled(!busy && HelpPageUrl().isValid());
    if (busy) setCursor(Qt::WaitCursor);
    else unsetCursor();
}

// Runs the page's own step first and moves on only if it agrees. Example: on the folder page
// position_ is 1; when AcceptFolder returns true it becomes 2 and path_[2], the file list, is
// shown.
void TfmExport::btnNextClick() {
    if (busy_) return;
    SetBusy(true);
    bool go = true;
    switch (page_) {
        case kPageChoose: go = LeaveChoosePage(); break;
        case kPageFolder: go = AcceptFolder(); break;
        case kPageProgress: RunExport(); break;
        case kPageResult:
            SetBusy(false);
            accept();
            return;
        default: break;
    }
    // LeaveChoosePage has started the walk and returned at once. Busy stays on until TreeWalkDone
    // clears it, so a second Next is ignored meanwhile.
    if (walking_) return;  // TreeWalkDone moves on
    SetBusy(false);
    // The size test comes before path_ is indexed, so the last page cannot read past the end.
    // Staying put still needs UpdatePage, since SetBusy has just enabled both buttons.
    if (!go || position_ + 1 >= path_.size() || path_[position_ + 1] == kNoPage) {
        UpdatePage();
        return;
    }
    ++position_;
    ShowPage(path_[position_]);
    // The progress page starts its work without a click. This inner call runs the export, then
    // moves from position 3 to 4 and shows the result; it works only because busy_ was cleared
    // above.
    if (page_ == kPageProgress) btnNextClick();
}

// Returns false both when nothing is chosen and when the walk was started. In the second case
// walking_ is set, and TreeWalkDone makes the move to the next page instead.
bool TfmExport::LeaveChoosePage() {
    path_ = {kPageChoose, kPageFolder, kPageFileList, kPageProgress, kPageResult};
    position_ = 0;
    if (!rbSaveFiles->isChecked()) return false;
    LogText("Export mode: Save Files");
    manager_->SetExportClass(fileClass_);
    fileClassChosen_ = true;
    // A tree filled earlier is used again, so coming back to this page does not walk the folders a
    // second time.
    if (tree_->Filled()) return true;
    StartTreeWalk();
    return false;
}

// The job only reads the tree and leaves its result in walk_. The model that the view shows is
// changed later, by Install in TreeWalkDone. walkStop_ is cleared before the start, or an old stop
// would end the new walk.
void TfmExport::StartTreeWalk() {
    if (BusyHook) BusyHook(true);
    walking_ = true;
    walkStop_ = false;
    walk_.reset();
    lbPageSubTitle->setText("Enumerating recoverable files");
    LogText("uExport: Start Fill TreeExport");
    TTreeExport* tree = tree_.get();
    tree->SetShown(shown_);
    runner_.Start(kTreeWalkJob, [this, tree](TJobContext&) { walk_ = tree->Walk(&walkStop_); });
}

void TfmExport::TreeWalkDone() {
    walking_ = false;
    if (BusyHook) BusyHook(false);
    SetBusy(false);
    // walk_ is a shared_ptr<void>, which forgets its type; this cast and the type that Walk makes
    // have to change together.
    auto walk = std::static_pointer_cast<TTreeExport::TWalk>(std::move(walk_));
    // A cancelled walk is not installed, so no partly filled tree is ever shown; the wizard closes
    // instead.
    if (walkStop_) {
        LogText("uExport: Fill TreeExport cancelled");
        QDialog::reject();
        return;
    }
    tree_->Install(walk);
    // The size is signed, and a negative one cast to unsigned would show as an enormous number: -1
    // would become 18446744073709551615. It is shown as 0 instead.
    const std::string size = SizeToText(static_cast<uint64_t>(std::max<int64_t>(tree_->CheckedSize(), 0)));
    LogFormat("uExport: Finish Fill TreeExport, Files: %d (%s)", tree_->FilesFound(), size.c_str());
    lbTotalFileCount->setText(
        QString::fromStdString(FormatStr("Total Recoverable Files: %d (%s)", tree_->FilesFound(), size.c_str())));
    tvFileList->expandToDepth(0);
    // The same step that btnNextClick makes after a page's work, here from position 0 to 1, the
    // folder page.
    if (position_ + 1 >= path_.size()) return UpdatePage();
    ++position_;
    ShowPage(path_[position_]);
}

// Check, open, remember, in that order: a folder that fails the check or cannot be opened stays
// out of the history, and the wizard stays on this page.
bool TfmExport::AcceptFolder() {
    const std::string folder = cbOutputFolder->currentText().toStdString();
    LogText("uExport: Output folder: " + folder);
    if (!CheckExportFolder(devices_, folder)) {
        LogText("uExport: Output folder failed");
        return false;
    }
    // The values are matched to the fields of TExportTarget by position, so reordering that struct
    // changes their meaning here.
    target_ = {folder, cbSaveDirStructure->isChecked(), true, shown_};
    LogFormat("uExport: checked output folder, dir_struct:%d, encrypt:%d", target_.KeepStructure ? 1 : 0, 1);
    if (!manager_->Open(target_)) return false;
    SaveFolderHistory(folder);
    ShowDestination(folder);
    return true;
}

// Keeps lastdir and a list without repeats, compared in lower case. Example: with count 3 a new
// folder goes to dir3 and count becomes 4. With 16 kept, the new one replaces dir0 and count stays
// 16.
void TfmExport::SaveFolderHistory(const std::string& folder) {
    SettingsWriteString(kSection, "lastdir", folder);
    if (folder.empty()) return;
    const int count = static_cast<int>(std::min<int64_t>(SettingsReadInt(kSection, "count", 0), kMaxRememberedFolders));
    const QString lower = QString::fromStdString(folder).toLower();
    for (int i = 0; i < count; ++i)
        if (QString::fromStdString(SettingsReadString(kSection, "dir" + std::to_string(i), "")).toLower() == lower)
            return;
    int slot = count;
    if (count < kMaxRememberedFolders) SettingsWriteInt(kSection, "count", count + 1);
    else slot = 0;
    SettingsWriteString(kSection, "dir" + std::to_string(slot), folder);
}

void TfmExport::ShowDestination(const std::string& folder) {
    SetFolderLink(lnkDestFolder, QString::fromStdString(folder), TextRoom().width());
}

void TfmExport::RunExport() {
    // Both flags are cleared because the user can go back from the result page and export again
    // after a stopped run.
    manager_->SetStopped(false);
    stopAsked_ = false;
    tree_->CollectChecked(&collected_);
    // The manager gets the address of collected_, which is a member so that it outlives the job
    // that reads it.
    manager_->SetList(&collected_, tree_->CheckedSize());
    runner_.Start("export", [this](TJobContext&) {
        manager_->Run();
        manager_->Finish();
    });
    // Nothing below may run before the job is over: the counters and the list of unread folders
    // are read without a lock.
    runner_.WaitIdle();
    // The run's progress reports came before its end.
    if (TTaskBarProgress* taskBar = TaskBarProgress()) taskBar->Stop();
    TExportStream* exporter = manager_->Exporter();
    const uint64_t files = exporter ? exporter->FilesExported : 0;
    const uint64_t folders = exporter ? exporter->FoldersExported : 0;
    const uint64_t failed = exporter ? exporter->ItemsFailed : 0;
    std::string result = FormatStr("%llu Files and %llu Folders were recovered", static_cast<unsigned long long>(files),
                                   static_cast<unsigned long long>(folders));
    if (failed > 0)
        result += FormatStr("\n%llu could not be recovered (see the log)", static_cast<unsigned long long>(failed));
    if (stopAsked_) {
        // A stopped run says how much of the choice it left unsaved, so the
        // counts above are not taken for the whole of it.
        const uint64_t chosen = tree_->CheckedFiles();
        // Example: 10 chosen, 6 saved, 1 failed leaves 3. If saved and failed together reach or
        // pass the chosen number the result is 0, because an unsigned subtraction would wrap.
        const uint64_t left = chosen > files + failed ? chosen - files - failed : 0;
        result += FormatStr("\nThe export was canceled: %llu of %llu files were not saved",
                            static_cast<unsigned long long>(left), static_cast<unsigned long long>(chosen));
    }
    // Files of a folder that could not be read have no names to show: the
    // folder has.
    const std::vector<std::u16string> unread = exporter ? exporter->FoldersUnread : std::vector<std::u16string>{};
    // Example: of 7 unread folders the first 5 are named and the text ends with "and 2 more
    // folders".
    for (size_t i = 0; i < unread.size() && i < kShownUnreadFolders; ++i)
        result += "\nThe folder could not be read: " + WideToUtf8(unread[i]);
    if (unread.size() > kShownUnreadFolders)
        result += FormatStr("\nand %llu more folders (see the log)",
                            static_cast<unsigned long long>(unread.size() - kShownUnreadFolders));
    SetFittedText(lbRecoveredResult, QString::fromStdString(result));
    filesExported_ = files;
    // Closed last, after everything needed has been read from the exporter that the manager handed
    // out.
    manager_->Close();
}

void TfmExport::btnBackClick() {
    if (busy_) return;
    if (page_ == kPageChoose) return;
    // From the result page Back goes to the start. One step back would be the progress page, where
    // Back and Next are both disabled and no run is under way.
    if (page_ == kPageResult) position_ = 0;
    else if (position_ > 0) --position_;
    ShowPage(path_.empty() ? kPageChoose : path_[position_]);
}

// Cancel has three meanings: it stops a walk, asks about a run, or closes the wizard. Esc and the
// close button come here too, through reject().
void TfmExport::btnCancelClick() {
    if (walking_) {
        walkStop_ = true;  // TreeWalkDone closes the wizard
        return;
    }
    if (page_ == kPageProgress) {
        // A further Cancel does nothing while the question is open or once the run was told to
        // stop, so the question cannot be stacked.
        if (manager_->IsStopped() || pause_.Held()) return;
        // The run waits at its next piece and its writers before their next
        // one while the question is open: what the answer decides about is
        // still to be written. The stop is set before they go on, so OK ends
        // each writer at the file it is writing.
        pause_.Hold();
        manager_->HoldWriters();
        const auto answer = ShowMessageBox(GetMessageText(kMsgAbortOperation), "Confirmation", QMessageBox::Question,
                                           QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) {
            stopAsked_ = true;
            manager_->SetStopped(true);
        }
        // Done for either answer. After OK the released threads find the stop flag already set;
        // after Cancel they simply go on.
        manager_->ReleaseWriters();
        pause_.Release();
        return;
    }
    // The base class is called by name, since this class's reject() leads back to here and would
    // recurse without end.
    QDialog::reject();
}

void TfmExport::reject() { btnCancelClick(); }

// Asks the user about a failed item and returns the answer to the engine. The lambda captures
// locals and folder by reference, which holds only because the caller waits until it has run.
uint8_t TfmExport::ErrorProc(int32_t code, const std::u16string& name, int32_t allowBrowse, const std::string& why,
                             std::string& folder) {
    uint8_t answer = kExportSkip;
    RunOnUi(this, [&] {
        if (code == 0) LogText("uExport.TfmExport.ErrorProc: EC_SUCCESSFUL <------");
        // The engine's own text names the cause (a read error and its
        // source) where the code alone would not.
        const QString message = QString::fromStdU16String(name) + "\r\n\r\n" +
                                QString::fromStdString(why.empty() ? ExportErrorText(code) : why);
        // A folder picked in the dialog goes through the same check as one entered on the folder
        // page.
        answer = ShowRecoverError(this, message, folder, allowBrowse != 0,
                                  [this](const std::string& f) { return CheckExportFolder(devices_, f); });
        if (answer == kExportRetry) ShowDestination(folder);
        if (answer == kExportCancel) {
            // stopAsked_ makes RunExport report how many files were left; the manager's flag is
            // what ends the run.
            stopAsked_ = true;
            manager_->SetStopped(true);
        }
    });
    return answer;
}

// Reports progress and answers whether the run may go on. The widget work is posted, so the text
// is copied into the lambda: the caller's string may be gone by the time it runs.
bool TfmExport::ProgressProc(int32_t percent, const std::string& text, int32_t kind) {
    // The abort question holds the run here; never the UI thread, which
    // asks it.
    if (QThread::currentThread() != thread()) pause_.WaitWhileHeld();
    // Reports of these kinds still move the bars, but their text does not replace the label.
    constexpr int32_t kQuietKinds[] = {-10, -11, -12};
    const bool showText = !text.empty() && std::find(std::begin(kQuietKinds), std::end(kQuietKinds), kind) ==
                                               std::end(kQuietKinds);
    PostToUi(this, [this, percent, showText, shown = QString::fromStdString(text)] {
        if (showText) SetFittedText(lbProgress, shown);
        if (percent >= 0) pbProgress->setValue(std::min(percent, 100));
        // The run shows on the main window's caption and task bar entry too.
        // A heartbeat (-1) carries no position and leaves them as they are.
        TTaskBarProgress* taskBar = TaskBarProgress();
        if (!taskBar) return;
        // Example: 40 sets both bars to 40, 130 shows as 100, and -13 starts the moving display.
        // -1 changes nothing, and another negative value such as -5 passes -1 to the task bar.
        if (percent == kExportIndeterminate) {
            taskBar->StartIndeterminate(true);
        } else if (percent >= 0) {
            taskBar->SetState(kTaskBarNormal);
            taskBar->SetPosition(std::min(percent, 100));
        } else if (percent != -1) {
            taskBar->SetPosition(-1);
        }
    });
    // Read after the wait above, so a stop chosen in the abort question is returned by the very
    // call that was held.
    return !manager_->IsStopped();
}

// A negative percent ends the operation: the form is deleted and the wizard enabled again.
// Otherwise the form is made on the first report and used again for later ones. The wizard is
// disabled while SetProgress says to go on, and false tells the caller to stop.
bool TfmExport::DeviceProgress(const std::string& text, int percent) {
    if (percent < 0) {
        delete deviceProgress_;
        deviceProgress_ = nullptr;
        setEnabled(true);
        setFocus();
        return false;
    }
    if (deviceProgress_ == nullptr) deviceProgress_ = ShowProgressForm(this, QString::fromStdString(text), QIcon());
    const bool goOn = deviceProgress_->SetProgress(QString::fromStdString(text), percent);
    setEnabled(!goOn);
    return goOn;
}

bool RunExportWizard(QWidget* parent, TDeviceManager& manager, const std::vector<TChosenItem>& records,
                     const TExportWizardHooks& hooks) {
    try {
        // The records are copied into the wizard, so the caller's list is not touched by what
        // happens in it.
        TfmExport wizard(parent, manager, 0, records);
        if (hooks.Forwarding) hooks.Forwarding(&wizard);
        // Set before exec, because the hooks and the shown entries are used as soon as the first
        // page is left.
        wizard.BusyHook = hooks.Busy;
        wizard.PreviewHook = hooks.Preview;
        wizard.PropertiesHook = hooks.Properties;
        wizard.SetShown(hooks.Shown);
        wizard.exec();
        if (hooks.Forwarding) hooks.Forwarding(nullptr);
    } catch (const std::exception&) {
        LogText("Bug in fmExport");
        // The wizard lives on the stack of this function, so the forwarding target is set to null
        // on this way out as well as after a normal end.
        if (hooks.Forwarding) hooks.Forwarding(nullptr);
    }
    return true;
}
