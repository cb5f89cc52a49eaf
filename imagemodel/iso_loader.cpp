#include "imagemodel/iso_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "imagemodel/iso_directory_pieces.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_bounds.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/iso_record.h"
#include "common/file_name.h"
#include "volumefs/iso_write_bytes.h"

// State shared by every directory of one load: the directory extents already
// loaded (a record that leads back to one of them, an ancestor or not, is a
// loop or a shared directory, and is refused) and the directory sectors read
// so far, which may not pass the image's own size.
struct IsoLoadSession {
    std::unordered_set<uint32_t> directoryExtents;
    uint64_t directorySectorsRead = 0;
    uint64_t directorySectorBudget = 0;
    // Bytes the image file holds: records whose extents pass them are damage.
    uint64_t imageBytes = UINT64_MAX;
    // Sector of the record the folder now being loaded was read from, so
    // that its refusal names where the damage lies.
    uint32_t recordSector = 0;
    // Takes the children that load in place of their folders, when set.
    IsoLoadSink* sink = nullptr;
};

namespace {

uint64_t ImageSectorCount(QuarnellControl* control) {
    const uint64_t fromDescriptor = control->volumeSpaceSize;
    uint64_t fromFile = 0;
    if (control->imageFile && control->imageFile->Seek(0, 0, 2) == 0)
        fromFile = control->imageFile->Tell() / control->sectorSize;
    return std::max(fromDescriptor, fromFile);
}

int DirectoryDepth(const QuarnellNodeObject* node) {
    int depth = 0;
    for (auto* p = node->Parent(); p; p = p->Parent()) ++depth;
    return depth;
}

// For a record that stands in for a relocated directory ("CL"), the record
// of that directory as if it stood here: the child link's extent, the size
// and flags of the relocated directory's own "." record.
bool RelocatedDirectoryRecord(QuarnellControl* control, const volumefs::IsoRecord& placeholder, uint32_t childLink,
                              std::vector<uint8_t>& out) {
    std::vector<uint8_t> sector(control->sectorSize);
    if (control->ReadSectorsTo(childLink, 1, sector.data()) != 0) return false;
    volumefs::IsoRecord dot;
    if (!volumefs::ParseIsoRecord(sector, dot) || !dot.IsSelf() || !dot.IsDirectory()) return false;
    out.assign(placeholder.bytes.begin(), placeholder.bytes.end());
    if (out.size() < volumefs::kIsoRecordHeaderSize) return false;
    isowrite::PutBoth32(out.data() + volumefs::kIsoRecordExtentAt, childLink);
    isowrite::PutBoth32(out.data() + volumefs::kIsoRecordDataLengthAt, dot.dataLength);
    out[volumefs::kIsoRecordFlagsAt] = static_cast<uint8_t>(placeholder.flags | volumefs::kIsoFlagDirectory);
    return true;
}

// Gives back the runs a failed load claimed, so that deleting the node
// leaves the allocator as it was.
void ReleaseRuns(QuarnellControl* control, QuarnellNodeObject* node) {
    if (node->dataRun) control->memMgr.Release(node->dataRun);
    node->dataRun = nullptr;
    if (node->Extras().extraRuns.IsEmpty()) return;
    NodeExtras& extras = node->EditExtras();
    for (void* run : extras.extraRuns) control->memMgr.Release(static_cast<SectorRun*>(run));
    extras.extraRuns.Clear();
}

// A file stored in several extents has at most this many records.

// The records that follow a record with the multi-extent flag and belong to
// the same file: same identifier, not directories, up to and including the
// first one without the flag. The walk is moved past them; not 0 when a
// piece of the directory could not be read.
int ExtentChain(const volumefs::IsoRecord& first, IsoDirectoryPieces& pieces,
                std::vector<std::vector<uint8_t>>& chain) {
    chain.assign(1, std::vector<uint8_t>(first.bytes.begin(), first.bytes.end()));
    // The first record's bytes may be gone once the next piece is read.
    const std::vector<uint8_t> identifier(first.identifier.begin(), first.identifier.end());
    volumefs::IsoRecord next;
    while (chain.size() < kIsoMaxExtentsPerFile) {
        const IsoDirectoryPieces::Mark before = pieces.Position();
        volumefs::IsoRecordWalker::Step step;
        if (const int result = pieces.Next(step, next); result != 0) return result;
        if (step != volumefs::IsoRecordWalker::Step::Record || next.IsDirectory() ||
            !std::equal(next.identifier.begin(), next.identifier.end(), identifier.begin(), identifier.end()))
            return pieces.Restore(before);
        chain.emplace_back(next.bytes.begin(), next.bytes.end());
        if (!(next.flags & volumefs::kIsoFlagMultiExtent)) break;
    }
    return 0;
}

// Joins the later extents of a file to the node its first record made: each
// is claimed and counted, and the node's size becomes their sum. When one
// cannot be joined, the node is left as its first record made it.
int JoinExtents(QuarnellControl* control, QuarnellNodeObject* node, const std::vector<std::vector<uint8_t>>& chain) {
    if (chain.size() < 2) return 0;
    const uint32_t sectorSize = control->sectorSize;
    std::vector<DataExtent> extents;
    std::vector<SectorRun*> runs;
    uint64_t bytes = 0;
    int32_t counted = 0;
    int result = 0;
    for (size_t i = 0; i < chain.size() && result == 0; ++i) {
        volumefs::IsoRecord rec;
        if (!volumefs::ParseIsoRecord(chain[i], rec)) {
            result = kErrInvalidFileEntry;
            break;
        }
        extents.push_back(DataExtent{rec.extent, rec.dataLength, rec.extAttrLength});
        if (i == 0) continue;
        bytes += rec.dataLength;
        const uint32_t sectors = static_cast<uint32_t>((uint64_t{rec.dataLength} + sectorSize - 1) / sectorSize);
        if (sectors == 0) continue;
        SectorRun* run = nullptr;
        if (control->memMgr.ClaimAt(&run, rec.extent, sectors + rec.extAttrLength, false) != 0 || !run) {
            result = kErrFailed;
            break;
        }
        runs.push_back(run);
        result = control->AddUsedSectors(static_cast<int32_t>(sectors + rec.extAttrLength));
        if (result == 0) counted += static_cast<int32_t>(sectors + rec.extAttrLength);
    }
    if (result != 0) {
        for (SectorRun* run : runs) control->memMgr.Release(run);
        control->AddUsedSectors(-counted);
        return result;
    }
    NodeExtras& extras = node->EditExtras();
    extras.extents = std::move(extents);
    node->size += bytes;
    for (SectorRun* run : runs) extras.extraRuns.Append(run);
    return 0;
}

}  // namespace

