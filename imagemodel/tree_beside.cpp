#include "imagemodel/tree_beside.h"

#include <algorithm>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/udf_node_record.h"
#include "imagemodel/udf_reader.h"
#include "platform/text_codec.h"
#include "volumefs/el_torito.h"
#include "volumefs/hfs_names.h"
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

std::string DecomposedName(std::string_view name) {
    return platform::Utf16ToUtf8(volumefs::SwapHfsSeparators(volumefs::TextToHFSPlusUnits(name)));
}

bool AsciiName(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsForkNode(const QuarnellNodeObject* node) {
    return node->IsFile() && (node->isoFlags & volumefs::kIsoFlagAssociated) != 0;
}

bool LentByIsoTree(const QuarnellNodeObject* node) {
    for (; node; node = node->Parent())
        if (node->isoTreesOnly) return true;
    return false;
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

// Lets the node's image read the UDF volume `from` read: its partitions and
// block size. A tree read from another volume has none of its own; one that
// took them already (an earlier file) must have taken the same.
int TakeUdfAddressing(QuarnellControl* control, const QuarnellControl& from) {
    if (from.udfPartitions.empty()) return kErrFailed;
    if (!control->udfPartitions.empty())
        return control->udfBlockSize == from.udfBlockSize && control->udfPartitions.size() == from.udfPartitions.size()
                   ? kErrSuccess
                   : kErrFailed;
    control->udfPartitions = from.udfPartitions;
    control->udfBlockSize = from.udfBlockSize;
    control->udfBlockMask = from.udfBlockMask;
    control->udfSectorsPerBlock = from.udfSectorsPerBlock;
    return kErrSuccess;
}

// Binds a new file node to a UDF file whose data lie in pieces or within its
// entry, as the UDF loader keeps such a file: its entry's address and the
// sectors of its entry, extents and allocation descriptors, claimed in the
// node's image. Its data are then read through its allocation descriptors.
int BindToUdfEntry(QuarnellNodeObject* node, const QuarnellNodeObject& entry) {
    QuarnellControl* control = node->owner;
    volumefs::UdfNodeRecord theirs;
    if (!volumefs::GetUdfRecord(&entry, &theirs) || TakeUdfAddressing(control, *entry.owner) != kErrSuccess)
        return kErrFailed;
    uint32_t icbSector = 0;
    if (int rc = volumefs::UdfLogicalToPhysical(control, &icbSector, theirs.icbBlock, theirs.partition)) return rc;
    volumefs::UdfNodeRecord ours{theirs.icbLength, theirs.icbBlock, theirs.partition, {}};
    SectorRun* icb = nullptr;
    int rc = control->memMgr.ClaimBytesAt(&icb, icbSector, theirs.icbLength);
    for (size_t i = 0; rc == kErrSuccess && i < theirs.runs.size(); ++i) {
        SectorRun* run = nullptr;
        if (!theirs.runs[i]) continue;
        rc = control->memMgr.ClaimAt(&run, theirs.runs[i]->start, theirs.runs[i]->length, false);
        if (rc == kErrSuccess && run) ours.runs.push_back(run);
    }
    const uint32_t sectors = static_cast<uint32_t>((entry.size + control->sectorMask) / control->sectorSize);
    if (rc == kErrSuccess) rc = volumefs::SetUdfRecord(node, ours);
    if (rc == kErrSuccess) {
        rc = control->AddUsedSectors(static_cast<int32_t>(sectors));
        if (rc != kErrSuccess) volumefs::ClearUdfRecord(node);
    }
    if (rc != kErrSuccess) {
        if (icb) control->memMgr.Release(icb);
        for (SectorRun* run : ours.runs) control->memMgr.Release(run);
        return rc;
    }
    node->dataRun = icb;
    node->size = entry.size;
    node->sectorCount = entry.size ? sectors : 0;
    node->startSector = entry.startSector;
    return kErrSuccess;
}

// Binds a new file node to an Apple file whose forks lie in pieces, as the
// Apple volume's loader keeps it: its catalog record, with every extent of
// both forks claimed in the node's image.
int BindToHfsEntry(QuarnellNodeObject* node, const QuarnellNodeObject& entry) {
    node->size = entry.size;
    const int rc = volumefs::CopyHfsData(node, &entry);
    if (rc != kErrSuccess) node->size = 0;
    return rc;
}

// `inTree`: the entry was adopted all the same, and marked so; deleted, it
// no longer keeps a save in place from the image.
void Report(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, const BesideOnly& how, const char* why,
            bool inTree = false) {
    const std::string text = std::string(entry.IsDirectory() ? "folder" : "file") + " only in the " + how.volume +
                             " tree, " + why + "; a save in place would drop it";
    folder->owner->loadDiagnostics.Add(kErrEntryNotKept, entry.startSector, ChildPath(folder, entry.name.Text()), text,
                                       inTree);
}

}  // namespace

void AdoptBesideEntry(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, const BesideOnly& how, int depth) {
    QuarnellControl* control = folder->owner;
    if (depth > kMaxBesideDepth) return Report(folder, entry, how, "nested too deep to load");
    QuarnellNodeObject* node = nullptr;
    int bound = kErrSuccess;
    // Why a save in place could not keep the adopted node, when it could not.
    const char* notKeptInPlace = nullptr;
    if (entry.IsDirectory()) {
        auto* sub = new QuarnellNodeTree(control, folder, nullptr);
        bound = sub->InitAsNewFolder();
        node = sub;
    } else {
        uint32_t first = 0;
        if (entry.size > udflarge::kMaxRecordBytes) return Report(folder, entry, how, "larger than one record can name");
        if (entry.size > 0 && !how.dataStretch(entry, &first)) {
            // Read as its own volume reads it, the file is opened, extracted
            // and copied to new images; only a save in place, which keeps a
            // file where it lies, cannot hold it.
            const bool udf = volumefs::HasUdfRecord(&entry);
            if (!udf && !volumefs::HasHfsRecord(&entry))
                return Report(folder, entry, how, "its data not in one stretch of the image");
            node = new QuarnellNodeFile(control, folder, nullptr);
            bound = udf ? BindToUdfEntry(node, entry) : BindToHfsEntry(node, entry);
            notKeptInPlace = udf ? "its data in pieces or within its entry" : "its data in pieces";
        } else {
            node = new QuarnellNodeFile(control, folder, nullptr);
            bound = BindToImageData(node, entry, first);
        }
    }
    node->flags = notKeptInPlace ? uint32_t{kNodeNotKeptInPlace} : 0u;
    node->StoreImageName(entry.name.Text());
    node->date = entry.date;
    node->posixMode = entry.posixMode;
    node->keepJolietName = false;
    how.markLeftOut(*node);
    if (how.keepRecord) how.keepRecord(*node, entry);
    if (folder->Adopt(node, bound) != kErrSuccess) return Report(folder, entry, how, "could not be loaded");
    if (notKeptInPlace) Report(folder, entry, how, notKeptInPlace, true);
    if (!entry.IsDirectory()) return;
    auto* sub = static_cast<QuarnellNodeTree*>(node);
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree&>(entry).children)
        if (child) AdoptBesideEntry(sub, *child, how, depth + 1);
}
