#include "ui/main/main_window.h"

#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QThread>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "byteio/raw_file.h"
#include "document/burner_look.h"
#include "document/engine_start.h"
#include "document/image_document.h"
#include "document/settings.h"
#include "ui/dialogs/detached_calls.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/text_format.h"
#include "document/disk_image_document.h"
#include "ui/main/disk_page.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/iso_page.h"
#include "ui/main/iso_drop.h"
#include "ui/main/main_menu.h"
#include "ui/main/window_prompts.h"
#include "ui/main/work_folder_lease.h"

namespace {

constexpr QEvent::Type kRestoreSettingsEvent = static_cast<QEvent::Type>(QEvent::User + TISOMakerForm::kRestoreSettingsMessage);
constexpr int kRefreshMilliseconds = 500;
constexpr int kStatusPanelSlack = 329;
constexpr int kGaugeSlack = 472;
constexpr int kToolBarEdge = 16;  // the bar's handle and end

}  // namespace

TISOMakerForm::TISOMakerForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("ISOMakerForm");
    setWindowTitle("Quarnell Maker");
    resize(800, 600);
    // The preferences first: the document and the work folder read them.
    LoadEnginePreferences();
    prompts_ = std::make_unique<WindowPrompts>(this, &language_);
    document_ = std::make_unique<ImageDocument>(prompts_.get());
    (void)document_->New();

    BuildMainMenu(*this);
    BuildToolBar();
    BuildPages();
    BuildStatusBar();
    isoView_ = std::make_unique<IsoPage>(*this);

    // FormCreate, in its order.
    workFolder_ = CreateTempFolder(CurrentSettings().tempLocation).Text();
    if (!workFolder_.empty()) workLease_ = HoldWorkFolder(workFolder_);
    ShowPage(kDataPage);
    SetEngineWorkFolder(workFolder_);
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setObjectName("RefreshTimer");
    refreshTimer_->setInterval(kRefreshMilliseconds);
    connect(refreshTimer_, &QTimer::timeout, this, &TISOMakerForm::UpdateCapacityDisplay);
    refreshTimer_->start();
    UpdateCapacityDisplay();
    explorer_->ShowFolder(QDir::homePath());
    recent_.Load();
    BuildReopenMenu();
    BuildLanguageMenu();
    std::string stored;
    if (ReadLanguageSetting(stored)) (void)LoadLanguageByName(stored);
    BuildHelpItems();
    BuildHowToMenu();
    BuildToolsItems();
    BuildDriveCommands();
    BuildMediaItems();
    BuildDocumentCommands();
    BuildDvdCommands();
    // The disk-image page and its document commands.
    BuildDiskPage();
    QCoreApplication::postEvent(this, new QEvent(kRestoreSettingsEvent));
    UpdateViewWithCaptions();
    ShowDocumentCaption();
    // Adding and extracting: drops, drags out, the Add commands.
    InstallIsoTransfer(*this);
    isoView_->SetDragHooks(MakeIsoViewDragHooks(*this));
    // Search windows and command line.
    InstallSearchHooks();
    InstallShellHooks();
}

void TISOMakerForm::ShowDocumentCaption() {
    const std::string path = ShownImagePath(document_->Path());
    setWindowTitle(path.empty() ? String("1", "Quarnell Maker - New image file")
                                : QString::fromStdString(FormatText(String("94", "Quarnell Maker - %s").toStdString(),
                                                                    "Quarnell Maker - %s", {path})));
    titleMarked_ = false;
}

TISOMakerForm::~TISOMakerForm() { FormDestroy(); }

void TISOMakerForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // A job still running works on the documents below: it stops first.
    StopWindowJobs(this);
    CloseSearchWindows();
    if (searchObserver_) document_->RemoveObserver(searchObserver_.get());
    refreshTimer_->stop();
    ShowPage(kDataPage);
    // The disk-image page lets go of its document before the window does.
    if (diskView_) diskView_->SetDocument(nullptr);
    diskDocument_.reset();
    JoinDiskDisposers();
    // The drive menu's reader ends within the service's time-outs.
    if (driveReader_) driveReader_->wait();
    // A drive scan still waiting on a drive ends beside the program.
    if (driveScans_) driveScans_->Close();
    FinishDriveCalls();
    SaveWindowSettings();
    recent_.Save();
    RemoveWorkFolders();
}

void TISOMakerForm::RemoveWorkFolders() {
    SetEngineWorkFolder({});
    if (workLease_ >= 0) ::close(workLease_);
    workLease_ = -1;
    if (!workFolder_.empty()) (void)DeleteFolderTree(workFolder_.c_str());
    workFolder_.clear();
    for (const std::string& folder : exitCleanup_) (void)DeleteFolderTree(folder.c_str());
    exitCleanup_.clear();
}

QString TISOMakerForm::String(const char* id, const char* englishDefault) const {
    return QString::fromStdString(language_.GetString(id, englishDefault ? englishDefault : ""));
}

void TISOMakerForm::AddSearchWindow(QWidget* window) {
    if (!window) return;
    searchWindows_.emplace_back(window);
    // Its "View with" item names the viewer the settings chose, as the lists' items do.
    UpdateViewWithCaptions();
}

void TISOMakerForm::AddExitCleanupFolder(std::string path) {
    if (path.empty()) return;
    // A folder another window made is ours now: the sweep of a later start
    // must not take it when that window ends first.
    (void)ClaimWorkFolder(path);
    exitCleanup_.push_back(std::move(path));
}

void TISOMakerForm::AddCloseQuestion(CloseQuestion question) { closeQuestions_.push_back(std::move(question)); }

void TISOMakerForm::SetSaveCommand(std::function<bool()> save) { saveCommand_ = std::move(save); }

int TISOMakerForm::AskToSave() {
    CloseQuestion current{[this] { return document_->IsModified(); },
                          [this] { return QString::fromStdString(ShownImagePath(document_->Path())); },
                          [this] { return saveCommand_ && saveCommand_(); }};
    std::vector<const CloseQuestion*> questions{&current};
    for (const CloseQuestion& question : closeQuestions_) questions.push_back(&question);
    return AskQuestions(questions);
}

