#include "imagemodel/iso_membership.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_membership.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/iso_names_beside.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/tree_pairing.h"
#include "volumefs/iso_layout.h"
#include "volumefs/iso_record.h"
#include "volumefs/iso_write_bytes.h"

namespace {

constexpr const char* kNotLoaded = "entry only in the ISO 9660 tree could not be loaded, left out";

bool IsoStretch(const QuarnellNodeObject& entry, uint32_t* first) {
    *first = NodeDataStart(&entry);
    return true;
}

bool IsoFork(const QuarnellNodeObject& entry) { return IsForkNode(&entry); }

// An entry only the ISO 9660 tree holds was hidden from the tree loaded:
// from Joliet, or from the UDF or Apple volume (whether Joliet lists it is
// the Joliet tree's to say).
void MarkIsoOnlyBesideJoliet(QuarnellNodeObject& node) { node.notInJoliet = true; }
void MarkIsoOnlyBesideOther(QuarnellNodeObject& node) { node.isoTreesOnly = true; }

// The records of an entry as the ISO 9660 tree lists it: its own, and for a
// file in several extents one for each extent, in order.
std::vector<std::vector<uint8_t>> RecordsOf(const QuarnellNodeObject& entry) {
    std::vector<std::vector<uint8_t>> records(1, std::vector<uint8_t>(entry.isoRecord.Bytes().begin(),
                                                                       entry.isoRecord.Bytes().end()));
    const std::vector<DataExtent>& extents = entry.Extras().extents;
    if (extents.size() < 2 || records.front().size() < volumefs::kIsoRecordHeaderSize) return records;
    for (size_t i = 1; i < extents.size(); ++i) {
        std::vector<uint8_t> record = records.front();
        isowrite::PutBoth32(record.data() + volumefs::kIsoRecordExtentAt, extents[i].sector);
        isowrite::PutBoth32(record.data() + volumefs::kIsoRecordDataLengthAt, extents[i].bytes);
        record[volumefs::kIsoRecordExtAttrAt] = extents[i].extAttrLength;
        records.push_back(std::move(record));
    }
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t& flags = records[i][volumefs::kIsoRecordFlagsAt];
        flags = static_cast<uint8_t>((flags & ~volumefs::kIsoFlagMultiExtent) |
                                     (i + 1 < records.size() ? volumefs::kIsoFlagMultiExtent : 0));
    }
    return records;
}

// Loads an entry only the ISO 9660 tree holds into the loaded tree from its
// records, as on an image without Joliet (a folder with everything below
// it), its data where they are, marked as one the loaded tree left out.
void AdoptIsoOnly(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, void (*mark)(QuarnellNodeObject&)) {
    QuarnellControl* control = folder->owner;
    const std::string path = ChildPath(folder, entry.name.Text());
    const std::vector<std::vector<uint8_t>> records = RecordsOf(entry);
    volumefs::IsoRecord record;
    if (!volumefs::ParseIsoRecord(records.front(), record) || record.IsDirectory() != entry.IsDirectory()) {
        control->loadDiagnostics.Add(kErrInvalidFileEntry, NodeDataStart(&entry), path, kNotLoaded);
        return;
    }
    QuarnellNodeObject* node = entry.IsDirectory()
                                   ? static_cast<QuarnellNodeObject*>(new QuarnellNodeTree(control, folder, nullptr))
                                   : static_cast<QuarnellNodeObject*>(new QuarnellNodeFile(control, folder, nullptr));
    mark(*node);
    const size_t damageMark = control->loadDiagnostics.Count();
    int bound = 0;
    {
        // ISO 9660 records, read as on an image without Joliet.
        RecordsReadAs asIso(*control, 0, control->rockRidgeFound);
        bound = records.size() > 1 ? LoadIsoRecordChain(node, records) : node->LoadIsoRecord(records.front().data(), 0);
    }
    // A folder that refused itself has said why.
    if (folder->Adopt(node, bound) != 0) {
        if (control->loadDiagnostics.Count() == damageMark)
            control->loadDiagnostics.Add(bound != 0 ? bound : kErrFailed, NodeDataStart(&entry), path, kNotLoaded);
        return;
    }
    // A Mac file's fork bears the name of the file that shares its
    // identifier, and keeps that identifier.
    if (!IsForkNode(node)) return;
    const std::string_view identifier(reinterpret_cast<const char*>(record.identifier.data()), record.identifier.size());
    for (QuarnellNodeObject* file : folder->children) {
        if (!file || file == node || !file->IsFile() || IsForkNode(file) || file->KeptIsoIdentifier() != identifier)
            continue;
        if (folder->NameLoadedChild(node, file->name.Text()) == kErrSuccess) (void)node->KeepIsoIdentifier(identifier);
        break;
    }
}

