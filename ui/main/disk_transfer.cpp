/*
 * Carries out adds, moves and extractions on the disk image that the document_ callback answers,
 * asking for that document anew in each operation instead of keeping a pointer. A drop takes one
 * of two paths: the page's own drag becomes a move inside the image, and other data is turned into
 * host paths and inserted by a job. The Add commands end in that same insertion, while the Extract
 * command, ExtractAll and outgoing drags share RunExtraction. drag_ ties both ends of a drag
 * together: MakeDragData sets it, and the drop checks read it to recognise the drag and its nodes.
 */
#include "ui/main/disk_transfer.h"

#include "document/transfer_jobs.h"
#include "ui/dialogs/job_progress_form.h"

#include <QFileDialog>
#include <QMimeData>

#include "document/disk_image_document.h"
#include "ui/dialogs/extract_notify_form.h"
#include "ui/language/multi_language.h"
#include "ui/main/transfer_support.h"

DiskTransfer::DiskTransfer(QWidget& owner, const CorvinMultiLanguage& language,
                           std::function<DiskImageDocument*()> document, std::function<std::string()> workBase,
                           std::function<void(const std::string&)> adopt, DiskPageCallbacks page)
    : QObject(&owner), owner_(owner), language_(language), document_(std::move(document)),
      workBase_(std::move(workBase)), adopt_(std::move(adopt)), page_(std::move(page)) {
    // Of() finds the object by this name among the owner's children, so the two strings must stay
    // equal.
    setObjectName("DiskTransfer");
}

DiskTransfer* DiskTransfer::Of(QWidget& owner) { return owner.findChild<DiskTransfer*>("DiskTransfer"); }

void DiskTransfer::Refresh() {
    if (page_.refresh) page_.refresh();
}

bool DiskTransfer::IsOurDrag(const QMimeData* data) const {
    // Identity is decided by address, not by content. drag_ becomes null by itself when the data
    // object is destroyed, so a stale pointer cannot match.
    return data && !drag_.isNull() && data == drag_.data();
}

bool DiskTransfer::CanDrop(const QMimeData& data) const {
    if (!document_ || !document_()) return false;
    return IsOurDrag(&data) || OffersHostPaths(data);
}

void DiskTransfer::Drop(const QMimeData& data, const std::string& folderPath, Qt::DropAction action) {
    (void)action;
    if (!document_ || !document_()) return;
    // Tested before any host paths are read: an own drag ends in this branch even when its target
    // is refused, and is never inserted as host files.
    if (IsOurDrag(&data)) {
        // Inside the image a drag always moves, whatever keys are held.
        if (CheckDiskImageTarget(folderPath)) MoveDraggedDiskImageNodes(folderPath, true);
        return;
    }
    const std::vector<std::string> paths =
        DroppedHostPaths(data, workBase_ ? workBase_() : std::string(), adopt_);
    if (!paths.empty()) AddHostPaths(folderPath, paths);
}

bool DiskTransfer::CheckDiskImageTarget(const std::string& folderPath) const {
    DiskImageDocument* document = document_ ? document_() : nullptr;
    const auto folder = document ? document->Node(folderPath) : std::nullopt;
    if (!folder || !folder->isFolder) return false;
    // With no drag of ours in progress, being an existing folder is enough; the remaining tests
    // need the dragged node paths.
    if (drag_.isNull()) return true;
    return DragTargetAllowed(*drag_, folderPath) && document->CanMoveInto(folderPath, drag_->nodePaths);
}

