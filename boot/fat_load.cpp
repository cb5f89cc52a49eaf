// Loading a FAT image's tree: each folder reads its whole directory (the
// FAT12/16 root area, or every cluster of its chain), takes long names from
// the entries before a short entry when their sequence and checksum hold,
// and records which slots are taken.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/fat_names.h"
#include "boot/fat_nodes.h"
#include "platform/text_codec.h"

namespace {

// Case bits some writers keep in the reserved byte instead of a long name.
constexpr uint8_t kLowerBase = 0x08;
constexpr uint8_t kLowerExt = 0x10;

std::string ShownShortName(const uint8_t* entry) {
    std::string name = UnpackShortName(entry);
    const uint8_t bits = entry[fatdisk::kDeReserved];
    const size_t dot = name.find('.');
    for (size_t i = 0; i < name.size(); ++i) {
        const bool inBase = dot == std::string::npos || i < dot;
        if ((inBase && (bits & kLowerBase)) || (!inBase && (bits & kLowerExt)))
            name[i] = char(std::tolower(uint8_t(name[i])));
    }
    return name;
}

// The collected parts of one long name.
struct LongNameRun {
    bool active = false;
    // Number of the part accepted last. Parts arrive in falling order, so the next must be one
    // less, and 1 means the name is complete.
    int expect = 0;
    uint8_t checksum = 0;
    // Slots of the first and latest entries accepted; a gap after the latest one breaks the run.
    int32_t first = -1;
    int32_t last = -1;
    std::u16string chars;

    // Parts count from 1 and each fills its own 13 units, so part 3 lands at 26 to 38. The buffer
    // must already be sized for the highest part.
    void Put(const uint8_t* e, int part) {
        static constexpr size_t kPlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < fatdisk::kLnCharsPerEntry; ++i)
            chars[size_t(part - 1) * 13 + size_t(i)] = char16_t(fatdisk::Le16(e + kPlaces[i]));
    }
    std::string Text() const {
        // A name that fills its last entry exactly has no terminator; find then returns npos, and
        // min turns that into the full length.
        const size_t end = std::min(chars.find(u'\0'), chars.size());
        return platform::Utf16ToUtf8(chars.substr(0, end));
    }
};

}  // namespace

int CorvinFATDIObject::LoadEntry(const uint8_t* entry, const char* longName) {
    std::memcpy(RawEntry.data(), entry, 32);
    ShortName = UnpackShortName(entry);
    Name = longName && *longName ? std::string(longName) : ShownShortName(entry);
    if (Kind == kDiKindFile) {
        const size_t dot = Name.find('.');
        TypeText = dot == std::string::npos ? std::string() : Name.substr(dot + 1);
    }
    const uint8_t attr = entry[fatdisk::kDeAttributes];
    Attributes = 0;
    if (attr & fatdisk::kAttrHidden) Attributes |= kDiHidden;
    if (attr & fatdisk::kAttrFolder) Attributes |= kDiFolder;
    if (attr & fatdisk::kAttrReadOnly) Attributes |= kDiReadOnly;
    if (attr & fatdisk::kAttrSystem) Attributes |= kDiSystem;
    FirstUnit = fatdisk::Le16(entry + fatdisk::kDeClusterLow);
    // The high half is used on FAT32 only: high 0002h and low 0010h give cluster 20010h.
    if (Fat()->IsFat32()) FirstUnit |= uint64_t(fatdisk::Le16(entry + fatdisk::kDeClusterHigh)) << 16;
    Size = fatdisk::Le32(entry + fatdisk::kDeSize);
    FatTimeToDiskTime(fatdisk::Le16(entry + fatdisk::kDeWriteDate), fatdisk::Le16(entry + fatdisk::kDeWriteTime), &Time);
    DateText = FormatDiskTime(Time);
    return kDiOk;
}

int CorvinFATTreeObject::LoadEntry(const uint8_t* entry, const char* longName) {
    FatLoadWalk walk;
    return LoadEntryWalk(entry, longName, walk);
}