void AdoptIsoOnlyBesideJoliet(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, bool) {
    AdoptIsoOnly(folder, entry, MarkIsoOnlyBesideJoliet);
}
void AdoptIsoOnlyBesideOther(QuarnellNodeTree* folder, const QuarnellNodeObject& entry, bool) {
    AdoptIsoOnly(folder, entry, MarkIsoOnlyBesideOther);
}
// After damage the load reported: nothing is adopted or marked.
void AdoptNothing(QuarnellNodeTree*, const QuarnellNodeObject&, bool) {}
void MarkNothing(QuarnellNodeObject&) {}

// The node is listed by that record: saves write the record's identifier.
void InIso(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    volumefs::IsoRecord record;
    if (!volumefs::ParseIsoRecord(entry.isoRecord.Bytes(), record)) return;
    (void)node.KeepIsoIdentifier(
        std::string_view(reinterpret_cast<const char*>(record.identifier.data()), record.identifier.size()));
}

void NotInIso(QuarnellNodeObject& node) { node.notInIso = true; }

// What the ISO 9660 tree's own read reported, given to the image's load:
// its entries cannot be compared, so no save in place may write the trees
// as if they had been.
void ReportUnread(QuarnellControl* control, const QuarnellControl& iso, int loaded) {
    for (const LoadDiagnostic& damage : iso.loadDiagnostics.Kept())
        control->loadDiagnostics.Add(damage.code, damage.sector, damage.path,
                                     damage.reason + " (ISO 9660 tree, not compared with the loaded tree)");
    if (iso.loadDiagnostics.Count() > iso.loadDiagnostics.Kept().size() || (loaded != kErrSuccess && iso.loadDiagnostics.Empty()))
        control->loadDiagnostics.Add(loaded != kErrSuccess ? loaded : kErrInvalidDirectory, control->pvdSector, "\\",
                                     "ISO 9660 tree could not be read whole to compare with the loaded tree");
}

}  // namespace

void MarkIsoMembership(QuarnellControl* control, const uint8_t* pvdRootRecord, bool fromJoliet) {
    if (!control || !control->root || !pvdRootRecord || !control->imageFile) return;
    // Damage the load reported already may have cost either tree entries:
    // what is left unpaired then proves nothing.
    const bool sound = control->loadDiagnostics.Empty();
    volumefs::IsoRecord rootRecord;
    if (!volumefs::ParseIsoRecord(std::span<const uint8_t>(pvdRootRecord, volumefs::kIsoRootRecordSize), rootRecord) ||
        !rootRecord.IsDirectory()) {
        if (sound)
            control->loadDiagnostics.Add(kErrInvalidDirectory, control->pvdSector, "\\",
                                         "root of the ISO 9660 tree could not be compared");
        return;
    }
    // The ISO 9660 tree is read on its own, with its own claims: the loaded
    // tree and what the image's save keeps stay as they are.
    QuarnellControl iso;
    iso.imageFile = control->imageFile;
    iso.sectorSize = control->sectorSize;
    iso.sectorMask = control->sectorMask;
    iso.volumeSpaceSize = control->volumeSpaceSize;
    iso.pvdSector = control->pvdSector;
    iso.jolietOn = 0;
    iso.rockRidgeFound = false;
    // A cancel of the open stops this read too.
    iso.SetLoadWatcher([control, &iso](uint64_t) {
        if (control->LoadedEntryStops()) iso.SetCancelRequested(true);
    });
    iso.root = new QuarnellNodeTree(&iso, nullptr, "");
    const int loaded = iso.root->LoadIsoRecord(pvdRootRecord, 1);
    if (!control->CancelRequested()) {
        const bool whole = loaded == kErrSuccess && iso.loadDiagnostics.Empty();
        if (!whole && sound) ReportUnread(control, iso, loaded);
        const bool settle = whole && sound;
        BesidePairing how{{"ISO 9660", IsoStretch, fromJoliet ? MarkIsoOnlyBesideJoliet : MarkIsoOnlyBesideOther},
                          IsoNodeKeys,
                          IsoNameKey,
                          InIso,
                          settle ? NotInIso : MarkNothing,
                          nullptr,
                          // The boot catalog's record is the tree's own: a
                          // save keeps it only as an entry of the tree.
                          0};
        how.adopt = !settle ? AdoptNothing : fromJoliet ? AdoptIsoOnlyBesideJoliet : AdoptIsoOnlyBesideOther;
        how.madeFromLead = IsoMadeFromLead;
        how.madeFrom = IsoMadeFrom;
        // An associated file is its file's fork, which the tree loaded keeps
        // its own way (an Apple volume's file holds its resource fork); the
        // record is kept as a fork of the ISO 9660 tree alone, so that a
        // save in place writes it again.
        how.forks = {IsoFork, false};
        // A tree read from the Apple volume bears the names its writers
        // renamed.
        if (!fromJoliet) {
            how.renaming = AppleVolumeReadFrom(*control);
            how.loadedRenamed = true;
        }
        how.numbering = NumberingVolume::kIso9660;
        if (loaded == kErrSuccess) PairWithTreeBeside(control->root, iso.root, how);
    }
    // The image's file stays the control's.
    iso.imageFile = nullptr;
    iso.CloseImage();
}
