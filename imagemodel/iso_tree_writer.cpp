#include "imagemodel/iso_tree_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/deep_relocation.h"
#include "imagemodel/iso_file_data.h"
#include "volumefs/iso_name_write.h"
#include "imagemodel/iso_record_write.h"
#include "volumefs/path_table_write.h"
#include "volumefs/iso_layout.h"

namespace isowrite {

namespace {

using volumefs::kIsoDotRecordsSize;
using volumefs::kIsoRecordMinSize;
using volumefs::kIsoRecordNameAt;
using volumefs::kIsoRecordNameLengthAt;

constexpr uint8_t kFlagHidden = volumefs::kIsoFlagHidden;
constexpr uint8_t kFlagDirectory = volumefs::kIsoFlagDirectory;
constexpr uint8_t kIsoFlagMultiExtentBit = volumefs::kIsoFlagMultiExtent;
constexpr char kSelfId[] = {0};
constexpr char kParentId[] = {1};

// A directory's records, laid out sector by sector.
class DirectoryBuffer {
public:
    DirectoryBuffer(uint32_t sectorSize, size_t start) : sectorSize_(sectorSize), bytes_(sectorSize, 0), pos_(start) {}

    // Appends a record; a record never crosses a sector end and one that would
    // end exactly there starts the next sector too. Returns where it went.
    size_t Append(const uint8_t* record) {
        size_t length = record[0];
        size_t sectorEnd = (pos_ / sectorSize_ + 1) * sectorSize_;
        if (pos_ + length >= sectorEnd) pos_ = sectorEnd;
        if (pos_ + length > bytes_.size()) bytes_.resize((pos_ / sectorSize_ + 1) * sectorSize_, 0);
        std::memcpy(bytes_.data() + pos_, record, length);
        size_t at = pos_;
        pos_ += length;
        return at;
    }