void DiskTransfer::MoveDraggedDiskImageNodes(const std::string& target, bool move) {
    DiskImageDocument* document = document_ ? document_() : nullptr;
    if (!move || !document || drag_.isNull()) return;
    // A copy, because the overwrite question can run an event loop during the move, and drag_
    // clears itself if the data object is deleted meanwhile.
    const std::vector<std::string> sources = drag_->nodePaths;
    OverwriteAnswers answers;
    EditResult result;
    {
        // The block ends the wait cursor's life before an error box can open.
        WaitCursor wait;
        result = document->MoveNodesTo(
            target, sources,
            OverwriteQuestions(answers, [this](const std::string& name) { return AskOverwriteQuery(&owner_, language_, name); }));
    }
    if (result.code != 0) ShowTransferError(&owner_, language_, result.code);
    // Refreshed after a failure too, so the views are brought in step whatever the move did.
    Refresh();
}

void DiskTransfer::AddHostPaths(const std::string& targetFolder, const std::vector<std::string>& paths, bool wait) {
    DiskImageDocument* document = document_ ? document_() : nullptr;
    if (!document || paths.empty()) return;
    // The questions are built before the job exists, so they share this slot, which holds null
    // until the factory stores the new job's cancel token in it.
    auto cancel = std::make_shared<const std::atomic<bool>*>(nullptr);
    const TransferQuestions questions = JobOverwriteQuestions(
        [this](const std::string& name) { return AskOverwriteQuery(&owner_, language_, name); }, {}, cancel);
    // Captures the locals by reference, so the factory has to be called before this method
    // returns. The ended handler below captures only this and can run later, when nobody waits.
    const DialogJobRunner::JobFactory factory = [&](JobProgressSink sink) {
        auto job = std::make_unique<DiskAddHostPathsJob>(*document, targetFolder, paths, questions, std::move(sink));
        *cancel = job->CancelToken();
        return job;
    };
    const auto ended = [this](DocumentJob& job, EngineErrorCode code) {
        // A cancelled add took itself back: nothing to tell.
        if (code != kErrCancelled) {
            // The cast holds because the factory above makes no other kind of job.
            const EditResult& edit = static_cast<DiskAddHostPathsJob&>(job).Edit();
            ShowTransferOutcome(&owner_, language_, edit.code, edit.diagnostics);
        }
        Refresh();
    };
    if (wait) (void)RunWindowJobAndWait(&owner_, QString("Adding ..."), factory, ended);
    else (void)RunWindowJob(&owner_, QString("Adding ..."), factory, ended);
}

void DiskTransfer::AddFiles(const std::string& folderPath) {
    if (folderPath.empty() || !document_ || !document_()) return;
    const std::vector<std::string> paths = PickFiles(&owner_);
    // An empty choice needs no test here: AddHostPaths returns at once for an empty list.
    AddHostPaths(folderPath, paths);
}

void DiskTransfer::AddFolder(const std::string& folderPath) {
    DiskImageDocument* document = document_ ? document_() : nullptr;
    if (folderPath.empty() || !document) return;
    const std::string path =
        PickFolder(&owner_, QString::fromStdString(language_.GetString("25", "Please choose folder")));
    if (path.empty()) return;
    // "/home/u/docs" gives "docs". Without a slash, npos + 1 wraps to 0 and the whole string is
    // the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // A folder is never merged into one of the same name: no query here.
    const std::string separator = folderPath.back() == '\\' ? "" : "\\";
    // The root already ends in a backslash: "\" with "docs" gives "\docs", while "\a" gives
    // "\a\docs".
    if (document->Node(folderPath + separator + name)) {
        ShowNamedError(&owner_, language_, "6", "%s has already been existed!", name);
        return;
    }
    AddHostPaths(folderPath, {path});
}

// A missing callback yields an empty path, which AddFiles ignores.
void DiskTransfer::AddDIFileBtnClick() { AddFiles(page_.currentFolder ? page_.currentFolder() : std::string()); }

void DiskTransfer::AddDIFolderBtnClick() { AddFolder(page_.currentFolder ? page_.currentFolder() : std::string()); }

