// A directory node: owns its children (they go with it), keeps the byte totals of its ISO 9660
// and Joliet directory records, and hands out the 8.3 names of its children.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/array.h"
#include "common/buffer_ptr.h"
#include "imagemodel/child_name_index.h"
#include "imagemodel/node_object.h"
#include "imagemodel/short_name_index.h"

struct HostFindData;
struct HostScan;
struct IsoLoadSession;
class IsoLoadSink;
class QuarnellNodeFile;
namespace volumefs {
struct RockRidgeEntries;
}

class QuarnellNodeTree : public QuarnellNodeObject {
public:
    // The records "." and ".." of an empty directory, 34 bytes each.
    static constexpr uint32_t kEmptyRecordBytes = volumefs::kIsoDotRecordsSize;
    static constexpr int kChildrenStep = 128;
    // AddNewFolder stops generating names here.
    static constexpr int kNewFolderLimit = 524288;

    QuarnellNodeTree(QuarnellControl* owner, QuarnellNodeTree* parent, const char* name);
    ~QuarnellNodeTree() override;

    int LoadIsoRecord(const uint8_t* record, int flag) override;
    // Loads the tree below the record as LoadIsoRecord does, with every
    // check and report, but hands each child that loads to `sink` in place
    // of keeping it: this folder and every folder below it end with no
    // children.
    [[nodiscard]] int LoadIsoRecordInto(const uint8_t* record, int flag, IsoLoadSink& sink);
    int SetFromHostPath(const char* path) override;
    int CopyFrom(QuarnellNodeObject* other) override;
    int ReleaseData() override;
    int Rename(const char* newName) override;
    int WriteIso(CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace) override;
    int Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) override;

    // Makes a folder or file node for a host path (folders with their whole
    // content) and adds it; `out` receives the node when it was added.
    [[nodiscard]] int AddHostPath(const char* path, QuarnellNodeObject** out);
    // Adds a file whose data a provider generates, named after the record.
    [[nodiscard]] int AddVirtualFile(const HostFindData* find, QuarnellNodeFile** out);

    // Takes a node just made for this folder, with the result of binding it
    // to its content: bound, it becomes a child; when the binding failed or
    // the folder cannot take it, it is discarded with whatever it counted.
    // Returns the binding's code, else the add's.
    [[nodiscard]] int Adopt(QuarnellNodeObject* node, int bound);
    [[nodiscard]] int AddChild(QuarnellNodeObject* node);
    QuarnellNodeObject* FindChild(const char* name) const;
    // The child a name the user typed (a path's part) names: the one of that
    // very name, else one another tree of the image names so exactly, else
    // FindChild's answer (alike but for case), else the child whose name is
    // the same with its accents decomposed (a tree read from HFS+ holds them
    // so, a keyboard types them composed, or the other way round): exactly
    // so, else ignoring ASCII case.
    QuarnellNodeObject* FindTypedChild(const char* name) const;
    bool HasChild(const char* name) const { return FindChild(name) != nullptr; }
    // A Mac file's resource fork is a child of its own (an ISO 9660
    // associated file of the file's name) that goes wherever its file goes:
    // the fork of a file of this folder, none for a fork or a file without
    // one; and the file of a fork, none where the fork stands alone.
    QuarnellNodeObject* ForkOf(const QuarnellNodeObject* file) const;
    QuarnellNodeObject* FileOfFork(const QuarnellNodeObject* fork) const;
    // The node an edit of a child takes: a fork's file, else the child.
    QuarnellNodeObject* EditedWhole(QuarnellNodeObject* child) const;
    [[nodiscard]] int RemoveChild(QuarnellNodeObject* node);
    // Removes a child with its fork (the fork first).
    [[nodiscard]] int RemoveChildWithFork(QuarnellNodeObject* node);
    [[nodiscard]] int RenameChild(QuarnellNodeObject* node, const char* newName);
    // Names a child the load is binding by the name another tree of the
    // image lists it under, whole as that tree holds it: nothing of the
    // image changes, and the child keeps its identifiers there.
    [[nodiscard]] int NameLoadedChild(QuarnellNodeObject* node, const char* newName);
    [[nodiscard]] int AddNewFolder(QuarnellNodeTree** out, const char* name);
    [[nodiscard]] int AddCopyOf(QuarnellNodeObject* other, QuarnellNodeObject** out);
    // A copy of other made for this folder but not yet its child: AddChild
    // takes it, Discard frees it, so a copy of many nodes can be given up
    // whole. A folder's copy stops with kErrCancelled once the control's
    // cancelRequested is set.
    [[nodiscard]] int MakeCopyOf(QuarnellNodeObject* other, QuarnellNodeObject** out);
    void DeleteChildren();
    int MakeShortName(const char* longName, _bufferPtr<char>* shortOut, _bufferPtr<unsigned short>* mask);
    // Gives the children added since the last call their 8.3 names, in child
    // order. Every change other than an add makes them first, so the names
    // are those the adds would have made one by one.
    void MakePendingShortNames();
    // Puts the children in the order `less` gives, keeping equal ones as they
    // stand. The 8.3 names still to be made are made first, in the order the
    // children were added.
    template <typename Less>
    void ReorderChildren(Less less) {
        MakePendingShortNames();
        std::stable_sort(children.begin(), children.end(), less);
    }
    static void FreeShortNameSuffix(const char* shortName, _bufferPtr<unsigned short>* mask);
    [[nodiscard]] int UpdateSize();
    // Binds this directory as a new, empty folder made now.
    [[nodiscard]] int InitAsNewFolder();

    // Adds a record of the given size to a directory total: a record never
    // spans a sector boundary.
    uint32_t AddRecordBytes(uint32_t total, uint32_t record) const;

    // While this folder's load binds a child to a record, the Rock Ridge
    // entries it already read from that record (with their continuation
    // areas), so the child's load need not read them again; null otherwise.
    const volumefs::RockRidgeEntries* EntriesReadFor(const uint8_t* record) const {
        return record && record == entriesRecord_ ? entries_ : nullptr;
    }

    void* treeItem = nullptr;
    QuarnellNodeTree* parent = nullptr;
    int newFolderCounter = 0;
    uint32_t jolietRecordBytes = kEmptyRecordBytes;
    uint32_t isoRecordBytes = kEmptyRecordBytes;
    _Array<QuarnellNodeObject*> children{kChildrenStep};
    uint64_t childBytes = 0;
    // How many children are folders: a folder tree skips a folder of files
    // without walking them.
    int FolderChildCount() const { return folderChildren_; }

