#include "imagemodel/iso_membership.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/iso_directory_pieces.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/iso_names_beside.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/el_torito.h"
#include "volumefs/iso_layout.h"
#include "volumefs/iso_record.h"

namespace {

// A record of an ISO 9660 folder that no node of its loaded folder kept the
// identifier of. The record itself is read again when it is loaded, so that
// a folder of many names costs little more than its names.
struct Untaken {
    std::string identifier;
    uint32_t dataStart = 0;  // past its extended attribute record
    uint32_t dataLength = 0;
    uint32_t sector = 0;  // where the record lies
    uint32_t offset = 0;  // of the record in its sector
    bool directory = false;
    bool multiExtent = false;
    // A file in several extents: every record of it, in order.
    std::vector<std::vector<uint8_t>> chain;
};

// A loaded folder and the ISO 9660 folder that lists the same entries.
struct FolderPair {
    QuarnellNodeTree* node = nullptr;
    uint32_t extent = 0;  // past its extended attribute record
    uint32_t length = 0;
    uint32_t sector = 0;  // where the record that names it lies
    int depth = 0;
};

// Entries of one kind left on both sides of a folder pair: files whose data
// start at one sector, empty files, or folders.
struct Leftovers {
    std::vector<const Untaken*> records;
    std::vector<QuarnellNodeObject*> nodes;
};

class Walk {
public:
    Walk(QuarnellControl* control, bool fromJoliet)
        : control_(control), fromJoliet_(fromJoliet), sectorBudget_(uint64_t{control->volumeSpaceSize} + 64),
          bootCatalog_(BootCatalogSector(*control)) {}

    void Run(FolderPair root) {
        std::vector<FolderPair> pending{root};
        while (!pending.empty()) {
            const FolderPair at = pending.back();
            pending.pop_back();
            if (control_->LoadedEntryStops()) return;
            Pair(at, pending);
        }
    }

private:
    void Report(int code, uint32_t sector, std::string path, const char* reason) {
        control_->loadDiagnostics.Add(code, sector, std::move(path), reason);
    }