    // Room for `records` more bytes of records, and for the sector ends they
    // may skip, so a large directory grows its buffer once.
    void Reserve(size_t records) {
        const size_t ends = records / sectorSize_ + 2;
        bytes_.reserve(pos_ + records + ends * sectorSize_ / 8 + sectorSize_);
    }

    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    uint32_t sectors() const { return static_cast<uint32_t>(bytes_.size() / sectorSize_); }

private:
    uint32_t sectorSize_;
    std::vector<uint8_t> bytes_;
    size_t pos_;
};

// The records after the first of a file in several extents: copies of its
// first record, each pointing at its own extent, the flag kept on all but
// the last.
void AppendLaterExtents(DirectoryBuffer& buffer, const uint8_t* first, const QuarnellNodeObject* node) {
    for (size_t i = 1; i < node->Extras().extents.size(); ++i) {
        const DataExtent& extent = node->Extras().extents[i];
        uint8_t record[kRecordPlaceSize];
        std::memcpy(record, first, first[0]);
        record[1] = extent.extAttrLength;
        for (int b = 0; b < 4; ++b) {
            record[2 + b] = static_cast<uint8_t>(extent.sector >> (8 * b));
            record[9 - b] = static_cast<uint8_t>(extent.sector >> (8 * b));
            record[10 + b] = static_cast<uint8_t>(extent.bytes >> (8 * b));
            record[17 - b] = static_cast<uint8_t>(extent.bytes >> (8 * b));
        }
        if (i + 1 == node->Extras().extents.size()) record[25] = static_cast<uint8_t>(record[25] & ~kIsoFlagMultiExtentBit);
        else record[25] = static_cast<uint8_t>(record[25] | kIsoFlagMultiExtentBit);
        buffer.Append(record);
    }
}

struct DeferredRecord {
    QuarnellNodeObject* node;
    size_t isoPos;
    size_t jolietPos;
};

uint8_t HiddenBit(const QuarnellNodeObject* node) { return (node->isoFlags & 1) ? kFlagHidden : 0; }

void SortChildren(QuarnellNodeTree* dir) {
    const bool byShortName = dir->owner->isoLevel == kIsoLevel1;
    dir->ReorderChildren([byShortName](const QuarnellNodeObject* a, const QuarnellNodeObject* b) {
        return (byShortName ? CompareShortNames(a, b) : CompareNames(a, b)) < 0;
    });
}

// Adds a path-table record to its level; returns its place in the level.
uint32_t AddPathRecord(std::vector<std::vector<_RAW_PATH_ISO*>>& levels, uint32_t level, std::string identifier,
                       uint32_t parentIndex) {
    if (levels.size() <= level) levels.resize(level + 1);
    levels[level].push_back(new _RAW_PATH_ISO{std::move(identifier), 0, parentIndex});
    return static_cast<uint32_t>(levels[level].size() - 1);
}

size_t TotalRecords(const std::vector<std::vector<_RAW_PATH_ISO*>>& levels) {
    size_t n = 0;
    for (const auto& level : levels) n += level.size();
    return n;
}

// ISO 9660 order of two identifiers: the name before the first '.', then
// the extension, each as if padded with spaces, then the version, highest
// first.
bool IsoIdentifierLess(const std::string& a, const std::string& b) {
    auto split = [](const std::string& id, std::string& name, std::string& ext, long& version) {
        const size_t semicolon = id.find(';');
        const std::string head = id.substr(0, semicolon);
        version = semicolon == std::string::npos ? 0 : std::strtol(id.c_str() + semicolon + 1, nullptr, 10);
        const size_t dot = head.find('.');
        name = head.substr(0, dot);
        ext = dot == std::string::npos ? std::string() : head.substr(dot + 1);
    };
    auto padded = [](const std::string& x, const std::string& y) {
        const size_t n = std::max(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            const uint8_t cx = i < x.size() ? uint8_t(x[i]) : uint8_t(' ');
            const uint8_t cy = i < y.size() ? uint8_t(y[i]) : uint8_t(' ');
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return 0;
    };
    std::string na, ea, nb, eb;
    long va = 0, vb = 0;
    split(a, na, ea, va);
    split(b, nb, eb, vb);
    if (int c = padded(na, nb)) return c < 0;
    if (int c = padded(ea, eb)) return c < 0;
    return va > vb;
}

// The identifier a node of the opened image keeps; empty when it gets a new one.
std::string KeptIdentifier(const QuarnellNodeObject* node) {
    if (!node->keepIsoIdentifier || (node->flags & kNodeNew) || node->isoRecord.size() < kIsoRecordMinSize)
        return std::string();
    const size_t length = node->isoRecord[kIsoRecordNameLengthAt];
    if (length == 0 || kIsoRecordNameAt + length > node->isoRecord.size()) return std::string();
    std::string identifier(reinterpret_cast<const char*>(node->isoRecord.data() + kIsoRecordNameAt), length);
    // "." and ".." are no child's name.
    if (length == 1 && (identifier[0] == 0 || identifier[0] == 1)) return std::string();
    return identifier;
}

const char* NameOf(const QuarnellNodeObject* node) { return node->name.Data() ? node->name.Data() : ""; }

// The Joliet record of a node: the fixed fields of its ISO record with the
// Joliet location and length, the Joliet name, no system use.
void PutJolietRecord(uint8_t* place, uint32_t location, uint32_t length, const QuarnellNodeObject* node,
                     uint8_t flags, std::string_view identifier) {
    RecordHead head;
    head.location = location;
    head.length = length;
    head.date = &node->date.year;
    head.flags = flags;
    head.identifier = identifier;
    PutRecordHead(place, head);
}

class DirectoryWriter {
public:
    DirectoryWriter(QuarnellNodeTree* dir, CorvinOuputControl* out) : dir_(dir), out_(out), c_(*dir->owner) {}

    int Write(uint8_t* isoPlace, uint8_t* jolietPlace);

private:
    int Prepare();
    int WriteChildren();
    int AllocateSectors();
    int FillDots();
    int WriteBuffers();
    int FillOwnRecords(uint8_t* isoPlace, uint8_t* jolietPlace);
    int FillRelocatedRecords(uint8_t* isoPlace);
    void ReleaseSectors();
    int StartRelocation();
    int PatchMovedParents();
    std::vector<int> ChildOrder() const;

    QuarnellNodeTree* dir_;
    CorvinOuputControl* out_;
    QuarnellControl& c_;
    _PARENT_DIR_CONTROL* parent_ = nullptr;
    _PARENT_DIR_CONTROL self_;
    bool joliet_ = false;
    bool rockRidge_ = false;
    uint8_t xaKind_ = 0;
    uint8_t dot_[kRecordPlaceSize] = {};
    size_t dotLength_ = 0, dotdotLength_ = 0;
    std::unique_ptr<DirectoryBuffer> iso_, jol_;
    std::vector<DeferredRecord> deferred_;
    _RAW_PATH_ISO* isoPath_ = nullptr;
    _RAW_PATH_ISO* jolPath_ = nullptr;
    SectorRun* isoRun_ = nullptr;
    SectorRun* jolRun_ = nullptr;
    uint32_t isoExtent_ = 0, jolExtent_ = 0, isoSectors_ = 0, jolSectors_ = 0;
    // Deep folders: the root owns the save's relocation; a folder moved into
    // the relocation folder knows its place in it.
    std::unique_ptr<DeepRelocation> relocation_;
    DeepRelocation* plan_ = nullptr;
    bool relocated_ = false;
    size_t movedIndex_ = 0;
};

// Levels from the root, which is 0.
uint32_t RealDepth(const QuarnellNodeTree* dir) {
    uint32_t depth = 0;
    for (const QuarnellNodeTree* at = dir->parent; at && depth <= kMaxWriteDepth; at = at->parent) ++depth;
    return depth;
}

// The root's writer: when the tree has the opened image's relocation folder
// and Rock Ridge is on, folders too deep for ISO 9660 go there.
int DirectoryWriter::StartRelocation() {
    QuarnellNodeTree* folder = FindRelocationFolder(dir_);
    if (!folder || !rockRidge_) return kErrSuccess;
    relocation_ = std::make_unique<DeepRelocation>(folder, IsoNameOptions{c_.isoLevel, c_.nameCase, true, true});
    for (QuarnellNodeObject* child : folder->children) {
        const std::string kept = KeptIdentifier(child);
        if (kept.empty()) continue;
        relocation_->names.Reserve(kept);
        relocation_->taken.insert(kept);
    }
    uint8_t systemUse[kMaxRelocationRecord + 1] = {};
    size_t length = 0;
    const size_t fixed = kIsoRecordMinSize + (XaKind(folder, out_) ? 14 : 0);
    const SuspEntry pl = BuildRockRidgePLEntry(0);
    if (BuildNodeSystemUse(folder, nullptr, fixed, false, false, systemUse, length, {&pl, 1}, kRrPL) != 0 ||
        fixed + length > kMaxRelocationRecord)
        return kErrFailed;
    relocation_->parentSystemUse.assign(systemUse, systemUse + length);
    // The "PL" ends the entries; a padding byte may follow.
    relocation_->plAt = length >= pl.size() + 1 && systemUse[length - pl.size()] != 'P' ? length - pl.size() - 1
                                                                                      : length - pl.size();
    out_->deepRelocation = relocation_.get();
    return kErrSuccess;
}

// The order the children are written in: the relocation folder last, as it
// lists the folders moved into it from anywhere in the tree.
std::vector<int> DirectoryWriter::ChildOrder() const {
    std::vector<int> order;
    int last = -1;
    for (int i = 0; i < dir_->children.Count(); ++i) {
        if (plan_ && !parent_ && dir_->children[i] == plan_->folder) last = i;
        else order.push_back(i);
    }
    if (last >= 0) order.push_back(last);
    return order;
}

int DirectoryWriter::Prepare() {
    parent_ = out_->TopParentDir();
    // A folder the Joliet tree leaves out has no Joliet records below it.
    joliet_ = c_.jolietOn == 1;
    for (const QuarnellNodeTree* at = dir_; at && joliet_; at = at->parent)
        if (at->notInJoliet) joliet_ = false;
    rockRidge_ = c_.rockRidgeOn;
    xaKind_ = XaKind(dir_, out_);
    if (!parent_) {
        if (int rc = StartRelocation()) return rc;
    }
    plan_ = out_->deepRelocation;
    relocated_ = plan_ && parent_ && dir_ != plan_->folder && parent_->level + 1 >= kMaxIsoDirectoryLevels;
    // A moved folder is a child of the relocation folder in the ISO 9660 tree.
    self_.level = relocated_ ? 2 : parent_ ? parent_->level + 1 : 0;
    const uint32_t realDepth = RealDepth(dir_);
    if (realDepth > kMaxWriteDepth) return kErrFailed;

    // "." is built now: its continuation areas are placed before the children's.
    size_t fixed = kIsoRecordMinSize + (xaKind_ ? 14 : 0);
    size_t su = 0;
    if (rockRidge_)
        if (int rc = BuildNodeSystemUse(dir_, out_, fixed, false, parent_ == nullptr, dot_ + fixed, su)) return rc;
    dotLength_ = fixed + su;
    self_.dotSystemUseLength = static_cast<uint32_t>(su);
    if (relocated_) {
        dotdotLength_ = kIsoRecordMinSize + (XaKind(plan_->folder, out_) ? 14 : 0) + plan_->parentSystemUse.size();
    } else if (parent_) {
        uint8_t parentXa = XaKind(dir_->parent, out_);
        dotdotLength_ = kIsoRecordMinSize + (parentXa ? 14 : 0) + parent_->dotSystemUseLength;
    } else {
        dotdotLength_ = dotLength_;
    }
    iso_ = std::make_unique<DirectoryBuffer>(c_.sectorSize, dotLength_ + dotdotLength_);
    if (joliet_) jol_ = std::make_unique<DirectoryBuffer>(c_.sectorSize, kIsoDotRecordsSize);

    std::string isoName = parent_ ? parent_->childIsoName : std::string(1, '\0');
    uint32_t isoParent = parent_ ? parent_->isoPathIndex : 1;
    if (relocated_) {
        RelocatedFolder moved;
        moved.folder = dir_;
        moved.realParent = dir_->parent;
        moved.isoName = plan_->TakeName(isoName, NameOf(dir_), dir_->ShortName());
        isoName = moved.isoName;
        isoParent = plan_->folderPathIndex;
        movedIndex_ = plan_->moved.size();
        plan_->moved.push_back(std::move(moved));
    }
    self_.isoPathIndex = AddPathRecord(out_->isoPathLevels, self_.level, isoName, isoParent);
    isoPath_ = out_->isoPathLevels[self_.level].back();
    if (relocated_) plan_->moved[movedIndex_].pathRecord = isoPath_;
    if (plan_ && dir_ == plan_->folder) {
        plan_->folderPrepared = true;
        plan_->folderPathIndex = self_.isoPathIndex;
        for (RelocatedFolder& moved : plan_->moved) moved.pathRecord->parentIndex = self_.isoPathIndex;
    }
    if (joliet_) {
        std::string jolietName = parent_ ? parent_->childJolietName : std::string(1, '\0');
        self_.jolietPathIndex =
            AddPathRecord(out_->jolietPathLevels, realDepth, jolietName, parent_ ? parent_->jolietPathIndex : 1);
        jolPath_ = out_->jolietPathLevels[realDepth].back();
    }
    // Path-table directory numbers are 16-bit.
    if (TotalRecords(out_->isoPathLevels) > kMaxPathTableRecords) return kErrNoImageSpace;
    return kErrSuccess;
}

int DirectoryWriter::WriteChildren() {
    SortChildren(dir_);
    IsoNameOptions options{c_.isoLevel, c_.nameCase, rockRidge_, true};
    IsoNameSet isoNames(options);
    JolietNameSet jolietNames;
    // Identifiers read from the image go back as they were; new names are
    // made around them.
    std::vector<std::string> kept(size_t(dir_->children.Count()));
    // A file only Joliet held stays out of ISO 9660 while Joliet is written.
    auto inIso = [&](const QuarnellNodeObject* child) { return !(joliet_ && child->notInIso); };
    for (int i = 0; i < dir_->children.Count(); ++i) {
        if (!inIso(dir_->children[i])) continue;
        kept[size_t(i)] = KeptIdentifier(dir_->children[i]);
        if (!kept[size_t(i)].empty()) isoNames.Reserve(kept[size_t(i)]);
    }
    const bool isFolder = plan_ && dir_ == plan_->folder;
    if (isFolder)
        for (const RelocatedFolder& moved : plan_->moved) isoNames.Reserve(moved.isoName);
    // Each child's records are kept at their own length in one pool per
    // tree, not in a place of the largest size: a folder of many children
    // would otherwise hold several times its directory's bytes.
    struct Written {
        QuarnellNodeObject* child;
        std::string isoName, jolietName;
        size_t iso = 0, joliet = 0;  // offsets into the pools
        bool inJoliet = false;
        bool inIso = true;
    };
    std::vector<Written> written;
    written.reserve(kept.size());
    std::vector<uint8_t> isoPool, jolietPool;
    std::array<uint8_t, kRecordPlaceSize> isoPlace{}, jolietPlace{};
    auto keep = [](std::vector<uint8_t>& pool, const std::array<uint8_t, kRecordPlaceSize>& place) {
        const size_t at = pool.size();
        pool.insert(pool.end(), place.begin(), place.begin() + std::max<ptrdiff_t>(place[0], 1));
        return at;
    };
    for (int i : ChildOrder()) {
        QuarnellNodeObject* child = dir_->children[i];
        const bool withVersion = child->IsFile() && (child->versionSuffix != 0 || c_.isoVersionsFound);
        const bool isoToo = inIso(child);
        self_.childIsoName = !isoToo                   ? std::string()
                             : !kept[size_t(i)].empty() ? kept[size_t(i)]
                                                        : isoNames.Add(NameOf(child),
                                                                       child->ShortName(),
                                                                       child->IsDirectory(), withVersion);
        const bool inJoliet = joliet_ && !child->notInJoliet;
        if (inJoliet) self_.childJolietName = jolietNames.Add(NameOf(child));
        Written w{child, self_.childIsoName, inJoliet ? self_.childJolietName : std::string(), 0, 0, inJoliet, isoToo};
        isoPlace.fill(0);
        jolietPlace.fill(0);
        if (int rc = child->WriteIso(out_, isoToo ? isoPlace.data() : nullptr, inJoliet ? jolietPlace.data() : nullptr))
            return rc;
        if (isoToo) w.iso = keep(isoPool, isoPlace);
        if (inJoliet) w.joliet = keep(jolietPool, jolietPlace);
        written.push_back(std::move(w));
    }
    // Each tree's records go in the order its readers search them by: ISO
    // 9660 identifiers by name, extension and version, Joliet ones by their
    // characters.
    // The relocation folder lists the folders moved into it among its own
    // children (indices past the written ones).
    const size_t movedCount = isFolder ? plan_->moved.size() : 0;
    auto isoNameAt = [&](size_t i) -> const std::string& {
        return i < written.size() ? written[i].isoName : plan_->moved[i - written.size()].isoName;
    };
    std::vector<size_t> isoOrder(written.size() + movedCount), jolietOrder(written.size());
    for (size_t i = 0; i < isoOrder.size(); ++i) isoOrder[i] = i;
    for (size_t i = 0; i < written.size(); ++i) jolietOrder[i] = i;
    std::stable_sort(isoOrder.begin(), isoOrder.end(),
                     [&](size_t a, size_t b) { return IsoIdentifierLess(isoNameAt(a), isoNameAt(b)); });
    std::stable_sort(jolietOrder.begin(), jolietOrder.end(),
                     [&](size_t a, size_t b) { return written[a].jolietName < written[b].jolietName; });
    std::vector<size_t> isoPos(written.size()), jolPos(written.size());
    iso_->Reserve(isoPool.size());
    if (joliet_) jol_->Reserve(jolietPool.size());
    for (size_t i : isoOrder) {
        if (i >= written.size()) {
            iso_->Append(plan_->moved[i - written.size()].record.data());
            continue;
        }
        if (!written[i].inIso) continue;
        isoPos[i] = iso_->Append(isoPool.data() + written[i].iso);
        if (written[i].child->IsFile() && written[i].child->Extras().extents.size() > 1)
            AppendLaterExtents(*iso_, isoPool.data() + written[i].iso, written[i].child);
    }
    if (joliet_) {
        for (size_t i : jolietOrder) {
            if (!written[i].inJoliet) continue;
            jolPos[i] = jol_->Append(jolietPool.data() + written[i].joliet);
            if (written[i].child->IsFile() && written[i].child->Extras().extents.size() > 1)
                AppendLaterExtents(*jol_, jolietPool.data() + written[i].joliet, written[i].child);
        }
    }
    for (size_t i = 0; i < written.size(); ++i)
        if (written[i].child->writeWithoutData) deferred_.push_back({written[i].child, isoPos[i], jolPos[i]});
    return kErrSuccess;
}

int DirectoryWriter::AllocateSectors() {
    QuarnellMemMgr* mm = out_->Allocator();
    if (!out_->allocator) {
        // Saving into the opened image: the directory's old sectors are given back.
        if (dir_->dataRun) {
            if (mm->Release(dir_->dataRun) == 0) c_.AddUsedSectors(-static_cast<int32_t>(dir_->sectorCount));
            dir_->dataRun = nullptr;
        }
        dir_->startSector = dir_->sectorCount = dir_->size = 0;
    }
    isoSectors_ = iso_->sectors();
    if (mm->Allocate(&isoRun_, &isoExtent_, isoSectors_) != 0) return kErrNoImageSpace;
    if (joliet_) {
        jolSectors_ = jol_->sectors();
        if (mm->Allocate(&jolRun_, &jolExtent_, jolSectors_) != 0) return kErrNoImageSpace;
    }
    if (!out_->allocator) {
        bool useJoliet = joliet_;
        dir_->dataRun = useJoliet ? jolRun_ : isoRun_;
        dir_->startSector = useJoliet ? jolExtent_ : isoExtent_;
        dir_->sectorCount = useJoliet ? jolSectors_ : isoSectors_;
        dir_->size = dir_->sectorCount * c_.sectorSize;
    }
    // Folders moved away from here name this one in their "..".
    if (plan_)
        for (RelocatedFolder& moved : plan_->moved)
            if (moved.realParent == dir_) moved.realParentSector = isoExtent_;
    return kErrSuccess;
}

int DirectoryWriter::FillDots() {
    const uint32_t sectorSize = c_.sectorSize;
    size_t su = self_.dotSystemUseLength;
    std::vector<uint8_t> systemUse(dot_ + dotLength_ - su, dot_ + dotLength_);
    RecordHead head;
    head.location = isoExtent_;
    head.length = isoSectors_ * sectorSize;
    head.date = &dir_->date.year;
    head.flags = kFlagDirectory;
    head.identifier = std::string_view(kSelfId, 1);
    size_t at = PutRecordHead(dot_, head);
    if (xaKind_) at = PutXaField(dot_, at, xaKind_, true, 0);
    if (su) std::memcpy(dot_ + at, systemUse.data(), su);
    at += su;
    dot_[0] = static_cast<uint8_t>(at);
    uint8_t* buffer = iso_->data();
    std::memcpy(buffer, dot_, at);
    if (!parent_) {
        // The root's ".." is its ".".
        std::memcpy(buffer + at, dot_, at);
        buffer[at + kIsoRecordNameAt] = 1;
    } else {
        // Stands in until the parent writes its own "." here. Only the room
        // kept for it is touched: this folder's "." may be the longer one
        // (its own Rock Ridge entries), and the first child follows at once.
        std::memset(buffer + at, 0, dotdotLength_);
        buffer[at] = static_cast<uint8_t>(dotdotLength_);
        buffer[at + kIsoRecordNameLengthAt] = 1;
        buffer[at + kIsoRecordNameAt] = 1;
        const uint64_t offset = uint64_t(isoExtent_) * sectorSize + at;
        if (relocated_) plan_->moved[movedIndex_].parentRecordOffset = offset;
        else parent_->isoParentOffsets.push_back(offset);
    }
    isoPath_->location = isoExtent_;
    if (joliet_) {
        uint8_t* j = jol_->data();
        PutJolietRecord(j, jolExtent_, jolSectors_ * sectorSize, dir_, kFlagDirectory, std::string_view(kSelfId, 1));
        std::memcpy(j + kIsoRecordMinSize, j, kIsoRecordMinSize);
        j[kIsoRecordMinSize + kIsoRecordNameAt] = 1;
        if (parent_) parent_->jolietParentOffsets.push_back(uint64_t(jolExtent_) * sectorSize + kIsoRecordMinSize);
        jolPath_->location = jolExtent_;
    }
    return kErrSuccess;
}

int DirectoryWriter::WriteBuffers() {
    const uint32_t sectorSize = c_.sectorSize;
    if (out_->WriteAt64(iso_->data(), uint64_t(isoExtent_) * sectorSize, iso_->size()) != 0) return kErrFailed;
    out_->AddProgress(isoSectors_);
    if (joliet_) {
        if (out_->WriteAt64(jol_->data(), uint64_t(jolExtent_) * sectorSize, jol_->size()) != 0) return kErrFailed;
        out_->AddProgress(jolSectors_);
    }
    for (const DeferredRecord& d : deferred_) {
        out_->virtualObjects.push_back({d.node, uint64_t(isoExtent_) * sectorSize + d.isoPos,
                                        joliet_ ? uint64_t(jolExtent_) * sectorSize + d.jolietPos : 0});
    }
    // The ".." records of the child directories are this directory's ".".
    uint8_t parentRecord[kRecordPlaceSize];
    std::memcpy(parentRecord, dot_, dot_[0]);
    parentRecord[kIsoRecordNameAt] = 1;
    for (uint64_t offset : self_.isoParentOffsets)
        if (out_->WriteAt64(parentRecord, offset, parentRecord[0]) != 0) return kErrFailed;
    if (joliet_) {
        uint8_t jolietParent[kIsoRecordMinSize];
        std::memcpy(jolietParent, jol_->data(), kIsoRecordMinSize);
        jolietParent[kIsoRecordNameAt] = 1;
        for (uint64_t offset : self_.jolietParentOffsets)
            if (out_->WriteAt64(jolietParent, offset, kIsoRecordMinSize) != 0) return kErrFailed;
    }
    if (plan_ && dir_ == plan_->folder) return PatchMovedParents();
    return kErrSuccess;
}

// The ".." of each moved folder: this folder's "." with the "PL" that names
// the folder's real parent.
int DirectoryWriter::PatchMovedParents() {
    for (const RelocatedFolder& moved : plan_->moved) {
        uint8_t record[kMaxRelocationRecord + 1] = {};
        RecordHead head;
        head.location = isoExtent_;
        head.length = isoSectors_ * c_.sectorSize;
        head.date = &dir_->date.year;
        head.flags = kFlagDirectory;
        head.identifier = std::string_view(kParentId, 1);
        size_t at = PutRecordHead(record, head);
        if (xaKind_) at = PutXaField(record, at, xaKind_, true, 0);
        const std::vector<uint8_t> systemUse = ParentSystemUse(*plan_, moved.realParentSector);
        if (at + systemUse.size() > kMaxRelocationRecord) return kErrFailed;
        std::memcpy(record + at, systemUse.data(), systemUse.size());
        at += systemUse.size();
        record[0] = static_cast<uint8_t>(at);
        if (out_->WriteAt64(record, moved.parentRecordOffset, at) != 0) return kErrFailed;
    }
    return kErrSuccess;
}

// A moved folder: a file record with "CL" at its real place, its own record
// with "RE" for the relocation folder.
int DirectoryWriter::FillRelocatedRecords(uint8_t* isoPlace) {
    RelocatedFolder& moved = plan_->moved[movedIndex_];
    RecordHead head;
    head.location = isoExtent_;
    head.length = 0;
    head.date = &dir_->date.year;
    head.flags = HiddenBit(dir_);
    head.identifier = parent_->childIsoName;
    size_t at = PutRecordHead(isoPlace, head);
    if (xaKind_) at = PutXaField(isoPlace, at, xaKind_, false, 0);
    const SuspEntry cl = BuildRockRidgeCLEntry(isoExtent_);
    if (int rc = PutRockRidge(isoPlace, at, dir_, out_, true, false, {&cl, 1}, kRrCL)) return rc;

    head.length = isoSectors_ * c_.sectorSize;
    head.flags = kFlagDirectory | HiddenBit(dir_);
    head.identifier = moved.isoName;
    at = PutRecordHead(moved.record.data(), head);
    if (xaKind_) at = PutXaField(moved.record.data(), at, xaKind_, true, 0);
    const SuspEntry re = BuildRockRidgeREEntry();
    return PutRockRidge(moved.record.data(), at, dir_, out_, true, false, {&re, 1}, kRrRE);
}

int DirectoryWriter::FillOwnRecords(uint8_t* isoPlace, uint8_t* jolietPlace) {
    const uint32_t sectorSize = c_.sectorSize;
    const uint8_t flags = kFlagDirectory | HiddenBit(dir_);
    RecordHead head;
    head.location = isoExtent_;
    head.length = isoSectors_ * sectorSize;
    head.date = &dir_->date.year;
    head.flags = parent_ ? flags : kFlagDirectory;
    head.identifier = parent_ ? std::string_view(parent_->childIsoName) : std::string_view(kSelfId, 1);
    if (relocated_) {
        if (int rc = FillRelocatedRecords(isoPlace)) return rc;
    } else {
        size_t at = PutRecordHead(isoPlace, head);
        if (parent_) {
            if (xaKind_) at = PutXaField(isoPlace, at, xaKind_, true, 0);
            if (rockRidge_)
                if (int rc = PutRockRidge(isoPlace, at, dir_, out_, true, false)) return rc;
        }
    }
    if (jolietPlace) {
        PutJolietRecord(jolietPlace, joliet_ ? jolExtent_ : isoExtent_, (joliet_ ? jolSectors_ : isoSectors_) * sectorSize,
                        dir_, head.flags,
                        parent_ ? std::string_view(parent_->childJolietName) : std::string_view(kSelfId, 1));
    }
    return kErrSuccess;
}

void DirectoryWriter::ReleaseSectors() {
    QuarnellMemMgr* mm = out_->Allocator();
    // Saving into the opened image, the directory already holds one of them.
    if (dir_->dataRun && (dir_->dataRun == isoRun_ || dir_->dataRun == jolRun_)) {
        dir_->dataRun = nullptr;
        dir_->startSector = dir_->sectorCount = dir_->size = 0;
    }
    if (isoRun_) mm->Release(isoRun_);
    if (jolRun_) mm->Release(jolRun_);
    isoRun_ = jolRun_ = nullptr;
}

int DirectoryWriter::Write(uint8_t* isoPlace, uint8_t* jolietPlace) {
    if (!dir_->name.Data() || !dir_->name.Data()[0]) return kErrUnnamedNode;
    if (dir_->parent && !out_->TopParentDir()) return kErrNoParentRecord;
    int rc = Prepare();
    if (rc == 0) {
        out_->PushParentDir(&self_);
        rc = WriteChildren();
        out_->PopParentDir();
        if (rc == 0) {
            out_->ReportNode(dir_);
            if ((rc = AllocateSectors()) == 0 && (rc = FillDots()) == 0 && (rc = WriteBuffers()) == 0)
                rc = FillOwnRecords(isoPlace, jolietPlace);
            if (rc) ReleaseSectors();
        }
    }
    if (relocation_) {
        // Moved folders' path records were added in the tree's real order.
        if (rc == 0) OrderPathLevels(out_->isoPathLevels);
        out_->deepRelocation = nullptr;
    }
    return rc;
}

}  // namespace

int WriteIsoDirectory(QuarnellNodeTree* dir, CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace) {
    DirectoryWriter writer(dir, out);
    return writer.Write(isoPlace, jolietPlace);
}

int WriteIsoFile(QuarnellNodeFile* file, CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace) {
    if (!file->name.Data() || !file->name.Data()[0]) return kErrUnnamedNode;
    _PARENT_DIR_CONTROL* parent = out->TopParentDir();
    PlacedData placed;
    int rc = PlaceFileData(file, out, placed);
    if (rc == kErrSuccess) {
        file->writtenSector = placed.sector;
        // A file in several extents keeps its whole size; its first record
        // carries the first extent.
        if (file->Extras().extents.empty()) file->size = placed.size;
        file->writtenBy = out;
        // An associated file stays one, or it would become a second file of
        // its data file's name.
        const uint8_t flags = HiddenBit(file) | (file->isoFlags & volumefs::kIsoFlagAssociated) |
                              (file->Extras().extents.size() > 1 ? kIsoFlagMultiExtentBit : 0);
        RecordHead head;
        head.extAttrLength = placed.extAttrLength;
        head.location = placed.sector;
        head.length = placed.size;
        head.date = &file->date.year;
        head.flags = flags;
        std::string isoName = parent ? parent->childIsoName : std::string(NameOf(file));
        head.identifier = isoName;
        if (isoPlace) {
            size_t at = PutRecordHead(isoPlace, head);
            if (uint8_t kind = XaKind(file, out)) at = PutXaField(isoPlace, at, kind, false, file->providerByte);
            if (file->owner->rockRidgeOn) rc = PutRockRidge(isoPlace, at, file, out, true, false);
        }
        if (rc == kErrSuccess && jolietPlace) {
            std::string jolietName = parent ? parent->childJolietName : std::string();
            PutJolietRecord(jolietPlace, placed.sector, placed.size, file, flags, jolietName);
        }
    }
    if (rc != kErrSuccess) {
        out->ReportError(file, rc);
        if (placed.run) out->Allocator()->Release(placed.run);
    }
    return rc;
}

}  // namespace isowrite

int QuarnellNodeObject::WriteIso(CorvinOuputControl*, uint8_t*, uint8_t*) { return kErrFailed; }

int QuarnellNodeTree::WriteIso(CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace) {
    return isowrite::WriteIsoDirectory(this, out, isoPlace, jolietPlace);
}

int QuarnellNodeFile::WriteIso(CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace) {
    return isowrite::WriteIsoFile(this, out, isoPlace, jolietPlace);
}
