// Edits of a FAT image's tree: host files and folders added, new folders,
// renames, moves and deletes. Nothing reaches the image before a save; each
// folder's slot map is the record of which directory slots are taken.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/fat_names.h"
#include "boot/fat_nodes.h"
#include "byteio/engine_error.h"
#include "imagemodel/same_host_file.h"
#include "platform/clock.h"

namespace {

// Names are kept to this many bytes when renamed.
constexpr size_t kMaxRenameBytes = 200;
// Automatic folder names stop here.
constexpr uint32_t kNewFolderLimit = 0x80000;

// "/home/a/" gives "a". "/" gives an empty name, which HostNameAllowed then refuses.
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts a UTF-8 text to at most `bytes` bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // If the byte at the cut continues a character, the cut moves back to that character's first
    // byte: a three-byte character at bytes 199 to 201 with a limit of 200 is dropped whole,
    // leaving 199 bytes.
    size_t end = bytes;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The time is taken in UTC, not local time, and parts of a second are dropped.
DiskTime HostTime(const struct stat& st) {
    const platform::UtcTime utc = platform::UnixTimeToUtc(st.st_mtim.tv_sec);
    DiskTime time;
    time.year = uint16_t(utc.year);
    time.month = uint16_t(utc.month);
    time.day = uint16_t(utc.day);
    time.dayOfWeek = uint16_t(utc.weekday);
    time.hour = uint16_t(utc.hour);
    time.minute = uint16_t(utc.minute);
    time.second = uint16_t(utc.second);
    return time;
}

// A host item's name as a FAT long name: any name a long-name entry can
// hold, a leading dot included (".gitignore"), but no name of dots alone.
bool HostNameAllowed(const std::string& name) {
    // An empty name has no character other than a dot either, so it is refused here too.
    if (name.find_first_not_of('.') == std::string::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\') return false;
    // Long-name entries store UTF-16 units, so the limit is counted in those and not in UTF-8
    // bytes.
    return Utf16Length(name) <= size_t(fatdisk::kLnMaxEntries) * fatdisk::kLnCharsPerEntry;
}

// A name the user types (rename, new folder) does not start with a dot.
bool NameAllowed(const std::string& name) { return !name.empty() && name[0] != '.' && HostNameAllowed(name); }

// Gives back the clusters of a node that never joined a folder, and those of
// everything below it (as deep as a host walk goes), then destroys it.
void FreeClustersBelow(CorvinFATDIObject* node) {
    for (CorvinDIObject* child : node->Children) FreeClustersBelow(static_cast<CorvinFATDIObject*>(child));
    // FirstUnit 0 means no chain, as for an empty file. It is zeroed after the release so that the
    // same chain is not given back twice.
    if (node->FirstUnit) node->Fat()->Allocator()->FreeChain(uint32_t(node->FirstUnit));
    node->FirstUnit = 0;
}

void ReleaseUnattached(CorvinFATDIObject* node) {
    FreeClustersBelow(node);
    delete node;
}

}  // namespace

// ---- CorvinFATDIObject ----

CorvinFATDIObject::CorvinFATDIObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name)
    : CorvinDIObject(control, parent, name) {}

CorvinFATControl* CorvinFATDIObject::Fat() const { return static_cast<CorvinFATControl*>(Control); }

// A FirstSlot of -1 marks a node with its short entry alone. Otherwise the long-name slots run
// from FirstSlot up to EntrySlot: 5 and 7 mean three slots.
uint32_t CorvinFATDIObject::SlotsHeld() const {
    if (EntrySlot < 0) return 0;
    return FirstSlot < 0 ? 1 : uint32_t(EntrySlot - FirstSlot + 1);
}

