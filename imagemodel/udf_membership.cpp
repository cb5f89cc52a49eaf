#include "imagemodel/udf_membership.h"

#include <string_view>

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_pairing.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/udf_reader.h"

namespace {

bool UdfStretch(const QuarnellNodeObject& entry, uint32_t* first) { return udflarge::UdfDataInOneStretch(entry, first); }

// An entry only UDF holds was hidden from the other trees.
void MarkUdfOnly(QuarnellNodeObject& node) {
    node.notInIso = true;
    node.notInJoliet = true;
}

// A paired node whose UDF name is not its own keeps that name for saves.
void InUdf(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    node.notInUdf = false;
    if (std::string_view(entry.name.Text()) != node.name.Text()) node.EditExtras().udfName = entry.name.Text();
}

void NotInUdf(QuarnellNodeObject& node) { node.notInUdf = true; }

}  // namespace

void MarkUdfMembership(QuarnellControl* control) {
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
                                     "UDF tree could not be read to compare with the Rock Ridge tree");
    } else {
        const BesidePairing how{{"UDF", UdfStretch, MarkUdfOnly, nullptr}, nullptr, nullptr, InUdf, NotInUdf, nullptr,
                                BootCatalogSector(*control)};
        PairWithTreeBeside(control->root, udf.root, how);
    }
    // The image's file stays the control's.
    udf.imageFile = nullptr;
    udf.CloseImage();
}