    // Reads the ISO 9660 folder of a pair and settles what each side holds
    // that the other lacks; the subfolder pairs found go to `pending`.
    void Pair(const FolderPair& at, std::vector<FolderPair>& pending) {
        QuarnellNodeTree* dir = at.node;
        const uint32_t sectorSize = control_->sectorSize;
        const uint32_t sectors = static_cast<uint32_t>((uint64_t{at.length} + sectorSize - 1) / sectorSize);
        if (at.depth > kIsoMaxDirectoryDepth || sectors == 0 ||
            uint64_t{sectors} * sectorSize > kIsoMaxDirectoryBytes || !visited_.insert(at.extent).second ||
            (sectorsRead_ += sectors) > sectorBudget_) {
            Report(kErrInvalidDirectory, at.sector, NodePath(dir), "folder of the ISO 9660 tree could not be compared");
            return;
        }
        std::unordered_map<std::string_view, QuarnellNodeObject*> kept;
        for (QuarnellNodeObject* child : dir->children)
            if (child && !child->KeptIsoIdentifier().empty()) kept.emplace(child->KeptIsoIdentifier(), child);
        std::unordered_set<const QuarnellNodeObject*> paired;
        std::vector<Untaken> untaken;
        IsoDirectoryPieces pieces(control_, at.extent, sectors);
        volumefs::IsoRecord rec;
        bool chained = false;
        // The untaken file in several extents whose later records follow.
        Untaken* chainOf = nullptr;
        for (;;) {
            volumefs::IsoRecordWalker::Step step;
            if (pieces.Next(step, rec) != 0) {
                Report(kErrReadImageFile, pieces.FailedSector(), NodePath(dir),
                       "folder of the ISO 9660 tree could not be read");
                return;
            }
            if (step == volumefs::IsoRecordWalker::Step::End) break;
            if (step == volumefs::IsoRecordWalker::Step::Bad) {
                Report(kErrInvalidDirectory, at.extent, NodePath(dir), "folder of the ISO 9660 tree is damaged");
                return;
            }
            if (step != volumefs::IsoRecordWalker::Step::Record || rec.IsSelf() || rec.IsParent()) continue;
            // The later records of a file in several extents are that file.
            const bool multiExtent = (rec.flags & volumefs::kIsoFlagMultiExtent) != 0;
            const bool later = std::exchange(chained, multiExtent);
            if (later && chainOf && chainOf->chain.size() < kIsoMaxExtentsPerFile)
                chainOf->chain.emplace_back(rec.bytes.begin(), rec.bytes.end());
            if (later) continue;
            chainOf = nullptr;
            if ((rec.flags & volumefs::kIsoFlagAssociated) || rec.identifier.empty()) continue;
            const uint32_t sector = at.extent + static_cast<uint32_t>((pieces.Offset() - 1) / sectorSize);
            const std::string_view identifier(reinterpret_cast<const char*>(rec.identifier.data()),
                                              rec.identifier.size());
            const auto owner = kept.find(identifier);
            if (owner != kept.end() && owner->second->IsDirectory() == rec.IsDirectory() &&
                paired.insert(owner->second).second) {
                if (rec.IsDirectory())
                    pending.push_back({static_cast<QuarnellNodeTree*>(owner->second), rec.extent + rec.extAttrLength,
                                       rec.dataLength, sector, at.depth + 1});
                continue;
            }
            const auto offset = static_cast<uint32_t>((pieces.Offset() - rec.bytes.size()) % sectorSize);
            untaken.push_back({std::string(identifier), rec.extent + rec.extAttrLength, rec.dataLength, sector, offset,
                               rec.IsDirectory(), multiExtent, {}});
            if (multiExtent) {
                chainOf = &untaken.back();
                chainOf->chain.emplace_back(rec.bytes.begin(), rec.bytes.end());
            }
        }
        // Files pair by where their data start (several names may share
        // them); empty files and folders only by the names their identifiers
        // were made from, as nothing else ties an entry of one tree to one
        // of the other.
        std::map<uint32_t, Leftovers> files;
        Leftovers emptyFiles, folders;
        for (const Untaken& u : untaken)
            (u.directory ? folders : u.dataLength == 0 ? emptyFiles : files[u.dataStart]).records.push_back(&u);
        for (QuarnellNodeObject* child : dir->children) {
            if (!child || paired.contains(child)) continue;
            Leftovers& kind = child->IsDirectory()  ? folders
                              : child->size == 0 ? emptyFiles
                                                 : files[NodeDataStart(child)];
            kind.nodes.push_back(child);
        }
        for (auto& [start, left] : files) {
            // Files whose data start at one sector hold the same bytes:
            // whichever pairs with whichever, each tree keeps what it listed
            // under the names it listed.
            const size_t pairs = std::min(left.records.size(), left.nodes.size());
            for (size_t i = 0; i < pairs; ++i) Take(*left.nodes[i], *left.records[i], pending, at.depth);
            left.records.erase(left.records.begin(), left.records.begin() + static_cast<ptrdiff_t>(pairs));
            left.nodes.erase(left.nodes.begin(), left.nodes.begin() + static_cast<ptrdiff_t>(pairs));
            // The boot catalog's record names the catalog, which the tree's
            // own entry for it (an empty file in a UDF volume) does not
            // hold: that entry is found by its name.
            if (start == bootCatalog_ && bootCatalog_ != 0) {
                emptyFiles.records.insert(emptyFiles.records.end(), left.records.begin(), left.records.end());
                left.records.clear();
            }
            Settle(dir, left);
        }
        PairNamed(emptyFiles, pending, at.depth);
        Settle(dir, emptyFiles);
        PairNamed(folders, pending, at.depth);
        Settle(dir, folders);
    }

    // A node and the record that lists it in the ISO 9660 tree: the node
    // takes the record's identifier; a folder's entries are compared in turn.
    static void Take(QuarnellNodeObject& node, const Untaken& record, std::vector<FolderPair>& pending, int depth) {
        (void)node.KeepIsoIdentifier(record.identifier);
        if (node.IsDirectory())
            pending.push_back({static_cast<QuarnellNodeTree*>(&node), record.dataStart, record.dataLength,
                               record.sector, depth + 1});
    }