// Fills the node from the host item and reserves clusters for a file's data, but does not read
// that data; HostPath records where it is. A failure may leave fields already set, so callers that
// made the node release it.
int CorvinFATDIObject::SetFromHost(const char* hostPath) {
    if (!hostPath || !*hostPath) return kDiFailed;
    struct stat st{};
    if (::stat(hostPath, &st) != 0) return kDiHostMissing;
    // A directory entry stores the size in 32 bits, so 4 GiB is the first size refused.
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) >= (uint64_t(1) << 32)) return kDiFileTooLarge;
    Attributes = kDiNew;
    Name = BaseName(hostPath);
    HostPath = hostPath;
    if (S_ISDIR(st.st_mode)) {
        Size = 0;
        // A folder gets no cluster here; SetFromHostWalk allocates it after this returns.
        Attributes |= kDiFolder;
    } else if (S_ISREG(st.st_mode)) {
        Size = uint64_t(st.st_size);
        // An empty file owns no cluster, so nothing is allocated for it.
        if (Size) {
            const int64_t first = Fat()->Allocator()->AllocateBytes(Size);
            if (first < 0) return kDiNoSpace;
            FirstUnit = uint64_t(first);
        }
    } else {
        return kDiFailed;
    }
    Time = HostTime(st);
    RawEntry.fill(0);
    if (Kind == kDiKindFile) {
        // The type begins after the first dot, not the last: "a.tar.gz" gives "tar.gz".
        const size_t dot = Name.find('.');
        TypeText = dot == std::string::npos ? std::string() : Name.substr(dot + 1);
    }
    DateText = FormatDiskTime(Time);
    Control->SetModified(1);
    return kDiOk;
}

int CorvinFATDIObject::Delete() {
    auto* parent = dynamic_cast<CorvinFATTreeObject*>(Parent);
    if (!parent) return kDiFailed;
    // The chain is released before the parent is called, because RemoveChild destroys this object;
    // no member may be touched after that call. A node without a folder as parent, such as the
    // root, is refused.
    if (FirstUnit) Fat()->Allocator()->FreeChain(uint32_t(FirstUnit));
    FirstUnit = 0;
    Control->SetModified(1);
    return parent->RemoveChild(this, true);
}

int CorvinFATDIObject::Rename(const char* name) {
    if (!name) return kDiOk;
    std::string text = CutUtf8(name, kMaxRenameBytes);
    // Text from the first semicolon on is dropped, so "a.txt;1" becomes "a.txt". Without a
    // semicolon find gives npos and the whole text stays.
    text = text.substr(0, text.find(';'));
    if (!NameAllowed(text)) return kDiFailed;
    Name = text;
    Renamed = true;
    Control->SetModified(1);
    return kDiOk;
}

int CorvinFATDIObject::SetHidden(bool hidden) {
    if (!Parent) return kDiFailed;
    // Asking for the state it already has succeeds without marking the image as modified.
    if (((Attributes & kDiHidden) != 0) == hidden) return kDiOk;
    if (hidden) Attributes |= kDiHidden;
    else Attributes &= ~uint32_t(kDiHidden);
    AttributesChanged = true;
    Control->SetModified(1);
    return kDiOk;
}

// ---- CorvinFATFileObject ----

CorvinFATFileObject::CorvinFATFileObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name)
    : CorvinFATDIObject(control, parent, name) {
    Kind = kDiKindFile;
}

int CorvinFATFileObject::Rename(const char* name) {
    if (!name || !NameAllowed(CutUtf8(name, kMaxRenameBytes).substr(0, std::string(name).find(';'))))
        return kDiFailed;
    // The parent changes the slots and short name first. If it refuses, the old name is still in
    // place; the base call below then stores the new one.
    if (auto* parent = dynamic_cast<CorvinFATTreeObject*>(Parent))
        if (int rc = parent->RenameChild(this, name)) return rc;
    return CorvinFATDIObject::Rename(name);
}

// ---- CorvinFATTreeObject ----

CorvinFATTreeObject::CorvinFATTreeObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name)
    : CorvinFATDIObject(control, parent, name) {
    Kind = kDiKindFolder;
}

int CorvinFATTreeObject::Rename(const char* name) {
    if (!Parent) {
        // The root's name is the volume label.
        Fat()->SetLabel(name ? name : "");
        return kDiOk;
    }
    // Checked before the parent is asked, so a bad name does not disturb the slot map.
    if (!name || !NameAllowed(CutUtf8(name, kMaxRenameBytes).substr(0, std::string(name).find(';'))))
        return kDiFailed;
    if (auto* parent = dynamic_cast<CorvinFATTreeObject*>(Parent))
        if (int rc = parent->RenameChild(this, name)) return rc;
    return CorvinFATDIObject::Rename(name);
}