// The entry's fields are filled in even when it turns out not to be a folder. The base version is
// named explicitly, since a virtual call would come back here without end.
int CorvinFATTreeObject::LoadEntryWalk(const uint8_t* entry, const char* longName, FatLoadWalk& walk) {
    CorvinFATDIObject::LoadEntry(entry, longName);
    if (!(entry[fatdisk::kDeAttributes] & fatdisk::kAttrFolder)) return kDiNotAFolder;
    FreeChildren();
    return LoadDirectory(walk);
}

bool CorvinFATTreeObject::IsRootArea() const { return !Parent && !Fat()->IsFat32(); }

// Without a walk only loops inside this chain are caught; with one, running into another folder's
// first cluster is caught too.
int CorvinFATTreeObject::ReadDirectory(std::vector<uint8_t>& bytes, FatLoadWalk* walk) {
    CorvinFATControl* fatDoc = Fat();
    if (IsRootArea()) {
        bytes.assign(fatDoc->RootBytes, 0);
        if (!fatDoc->RawFile->ReadAt(fatDoc->RootStart, bytes.data(), bytes.size())) return kDiBadFolder;
        return kDiOk;
    }
    if (!fatDoc->IsCluster(FirstUnit)) return kDiBadFolder;
    const uint32_t clusterBytes = fatDoc->ClusterBytes;
    // Caps the memory a long chain can claim, yet allows one cluster even where a cluster is
    // larger than the cap.
    const uint32_t maxClusters = std::max<uint32_t>(1, CorvinFATControl::kMaxFolderSlots * 32 / clusterBytes);
    bytes.clear();
    std::set<uint32_t> met;
    uint32_t cluster = uint32_t(FirstUnit);
    while (true) {
        // A chain that comes back to a cluster it passed loops.
        if (!met.insert(cluster).second) return kDiBadCluster;
        // LoadDirectory has already put this folder's own first cluster in visited, so the test
        // starts with the second.
        if (walk && met.size() > 1 && walk->visited.count(cluster)) return kDiBadCluster;
        if (met.size() > maxClusters) return kDiBadFolder;
        const size_t at = bytes.size();
        bytes.resize(at + clusterBytes);
        if (!fatDoc->RawFile->ReadAt(fatDoc->ClusterOffset(cluster), bytes.data() + at, clusterBytes))
            return kDiBadFolder;
        const uint32_t next = fatDoc->GetFatEntry(cluster);
        // A value from the end mark upwards closes the chain normally; a lower one that is no
        // cluster is damage.
        if (next >= fatDoc->EndMark) break;
        if (!fatDoc->IsCluster(next)) return kDiBadCluster;
        cluster = next;
    }
    return kDiOk;
}

// Recurses through ScanEntries and LoadEntryWalk, one level per subfolder, and the depth limit
// bounds the stack. The directory is read before the old children are freed, so a failed read does
// not itself discard them.
int CorvinFATTreeObject::LoadDirectory(FatLoadWalk& walk) {
    if (walk.depth > CorvinFATControl::kMaxFolderDepth) return kDiBadFolder;
    if (!IsRootArea()) {
        // A folder met a second time (its own parent, or any loop) is damage.
        if (!walk.visited.insert(uint32_t(FirstUnit)).second) return kDiBadFolder;
    }
    std::vector<uint8_t> bytes;
    if (int rc = ReadDirectory(bytes, &walk)) return rc;
    FreeChildren();
    ForgetShortNames();
    SlotMap.clear();
    int result = kDiOk;
    ++walk.depth;
    ScanEntries(bytes, walk, result);
    --walk.depth;
    if (result != kDiOk) return result;
    // Counts all slots the directory has room for, free ones included: one 4096-byte cluster gives
    // 128.
    SlotCount = uint32_t(SlotMap.size());
    LoadedSlots = SlotCount;
    return kDiOk;
}