RecordsReadAs::RecordsReadAs(QuarnellControl& control, uint32_t jolietOn, bool rockRidgeFound)
    : control_(control),
      joliet_(control.jolietOn),
      rockRidge_(control.rockRidgeFound),
      level_(control.isoLevel),
      versions_(control.isoVersionsFound) {
    control.jolietOn = jolietOn;
    control.rockRidgeFound = rockRidgeFound;
}

RecordsReadAs::~RecordsReadAs() {
    control_.jolietOn = joliet_;
    control_.rockRidgeFound = rockRidge_;
    control_.isoLevel = level_;
    control_.isoVersionsFound = versions_;
}

int LoadIsoRecordChain(QuarnellNodeObject* node, const std::vector<std::vector<uint8_t>>& chain) {
    if (chain.empty() || chain.front().empty()) return kErrInvalidFileEntry;
    if (int bound = node->LoadIsoRecord(chain.front().data(), 0)) return bound;
    return JoinExtents(node->owner, node, chain);
}

volumefs::SectorReadFn ImageSectorReader(QuarnellControl* control) {
    return [control](uint32_t sector, std::span<uint8_t> out) {
        if (out.size() != control->sectorSize) return static_cast<int>(kErrFailed);
        return control->ReadSectorsTo(sector, 1, out.data());
    };
}

