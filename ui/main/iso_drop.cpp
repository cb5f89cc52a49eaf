/*
 * Brings host files and dragged image nodes into the image and prepares drags out of it. Drop
 * sends this window's own drag to CopyDraggedNodes and other data to AddHostPaths; both, like
 * CopyNode, end in RunTransfer, which runs a document job behind a progress box. MakeDragData sets
 * drag_, a guarded pointer that becomes null when the data object is destroyed, and the tests for
 * a drag in progress rest on it. InstallIsoTransfer has to run before MakeIsoViewDragHooks, which
 * looks the transfer object up and returns empty hooks when there is none.
 */
#include "ui/main/iso_drop.h"

#include <QAbstractItemView>
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QToolBar>

#include "document/transfer_jobs.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/main/audio_page.h"
#include "ui/main/disk_page.h"
#include "ui/main/disk_transfer.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"
#include "ui/main/shell_views.h"
#include "ui/main/transfer_support.h"

IsoTransfer::IsoTransfer(TISOMakerForm& window) : QObject(&window), window_(window) {
    // Of finds the object by this name, so the two strings must change together. Of returns null
    // for a window without one.
    setObjectName("IsoTransfer");
}

IsoTransfer* IsoTransfer::Of(TISOMakerForm& window) { return window.findChild<IsoTransfer*>("IsoTransfer"); }

std::string IsoTransfer::WorkBase() const { return DefaultWorkBase(); }

void IsoTransfer::ShowError(EngineErrorCode code) { ShowTransferError(&window_, window_.Language(), code); }

void IsoTransfer::ShowText(const char* id, const char* english, const std::string& name) {
    ShowNamedError(&window_, window_.Language(), id, english, name);
}

int IsoTransfer::AskOverwrite(const std::string& name) { return AskOverwriteQuery(&window_, window_.Language(), name); }

bool IsoTransfer::IsOurDrag(const QMimeData* data) const {
    // Compared by address: data counts as ours while it is the very object MakeDragData stored. A
    // drag from another window or program is handled as host paths.
    return data && !drag_.isNull() && data == drag_.data();
}

// Our own drag is accepted here whatever the folder; Drop checks the target itself.
bool IsoTransfer::CanDrop(const QMimeData& data) const { return IsOurDrag(&data) || OffersHostPaths(data); }

void IsoTransfer::Drop(const QMimeData& data, const std::string& folderPath, Qt::DropAction action) {
    if (IsOurDrag(&data)) {
        if (CheckInternalTarget(folderPath)) CopyDraggedNodes(folderPath, action == Qt::MoveAction);
        return;
    }
    // Folders reported through the callback are left to the window's exit cleanup, because the job
    // started below may still be reading from them when Drop returns.
    const std::vector<std::string> paths =
        DroppedHostPaths(data, WorkBase(), [this](const std::string& folder) { window_.AddExitCleanupFolder(folder); });
    if (!paths.empty()) AddHostPaths(folderPath, paths);
}

bool IsoTransfer::CheckInternalTarget(const std::string& folderPath) const {
    // With no drag in progress there is nothing to compare, so every folder passes.
    return drag_.isNull() || DragTargetAllowed(*drag_, folderPath);
}

TransferQuestions IsoTransfer::JobQuestions(const JobCancelSlot& cancel) {
    // The first callback returns the user's answer as a modal result; the second only informs, so
    // no answer can release a system object.
    return JobOverwriteQuestions([this](const std::string& name) { return AskOverwrite(name); },
                                 [this](const std::string& name) {
                                     ShowText("98", "'%s' is a system object so that it can't be replaced!", name);
                                 },
                                 cancel);
}

EngineErrorCode IsoTransfer::RunTransfer(const QString& title, const TransferJobMaker& make, bool wait) {
    // The questions need the job's cancel token, but the job is made from the questions. The
    // shared slot breaks the circle: it starts as null, is copied into the questions and is filled
    // once the factory has made the job.
    auto cancel = std::make_shared<const std::atomic<bool>*>(nullptr);
    const TransferQuestions questions = JobQuestions(cancel);
    // make is held by reference, and the makers passed in refer to their callers' locals, so the
    // factory has to be called before RunTransfer returns. To call it later, both would have to be
    // captured by value.
    const DialogJobRunner::JobFactory factory = [&make, questions, cancel](JobProgressSink sink) {
        std::unique_ptr<DocumentJob> job = make(questions, std::move(sink));
        *cancel = job ? job->CancelToken() : nullptr;
        return job;
    };
    // A cancel is no error: the document is as it was.
    const auto ended = [this, wait](DocumentJob&, EngineErrorCode code) {
        // With wait the code goes back to the caller, who reports it, so it is not shown here as
        // well.
        if (!wait && code != kErrSuccess && code != kErrCancelled) ShowError(code);
        window_.UpdateCapacityDisplay();
    };
    if (wait) return RunWindowJobAndWait(&window_, title, factory, ended);
    // Here success means that the job started; its own result reaches ended later.
    return RunWindowJob(&window_, title, factory, ended) ? kErrSuccess : kErrFailed;
}

