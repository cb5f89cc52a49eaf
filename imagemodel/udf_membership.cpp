#include "imagemodel/udf_membership.h"

#include <string>
#include <string_view>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_membership.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/tree_pairing.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/udf_reader.h"
#include "platform/text_codec.h"
#include "volumefs/udf_write.h"

namespace {

bool UdfStretch(const QuarnellNodeObject& entry, uint32_t* first) { return udflarge::UdfDataInOneStretch(entry, first); }

// An entry only UDF holds was hidden from the other trees; beside a tree
// read from the Apple volume, from that one too.
void MarkUdfOnly(QuarnellNodeObject& node) {
    node.notInIso = true;
    node.notInJoliet = true;
}
void MarkUdfOnlyBesideApple(QuarnellNodeObject& node) {
    MarkUdfOnly(node);
    node.notInHfs = true;
}

// A paired node whose UDF name is not its own keeps that name for saves. A
// node the ISO 9660 tree lent (by its cut identifier) that Joliet does not
// name takes its UDF name.
void InUdf(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    node.notInUdf = false;
    const std::string_view name = entry.name.Text();
    if (name == node.name.Text()) return;
    const bool namedByJoliet = node.owner->jolietOn == 1 && !node.notInJoliet;
    if (LentByIsoTree(&node) && !namedByJoliet && node.Parent() &&
        node.Parent()->NameLoadedChild(&node, std::string(name).c_str()) == kErrSuccess)
        return;
    node.EditExtras().udfName = name;
}

// The entries the ISO 9660 tree lent a tree read from the Apple volume that
// UDF lists too: saves keep them in UDF, and out of the Apple volume still.
void LendToUdf(QuarnellNodeTree* folder, int depth) {
    if (depth > kMaxPairingDepth) return;
    for (QuarnellNodeObject* child : folder->children) {
        if (!child) continue;
        if (child->isoTreesOnly && !child->notInUdf) {
            child->isoTreesOnly = false;
            child->notInHfs = true;
        }
        if (child->IsDirectory()) LendToUdf(static_cast<QuarnellNodeTree*>(child), depth + 1);
    }
}

void NotInUdf(QuarnellNodeObject& node) { node.notInUdf = true; }

// The keys UDF tells a node's names apart by: its name, and the name cut to
// what a UDF identifier holds as UDF writers cut it (keeping the
// extension), accents decomposed either way.
void UdfNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    const std::string_view name = node.name.Text();
    keys.push_back(DecomposedName(name));
    const std::u16string units = platform::Utf8ToUtf16(name);
    if (units.size() > volumefs::UdfNameRoom(units))
        keys.push_back(DecomposedName(platform::Utf16ToUtf8(volumefs::UdfNameSet({}).Name(units))));
}

std::string UdfKey(std::string_view name) { return DecomposedName(name); }

}  // namespace

void MarkUdfMembership(QuarnellControl* control, bool besideApple) {
    if (!control || !control->root || !control->udfFound || !control->imageFile) return;
    // The UDF tree is read on its own, with its own claims: the loaded tree
    // and what the image's save keeps of UDF stay as they are.
    QuarnellControl udf;
    udf.imageFile = control->imageFile;
    udf.sectorSize = control->sectorSize;
    udf.sectorMask = control->sectorMask;
    const int loaded = volumefs::LoadUdfVolume(&udf);
    if (loaded != kErrSuccess || !udf.root || !udf.loadDiagnostics.Empty()) {
        control->loadDiagnostics.Add(loaded != kErrSuccess ? loaded : kErrLoadUdf, 0, "\\",
                                     "UDF tree could not be read to compare with the loaded tree");
    } else {
        const bool hfsNames = besideApple && TreeReadFromHfs(*control);
        BesidePairing how{{"UDF", UdfStretch, besideApple ? MarkUdfOnlyBesideApple : MarkUdfOnly, nullptr},
                          hfsNames ? HfsFormNodeKeys : UdfNodeKeys,
                          hfsNames ? HfsFormKey : UdfKey,
                          InUdf,
                          NotInUdf,
                          nullptr,
                          BootCatalogSector(*control)};
        // A tree read from the Apple volume bears the names its writers
        // renamed. Names HFS cut are none UDF's writers numbered from: their
        // numbering proves nothing beside them.
        if (besideApple) {
            how.renaming = AppleVolumeReadFrom(*control);
            how.loadedRenamed = true;
        }
        if (!hfsNames) how.numbering = NumberingVolume::kUdf;
        PairWithTreeBeside(control->root, udf.root, how);
        if (besideApple) LendToUdf(control->root, 0);
    }
    // The image's file stays the control's.
    udf.imageFile = nullptr;
    udf.CloseImage();
}