bool HasRockRidge(QuarnellControl* control, const uint8_t* rootRecord) {
    if (!control->HasImage() || !rootRecord) return false;
    volumefs::IsoRecord root;
    if (!volumefs::ParseIsoRecord(std::span<const uint8_t>(rootRecord, rootRecord[0]), root)) return false;
    std::vector<uint8_t> sector(control->sectorSize);
    if (control->ReadSectorsTo(root.extent + root.extAttrLength, 1, sector.data()) != 0) return false;
    volumefs::IsoRecord dot;
    if (!volumefs::ParseIsoRecord(sector, dot)) return false;
    return volumefs::SystemUseHasRockRidge(dot.systemUse, control->sectorSize, ImageSectorReader(control));
}

namespace {

bool RockRidgeNameUsable(const volumefs::RockRidgeEntries& rr) {
    // Older writers announce the entries a record has; without NM, any NM
    // found is not this record's name.
    if (rr.rrFound && !(rr.rrFlags & 0x08)) return false;
    // A name whose continuation area broke may be cut anywhere: the record's
    // own identifier is the truer name.
    if (rr.walkResult != volumefs::kSuspOk) return false;
    return rr.nameFound && !rr.name.empty();
}

}  // namespace

int GetRockRidgeName(QuarnellControl* control, std::span<const uint8_t> record, std::string* out) {
    volumefs::IsoRecord rec;
    if (!volumefs::ParseIsoRecord(record, rec)) return kErrRockRidgeName;
    const auto rr = volumefs::ReadRockRidgeEntries(rec.systemUse, control->sectorSize, ImageSectorReader(control));
    if (!RockRidgeNameUsable(rr)) return kErrRockRidgeName;
    *out = rr.name;
    return 0;
}

int ClaimContinuationAreas(QuarnellControl* control, const volumefs::RockRidgeEntries& entries, QuarnellNodeObject* node) {
    // Most entries have no continuation area: their nodes get no extras.
    if (!node->Extras().extraRuns.IsEmpty()) node->EditExtras().extraRuns.Clear();
    if (entries.spFound && !entries.spValid) return kErrFailed;
    for (const auto& area : entries.continuations) {
        SectorRun* run = nullptr;
        if (control->memMgr.ClaimAt(&run, area.sector, 1, false) == 0 && run) node->EditExtras().extraRuns.Append(run);
    }
    return 0;
}

int QuarnellNodeObject::LoadIsoRecord(const uint8_t* record, int flag) {
    (void)flag;
    QuarnellControl* control = owner;
    volumefs::IsoRecord rec;
    if (!record || !volumefs::ParseIsoRecord(std::span<const uint8_t>(record, record[0]), rec))
        return kErrInvalidFileEntry;
    const uint32_t sectorSize = control->sectorSize;
    // A load that fails leaves what the image counts for this node.
    const uint64_t keptSize = size;
    const uint32_t keptStart = startSector;
    const uint32_t keptCount = sectorCount;
    auto undo = [&](int code) {
        ReleaseRuns(control, this);
        size = keptSize;
        startSector = keptStart;
        sectorCount = keptCount;
        return code;
    };
    size = rec.dataLength;
    const uint32_t sectors = size / sectorSize + ((size % sectorSize) ? 1 : 0);

    std::string text;
    bool named = false;
    if (control->rockRidgeFound) {
        volumefs::RockRidgeEntries read;
        const volumefs::RockRidgeEntries* known = Parent() ? Parent()->EntriesReadFor(record) : nullptr;
        if (!known) {
            read = volumefs::ReadRockRidgeEntries(rec.systemUse, sectorSize, ImageSectorReader(control));
            known = &read;
        }
        const volumefs::RockRidgeEntries& rr = *known;
        if (RockRidgeNameUsable(rr)) {
            text = rr.name;
            named = true;
        }
        posixMode = rr.pxFound ? rr.mode : 0;
        if (rr.slFound || rr.zisofs.found || !Extras().linkTarget.empty() || Extras().zisofs.found) {
            NodeExtras& extras = EditExtras();
            extras.linkTarget = rr.slFound ? rr.linkTarget : std::string();
            extras.zisofs = rr.zisofs;
        }
        // The record itself is kept below; saves skip its name entries.
        rockRidgeInRecord =
            rr.walkResult == 0 && ClaimContinuationAreas(control, rr, this) == 0 && !rec.systemUse.empty();
    }
    // A Rock Ridge name is the file's whole name; an ISO 9660 or Joliet
    // identifier is read without its ";version".
    StoreImageName(named ? text.c_str() : volumefs::RecordNameToText(*control, rec.identifier).c_str());

    const size_t nameLength = std::strlen(name.Text());
    if (control->isoLevel < 2 && control->jolietOn == 0) {
        if (nameLength > 30) control->isoLevel = 2;
        else if (nameLength >= 13 && control->isoLevel == 0) control->isoLevel = 1;
    }

    flags = 0;
    startSector = rec.extent;
    sectorCount = sectors;
    if (size == 0) {
        startSector = 0;
        sectorCount = 0;
    } else if (control->memMgr.ClaimAt(&dataRun, rec.extent, sectors + rec.extAttrLength, false) != 0) {
        dataRun = nullptr;
        return undo(kErrFailed);
    }
    const int grown = control->AddUsedSectors(static_cast<int32_t>(rec.extAttrLength + sectorCount));
    if (grown != 0) return undo(grown);

    const auto utc = volumefs::IsoRecordDateToUtc(rec.recorded);
    date = DateRecord{utc[0], utc[1], utc[2], utc[3], utc[4], utc[5]};
    isoFlags = rec.flags;
    isoRecord.Assign(rec.bytes, control->isoRecords);
    // A record with a CD-ROM XA field keeps one when a save writes it again.
    if (const uint8_t* xa = volumefs::XaFieldOf(rec))
        versionSuffix = (ReadBe16(xa + volumefs::kXaAttributesAt) & volumefs::kXaForm2Bits) != 0 ? 2 : 1;
    // Joliet identifiers are not ISO 9660 ones.
    keepIsoIdentifier = !control->NamesFromJoliet();
    keepJolietName = true;
    if (keepIsoIdentifier && IsFile() &&
        std::find(rec.identifier.begin(), rec.identifier.end(), uint8_t{';'}) != rec.identifier.end())
        control->isoVersionsFound = true;
    // No host file: an empty buffer, which costs no allocation.
    hostPath = _bufferPtr<char>(0);
    return 0;
}