    // Pairs the nodes and records of `left` whose identifiers were made from
    // the nodes' names, and leaves the others in `left`.
    static void PairNamed(Leftovers& left, std::vector<FolderPair>& pending, int depth) {
        std::vector<std::string_view> names, identifiers;
        for (const QuarnellNodeObject* node : left.nodes) names.emplace_back(node->name.Data() ? node->name.Data() : "");
        for (const Untaken* record : left.records) identifiers.emplace_back(record->identifier);
        std::vector<bool> takenRecords(left.records.size(), false);
        const std::vector<bool> pairedNodes = PairByName(names, identifiers, [&](size_t n, size_t r) {
            Take(*left.nodes[n], *left.records[r], pending, depth);
            takenRecords[r] = true;
            return true;
        });
        Leftovers rest;
        for (size_t n = 0; n < left.nodes.size(); ++n)
            if (!pairedNodes[n]) rest.nodes.push_back(left.nodes[n]);
        for (size_t r = 0; r < left.records.size(); ++r)
            if (!takenRecords[r]) rest.records.push_back(left.records[r]);
        left = std::move(rest);
    }

    // What is left is one tree's alone, and saves keep it there: a record
    // becomes a node of the ISO 9660 trees alone, a node stays out of ISO
    // 9660 (a folder with everything below it).
    void Settle(QuarnellNodeTree* dir, const Leftovers& left) {
        for (const Untaken* record : left.records) AdoptIsoOnly(dir, *record);
        for (QuarnellNodeObject* node : left.nodes) node->notInIso = true;
    }

    // An entry only the ISO 9660 tree holds: loaded from its record (a
    // folder with everything below it) as a node that saves keep out of
    // Joliet, or out of the UDF or Apple volume the tree came from, its data
    // where they are.
    void AdoptIsoOnly(QuarnellNodeTree* dir, const Untaken& u) {
        // The record is read again from its sector and checked again there;
        // a file in several extents keeps the records of its chain.
        std::vector<uint8_t> sector(control_->sectorSize);
        volumefs::IsoRecord again;
        if (u.multiExtent ? u.chain.size() < 2
                          : (u.offset >= sector.size() || control_->ReadSectorsTo(u.sector, 1, sector.data()) != 0 ||
                             !volumefs::ParseIsoRecord(std::span<const uint8_t>(sector).subspan(u.offset), again) ||
                             again.identifier.size() != u.identifier.size())) {
            Report(kErrReadImageFile, u.sector, NodePath(dir),
                   "entry only in the ISO 9660 tree could not be loaded, left out");
            return;
        }
        QuarnellNodeObject* node = nullptr;
        if (u.directory) node = new QuarnellNodeTree(control_, dir, nullptr);
        else node = new QuarnellNodeFile(control_, dir, nullptr);
        // Beside a UDF or Apple volume, whether Joliet lists it is the
        // Joliet tree's to say.
        if (fromJoliet_) node->notInJoliet = true;
        else node->isoTreesOnly = true;
        const size_t damageMark = control_->loadDiagnostics.Count();
        int bound = 0;
        {
            // ISO 9660 records, read as on an image without Joliet.
            RecordsReadAs asIso(*control_, 0, control_->rockRidgeFound);
            bound = u.multiExtent ? LoadIsoRecordChain(node, u.chain) : node->LoadIsoRecord(again.bytes.data(), 0);
        }
        const std::string path = bound == 0 ? NodePath(node) : NodePath(dir);
        // A folder that refused itself has said why.
        if (dir->Adopt(node, bound) != 0 && control_->loadDiagnostics.Count() == damageMark)
            Report(bound != 0 ? bound : kErrFailed, u.sector, path,
                   "entry only in the ISO 9660 tree could not be loaded, left out");
    }

    QuarnellControl* control_;
    // The tree was loaded from Joliet, whose saves can keep an entry out of it.
    const bool fromJoliet_;
    std::unordered_set<uint32_t> visited_;
    uint64_t sectorsRead_ = 0;
    const uint64_t sectorBudget_;
    // Where the El Torito boot record says the boot catalog lies, 0 if none.
    const uint32_t bootCatalog_;
};

}  // namespace

void MarkIsoMembership(QuarnellControl* control, const uint8_t* pvdRootRecord, bool fromJoliet) {
    if (!control || !control->root || !pvdRootRecord || !control->loadDiagnostics.Empty()) return;
    volumefs::IsoRecord root;
    if (!volumefs::ParseIsoRecord(std::span<const uint8_t>(pvdRootRecord, volumefs::kIsoRootRecordSize), root) ||
        !root.IsDirectory()) {
        control->loadDiagnostics.Add(kErrInvalidDirectory, control->pvdSector, "\\",
                                     "root of the ISO 9660 tree could not be compared");
        return;
    }
    Walk(control, fromJoliet)
        .Run({control->root, root.extent + root.extAttrLength, root.dataLength, control->pvdSector, 0});
}
