// The nodes of a FAT image's tree: files and folders loaded from the
// directories (short and long-name entries), the slot map of each folder,
// 8.3 names with numeric tails, and the edits (add host files and folders,
// new folder, rename, move, delete). Writing and extraction are in
// fat_write.cpp and fat_extract.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "boot/disk_image.h"

class CorvinFATControl;
class HostFolder;

using FatEntry = std::array<uint8_t, 32>;

// What one directory load carries down: the first clusters of the folders
// on the path and loaded so far (a folder met twice is a loop), the depth.
struct FatLoadWalk {
    std::set<uint32_t> visited;
    int depth = 0;
};

// What one add of a host folder carries down: the folders being walked
// (a link back into them is not followed again), the depth.
struct FatHostWalk {
    std::set<std::pair<uint64_t, uint64_t>> walking;
    int depth = 0;
};

class CorvinFATDIObject : public CorvinDIObject {
public:
    CorvinFATDIObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name);

    int LoadEntry(const uint8_t* entry, const char* longName) override;
    int SetFromHost(const char* hostPath) override;
    int Delete() override;
    int Rename(const char* name) override;
    // The root has no entry to carry the attribute.
    int SetHidden(bool hidden) override;
    int Extract(const char* hostFolder, int overwrite, DiskExtractCallback callback, void* user) override;
    // The node's entries, long-name entries (highest ordinal first) before
    // the short entry. A node loaded from the image keeps the bytes no edit
    // changed; long names are rebuilt only when asked for.
    virtual void BuildEntries(std::vector<FatEntry>& entries, bool withLongNames);
    // Extraction into an open host folder under the given host name.
    virtual int ExtractInto(const HostFolder& folder, const std::string& hostName, int overwrite,
                            DiskExtractCallback callback, void* user) = 0;

    CorvinFATControl* Fat() const;
    uint32_t SlotsHeld() const;
    bool LoadedFromImage() const { return !(Attributes & kDiNew); }
    // Whether the node's entries must be written at save: it is new, was
    // renamed or moved, or an attribute changed.
    bool EntryChanged() const { return !LoadedFromImage() || Renamed || Moved || AttributesChanged; }
    // Only the attribute byte of its short entry differs from the image:
    // the long-name entries stay as they are.
    bool OnlyAttributesChanged() const { return LoadedFromImage() && !Renamed && !Moved && AttributesChanged; }

    FatEntry RawEntry{};
    int32_t FirstSlot = -1;
    int32_t EntrySlot = -1;
    bool Renamed = false;
    bool Moved = false;
    bool AttributesChanged = false;
};

class CorvinFATTreeObject : public CorvinFATDIObject {
public:
    CorvinFATTreeObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name);

    int LoadEntry(const uint8_t* entry, const char* longName) override;
    int SetFromHost(const char* hostPath) override;
    int Delete() override;
    int Rename(const char* name) override;
    int Write(CorvinDIOuputControl* sink) override;
    int ExtractInto(const HostFolder& folder, const std::string& hostName, int overwrite,
                    DiskExtractCallback callback, void* user) override;
    int Command(int kind, const void* argument, CorvinDIObject** out) override;

    int LoadDirectory(FatLoadWalk& walk);
    int RemoveChild(CorvinDIObject* node, bool destroy);
    int64_t FindFreeSlots(uint32_t count);
    void FreeSlots(CorvinFATDIObject* node);
    int InsertChild(CorvinFATDIObject* node);
    int RenameChild(CorvinFATDIObject* node, const std::string& name);
    // The 8.3 name of a long name: the name itself when it fits, else a
    // stem, '~', a number and the extension, equal to no sibling's.
    std::string MakeShortName(const std::string& longName, const CorvinFATDIObject* node) const;
    int InitNewFolder();
    int NewFolder(const char* name, CorvinDIObject** out);
    int AddHostPath(const char* hostPath, CorvinDIObject** out);
    int MoveChild(CorvinDIObject* node, CorvinDIObject** out);
    bool IsRootArea() const;

    std::vector<uint8_t> SlotMap;
    uint32_t SlotCount = 0;
    uint32_t NewFolderCounter = 0;
    // Slots the directory had on the image when it was loaded.
    uint32_t LoadedSlots = 0;
    // Set while loading the root: the volume-label slot found there.
    int32_t LabelSlotFound = -1;

private:
    friend class CorvinFATControl;
    // The children's 8.3 names upper-cased, built when first needed and
    // dropped when a child leaves or is renamed; and per stem and extension
    // the first tail not yet tried since then. A folder of thousands of
    // generated names costs one lookup per name.
    bool ShortNameTaken(const std::string& candidate, const CorvinFATDIObject* node) const;
    void ForgetShortNames();
    mutable std::unordered_set<std::string> shortNames_;
    mutable bool shortNamesBuilt_ = false;
    mutable std::map<std::string, int> nextTail_;
    int LoadEntryWalk(const uint8_t* entry, const char* longName, FatLoadWalk& walk);
    int SetFromHostWalk(const char* hostPath, FatHostWalk& walk);
    int AddHostPathWalk(const char* hostPath, CorvinDIObject** out, FatHostWalk& walk);
    int ReadDirectory(std::vector<uint8_t>& bytes, FatLoadWalk* walk);
    bool IsSelfOrAncestor(const CorvinDIObject* node) const;
    void ScanEntries(const std::vector<uint8_t>& bytes, FatLoadWalk& walk, int& result);
    int WriteDirectory(CorvinDIOuputControl* sink, const std::vector<uint8_t>& bytes,
                       const std::vector<uint8_t>& old);
};

class CorvinFATFileObject : public CorvinFATDIObject {
public:
    CorvinFATFileObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name);

    int Rename(const char* name) override;
    int Write(CorvinDIOuputControl* sink) override;
    int ExtractInto(const HostFolder& folder, const std::string& hostName, int overwrite,
                    DiskExtractCallback callback, void* user) override;

private:
    // Writes the file's data and times to fd; kDiOk or why it stopped.
    int CopyDataTo(int fd, DiskExtractCallback callback, void* user);
};