// The root's record in the volume descriptor has no system use; its "."
// record carries the root's Rock Ridge entries (its mode, its times).
namespace {

void KeepRootEntries(QuarnellNodeTree* root, const volumefs::IsoRecord& dot) {
    const auto rr = volumefs::ReadRockRidgeEntries(dot.systemUse, root->owner->sectorSize, ImageSectorReader(root->owner));
    if (rr.walkResult != 0 || !rr.pxFound) return;
    root->posixMode = rr.mode;
    _bufferPtr<char> kept(static_cast<int>(dot.bytes.size()));
    if (kept.Capacity() != static_cast<int>(dot.bytes.size())) return;
    std::memcpy(kept.Data(), dot.bytes.data(), dot.bytes.size());
    root->EditExtras().rockRidgeRecord = kept;
}

}  // namespace

int QuarnellNodeTree::LoadIsoRecord(const uint8_t* record, int flag) { return LoadIsoTree(record, flag, nullptr); }

int QuarnellNodeTree::LoadIsoRecordInto(const uint8_t* record, int flag, IsoLoadSink& sink) {
    return LoadIsoTree(record, flag, &sink);
}

int QuarnellNodeTree::LoadIsoTree(const uint8_t* record, int flag, IsoLoadSink* sink) {
    IsoLoadSession session;
    session.sink = sink;
    // A sound tree's folders never overlap, so all of them read at most the
    // image once; one damaged folder can claim at most the image again,
    // which leaves its sound siblings their share.
    session.directorySectorBudget = 2 * ImageSectorCount(owner) + 64;
    if (owner->imageFile && owner->imageFile->Seek(0, 0, 2) == 0) session.imageBytes = owner->imageFile->Tell();
    session.recordSector = owner->pvdSector;
    return LoadIsoDirectory(record, flag, session);
}