int CorvinFATTreeObject::Delete() {
    if (!Parent) return kDiFailed;
    // Works on a copy, because a child's Delete takes the child out of Children and would
    // invalidate an iterator over it.
    const std::vector<CorvinDIObject*> children = Children;
    for (CorvinDIObject* child : children) child->Delete();
    Children.clear();
    return CorvinFATDIObject::Delete();
}

// One entry point for four operations. The argument is a text for kinds 1 to 3 and a node for 4.
// Kind 2 answers 1 or 0 as yes or no, while the others return a result code, where 0 is success.
int CorvinFATTreeObject::Command(int kind, const void* argument, CorvinDIObject** out) {
    switch (kind) {
    case 1: return NewFolder(static_cast<const char*>(argument), out);
    case 2: return HasChild(static_cast<const char*>(argument)) ? 1 : 0;
    case 3: return AddHostPath(static_cast<const char*>(argument), out);
    case 4: {
        // The void pointer must have been made from a CorvinDIObject pointer; one made from a
        // derived type need not have the same address.
        auto* node = static_cast<CorvinDIObject*>(const_cast<void*>(argument));
        if (!dynamic_cast<CorvinFATDIObject*>(node)) return kDiFailed;
        return MoveChild(node, out);
    }
    default: return kDiFailed;
    }
}

// Takes a child out of this folder and frees its slots, but not its clusters. With destroy false
// the node lives on with its chain, as a move needs.
int CorvinFATTreeObject::RemoveChild(CorvinDIObject* node, bool destroy) {
    auto it = std::find(Children.begin(), Children.end(), node);
    if (it == Children.end()) return kDiFailed;
    Children.erase(it);
    ForgetShortNames();
    // Must come before the delete, since the slot numbers are read from the node.
    FreeSlots(static_cast<CorvinFATDIObject*>(node));
    if (destroy) delete node;
    return kDiOk;
}

void CorvinFATTreeObject::FreeSlots(CorvinFATDIObject* node) {
    if (node->EntrySlot >= 0) {
        const int32_t first = node->FirstSlot >= 0 ? node->FirstSlot : node->EntrySlot;
        for (int32_t s = first; s <= node->EntrySlot && size_t(s) < SlotMap.size(); ++s) SlotMap[size_t(s)] = 0;
    }
    // Both numbers become -1, so a second call changes nothing and a node moved elsewhere carries
    // no slot numbers of its old folder.
    node->FirstSlot = node->EntrySlot = -1;
}

// Finds the first run of free slots, marks it taken and returns its start, or -1. A caller that
// does not use the run must clear it again. For 3 slots in a map starting 1,1,0,0,0 the run is
// complete at slot 4 and starts at 2.
int64_t CorvinFATTreeObject::FindFreeSlots(uint32_t count) {
    if (count == 0) return -1;
    // Runs that would end at the very last slot are left alone.
    if (SlotCount > count) {
        uint32_t run = 0;
        for (uint32_t s = 0; s + 1 < SlotCount; ++s) {
            run = SlotMap[s] ? 0 : run + 1;
            if (run == count) {
                const uint32_t first = s + 1 - count;
                std::fill(SlotMap.begin() + first, SlotMap.begin() + first + count, 1);
                return first;
            }
        }
    }
    // The FAT12/16 root area has a fixed size and cannot grow.
    if (IsRootArea()) return -1;
    const uint32_t perCluster = Fat()->ClusterBytes / 32;
    // Rounds up to whole clusters and adds a full one when count already fits exactly: with 16
    // slots per cluster, 3 grows by 16 and 16 by 32. There is thus a free slot after the run, as
    // in the search above.
    const uint32_t grow = count + (perCluster - count % perCluster);
    if (SlotCount + grow > CorvinFATControl::kMaxFolderSlots) return -1;
    // The chain grows before the map does, so a full volume leaves SlotMap and SlotCount
    // unchanged.
    if (Fat()->Allocator()->ExtendChainBytes(uint32_t(FirstUnit), uint64_t(grow) * 32) < 0) return -1;
    const uint32_t first = SlotCount;
    SlotMap.resize(size_t(SlotCount) + grow, 0);
    SlotCount += grow;
    std::fill(SlotMap.begin() + first, SlotMap.begin() + first + count, 1);
    return first;
}

