#include "imagemodel/iso_membership.h"

#include <algorithm>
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
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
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

// Where a Joliet node's data start, past the extended attribute record its
// own record names.
uint32_t DataStart(const QuarnellNodeObject* node) {
    return node->startSector + (node->isoRecord.size() > 1 ? node->isoRecord[volumefs::kIsoRecordExtAttrAt] : 0);
}

// The records loaded here are ISO 9660 ones: they are read as on an image
// without Joliet (their names and identifiers as they are), and what a load
// learns from names about the whole image stays as the Joliet tree set it.
class IsoRecordsAsSuch {
public:
    explicit IsoRecordsAsSuch(QuarnellControl& control)
        : control_(control),
          joliet_(control.jolietOn),
          level_(control.isoLevel),
          versions_(control.isoVersionsFound) {
        control.jolietOn = 0;
    }
    ~IsoRecordsAsSuch() {
        control_.jolietOn = joliet_;
        control_.isoLevel = level_;
        control_.isoVersionsFound = versions_;
    }
    IsoRecordsAsSuch(const IsoRecordsAsSuch&) = delete;
    IsoRecordsAsSuch& operator=(const IsoRecordsAsSuch&) = delete;

private:
    QuarnellControl& control_;
    const uint32_t joliet_;
    const uint32_t level_;
    const bool versions_;
};

class Walk {
public:
    Walk(QuarnellControl* control, bool fromJoliet)
        : control_(control), fromJoliet_(fromJoliet), sectorBudget_(uint64_t{control->volumeSpaceSize} + 64) {}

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
            if (later || (rec.flags & volumefs::kIsoFlagAssociated) || rec.identifier.empty()) continue;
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
                               rec.IsDirectory(), multiExtent});
        }
        // Files pair by where their data start (several names may share
        // them); empty files and folders by their kind alone.
        std::map<uint32_t, Leftovers> files;
        Leftovers emptyFiles, folders;
        for (const Untaken& u : untaken)
            (u.directory ? folders : u.dataLength == 0 ? emptyFiles : files[u.dataStart]).records.push_back(&u);
        for (QuarnellNodeObject* child : dir->children) {
            if (!child || paired.contains(child)) continue;
            Leftovers& kind = child->IsDirectory() ? folders : child->size == 0 ? emptyFiles : files[DataStart(child)];
            kind.nodes.push_back(child);
        }
        for (auto& [start, left] : files) Settle(dir, left, pending, at.depth);
        Settle(dir, emptyFiles, pending, at.depth);
        Settle(dir, folders, pending, at.depth);
    }

    // Pairs what is left on both sides in the order both list it: files
    // whose data start at one sector hold the same bytes, empty files hold
    // none, and a folder's own entries are compared in turn, so whichever
    // pairs with whichever, each tree keeps what it listed under the names
    // it listed. What is left over is one tree's alone.
    void Settle(QuarnellNodeTree* dir, const Leftovers& left, std::vector<FolderPair>& pending, int depth) {
        const size_t pairs = std::min(left.records.size(), left.nodes.size());
        for (size_t i = 0; i < pairs; ++i) {
            const Untaken& record = *left.records[i];
            QuarnellNodeObject* node = left.nodes[i];
            (void)node->KeepIsoIdentifier(record.identifier);
            if (node->IsDirectory())
                pending.push_back({static_cast<QuarnellNodeTree*>(node), record.dataStart, record.dataLength,
                                   record.sector, depth + 1});
        }
        for (size_t i = pairs; i < left.records.size(); ++i) {
            if (fromJoliet_) {
                AdoptIsoOnly(dir, *left.records[i]);
                continue;
            }
            // Saves write a UDF or Apple tree's nodes into that volume too.
            Report(kErrInvalidFileEntry, left.records[i]->sector, ChildPath(dir, left.records[i]->identifier),
                   "entry only in the ISO 9660 tree, which a save would leave out");
        }
        for (size_t i = pairs; i < left.nodes.size(); ++i) {
            QuarnellNodeObject* node = left.nodes[i];
            if (!node->IsDirectory()) {
                node->notInIso = true;
                continue;
            }
            // Saves write a folder's own records in every tree: its absence
            // from ISO 9660 cannot be kept. A UDF or Apple volume's folder
            // has always been added there, as their saves always did.
            if (fromJoliet_)
                Report(kErrInvalidDirectory, node->startSector, NodePath(node),
                       "folder only in the Joliet tree, which a save would add to the ISO 9660 tree");
        }
    }

    // An entry only the ISO 9660 tree holds: loaded from its record (a
    // folder with everything below it) as a node that saves keep out of
    // Joliet, its data where they are.
    void AdoptIsoOnly(QuarnellNodeTree* dir, const Untaken& u) {
        if (u.multiExtent) {
            Report(kErrInvalidFileEntry, u.sector, NodePath(dir),
                   "file in several extents only in the ISO 9660 tree, which a save would add to the Joliet tree");
            return;
        }
        // The record is read again from its sector and checked again there.
        std::vector<uint8_t> sector(control_->sectorSize);
        volumefs::IsoRecord again;
        if (u.offset >= sector.size() || control_->ReadSectorsTo(u.sector, 1, sector.data()) != 0 ||
            !volumefs::ParseIsoRecord(std::span<const uint8_t>(sector).subspan(u.offset), again) ||
            again.identifier.size() != u.identifier.size()) {
            Report(kErrReadImageFile, u.sector, NodePath(dir),
                   "entry only in the ISO 9660 tree could not be loaded, left out");
            return;
        }
        QuarnellNodeObject* node = nullptr;
        if (u.directory) node = new QuarnellNodeTree(control_, dir, nullptr);
        else node = new QuarnellNodeFile(control_, dir, nullptr);
        node->notInJoliet = true;
        const size_t damageMark = control_->loadDiagnostics.Count();
        int bound = 0;
        {
            IsoRecordsAsSuch asIso(*control_);
            bound = node->LoadIsoRecord(again.bytes.data(), 0);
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
