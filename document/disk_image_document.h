// The FAT disk image a front end edits when no image reader takes a file: a
// floppy or unpartitioned volume image, opened, listed through the same
// read-only views as an image document, edited (add host paths, new folder,
// rename, delete) with the same observer notifications, saved in place or
// as a copy and extracted through jobs. Results are the disk-image codes
// (boot/disk_image_codes.h; 0 success), whose text DiskResultText gives.
//
// Threads: as ImageDocument, every call takes the document's lock, so a
// listing on one thread waits for a save or extract running on another.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "document/document_job.h"
#include "document/document_observer.h"
#include "document/image_document.h"
#include "document/node_view.h"

class CorvinFATControl;
class CorvinDIObject;

std::string DiskResultText(int code);

class DiskImageDocument {
public:
    DiskImageDocument();
    ~DiskImageDocument();
    DiskImageDocument(const DiskImageDocument&) = delete;
    DiskImageDocument& operator=(const DiskImageDocument&) = delete;

    void AddObserver(DocumentObserver* observer);
    void RemoveObserver(DocumentObserver* observer);

    // Opens the image at path; on failure the document stays as it was.
    int Open(const std::string& path);
    bool IsOpen() const;
    bool IsModified() const;
    // The file ends before its volume: it is read but never saved.
    bool IsShortFile() const;
    std::string Path() const;

    // --- new floppies and what the disk-image page shows of the image ---
    // Makes a new floppy of a kind 0-4 (1.44 MB, 2.88 MB, 1.2 MB, 720 KB,
    // 360 KB) in the engine's work folder and opens it; on failure the
    // document stays as it was.
    int NewImage(int kind);
    // Made by NewImage and never saved under a name of the user's.
    bool IsNew() const;
    // Bytes of one allocation unit; 0 when nothing is open.
    uint32_t ClusterBytes() const;
    // Bytes the volume's clusters hold in use and in all; false when nothing
    // is open or another thread holds the document (a save).
    bool Usage(uint64_t& used, uint64_t& total) const;

    // --- edits; paths are image paths ("\" or "/" separated, "\" the root) ---
    // Adds a host file or folder (with its content) into the folder.
    int AddHostPath(const std::string& folder, const std::string& hostPath);
    // An empty name makes "New Folder" (or "New Folder N"); made, when
    // given, receives the new folder's image path.
    int CreateFolder(const std::string& folder, const std::string& name, std::string* made = nullptr);
    // Renames a node; the root's name is the volume label.
    int Rename(const std::string& path, const std::string& name);
    int Delete(const std::string& path);
    // Sets or clears the hidden attribute of the nodes (the root has none);
    // true when one of them changed, which marks the image modified.
    bool SetNodesHidden(const std::vector<std::string>& paths, bool hide);

    // --- read-only views (sector: the node's first cluster) ---
    std::optional<NodeView> Node(const std::string& path) const;
    std::vector<NodeView> Children(const std::string& path) const;

    // --- transfers across folders (disk_node_transfer.cpp) ---
    // Inserts host paths into the folder, in order. A taken name is asked
    // about (Replace removes the old node first, Keep passes the path over,
    // Quit ends); the first engine error ends. Codes are disk-image codes.
    EditResult AddHostPathsTo(const std::string& folderPath, const std::vector<std::string>& hostPaths,
                              const TransferQuestions& questions);
    // Moves the nodes into the folder, in order, with the same questions and
    // the same end rules; a node whose clash is one of its own folders stays.
    // Nothing moves when CanMoveInto refuses.
    EditResult MoveNodesTo(const std::string& folderPath, const std::vector<std::string>& nodePaths,
                           const TransferQuestions& questions);
    // Whether the nodes may move into the folder: it is a folder, none of
    // the nodes is the root, the folder itself, or holds the folder, and
    // the folder is none of their parents.
    bool CanMoveInto(const std::string& folderPath, const std::vector<std::string>& nodePaths) const;
    // The bytes of a node's files (a folder's whole content).
    uint64_t NodeBytes(const std::string& path) const;

private:
    friend class DiskSaveJob;
    friend class DiskExtractJob;
    friend class DiskListExtractJob;

    CorvinDIObject* FindLocked(const std::string& path) const;
    void NotifyModifiedLocked();
    template <typename Call>
    void Notify(Call call);

    std::unique_ptr<CorvinFATControl> control_;
    std::vector<DocumentObserver*> observers_;
    bool toldModified_ = false;
    mutable std::recursive_mutex lock_;
};

// Saves the disk image in place (empty path) or as a copy at path: Writing
// events in bytes, with the node being written. The FAT writer takes no
// cancel: a save once started runs to its end (in place it is guarded by its
// undo journal, a copy appears only when whole).
class DiskSaveJob : public DocumentJob {
public:
    DiskSaveJob(DiskImageDocument& document, std::string path = {}, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), path_(std::move(path)) {}
    ~DiskSaveJob() override { Wait(); }
    // The disk-image code of the save (Result() is kErrFailed when it is not 0).
    int DiskResult() const { return diskResult_; }

protected:
    EngineErrorCode Execute() override;

private:
    DiskImageDocument& document_;
    std::string path_;
    int diskResult_ = 0;
};

// Copies the node at an image path (a folder with its content; the root's
// content into the folder itself) into a host folder: Extracting events in
// bytes with the node's path; a cancel stops at the next block.
class DiskExtractJob : public DocumentJob {
public:
    DiskExtractJob(DiskImageDocument& document, std::string path, std::string hostFolder, bool overwrite,
                   JobProgressSink progress = {})
        : DocumentJob(std::move(progress)),
          document_(document),
          path_(std::move(path)),
          hostFolder_(std::move(hostFolder)),
          overwrite_(overwrite) {}
    ~DiskExtractJob() override { Wait(); }
    int DiskResult() const { return diskResult_; }

protected:
    EngineErrorCode Execute() override;

private:
    DiskImageDocument& document_;
    std::string path_;
    std::string hostFolder_;
    bool overwrite_;
    int diskResult_ = 0;
};
