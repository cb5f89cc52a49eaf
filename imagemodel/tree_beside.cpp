#include "imagemodel/tree_beside.h"

#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/udf_large_files.h"
#include "volumefs/el_torito.h"
#include "volumefs/iso_layout.h"

uint32_t NodeDataStart(const QuarnellNodeObject* node) {
    return node->startSector + (node->isoRecord.size() > 1 ? node->isoRecord[volumefs::kIsoRecordExtAttrAt] : 0);
}

uint32_t BootCatalogSector(QuarnellControl& control) {
    if (control.bootRecordSector != volumefs::kBootRecordSectorNumber) return 0;
    std::vector<uint8_t> sector(control.sectorSize);
    uint32_t catalog = 0;
    if (control.ReadSectorsTo(control.bootRecordSector, 1, sector.data()) != kErrSuccess ||
        volumefs::ParseBootRecord(sector, catalog) != 0)
        return 0;
    return catalog;
}

namespace {

// Folders below an adopted one are taken at most this deep; the loaders of
// the volumes beside cut their trees sooner.
constexpr int kMaxBesideDepth = 256;

// Binds a new file node to data of the opened image that lie in one stretch
// from `first`, as a record of the image would.
int BindToImageData(QuarnellNodeObject* node, const QuarnellNodeObject& entry, uint32_t first) {
    QuarnellControl* control = node->owner;
    node->size = entry.size;
    node->sectorCount = static_cast<uint32_t>((entry.size + control->sectorMask) / control->sectorSize);
    node->startSector = entry.size ? first : 0;
    if (entry.size && control->memMgr.ClaimAt(&node->dataRun, first, node->sectorCount, false) != kErrSuccess) {
        node->dataRun = nullptr;
        node->startSector = node->sectorCount = 0;
        node->size = 0;
        return kErrFailed;
    }
    return control->AddUsedSectors(static_cast<int32_t>(node->sectorCount));
}

void Report(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, const BesideOnly& how, const char* why) {
    const std::string text = std::string(entry.IsDirectory() ? "folder" : "file") + " only in the " + how.volume +
                             " tree, " + why + "; a save in place would drop it";
    folder->owner->loadDiagnostics.Add(kErrEntryNotKept, entry.startSector, ChildPath(folder, entry.name.Text()), text);
}

}  // namespace

void AdoptBesideEntry(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, const BesideOnly& how, int depth) {
    QuarnellControl* control = folder->owner;
    if (depth > kMaxBesideDepth) return Report(folder, entry, how, "nested too deep to load");
    QuarnellNodeObject* node = nullptr;
    int bound = kErrSuccess;
    if (entry.IsDirectory()) {
        auto* sub = new QuarnellNodeTree(control, folder, nullptr);
        bound = sub->InitAsNewFolder();
        node = sub;
    } else {
        uint32_t first = 0;
        if (entry.size > udflarge::kMaxRecordBytes) return Report(folder, entry, how, "larger than one record can name");
        if (entry.size > 0 && !how.dataStretch(entry, &first))
            return Report(folder, entry, how, "its data not in one stretch of the image");
        node = new QuarnellNodeFile(control, folder, nullptr);
        bound = BindToImageData(node, entry, first);
    }
    node->flags = 0;
    node->StoreImageName(entry.name.Text());
    node->date = entry.date;
    node->posixMode = entry.posixMode;
    node->keepJolietName = false;
    how.markLeftOut(*node);
    if (how.keepRecord) how.keepRecord(*node, entry);
    if (folder->Adopt(node, bound) != kErrSuccess) return Report(folder, entry, how, "could not be loaded");
    if (!entry.IsDirectory()) return;
    auto* sub = static_cast<QuarnellNodeTree*>(node);
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree&>(entry).children)
        if (child) AdoptBesideEntry(sub, *child, how, depth + 1);
}