DiskTransfer::Extraction DiskTransfer::RunExtraction(const std::vector<std::string>& nodePaths, bool overwrite,
                                                     const std::string& folder) {
    Extraction extraction;
    DiskImageDocument* document = document_ ? document_() : nullptr;
    // The result is then empty with code 0, which reads like success; ExtractAll therefore tests
    // for a document first.
    if (!document) return extraction;
    TISOExtractNotifyForm form(&owner_, language_, *document, nodePaths, overwrite, folder);
    // Cancelling is kept apart from the image's code; ExtractAll turns it into kErrCancelled.
    extraction.cancelled = form.exec() == TISOExtractNotifyForm::mrCancel;
    extraction.code = form.ImageResult();
    // Only what was written is named to a receiver.
    for (const NodeEditResult& r : form.Nodes())
        if (r.status == NodeEditStatus::Done && !r.hostName.empty()) extraction.written.push_back(r.hostName);
    ShowTransferOutcome(&owner_, language_, extraction.code, form.Warnings());
    return extraction;
}

void DiskTransfer::ExtractCommand(const std::vector<std::string>& selectedPaths, bool treeCommand) {
    if (!document_ || !document_()) return;
    const std::optional<ExtractChoice> choice = ChooseExtraction(&owner_, language_, selectedPaths, treeCommand);
    if (!choice) return;
    (void)RunExtraction(choice->nodePaths, choice->overwrite, choice->folder);
    // Also after an error: what was written is there to look at.
    OpenExtractedFolder(&owner_, language_, *choice);
}

EngineErrorCode DiskTransfer::ExtractAll(const std::string& folder) {
    if (!document_ || !document_()) return kErrNoFileOpened;
    // The root path alone stands for the whole image.
    const Extraction extraction = RunExtraction({"\\"}, true, folder);
    return extraction.cancelled ? kErrCancelled : extraction.code;
}

std::vector<std::string> DiskTransfer::ExtractDraggedDiskImageNodes(const std::vector<std::string>& nodePaths,
                                                                    const std::string& folder) {
    return RunExtraction(nodePaths, true, folder).written;
}

CImpIDataObject* DiskTransfer::MakeDragData(const std::vector<std::string>& nodePaths) {
    // There is one drag_ slot, so a second drag is refused until the first data object is gone.
    if (nodePaths.empty() || !drag_.isNull() || !document_ || !document_()) return nullptr;
    // The root never leaves its image.
    for (const std::string& path : nodePaths)
        if (path.empty() || path == "\\" || path == "/") return nullptr;
    source_.SetDropped(false);
    auto* data = new CImpIDataObject(
        source_, workBase_ ? workBase_() : std::string(),
        [this, nodePaths](const std::string& folder) { return ExtractDraggedDiskImageNodes(nodePaths, folder); },
        [this](const std::string& folder) {
            if (adopt_) adopt_(folder);
        });
    data->nodePaths = nodePaths;
    // Only the first path sets the source folder, so a drag counts as coming from a single folder.
    data->sourceFolder = ImageParentOf(nodePaths.front());
    drag_ = data;
    // The drop source's flag is set again when the drag is over.
    connect(data, &QObject::destroyed, this, [this] { source_.SetDropped(true); });
    return data;
}

IsoViewDragHooks MakeDiskViewDragHooks(DiskTransfer& transfer) {
    return GuardedDragHooks(transfer, &DiskTransfer::CheckDiskImageTarget);
}

DiskPageTransferHooks MakeDiskPageTransferHooks(DiskTransfer& transfer) {
    // The hooks may outlive the transfer object; the guard then reads null and the commands do
    // nothing.
    QPointer<DiskTransfer> guard(&transfer);
    DiskPageTransferHooks hooks;
    hooks.addFiles = [guard](const std::string& folder) {
        if (guard) guard->AddFiles(folder);
    };
    hooks.addFolder = [guard](const std::string& folder) {
        if (guard) guard->AddFolder(folder);
    };
    hooks.extract = [guard](const std::vector<std::string>& paths, bool treeCommand) {
        if (guard) guard->ExtractCommand(paths, treeCommand);
    };
    return hooks;
}