// Gives the node slots and a short name in this folder and joins it to Children. If no run is
// found the node is not attached, and the caller still has to deal with it.
int CorvinFATTreeObject::InsertChild(CorvinFATDIObject* node) {
    const uint32_t needed = SlotsForName(node->Name);
    // FreeSlots clears marks in this folder's map, so slot numbers from another folder must
    // already have been reset; RemoveChild does that.
    if (node->EntrySlot >= 0) FreeSlots(node);
    const int64_t first = FindFreeSlots(needed);
    if (first < 0) return kDiNoSlots;
    node->FirstSlot = needed > 1 ? int32_t(first) : -1;
    // The short entry comes last, after its long-name entries: 3 slots found at 20 give FirstSlot
    // 20 and EntrySlot 22.
    node->EntrySlot = int32_t(first + needed - 1);
    node->ShortName = MakeShortName(node->Name, node);
    node->Parent = this;
    Children.push_back(node);
    return kDiOk;
}

// Changes slots and short name for the new text but leaves node->Name alone; the node's own Rename
// stores that afterwards.
int CorvinFATTreeObject::RenameChild(CorvinFATDIObject* node, const std::string& name) {
    const std::string text = CutUtf8(name, kMaxRenameBytes).substr(0, name.find(';'));
    for (CorvinDIObject* child : Children)
        if (child != node && ::strcasecmp(child->Name.c_str(), text.c_str()) == 0) return kDiFailed;
    const uint32_t needed = SlotsForName(text);
    const int32_t oldFirst = node->FirstSlot, oldEntry = node->EntrySlot;
    // Old slots are freed first so that the new name can use them again, which matters in a root
    // area that is nearly full.
    FreeSlots(node);
    const int64_t first = FindFreeSlots(needed);
    if (first < 0) {
        // The failed search took nothing, so the old slots are still free and can be marked again
        // with the node's numbers put back.
        const int32_t from = oldFirst >= 0 ? oldFirst : oldEntry;
        for (int32_t s = from; s >= 0 && s <= oldEntry && size_t(s) < SlotMap.size(); ++s) SlotMap[size_t(s)] = 1;
        node->FirstSlot = oldFirst;
        node->EntrySlot = oldEntry;
        return kDiNoSpace;
    }
    node->FirstSlot = needed > 1 ? int32_t(first) : -1;
    node->EntrySlot = int32_t(first + needed - 1);
    // Uses the new text, as the node still has its old name.
    node->ShortName = MakeShortName(text, node);
    ForgetShortNames();
    Control->SetModified(1);
    return kDiOk;
}

int CorvinFATTreeObject::InitNewFolder() {
    Size = 0;
    Attributes = kDiNew | kDiFolder;
    const int64_t cluster = Fat()->Allocator()->Allocate(1);
    if (cluster < 0) return kDiNoSpace;
    FirstUnit = uint64_t(cluster);
    SlotCount = Fat()->ClusterBytes / 32;
    SlotMap.assign(SlotCount, 0);
    // The first two slots of a subfolder belong to its "." and ".." entries, so no child may get
    // them.
    SlotMap[0] = SlotMap[1] = 1;
    Time = CurrentDiskTime();
    RawEntry.fill(0);
    DateText = FormatDiskTime(Time);
    Control->SetModified(1);
    return kDiOk;
}