int QuarnellNodeTree::LoadIsoDirectory(const uint8_t* record, int flag, IsoLoadSession& session) {
    QuarnellControl* control = owner;
    LoadDiagnostics& damage = control->loadDiagnostics;
    const size_t damageMark = damage.Count();
    const uint32_t recordSector = session.recordSector;
    int result = QuarnellNodeObject::LoadIsoRecord(record, flag);
    if (result != 0) return result;
    bindingSectorCounted_ = true;
    const uint32_t sectorSize = control->sectorSize;
    const uint8_t extAttr = isoRecord.size() > 1 ? isoRecord[1] : 0;
    const uint32_t extent = startSector;

    DeleteChildren();
    if (dataRun) {
        control->memMgr.Release(dataRun);
        dataRun = nullptr;
    }
    // The folder is given up whole: it is reported once, and what was seen
    // inside it before is forgotten with it.
    auto refuse = [&](int code, uint32_t sector, const char* reason) {
        if (session.sink) session.sink->Drop(*this);
        DeleteChildren();
        damage.Truncate(damageMark);
        damage.Add(code, sector, NodePath(this), reason);
        return code;
    };
    if (DirectoryDepth(this) > kIsoMaxDirectoryDepth)
        return refuse(kErrInvalidDirectory, recordSector, "folder nested too deep, left out");
    if (sectorCount == 0 || uint64_t{sectorCount} * sectorSize > kIsoMaxDirectoryBytes)
        return refuse(kErrInvalidDirectory, recordSector, "folder of impossible size, left out");
    // Checked before anything is charged to the budget, so that a folder
    // claiming far more than the image holds costs its siblings nothing.
    if ((uint64_t{extent} + extAttr + sectorCount) * sectorSize > session.imageBytes)
        return refuse(kErrInvalidDirectory, recordSector, "folder lies past the end of the image, left out");
    if (!session.directoryExtents.insert(extent).second)
        return refuse(kErrInvalidDirectory, recordSector, "folder loops back to one already loaded, left out");
    if (session.directorySectorsRead + sectorCount > session.directorySectorBudget)
        return refuse(kErrInvalidDirectory, recordSector, "folders read more than the image holds, left out");
    session.directorySectorsRead += sectorCount;

    IsoDirectoryPieces pieces(control, extent + extAttr, sectorCount);
    volumefs::IsoRecord rec;
    auto sectorAt = [&](uint64_t offset) { return extent + extAttr + static_cast<uint32_t>(offset / sectorSize); };
    auto entryPath = [&](std::span<const uint8_t> identifier) {
        std::string path = NodePath(this);
        if (path != "\\") path += '\\';
        return path + volumefs::RecordNameToText(*control, identifier);
    };
    // A child that loaded, given to the sink: counted here as AddChild
    // counts it, then deleted, keeping what it counted in the image.
    auto handOver = [&](QuarnellNodeObject* child, IsoLoadSink::Place place) {
        if (const int grown = CountRecordsOf(child); grown != 0) {
            if (child->IsDirectory()) session.sink->Drop(*static_cast<QuarnellNodeTree*>(child));
            Discard(child);
            return grown;
        }
        session.sink->Take(*this, *child, place);
        child->isoRecord.GiveBack(control->isoRecords);
        delete child;
        return 0;
    };
    int counted = 0;
    bool unreadable = false;
    bool damagedRecords = false;
    for (;;) {
        volumefs::IsoRecordWalker::Step step;
        if (const int read = pieces.Next(step, rec); read != 0) {
            result = read;
            unreadable = true;
            break;
        }
        if (step == volumefs::IsoRecordWalker::Step::End) break;
        if (step == volumefs::IsoRecordWalker::Step::Bad) {
            damagedRecords = true;
            result = kErrInvalidDirectory;
            break;
        }
        if (step == volumefs::IsoRecordWalker::Step::Short) {
            ++counted;
            damage.Add(kErrInvalidFileEntry, sectorAt(pieces.Offset() - 1), NodePath(this), "malformed record skipped");
            continue;
        }
        if (++counted == 1 && !Parent() && control->rockRidgeFound) KeepRootEntries(this, rec);
        if (counted == 1 && !Parent() && volumefs::XaFieldOf(rec) != nullptr) versionSuffix = 1;
        if (counted <= 2) continue;
        if (rec.IsSelf() || rec.IsParent()) continue;  // stray dot records are never children
        if (control->LoadedEntryStops()) {
            result = kErrCancelled;
            break;
        }
        // A record lies within one sector: the one its last byte is in.
        const uint32_t childSector = sectorAt(pieces.Offset() - 1);
        const IsoLoadSink::Place place{childSector,
                                       static_cast<uint16_t>((pieces.Offset() - rec.bytes.size()) % sectorSize)};

        std::vector<uint8_t> relocated;
        const uint8_t* childRecord = rec.bytes.data();
        bool directory = rec.IsDirectory();
        // Read once here; the child's load takes them from this folder. A
        // relocated directory's record carries its placeholder's entries.
        volumefs::RockRidgeEntries rr;
        if (control->rockRidgeFound) {
            rr = volumefs::ReadRockRidgeEntries(rec.systemUse, sectorSize, ImageSectorReader(control));
            // A relocated directory shows where its "CL" placeholder stands.
            if (directory && rr.relocated) {
                if (Parent() && !Parent()->Parent()) relocationFolder = true;
                continue;
            }
            if (!directory && rr.childLinkFound) {
                if (!RelocatedDirectoryRecord(control, rec, rr.childLink, relocated)) {
                    damage.Add(kErrInvalidDirectory, childSector, entryPath(rec.identifier),
                               "relocated folder not found, left out");
                    continue;
                }
                childRecord = relocated.data();
                directory = true;
            }
        }
        std::vector<std::vector<uint8_t>> chain;
        if (!directory && relocated.empty() && (rec.flags & volumefs::kIsoFlagMultiExtent)) {
            if (const int read = ExtentChain(rec, pieces, chain); read != 0) {
                result = read;
                unreadable = true;
                break;
            }
            // Reading ahead may have replaced the piece the record was in.
            if (!volumefs::ParseIsoRecord(chain.front(), rec)) continue;
            childRecord = chain.front().data();
        }
        QuarnellNodeObject* child = directory ? static_cast<QuarnellNodeObject*>(new QuarnellNodeTree(control, this, nullptr))
                                              : static_cast<QuarnellNodeObject*>(new QuarnellNodeFile(control, this, nullptr));
        if (control->rockRidgeFound) {
            entriesRecord_ = childRecord;
            entries_ = &rr;
        }
        const size_t childMark = damage.Count();
        session.recordSector = childSector;
        int bound = directory ? static_cast<QuarnellNodeTree*>(child)->LoadIsoDirectory(childRecord, flag, session)
                              : child->LoadIsoRecord(childRecord, flag);
        entriesRecord_ = nullptr;
        entries_ = nullptr;
        // A stopped open is no damage: the whole tree goes.
        if (bound == kErrCancelled) {
            if (session.sink && directory) session.sink->Drop(*static_cast<QuarnellNodeTree*>(child));
            (void)Adopt(child, bound);
            result = kErrCancelled;
            break;
        }
        if (bound == 0) bound = JoinExtents(control, child, chain);
        if (bound != 0) {
            // A folder that refused itself has said why.
            if (damage.Count() == childMark)
                damage.Add(bound, childSector, entryPath(rec.identifier), "entry could not be loaded, left out");
        } else {
            if (rr.walkResult != 0)
                damage.Add(rr.walkResult, childSector, NodePath(child),
                           "Rock Ridge entries cut short by a broken continuation area");
            if (DataPastImageEnd(child, sectorSize, session.imageBytes))
                damage.Add(kErrInvalidFileEntry, childSector, NodePath(child), "file data run past the end of the image");
        }
        const int adopted = session.sink && bound == 0 ? handOver(child, place) : Adopt(child, bound);
        // A record that cannot be loaded is left out; a folder that cannot
        // take what loaded fails the load.
        if (bound != 0) continue;
        if (adopted != 0) {
            result = adopted;
            break;
        }
    }
    if (result == kErrCancelled) return result;
    if (unreadable) return refuse(result, pieces.FailedSector(), "folder could not be read, left out");
    if (result == 0 && counted < 2) result = kErrInvalidDirectory;
    // A damaged record ends the walk of the whole folder at its last sector.
    const uint64_t walked = damagedRecords ? uint64_t{sectorCount} * sectorSize : pieces.Offset();
    if (result == kErrInvalidDirectory)
        return refuse(result, sectorAt(walked ? walked - 1 : 0), "folder's records are damaged, left out");
    if (result != 0) return refuse(result, recordSector, "folder could not be loaded, left out");
    return result;
}