void IsoTransfer::CopyDraggedNodes(const std::string& targetFolder, bool move) {
    if (drag_.isNull()) return;
    // Copied, so the job maker does not reach through drag_, which turns null when the drag data
    // is destroyed.
    const std::vector<std::string> sources = drag_->nodePaths;
    (void)RunTransfer(move ? tr("Moving ...") : tr("Copying ..."),
                      [&](const TransferQuestions& questions, JobProgressSink sink) {
                          return std::make_unique<CopyNodesJob>(window_.Document(), targetFolder, sources, move,
                                                                questions, std::move(sink));
                      },
                      false);
}

EngineErrorCode IsoTransfer::CopyNode(const std::string& nodePath, const std::string& targetFolder) {
    return RunTransfer(tr("Copying ..."),
                       [&](const TransferQuestions& questions, JobProgressSink sink) {
                           return std::make_unique<CopyNodesJob>(window_.Document(), targetFolder,
                                                                 std::vector<std::string>{nodePath}, false, questions,
                                                                 std::move(sink));
                       },
                       true);
}

void IsoTransfer::AddHostPaths(const std::string& targetFolder, const std::vector<std::string>& paths, bool wait) {
    const EngineErrorCode code = RunTransfer(
        tr("Adding ..."),
        [&](const TransferQuestions& questions, JobProgressSink sink) {
            return std::make_unique<AddHostPathsJob>(window_.Document(), targetFolder, paths, questions,
                                                     std::move(sink));
        },
        wait);
    // Without wait, ended has the job's error to show and code tells only about the start. With
    // wait RunTransfer stays silent and this is where the user learns of it.
    if (wait && code != kErrSuccess && code != kErrCancelled) ShowError(code);
}

void IsoTransfer::AddFiles1Click() {
    const std::vector<std::string> paths = PickFiles(&window_);
    if (!paths.empty()) AddHostPaths(ShownFolder(), paths);
}

std::string IsoTransfer::ShownFolder() {
    // What is added goes where the user looks: the folder the ISO page
    // shows, else the document's working folder.
    const std::string& shown = window_.IsoView().CurrentFolder();
    return shown.empty() ? window_.Document().WorkingFolder() : shown;
}

void IsoTransfer::Adddirectory1Click() {
    const std::string path = PickFolder(&window_, window_.String("25", "Please choose folder"));
    if (path.empty()) return;
    // For /home/music the name is music. With no slash npos + 1 wraps to 0 and the whole path is
    // the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string folder = ShownFolder();
    // A folder is never merged into one of the same name.
    if (window_.Document().Node(ChildImagePath(folder, name))) {
        ShowText("6", "%s has already been existed!", name);
        return;
    }
    AddHostPaths(folder, {path});
}

void IsoTransfer::ToolButton24Click() {
    if (!window_.Explorer()) return;
    std::vector<std::string> paths;
    for (const QString& path : window_.Explorer()->SelectedPaths())
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    if (paths.empty()) return;
    // Each page adds in its own way: the disk image into the folder its page
    // shows, the audio disc as tracks (refusing what is no CD audio).
    switch (window_.CurrentPageKind()) {
    case kDataPage: AddHostPaths(ShownFolder(), paths); break;
    case kDiskPage:
        if (DiskTransfer* disk = DiskTransfer::Of(window_)) {
            const std::string& shown = window_.DiskView().CurrentFolder();
            // An empty folder means the root here, while ShownFolder falls back to the document's
            // working folder.
            disk->AddHostPaths(shown.empty() ? "\\" : shown, paths);
        }
        break;
    case kAudioPage:
        if (AudioPage* audio = window_.Audio()) {
            QStringList files;
            for (const std::string& path : paths) files << QString::fromStdString(path);
            audio->AddUntilRefused(files);
        }
        break;
    default: break;
    }
}