// A given name is used as it is or refused; a null name asks for an automatic one.
int CorvinFATTreeObject::NewFolder(const char* name, CorvinDIObject** out) {
    std::string chosen;
    if (name) {
        if (HasChild(name) || !NameAllowed(name)) return kDiFailed;
        chosen = name;
    } else {
        while (NewFolderCounter < kNewFolderLimit && chosen.empty()) {
            const std::string candidate =
                NewFolderCounter == 0 ? "New Folder" : "New Folder " + std::to_string(NewFolderCounter);
            // The counter moves on even when the candidate is taken, and it is not turned back
            // later. The first try is "New Folder", then "New Folder 1", and the name of a deleted
            // folder is not offered again.
            ++NewFolderCounter;
            if (!HasChild(candidate.c_str())) chosen = candidate;
        }
        if (chosen.empty()) return kDiFailed;
    }
    auto* folder = new CorvinFATTreeObject(Control, this, chosen);
    int rc = folder->InitNewFolder();
    // The folder gets its cluster before it takes slots here. If either step fails it is not in
    // Children, so it is released with what it holds.
    if (rc == kDiOk) rc = InsertChild(folder);
    if (rc != kDiOk) {
        ReleaseUnattached(folder);
        return rc;
    }
    if (out) *out = folder;
    return kDiOk;
}

int CorvinFATTreeObject::SetFromHost(const char* hostPath) {
    FatHostWalk walk;
    return SetFromHostWalk(hostPath, walk);
}

// Builds this folder from a host folder and everything below it, calling AddHostPathWalk for each
// accepted item, which comes back here for subfolders. On failure the node keeps its clusters
// until the caller releases it.
int CorvinFATTreeObject::SetFromHostWalk(const char* hostPath, FatHostWalk& walk) {
    if (int rc = CorvinFATDIObject::SetFromHost(hostPath)) return rc;
    struct stat st{};
    if (::stat(hostPath, &st) != 0 || !S_ISDIR(st.st_mode)) return kDiFailed;
    // One cluster is enough to start with; FindFreeSlots extends the chain as children join.
    const int64_t cluster = Fat()->Allocator()->Allocate(1);
    if (cluster < 0) return kDiNoSpace;
    FirstUnit = uint64_t(cluster);
    SlotCount = Fat()->ClusterBytes / 32;
    SlotMap.assign(SlotCount, 0);
    SlotMap[0] = SlotMap[1] = 1;
    // The depth is counted before entry, so 64 nested folders are accepted and the next one is
    // refused.
    if (walk.depth >= CorvinFATControl::kMaxFolderDepth) return kDiFailed;
    // Device and inode identify a folder whatever path or link led to it.
    const auto key = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
    walk.walking.insert(key);
    ++walk.depth;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(hostPath)) {
        while (const dirent* item = ::readdir(dir)) {
            const std::string itemName = item->d_name;
            if (itemName != "." && itemName != "..") names.push_back(itemName);
        }
        ::closedir(dir);
    } else {
        --walk.depth;
        walk.walking.erase(key);
        return kDiHostMissing;
    }
    // readdir promises no order. Sorting makes slots, short names and clusters come out the same
    // for the same folder.
    std::sort(names.begin(), names.end());
    int result = kDiOk;
    const std::string base = hostPath;
    for (const std::string& itemName : names) {
        const std::string path = base + (base.back() == '/' ? "" : "/") + itemName;
        struct stat item{};
        // An item that cannot be examined, such as a dangling link, is skipped without an error.
        if (::stat(path.c_str(), &item) != 0) continue;
        // A link back into the folders being walked is not followed again;
        // pipes, sockets and devices carry no file data.
        if (S_ISDIR(item.st_mode) && walk.walking.count({uint64_t(item.st_dev), uint64_t(item.st_ino)})) continue;
        if (!S_ISDIR(item.st_mode) && !S_ISREG(item.st_mode)) continue;
        // The open image inside an added folder would be read by the save
        // that rewrites it.
        if (SameHostFile(path, Control->Path)) {
            Fat()->SkippedOpenImage = true;
            continue;
        }
        // An item whose name cannot join this folder costs only itself; the
        // caller that reports the add names it.
        if (HasChild(itemName.c_str()) || !HostNameAllowed(itemName)) {
            Fat()->RefusedHostItems.push_back(path);
            continue;
        }
        // Other failures, such as a full volume, end the walk and are passed up, so the whole
        // added folder is given up.
        if ((result = AddHostPathWalk(path.c_str(), nullptr, walk)) != kDiOk) break;
    }
    --walk.depth;
    // Taken out once done, so that another link to this folder, met outside it, is followed again;
    // the set holds the folders now being walked.
    walk.walking.erase(key);
    Control->SetModified(1);
    return result;
}

