#include "imagemodel/hfs_membership.h"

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

void InHfs(QuarnellNodeObject& node, const QuarnellNodeObject&) { node.notInHfs = false; }
void NotInHfs(QuarnellNodeObject& node) { node.notInHfs = true; }

// HFS names hold at most 31 bytes: writers cut longer names there, on a
// character's boundary.
std::string CutToHfs(const QuarnellNodeObject& node) {
    const std::string_view name = node.name.Text();
    if (name.size() <= volumefs::kMaxHFSNameBytes) return {};
    return std::string(name.substr(0, filename::FittingBytes(name, volumefs::kMaxHFSNameBytes, false)));
}

bool HfsPlusPrivateData(const QuarnellNodeObject& entry) {
    volumefs::HfsNodeRecord record;
    return volumefs::GetHfsRecord(&entry, &record) && record.privateData;
}

}  // namespace

void MarkHfsMembership(QuarnellControl* control) {
    if (!control || !control->root || !control->imageFile || !control->loadDiagnostics.Empty()) return;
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
        const BesidePairing how{{plus ? "HFS+" : "HFS", HfsStretch, MarkHfsOnly}, plus ? nullptr : CutToHfs, InHfs,
                                NotInHfs, HfsPlusPrivateData, BootCatalogSector(*control)};
        PairWithTreeBeside(control->root, apple.root, how);
    }
    // The image's file stays the control's.
    apple.imageFile = nullptr;
    apple.CloseImage();
}
