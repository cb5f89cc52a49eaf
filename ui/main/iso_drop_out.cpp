// The ways out of the image: the extract dialogs behind the Extract command
// and behind drags, and our drags dropped on the Explorer pane.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QFileSystemModel>
#include <QLabel>
#include <QMimeData>

#include "ui/dialogs/extract_notify_form.h"
#include "ui/dialogs/overwrite_query.h"
#include "ui/main/explorer_pane.h"
#include "ui/main/iso_drop.h"
#include "ui/main/main_window.h"
#include "ui/main/shell_views.h"
#include "ui/main/transfer_support.h"

namespace {

std::string FolderFrom(const QFileSystemModel* model, const QModelIndex& index) {
    // Empty when the view has no file system model or the index is invalid; the list's drop
    // handler tests for that.
    return model && index.isValid() ? model->filePath(index).toStdString() : std::string();
}

}  // namespace

IsoTransfer::Extraction IsoTransfer::RunExtraction(const std::vector<std::string>& nodePaths, bool overwrite,
                                                   const std::string& folder, bool keptAsked) {
    Extraction extraction;
    {
        // The block ends the form's life before the capacity is refreshed. What outlasts it is
        // therefore copied into extraction, and the outcome is shown while the form still exists.
        TISOExtractNotifyForm form(&window_, window_.Language(), window_.Document(), nodePaths, overwrite, folder);
        // exec returns when the dialog closes, so code, nodes and warnings are read after it. They
        // are taken after a cancel too, and callers tell that case by the flag.
        extraction.cancelled = form.exec() == TISOExtractNotifyForm::mrCancel;
        extraction.code = form.ImageResult();
        extraction.nodes = form.Nodes();
        std::vector<std::string> warnings = form.Warnings();
        // Matched as part of the text, so a warning that carries more than the fixed words is
        // dropped as well.
        if (keptAsked)
            std::erase_if(warnings, [](const std::string& w) { return w.find(kKeptExistingWarning) != std::string::npos; });
        ShowTransferOutcome(&window_, window_.Language(), extraction.code, warnings);
    }
    window_.UpdateCapacityDisplay();
    return extraction;
}

std::vector<std::string> IsoTransfer::ExtractDraggedSelection(const std::vector<std::string>& nodePaths,
                                                              const std::string& folder) {
    // Code and cancel flag are not looked at: after a break-off the list still names the nodes
    // that were finished, and it may be empty.
    std::vector<std::string> names;
    // Only what was written is named to the target.
    for (const NodeEditResult& r : RunExtraction(nodePaths, true, folder).nodes)
        if (r.status == NodeEditStatus::Done && !r.hostName.empty()) names.push_back(r.hostName);
    return names;
}

void IsoTransfer::ExtractInto(const std::string& folder) {
    // drag_ is used untested because both callers have passed IsOurDrag. The paths are copied
    // since the dialogs below run an event loop, during which the drag data can be destroyed.
    const std::vector<std::string> paths = drag_->nodePaths;
    bool overwrite = true;
    for (const std::string& name : window_.Document().ExtractionNames(paths)) {
        struct stat info {};
        // lstat also finds a link whose target is gone, so such a name counts as taken.
        if (::lstat((folder + "/" + name).c_str(), &info) != 0) continue;
        // Asked once for the whole drop.
        const int answer = AskOverwrite(name);
        if (answer == TISOOWQueryForm::kCancel) return;
        // Yes and yes to all mean the same here, as one answer covers the drop. With a, b and c
        // where b and c exist, only b is asked about; a no turns overwrite off for both and the
        // extraction still runs. Without a clash overwrite stays true.
        overwrite = answer == TISOOWQueryForm::kYes || answer == TISOOWQueryForm::kYesToAll;
        break;
    }
    (void)RunExtraction(paths, overwrite, folder, true);
}

void IsoTransfer::ExploreShellListOleDrop(QWidget* sender, const QMimeData* data, int keys, const QPoint& pt,
                                          Qt::DropAction& effect, bool& canDrop) {
    (void)keys;
    // Anything but our own drag is the list's ordinary drop.
    if (!IsOurDrag(data)) return;
    // Set before the early returns below, so a target we refuse does not fall through to the
    // list's ordinary drop. The nodes stay in the image, hence a copy even when a move was asked
    // for.
    canDrop = false;
    effect = Qt::CopyAction;
    auto* list = qobject_cast<TPTQuarnellShellList*>(sender);
    ExplorerPane* pane = window_.Explorer();
    if (!list || !pane) return;
    QAbstractItemView* view = list->CurrentView();
    const auto* model = qobject_cast<const QFileSystemModel*>(view->model());
    const QModelIndex index = view->indexAt(pt);
    // A folder item is the target; a file item or no item, the folder shown.
    std::string folder = model && index.isValid() && model->isDir(index) ? FolderFrom(model, index)
                                                                         : pane->CurrentFolder().toStdString();
    // On the audio and disk pages the drop ends here with nothing extracted.
    if (folder.empty() || window_.CurrentPageKind() == kAudioPage || window_.CurrentPageKind() == kDiskPage) return;
    ExtractInto(folder);
}

void IsoTransfer::ExploreShellTreeOleDrop(QWidget* sender, const QMimeData* data, int keys, const QPoint& pt,
                                          Qt::DropAction& effect, bool& canDrop) {
    (void)keys;
    (void)effect;
    if (!IsOurDrag(data)) return;
    canDrop = false;
    auto* tree = qobject_cast<QAbstractItemView*>(sender);
    if (!tree) return;
    const auto* model = qobject_cast<const QFileSystemModel*>(tree->model());
    const QModelIndex index = tree->indexAt(pt);
    // Unlike the list, the tree has no shown folder to fall back on: a drop on a file or beside
    // the items does nothing.
    if (!model || !index.isValid() || !model->isDir(index)) return;
    if (window_.CurrentPageKind() == kAudioPage || window_.CurrentPageKind() == kDiskPage) return;
    ExtractInto(FolderFrom(model, index));
}

EngineErrorCode IsoTransfer::ExtractAll(const std::string& folder) {
    // The root path alone stands for the whole image.
    const Extraction extraction = RunExtraction({"\\"}, true, folder);
    // A cancel outranks whatever code the form reported.
    return extraction.cancelled ? kErrCancelled : extraction.code;
}

void IsoTransfer::ExtractCommand(const std::vector<std::string>& selectedPaths, bool treeCommand) {
    const std::optional<ExtractChoice> choice = ChooseExtraction(&window_, window_.Language(), selectedPaths, treeCommand);
    // Without a choice nothing is extracted or opened. Below, keptAsked stays false, so warnings
    // about files kept are shown, unlike after ExtractInto, where the user has just been asked.
    if (!choice) return;
    (void)RunExtraction(choice->nodePaths, choice->overwrite, choice->folder);
    // Also after an error: what was written is there to look at.
    OpenExtractedFolder(&window_, window_.Language(), *choice);
}