int CorvinFATTreeObject::AddHostPath(const char* hostPath, CorvinDIObject** out) {
    // Both reports are cleared once per add and not in the recursive part, so they collect skipped
    // and refused items from all levels.
    Fat()->SkippedOpenImage = false;
    Fat()->RefusedHostItems.clear();
    if (hostPath && SameHostFile(hostPath, Control->Path)) return kErrImageAddsItself;
    FatHostWalk walk;
    // Starts the walk with the host folders this folder and its ancestors came from, so a link
    // inside the new item that leads back to one of them is not followed.
    for (const CorvinDIObject* node = this; node; node = node->Parent)
        if (!node->HostPath.empty()) {
            struct stat st{};
            if (::stat(node->HostPath.c_str(), &st) == 0) walk.walking.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
        }
    return AddHostPathWalk(hostPath, out, walk);
}

// Builds the complete node, with its subtree if it is a folder, and inserts it here last. A
// failure further down therefore leaves this folder's children as they were.
int CorvinFATTreeObject::AddHostPathWalk(const char* hostPath, CorvinDIObject** out, FatHostWalk& walk) {
    if (!hostPath || !*hostPath) return kDiFailed;
    struct stat st{};
    if (::stat(hostPath, &st) != 0) return kDiHostMissing;
    const std::string name = BaseName(hostPath);
    if (HasChild(name.c_str()) || !HostNameAllowed(name)) return kDiFailed;
    CorvinFATDIObject* node = nullptr;
    int rc;
    if (S_ISDIR(st.st_mode)) {
        auto* folder = new CorvinFATTreeObject(Control, this, name);
        node = folder;
        rc = folder->SetFromHostWalk(hostPath, walk);
    } else {
        // A pipe, socket or device also comes this way and is refused by SetFromHost.
        node = new CorvinFATFileObject(Control, this, name);
        rc = node->SetFromHost(hostPath);
    }
    if (rc == kDiOk) rc = InsertChild(node);
    if (rc != kDiOk) {
        // This frees the clusters of the whole unfinished subtree, not just those of its top node.
        ReleaseUnattached(node);
        return rc;
    }
    if (out) *out = node;
    return kDiOk;
}

bool CorvinFATTreeObject::IsSelfOrAncestor(const CorvinDIObject* node) const {
    for (const CorvinDIObject* at = this; at; at = at->Parent)
        if (at == node) return true;
    return false;
}

// Moves the node's entry to this folder; its cluster chain stays where it is, so no file data is
// copied.
int CorvinFATTreeObject::MoveChild(CorvinDIObject* target, CorvinDIObject** out) {
    auto* node = dynamic_cast<CorvinFATDIObject*>(target);
    auto* oldParent = node ? dynamic_cast<CorvinFATTreeObject*>(node->Parent) : nullptr;
    if (!node || !oldParent || node->EntrySlot < 0) return kDiFailed;
    // A folder moved into itself or below itself would cut its own branch off.
    if (IsSelfOrAncestor(node)) return kDiFailed;
    // Already here: a success that changes nothing and does not mark the image as modified.
    if (oldParent == this) {
        if (out) *out = node;
        return kDiOk;
    }
    if (HasChild(node->Name.c_str())) return kDiFailed;
    // A trial run while the node is still in its old folder, so that a lack of room leaves it
    // there. It may extend this folder's chain, and that room stays.
    const int64_t reserved = FindFreeSlots(SlotsForName(node->Name));
    if (reserved < 0) return kDiNoSpace;
    // The marks are cleared again because InsertChild makes its own search. Nothing takes slots in
    // between, so that search finds room.
    for (uint32_t s = 0; s < SlotsForName(node->Name); ++s) SlotMap[size_t(reserved) + s] = 0;
    // Also resets the node's slot numbers, which InsertChild would otherwise apply to this
    // folder's map.
    if (int rc = oldParent->RemoveChild(node, false)) return rc;
    node->Parent = this;
    node->Moved = true;
    Control->SetModified(1);
    if (int rc = InsertChild(node)) return rc;
    if (out) *out = node;
    return kDiOk;
}