CImpIDataObject* IsoTransfer::MakeDragData(const std::vector<std::string>& nodePaths) {
    // One drag at a time: drag_, the source's flag and the saved edit triggers have room for a
    // single one.
    if (nodePaths.empty() || !drag_.isNull()) return nullptr;
    source_.SetDropped(false);
    // Nothing is extracted yet. The callback keeps its own copy of the paths, since it may run
    // after the caller's vector is gone.
    auto* data = new CImpIDataObject(
        source_, WorkBase(),
        [this, nodePaths](const std::string& folder) { return ExtractDraggedSelection(nodePaths, folder); },
        [this](const std::string& folder) { window_.AddExitCleanupFolder(folder); });
    data->nodePaths = nodePaths;
    // The first path decides for the whole drag, so the nodes should share one parent folder.
    data->sourceFolder = ImageParentOf(nodePaths.front());
    drag_ = data;
    // The Explorer pane's tree edits no name while our drag may land on it.
    QPointer<QAbstractItemView> tree = window_.Explorer() ? window_.Explorer()->Tree() : nullptr;
    const QAbstractItemView::EditTriggers triggers = tree ? tree->editTriggers() : QAbstractItemView::NoEditTriggers;
    // ExploreShellTree_oldEditing reads drag_, so drag_ must be set before this test; otherwise it
    // would answer true and leave the triggers on.
    if (tree && !ExploreShellTree_oldEditing()) tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The drop source's flag is set again when the drag is over.
    connect(data, &QObject::destroyed, this, [this, tree, triggers] {
        source_.SetDropped(true);
        if (tree) tree->setEditTriggers(triggers);
    });
    return data;
}

void InstallIsoTransfer(TISOMakerForm& window) {
    auto* transfer = new IsoTransfer(window);
    // Without an Explorer pane the Add commands below are still set up.
    if (ExplorerPane* pane = window.Explorer()) {
        pane->List()->OnOleDrop = [transfer](QWidget* s, const QMimeData* d, int k, const QPoint& p,
                                             Qt::DropAction& e, bool& c) { transfer->ExploreShellListOleDrop(s, d, k, p, e, c); };
        pane->Tree()->OnOleDrop = [transfer](QWidget* s, const QMimeData* d, int k, const QPoint& p,
                                             Qt::DropAction& e, bool& c) { transfer->ExploreShellTreeOleDrop(s, d, k, p, e, c); };
        if (auto* add = pane->findChild<QAction*>("ToolButton24")) {
            // Enabled together with its connection, so the button is not switched on with nothing
            // behind it.
            add->setEnabled(true);
            QObject::connect(add, &QAction::triggered, transfer, &IsoTransfer::ToolButton24Click);
        }
    }
    // Add Files and Add directory: actions of the window, shown on the ISO
    // list's tool bar.
    auto* addFiles = new QAction("Add Files ...", &window);
    addFiles->setObjectName("AddFiles1");
    QObject::connect(addFiles, &QAction::triggered, transfer, &IsoTransfer::AddFiles1Click);
    auto* addFolder = new QAction("Add directory ...", &window);
    addFolder->setObjectName("Adddirectory1");
    QObject::connect(addFolder, &QAction::triggered, transfer, &IsoTransfer::Adddirectory1Click);
    window.addAction(addFiles);
    window.addAction(addFolder);
    // The tool bar gets actions of its own, with shorter texts and other object names, leading to
    // the same slots. A window without this bar still has the two actions added above.
    if (auto* bar = window.findChild<QToolBar*>("ToolBar2")) {
        QAction* files = bar->addAction("Add Files");
        files->setObjectName("ToolButton4");
        QObject::connect(files, &QAction::triggered, transfer, &IsoTransfer::AddFiles1Click);
        QAction* folder = bar->addAction("Add directory");
        folder->setObjectName("ToolButton28");
        QObject::connect(folder, &QAction::triggered, transfer, &IsoTransfer::Adddirectory1Click);
    }
}

IsoViewDragHooks MakeIsoViewDragHooks(TISOMakerForm& window) {
    IsoTransfer* transfer = IsoTransfer::Of(window);
    if (!transfer) return {};
    // Drop applies the same test to our own drags, so the views and the drop judge a target by one
    // rule.
    return GuardedDragHooks(*transfer, &IsoTransfer::CheckInternalTarget);
}