private:
    // The walk of one add: binds this folder to a host folder and adds its
    // content, carrying the scan down.
    [[nodiscard]] int BindHostFolder(const char* path, HostScan& scan);
    [[nodiscard]] int AddHostPath(const char* path, QuarnellNodeObject** out, HostScan& scan);
    // One directory of a load from ISO 9660, the load's session carried down.
    [[nodiscard]] int LoadIsoDirectory(const uint8_t* record, int flag, IsoLoadSession& session);
    [[nodiscard]] int LoadIsoTree(const uint8_t* record, int flag, IsoLoadSink* sink);
    // Counts a child's records in this folder's totals and size; on failure
    // the totals stay as they were.
    [[nodiscard]] int CountRecordsOf(const QuarnellNodeObject* node);
    void ReleaseAndDeleteChildren();
    bool IsSelfOrAncestor(const QuarnellNodeObject* node) const;
    // The first child whose 8.3 name begins with lead (and has the extension
    // after the suffix digit) and that holds a suffix mask.
    QuarnellNodeObject* FirstSuffixHolder(const std::string& lead, const std::string* extension);

    // A folder counts the sectors of its records (`size`) and, once bound to
    // content (a host folder, a new folder, a copy, a record of the image),
    // one sector more: whether that one was counted.
    bool bindingSectorCounted_ = false;
    const uint8_t* entriesRecord_ = nullptr;
    const volumefs::RockRidgeEntries* entries_ = nullptr;
    ShortNameIndex shortNames_;
    // The first this many children have their 8.3 names; the rest wait for
    // MakePendingShortNames. A load that no writer follows never makes them.
    int shortNamesMade_ = 0;
    int folderChildren_ = 0;
    // Built on the first lookup after a change it cannot follow (a rename).
    mutable ChildNameIndex names_;
};
