// Adding to and extracting from the image of Quarnell's main window: drops
// onto the ISO page's views (IsoViewDragHooks), the Add commands and the
// Explorer pane's add button, internal copy and move, drags out with their
// late extraction, our own drags dropped on the Explorer pane, and the
// Extract command with its two dialogs. One insertion step serves every way
// in: one overwrite question per operation, the system-object guard and the
// error rule.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "document/image_document.h"
#include "ui/main/drag_data_object.h"
#include "ui/main/iso_view_hooks.h"
#include "ui/main/transfer_support.h"

class QMimeData;
class QPoint;
class TISOMakerForm;
struct OverwriteAnswers;

class IsoTransfer : public QObject, public HostChoosers {
    Q_OBJECT

public:
    // Made once per window (InstallIsoTransfer); a child of the window.
    explicit IsoTransfer(TISOMakerForm& window);
    static IsoTransfer* Of(TISOMakerForm& window);

    // --- drops into the image ---
    bool CanDrop(const QMimeData& data) const;
    void Drop(const QMimeData& data, const std::string& folderPath, Qt::DropAction action);
    // Whether the drag of this window in progress may land in the folder:
    // not its source folder, not a dragged folder nor anything inside one.
    bool CheckInternalTarget(const std::string& folderPath) const;
    void CopyDraggedNodes(const std::string& targetFolder, bool move);
    // One node copied into a folder for a caller that shows its own errors
    // (it waits for the copy's job).
    EngineErrorCode CopyNode(const std::string& nodePath, const std::string& targetFolder);
    // The insertion step over host paths (the shell verbs, the drops): a job
    // behind a progress box with Cancel; wait returns once it ended (the
    // shell verbs go on with the result).
    void AddHostPaths(const std::string& targetFolder, const std::vector<std::string>& paths, bool wait = false);
    // The folder the ISO page shows: where the add commands put things.
    std::string ShownFolder();
    void AddFiles1Click();
    void Adddirectory1Click();
    void ToolButton24Click();

    // --- drags out ---
    // The data of a drag out of these image paths (null for none); the
    // caller's QDrag takes it. It is the drag in progress while it lives.
    CImpIDataObject* MakeDragData(const std::vector<std::string>& nodePaths);
    const CImpIDataObject* DragInProgress() const { return drag_.data(); }
    CImpIDropSource& DropSource() { return source_; }
    // Extracts these items into a host folder with overwrite on; answers
    // the host names written.
    std::vector<std::string> ExtractDraggedSelection(const std::vector<std::string>& nodePaths,
                                                     const std::string& folder);
    void ExploreShellListOleDrop(QWidget* sender, const QMimeData* data, int keys, const QPoint& pt,
                                 Qt::DropAction& effect, bool& canDrop);
    void ExploreShellTreeOleDrop(QWidget* sender, const QMimeData* data, int keys, const QPoint& pt,
                                 Qt::DropAction& effect, bool& canDrop);
    // Whether the Explorer pane's tree may edit an item name now.
    bool ExploreShellTree_oldEditing() const { return drag_.isNull(); }

    // --- the Extract command (list: the selected rows; tree: its folder) ---
    void ExtractCommand(const std::vector<std::string>& selectedPaths, bool treeCommand);
    // The whole image into folder through the extract dialog, replacing
    // what is there; the dialog's code (77 when cancelled).
    EngineErrorCode ExtractAll(const std::string& folder);

private:
    using TransferJobMaker =
        std::function<std::unique_ptr<DocumentJob>(const TransferQuestions& questions, JobProgressSink sink)>;
    // The questions of a transfer job, asked from its worker.
    TransferQuestions JobQuestions(const JobCancelSlot& cancel);
    // Runs the job make makes behind the progress box; with wait, its code
    // once it ended, else whether it started.
    EngineErrorCode RunTransfer(const QString& title, const TransferJobMaker& make, bool wait);

    struct Extraction {
        EngineErrorCode code = 0;
        bool cancelled = false;
        std::vector<NodeEditResult> nodes;
    };

    // The overwrite query about name; its modal result.
    int AskOverwrite(const std::string& name);
    void ShowError(EngineErrorCode code);
    void ShowText(const char* id, const char* english, const std::string& name);
    bool IsOurDrag(const QMimeData* data) const;
    // The extract dialog over these items; errors and warnings are shown.
    // keptAsked: the user was asked about the names already there, so the
    // files left as they were need no word.
    Extraction RunExtraction(const std::vector<std::string>& nodePaths, bool overwrite, const std::string& folder,
                             bool keptAsked = false);
    // Our drag dropped straight into a host folder, asking once about clashes.
    void ExtractInto(const std::string& folder);
    std::string WorkBase() const;

    TISOMakerForm& window_;
    CImpIDropSource source_;
    QPointer<CImpIDataObject> drag_;
};

// Makes the window's transfer object and wires the Explorer pane and the Add
// commands to it.
void InstallIsoTransfer(TISOMakerForm& window);
// What the ISO page's views call for drops and drags of this window.
IsoViewDragHooks MakeIsoViewDragHooks(TISOMakerForm& window);
