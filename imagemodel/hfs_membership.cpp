#include "imagemodel/hfs_membership.h"

#include <cstring>
#include <string>
#include <string_view>

#include "byteio/engine_error.h"
#include "common/file_name.h"
#include "imagemodel/hfs_inplace.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_pairing.h"
#include "volumefs/hfs_names.h"

namespace {

bool HfsStretch(const QuarnellNodeObject& entry, uint32_t* first) {
    return hfsinplace::KeptHfsDataSector(&entry, first);
}

// An entry only the Apple volume holds was hidden from the other trees.
void MarkHfsOnly(QuarnellNodeObject& node) {
    node.notInIso = true;
    node.notInJoliet = true;
    node.notInUdf = true;
}

bool FinderTypeIs(const volumefs::HfsNodeRecord& record, const char* type, const char* creator) {
    return std::memcmp(record.finderInfo, type, 4) == 0 && std::memcmp(record.finderInfo + 4, creator, 4) == 0;
}

// Keeps on a node what the Apple volume lists for its entry: the entry's name
// where it is not the node's own, and the catalog's Finder and BSD
// information, flags and dates. A hard link's or symbolic link's record
// describes no file of its own: its name alone is kept.
void KeepAppleEntry(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(&entry, &record)) return;
    if (std::string_view(entry.name.Text()) != node.name.Text()) node.EditExtras().hfsName = entry.name.Text();
    if (record.privateData) return;
    if (entry.IsFile() && (FinderTypeIs(record, "hlnk", "hfs+") || FinderTypeIs(record, "slnk", "rhap"))) {
        if (node.Extras().hfsName.empty()) return;
    } else {
        volumefs::KeepHfsBesideRecord(&node, record);
    }
    node.EditExtras().hfsBesidePlus = record.plus;
}

void InHfs(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    node.notInHfs = false;
    KeepAppleEntry(node, entry);
}
void NotInHfs(QuarnellNodeObject& node) { node.notInHfs = true; }

// HFS names hold at most 31 bytes: writers cut longer names there, on a
// character's boundary.
std::string CutToHfs(const QuarnellNodeObject& node) {
    const std::string_view name = node.name.Text();
    if (name.size() <= volumefs::kMaxHFSNameBytes) return {};
    return std::string(name.substr(0, filename::FittingBytes(name, volumefs::kMaxHFSNameBytes, false)));
}

// The volume's own entries, which saves make again or leave to the Finder:
// the HFS+ folder of hard-link targets, and the Finder's desktop database in
// the volume's root.
bool AppleOwnEntry(const QuarnellNodeObject& entry) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(&entry, &record)) return false;
    if (record.privateData) return true;
    const QuarnellNodeTree* folder = entry.Parent();
    const std::string_view name = entry.name.Text();
    return entry.IsFile() && folder && !folder->Parent() && (name == "Desktop DB" || name == "Desktop DF") &&
           (FinderTypeIs(record, "BTFL", "DMGR") || FinderTypeIs(record, "DTFL", "DMGR"));
}

}  // namespace

void MarkHfsMembership(QuarnellControl* control) {
    if (!control || !control->root || !control->imageFile) return;
    if (!control->hfsFound && !control->hfsPlusFound) return;
    // The volume is read on its own, with its own claims: the loaded tree and
    // what the image's save keeps of the volume stay as they are.
    QuarnellControl apple;
    apple.imageFile = control->imageFile;
    apple.sectorSize = control->sectorSize;
    apple.sectorMask = control->sectorMask;
    const bool plus = !control->hfsFound;
    int loaded = apple.LoadApplePartitionMap(control->imageFile) ? kErrSuccess : kErrLoadHfs;
    if (loaded == kErrSuccess)
        loaded = plus ? volumefs::LoadHfsPlusVolume(&apple) : volumefs::LoadHfsVolume(&apple);
    if (loaded != kErrSuccess || !apple.root || !apple.loadDiagnostics.Empty()) {
        control->loadDiagnostics.Add(loaded != kErrSuccess ? loaded : kErrLoadHfs, 0, "\\",
                                     "Apple volume could not be read to compare with the Rock Ridge tree");
    } else {
        const BesidePairing how{{plus ? "HFS+" : "HFS", HfsStretch, MarkHfsOnly, KeepAppleEntry},
                                plus ? nullptr : CutToHfs,
                                InHfs,
                                NotInHfs,
                                AppleOwnEntry,
                                BootCatalogSector(*control)};
        PairWithTreeBeside(control->root, apple.root, how);
        control->appleVolumeName = apple.appleVolumeName;
    }
    // The image's file stays the control's.
    apple.imageFile = nullptr;
    apple.CloseImage();
}