void CorvinFATTreeObject::ScanEntries(const std::vector<uint8_t>& bytes, FatLoadWalk& walk, int& result) {
    const size_t slots = bytes.size() / 32;
    // Slots begin as free; deleted ones and those from the end mark on stay 0.
    SlotMap.assign(slots, 0);
    LongNameRun run;
    for (size_t s = 0; s < slots; ++s) {
        const uint8_t* e = bytes.data() + s * 32;
        if (e[0] == fatdisk::kEndOfDirectory) break;
        const uint8_t attr = e[fatdisk::kDeAttributes];
        if (attr == fatdisk::kAttrLongName) {
            // Long-name entries count as taken even when they belong to no valid run.
            SlotMap[s] = 1;
            const uint8_t ordinal = e[fatdisk::kLnOrdinal];
            const bool unlinked = fatdisk::Le16(e + fatdisk::kLnCluster) == 0;
            bool extended = false;
            if (run.active) {
                // A new last-flag entry closes the open run and then falls through to the test
                // below, where it may start its own.
                if ((ordinal & fatdisk::kLnLastFlag) || ordinal == 0) {
                    run.active = false;
                } else if (ordinal == run.expect - 1 && e[fatdisk::kLnChecksum] == run.checksum && unlinked &&
                           run.last == int32_t(s) - 1) {
                    run.Put(e, ordinal);
                    run.expect = ordinal;
                    run.last = int32_t(s);
                    extended = true;
                } else {
                    run.active = false;
                }
            }
            // The low six bits give the number of parts: 43h is the flag plus 3, so room is made
            // for 39 units.
            const int parts = ordinal & 0x3F;
            if (!extended && !run.active && (ordinal & fatdisk::kLnLastFlag) && parts >= 1 &&
                parts <= fatdisk::kLnMaxEntries && unlinked && ordinal != fatdisk::kDeletedMark) {
                run.active = true;
                run.chars.assign(size_t(parts) * 13, u'\0');
                run.Put(e, parts);
                run.expect = parts;
                run.checksum = e[fatdisk::kLnChecksum];
                run.first = run.last = int32_t(s);
            }
            continue;
        }
        if (e[0] == fatdisk::kDeletedMark) {
            run.active = false;
            continue;
        }
        SlotMap[s] = 1;
        // The long name counts only if its parts ran down to 1, end right before this slot and
        // match the short name's checksum. Parts 43h, 02h, 01h in slots 4 to 6 name the entry in
        // slot 7, with first slot 4; otherwise the short name is shown.
        const bool named = run.active && run.last == int32_t(s) - 1 && run.expect == 1 &&
                           LongNameChecksum(e) == run.checksum;
        const int32_t firstSlot = named ? run.first : -1;
        const std::string longName = named ? run.Text() : std::string();
        run.active = false;
        if (attr & fatdisk::kAttrLabel) {
            // Only the root's first label is remembered. The archive bit is ignored, so 28h passes
            // as a label and 18h does not.
            if (!Parent && (attr & ~fatdisk::kAttrArchive) == fatdisk::kAttrLabel && LabelSlotFound < 0)
                LabelSlotFound = int32_t(s);
            continue;
        }
        if (attr & 0x40) continue;
        CorvinFATDIObject* child = nullptr;
        if (attr & fatdisk::kAttrFolder) {
            // The "." and ".." entries lead back to folders already visited, which would be
            // reported as damage.
            if (e[0] == '.') continue;
            auto* folder = new CorvinFATTreeObject(Control, this, "");
            child = folder;
            if (int rc = folder->LoadEntryWalk(e, longName.empty() ? nullptr : longName.c_str(), walk)) {
                // Not yet in Children, the folder has no other owner here. Its error ends this
                // scan too, and so passes up through every folder above.
                delete folder;
                result = rc;
                return;
            }
        } else {
            child = new CorvinFATFileObject(Control, this, "");
            child->LoadEntry(e, longName.empty() ? nullptr : longName.c_str());
        }
        // The first slot is -1 without a long name; otherwise the entry occupies the slots from
        // there through EntrySlot.
        child->FirstSlot = firstSlot;
        child->EntrySlot = int32_t(s);
        Children.push_back(child);
    }
}
