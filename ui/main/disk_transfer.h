// Adding to, moving within and extracting from the disk image of the
// disk-image page: drops onto its views (host files, "Quarnell Format" from
// another window, and our own drags, which always move), the Add commands
// with their overwrite query, the Extract command with its two dialogs, and
// drags out that render late through the extract dialog. It knows neither the
// window nor the page: they hand in the document, the work base, the exit
// clean-up and a few page callbacks.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "ui/main/disk_page_hooks.h"
#include "ui/main/drag_data_object.h"
#include "ui/main/iso_view_hooks.h"
#include "ui/main/transfer_support.h"

class CorvinMultiLanguage;
class DiskImageDocument;
class QMimeData;
class QWidget;

// What the page does for the transfer code.
struct DiskPageCallbacks {
    // The image path of the folder the list shows ("\" the root; empty: none).
    std::function<std::string()> currentFolder;
    // The image paths of the list's selected rows.
    std::function<std::vector<std::string>()> selectedPaths;
    // Brings the views and the capacity display in step after a drop, a
    // move or an add.
    std::function<void()> refresh;
};

class DiskTransfer : public QObject, public HostChoosers {
    Q_OBJECT

public:
    // document answers the page's document (null: none); workBase, where
    // our drags render and whose work folders a drop may hand over; adopt
    // takes a folder for deletion when the window closes.
    DiskTransfer(QWidget& owner, const CorvinMultiLanguage& language, std::function<DiskImageDocument*()> document,
                 std::function<std::string()> workBase, std::function<void(const std::string&)> adopt,
                 DiskPageCallbacks page);
    // The transfer object made for this owner (null: none).
    static DiskTransfer* Of(QWidget& owner);

    // --- drops onto the page ---
    bool CanDrop(const QMimeData& data) const;
    // Our own drag moves whatever action the keys chose; anything else
    // inserts the host paths it carries.
    void Drop(const QMimeData& data, const std::string& folderPath, Qt::DropAction action);
    // Whether the drag of this page in progress may land in the folder: a
    // folder, not the source folder, not a dragged item nor inside one.
    bool CheckDiskImageTarget(const std::string& folderPath) const;
    // Moves the items of the drag in progress into target (nothing unless
    // move is set: there is no copy inside a disk image).
    void MoveDraggedDiskImageNodes(const std::string& target, bool move);
    // The insertion of host paths with one overwrite answer state.
    // A job behind a progress box with Cancel; wait returns once it ended.
    void AddHostPaths(const std::string& targetFolder, const std::vector<std::string>& paths, bool wait = false);

    // --- the Add commands ("Add Files ...", "Add directory ...") ---
    void AddFiles(const std::string& folderPath);
    void AddFolder(const std::string& folderPath);
    void AddDIFileBtnClick();
    void AddDIFolderBtnClick();

    // --- the Extract command (list: the selected rows; tree: its folder) ---
    void ExtractCommand(const std::vector<std::string>& selectedPaths, bool treeCommand);
    // The whole image into folder through the extract dialog, replacing
    // what is there; the dialog's code (77 when cancelled).
    EngineErrorCode ExtractAll(const std::string& folder);

    // --- drags out ---
    // The data of a drag out of these image paths (null for none or while
    // another drag of the page runs); the caller's QDrag takes it. It is the
    // drag in progress while it lives.
    CImpIDataObject* MakeDragData(const std::vector<std::string>& nodePaths);
    const CImpIDataObject* DragInProgress() const { return drag_.data(); }
    CImpIDropSource& DropSource() { return source_; }
    // Extracts these items into a host folder with overwrite on; answers the
    // host names written.
    std::vector<std::string> ExtractDraggedDiskImageNodes(const std::vector<std::string>& nodePaths,
                                                          const std::string& folder);

private:
    struct Extraction {
        EngineErrorCode code = 0;
        bool cancelled = false;
        std::vector<std::string> written;
    };
    bool IsOurDrag(const QMimeData* data) const;
    Extraction RunExtraction(const std::vector<std::string>& nodePaths, bool overwrite, const std::string& folder);
    void Refresh();

    QWidget& owner_;
    const CorvinMultiLanguage& language_;
    std::function<DiskImageDocument*()> document_;
    std::function<std::string()> workBase_;
    std::function<void(const std::string&)> adopt_;
    DiskPageCallbacks page_;
    CImpIDropSource source_;
    QPointer<CImpIDataObject> drag_;
};

// What the disk-image page's tree and list call for drops and drags.
IsoViewDragHooks MakeDiskViewDragHooks(DiskTransfer& transfer);
// What the disk-image page's Add and Extract commands call.
DiskPageTransferHooks MakeDiskPageTransferHooks(DiskTransfer& transfer);