int TISOMakerForm::AskQuestions(const std::vector<const CloseQuestion*>& questions) {
    int answer = kAnswerYes;
    for (const CloseQuestion* question : questions) {
        if (!question->isModified || !question->isModified()) continue;
        const QString path = question->path ? question->path() : QString();
        const QString text =
            path.isEmpty() ? String("22", "Do you want to save new image file?")
                           : QString::fromStdString(FormatText(String("21", "Do you want to save %s?").toStdString(),
                                                               "Do you want to save %s?", {path.toStdString()}));
        const auto button = ShowMessageBox(this, QMessageBox::Question, String("23", "Query"), text,
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (button == QMessageBox::Cancel || button == QMessageBox::Escape) return kAnswerCancel;
        if (button == QMessageBox::No) {
            answer = kAnswerNo;
            continue;
        }
        // A save that failed or was cancelled keeps the work, and the window.
        if (!question->save || !question->save()) return kAnswerCancel;
    }
    return answer;
}

void TISOMakerForm::closeEvent(QCloseEvent* event) {
    if (AskToSave() == kAnswerCancel) {
        event->ignore();
        return;
    }
    event->accept();
}

bool TISOMakerForm::event(QEvent* event) {
    if (event->type() == kRestoreSettingsEvent) {
        RestoreWindowSettings();
        return true;
    }
    // Hints go to the hints panel alone: handed on, the bar would also paint
    // them itself beside the panel.
    if (event->type() == QEvent::StatusTip) {
        statusPanels_[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

bool TISOMakerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == statusBar_ && event->type() == QEvent::Resize)
        statusPanels_[0]->setMaximumWidth(std::max(0, static_cast<QResizeEvent*>(event)->size().width() - kStatusPanelSlack));
    if (watched == toolBar_ && event->type() == QEvent::Resize)
        FitGauge(static_cast<QResizeEvent*>(event)->size().width());
    return QMainWindow::eventFilter(watched, event);
}

void TISOMakerForm::FitGauge(int bar) {
    // The gauge gives way before the limit label would drop into the tool
    // bar's overflow menu: Qt's buttons are wider than the rule was made
    // for, and a language's texts may be longer.
    int others = 0;
    for (QAction* action : toolBar_->actions())
        if (QWidget* item = toolBar_->widgetForAction(action); item && item != capabilityBar_)
            others += item->sizeHint().width() + toolBar_->layout()->spacing();
    others += 2 * toolBar_->layout()->contentsMargins().left() + kToolBarEdge;
    const int width = std::max(0, std::min(bar - kGaugeSlack, bar - others));
    if (width != capabilityBar_->width()) {
        capabilityBar_->setFixedWidth(width);
        // The bar decides what overflows from its cached layout.
        toolBar_->layout()->invalidate();
    }
}

void TISOMakerForm::UpdateCapacityDisplay() {
    const TextLookup text = [this](const char* id, const char* english) { return String(id, english); };
    CapacityView view;
    bool modified = false;
    switch (CurrentPageKind()) {
        case kDataPage: {
            if (MediaCapacity(view, modified)) break;
            ImageFigures figures{};
            // A job holding the document may be waiting on this thread: the
            // gauge keeps its figures until the next tick after the job.
            if (!document_->TryRead([&] {
                    figures = {document_->UsedSectors(), document_->SectorSize(), document_->IsModified()};
                }))
                break;
            view = DataImageCapacity(figures, text);
            modified = figures.modified;
            break;
        }
        case kAudioPage:
            (void)MediaCapacity(view, modified);
            break;
        case kDiskPage:
            (void)DiskCapacity(view, modified);
            break;
        default:
            break;
    }
    if (!view.shown) return;
    const bool longer = view.sizeText.size() > capabilityLabel_->text().size() ||
                        view.limitText.size() > limitLabel_->text().size();
    capabilityLabel_->setText(view.sizeText);
    limitLabel_->setText(view.limitText);
    if (longer) FitGauge(toolBar_->width());
    capabilityBar_->setRange(0, view.maximum);
    capabilityBar_->setValue(view.position);
    if (!titleMarked_ && modified) {
        titleMarked_ = true;
        setWindowTitle(windowTitle() + "*");
    }
}

void TISOMakerForm::UpdateViewWithCaptions() {
    const std::string viewer = CurrentSettings().defaultViewer;
    const std::string name = viewer.substr(viewer.find_last_of("/\\") + 1);
    if (name.empty()) return;
    const QString caption =
        QString::fromStdString(FormatText(String("86", "View with %s").toStdString(), "View with %s", {name}));
    std::vector<QWidget*> windows = {this};
    for (const QPointer<QWidget>& search : searchWindows_)
        if (search) windows.push_back(search.data());
    for (QWidget* window : windows)
        for (const char* item : {"ViewwithNotepadexe1", "DIViewAsNotepadItem"})
            for (QAction* action : window->findChildren<QAction*>(item)) action->setText(caption);
}

void TISOMakerForm::SetExplorerVisible(bool visible) {
    explorer_->setVisible(visible);
    if (QAction* item = findChild<QAction*>("Explorer1")) item->setChecked(visible);
    exploreButton_->setChecked(visible);
}

void TISOMakerForm::Explorer1Click() { SetExplorerVisible(!explorer_->isVisibleTo(this)); }

void TISOMakerForm::Toolbar1Click() {
    const bool visible = !toolBar_->isVisibleTo(this);
    toolBar_->setVisible(visible);
    if (QAction* item = findChild<QAction*>("Toolbar1")) item->setChecked(visible);
}
