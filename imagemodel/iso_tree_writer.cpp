#include "imagemodel/iso_tree_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/deep_relocation.h"
#include "imagemodel/iso_file_data.h"
#include "volumefs/iso_name_write.h"
#include "imagemodel/iso_record_write.h"
#include "imagemodel/saved_trees.h"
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

// Where a directory's records go, sector by sector: a record never crosses a
// sector end and one that would end exactly there starts the next sector too.
class DirectoryLayout {
public:
    DirectoryLayout(uint32_t sectorSize, size_t start) : sectorSize_(sectorSize), size_(sectorSize), pos_(start) {}

    // The place of the next record of `length` bytes.
    size_t Place(size_t length) {
        size_t sectorEnd = (pos_ / sectorSize_ + 1) * sectorSize_;
        if (pos_ + length >= sectorEnd) pos_ = sectorEnd;
        if (pos_ + length > size_) size_ = (pos_ / sectorSize_ + 1) * sectorSize_;
        size_t at = pos_;
        pos_ += length;
        return at;
    }

    size_t size() const { return size_; }
    uint32_t sectors() const { return static_cast<uint32_t>(size_ / sectorSize_); }

private:
    uint32_t sectorSize_;
    size_t size_;
    size_t pos_;
};

// A directory's bytes on their way out, in pieces of a few sectors: a folder
// of many children is never held whole a second time beside its records.
// Bytes arrive in rising order; a record never crosses a piece's end, as
// pieces are whole sectors.
class DirectoryStream {
public:
    static constexpr uint32_t kPieceSectors = 32;

    DirectoryStream(CorvinOuputControl* out, uint64_t offset, size_t size, uint32_t sectorSize)
        : out_(out), offset_(offset), size_(size),
          piece_(std::min<size_t>(size, size_t(kPieceSectors) * sectorSize), 0) {}

    int Put(size_t at, const uint8_t* bytes, size_t length) {
        while (at >= start_ + piece_.size())
            if (int rc = Flush()) return rc;
        if (at < start_ || at + length > start_ + piece_.size()) return kErrFailed;
        std::memcpy(piece_.data() + (at - start_), bytes, length);
        return kErrSuccess;
    }

    int Finish() {
        while (start_ < size_)
            if (int rc = Flush()) return rc;
        return kErrSuccess;
    }

private:
    int Flush() {
        if (start_ >= size_) return kErrFailed;
        const size_t bytes = std::min(piece_.size(), size_ - start_);
        if (out_->WriteAt64(piece_.data(), offset_ + start_, bytes) != 0) return kErrFailed;
        std::fill(piece_.begin(), piece_.end(), uint8_t{0});
        start_ += bytes;
        return kErrSuccess;
    }

    CorvinOuputControl* out_;
    uint64_t offset_;
    size_t size_;
    size_t start_ = 0;
    std::vector<uint8_t> piece_;
};

// Each child's record of one tree, kept at its own length in blocks: a
// folder of many children holds neither a place of the largest size per
// record nor a second copy of all of them while a single buffer grows.
// Bytes a record has in common with one kept elsewhere are not kept twice:
// an ISO 9660 record that ends as the node's record read from the image
// ends (its identifier and system use, the usual case for a file kept in
// place) keeps only its fixed fields, and a Joliet record whose fixed fields
// are those of the child's ISO 9660 record (a file's) keeps only its length,
// identifier and padding. The common bytes are read back as it goes out.
class RecordPool {
public:
    static constexpr size_t kBlockBytes = 64 * 1024;

    // Keeps the record at `record` (at least its length byte); `read` is the
    // node's record as read, if any. Returns the record's handle.
    size_t KeepSharingTail(const uint8_t* record, std::span<const uint8_t> read) {
        const size_t length = record[0];
        const bool shared = length > kIsoRecordNameAt && read.size() == length &&
                            Same(record, read, kIsoRecordNameAt, length);
        return Put(record, shared ? kSharedTail : kWhole);
    }

    // Keeps a record; `head` holds the fixed fields of the child's record in
    // the other tree (see Head), if any.
    size_t KeepSharingFields(const uint8_t* record, std::span<const uint8_t> head) {
        const bool shared = record[0] > kIsoRecordNameAt && head.size() >= kIsoRecordNameLengthAt &&
                            Same(record, head, 1, kIsoRecordNameLengthAt);
        return Put(record, shared ? kSharedFields : kWhole);
    }

    // The record's fixed fields as kept (fewer bytes for a record shorter than them).
    std::span<const uint8_t> Head(size_t handle) const {
        const uint8_t* stored = Stored(handle);
        return {stored, std::min<size_t>(stored[0] ? stored[0] : 1, kIsoRecordNameAt)};
    }

    // The whole record, put together in `scratch` when part of it is kept
    // elsewhere (`known`, as given when it was kept).
    const uint8_t* Record(size_t handle, std::span<const uint8_t> known, uint8_t* scratch) const {
        const uint8_t* stored = Stored(handle);
        const Part part = CommonPart(handle, stored);
        const size_t length = stored[0];
        if (part.from == part.to || part.to > known.size() || part.to > length) return stored;
        std::memcpy(scratch, stored, part.from);
        std::memcpy(scratch + part.from, known.data() + part.from, part.to - part.from);
        std::memcpy(scratch + part.to, stored + part.from, length - part.to);
        return scratch;
    }

    // The identifier the record carries.
    std::string_view Identifier(size_t handle, std::span<const uint8_t> known) const {
        const uint8_t* stored = Stored(handle);
        if (stored[0] < kIsoRecordMinSize) return {};
        const Part part = CommonPart(handle, stored);
        // The identifier's length byte is never common; the identifier lies
        // wholly in one part.
        const size_t length = std::min<size_t>(stored[kIsoRecordNameLengthAt - (part.from < kIsoRecordNameLengthAt
                                                                                     ? part.to - part.from
                                                                                     : 0)],
                                               stored[0] - kIsoRecordNameAt);
        const uint8_t* name = part.from == kIsoRecordNameAt ? known.data() + kIsoRecordNameAt
                                                            : stored + kIsoRecordNameAt - (part.to - part.from);
        return {reinterpret_cast<const char*>(name), length};
    }

private:
    enum Sharing : size_t { kWhole = 0, kSharedTail = 1, kSharedFields = 2 };
    struct Part {
        size_t from = 0, to = 0;  // the record's bytes [from, to) are kept elsewhere
    };

    static bool Same(const uint8_t* record, std::span<const uint8_t> known, size_t from, size_t to) {
        return std::memcmp(record + from, known.data() + from, to - from) == 0;
    }

    static Part CommonPart(size_t handle, const uint8_t* stored) {
        switch (handle % 4) {
            case kSharedTail: return {kIsoRecordNameAt, stored[0]};
            case kSharedFields: return {1, kIsoRecordNameLengthAt};
            default: return {};
        }
    }

    size_t Put(const uint8_t* record, Sharing sharing) {
        const size_t length = std::max<size_t>(record[0], 1);
        const Part part = CommonPart(sharing, record);
        const size_t kept = length - (part.to - part.from);
        if (blocks_.empty() || used_ + kept > kBlockBytes) {
            blocks_.push_back(std::make_unique<uint8_t[]>(kBlockBytes));
            used_ = 0;
        }
        uint8_t* at = blocks_.back().get() + used_;
        std::memcpy(at, record, part.from ? part.from : length);
        if (part.from) std::memcpy(at + part.from, record + part.to, length - part.to);
        const size_t handle = 4 * ((blocks_.size() - 1) * kBlockBytes + used_) + sharing;
        used_ += kept;
        return handle;
    }

    const uint8_t* Stored(size_t handle) const {
        const size_t at = handle / 4;
        return blocks_[at / kBlockBytes].get() + at % kBlockBytes;
    }

    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t used_ = 0;
};

// A record after the first of a file in several extents: a copy of its
// first record pointing at extent `i`, the flag kept on all but the last.
void LaterExtentRecord(uint8_t* record, const uint8_t* first, const QuarnellNodeObject* node, size_t i) {
    const DataExtent& extent = node->Extras().extents[i];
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
}

struct DeferredRecord {
    QuarnellNodeObject* node;
    size_t isoPos;
    size_t jolietPos;
};

uint8_t HiddenBit(const QuarnellNodeObject* node) { return (node->isoFlags & 1) ? kFlagHidden : 0; }

void SortChildren(QuarnellNodeTree* dir) {
    const bool byShortName = dir->owner->isoLevel == kIsoLevel1;
    auto less = [byShortName](const QuarnellNodeObject* a, const QuarnellNodeObject* b) {
        return (byShortName ? CompareShortNames(a, b) : CompareNames(a, b)) < 0;
    };
    // A folder read from an image is mostly in order already. Reordering
    // makes the 8.3 names still to be made first, so that they follow the
    // order of the adds; a folder that keeps its order need not, as they are
    // made later in that same order.
    if (!byShortName && std::is_sorted(dir->children.begin(), dir->children.end(), less)) return;
    dir->ReorderChildren(less);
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
bool IsoIdentifierLess(std::string_view a, std::string_view b) {
    auto split = [](std::string_view id, std::string_view& name, std::string_view& ext, long& version) {
        const size_t semicolon = id.find(';');
        const std::string_view head = id.substr(0, semicolon);
        version = semicolon == std::string_view::npos ? 0
                                                      : std::strtol(std::string(id.substr(semicolon + 1)).c_str(), nullptr, 10);
        const size_t dot = head.find('.');
        name = head.substr(0, dot);
        ext = dot == std::string_view::npos ? std::string_view() : head.substr(dot + 1);
    };
    auto padded = [](std::string_view x, std::string_view y) {
        const size_t n = std::max(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            const uint8_t cx = i < x.size() ? uint8_t(x[i]) : uint8_t(' ');
            const uint8_t cy = i < y.size() ? uint8_t(y[i]) : uint8_t(' ');
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return 0;
    };
    std::string_view na, ea, nb, eb;
    long va = 0, vb = 0;
    split(a, na, ea, va);
    split(b, nb, eb, vb);
    if (int c = padded(na, nb)) return c < 0;
    if (int c = padded(ea, eb)) return c < 0;
    return va > vb;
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
    int FillIsoDots();
    int WriteBuffers();
    int FillOwnRecords(uint8_t* isoPlace, uint8_t* jolietPlace);
    int FillRelocatedRecords(uint8_t* isoPlace);
    void ReleaseSectors();
    int StartRelocation();
    int PatchMovedParents();
    std::vector<int> ChildOrder() const;
    // Places the records of one tree in their order, from after its "." and
    // "..": with a stream they go into it, without one only the sectors
    // they need and the places of records written without data are noted.
    int LayRecords(bool iso, DirectoryStream* stream);
    struct Written;
    // The fixed fields of a child's ISO 9660 record, none when it has none.
    std::span<const uint8_t> IsoHead(const Written& w) const {
        return w.inIso ? isoPool_.Head(w.iso) : std::span<const uint8_t>();
    }

    QuarnellNodeTree* dir_;
    CorvinOuputControl* out_;
    QuarnellControl& c_;
    _PARENT_DIR_CONTROL* parent_ = nullptr;
    _PARENT_DIR_CONTROL self_;
    // Whether the folder has ISO 9660 records, and Joliet ones.
    bool iso_ = true;
    bool joliet_ = false;
    bool rockRidge_ = false;
    uint8_t xaKind_ = 0;
    uint8_t dot_[kRecordPlaceSize] = {};
    size_t dotLength_ = 0, dotdotLength_ = 0;
    // The children's records of each tree, and the orders they go in.
    struct Written {
        QuarnellNodeObject* child;
        size_t iso = 0, joliet = 0;  // handles in the pools
        int32_t deferred = -1;       // its place in deferred_, when written without data
        bool inJoliet = false;
        bool inIso = true;
    };
    std::vector<Written> written_;
    RecordPool isoPool_, jolietPool_;
    std::vector<uint32_t> isoOrder_, jolietOrder_;
    // "." and ".." of each tree, in front of the children's records.
    std::vector<uint8_t> isoDots_;
    uint8_t jolietDots_[kIsoDotRecordsSize] = {};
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
        const std::string kept(child->KeptIsoIdentifier());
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
    // A folder its parent gave no ISO 9660 identifier is left out of ISO
    // 9660 with everything below it.
    iso_ = !parent_ || !parent_->childIsoName.empty();
    rockRidge_ = c_.rockRidgeOn;
    xaKind_ = XaKind(dir_, out_);
    if (!parent_) {
        if (int rc = StartRelocation()) return rc;
    }
    plan_ = out_->deepRelocation;
    relocated_ = iso_ && plan_ && parent_ && dir_ != plan_->folder && parent_->level + 1 >= kMaxIsoDirectoryLevels;
    // A moved folder is a child of the relocation folder in the ISO 9660 tree.
    self_.level = relocated_ ? 2 : parent_ ? parent_->level + 1 : 0;
    const uint32_t realDepth = RealDepth(dir_);
    if (realDepth > kMaxWriteDepth) return kErrFailed;

    // "." is built now: its continuation areas are placed before the children's.
    size_t fixed = kIsoRecordMinSize + (xaKind_ ? 14 : 0);
    size_t su = 0;
    if (rockRidge_ && iso_)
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
    if (iso_) isoDots_.assign(dotLength_ + dotdotLength_, 0);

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
    if (iso_) {
        self_.isoPathIndex = AddPathRecord(out_->isoPathLevels, self_.level, isoName, isoParent);
        isoPath_ = out_->isoPathLevels[self_.level].back();
    }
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
    const auto inJolietTree = [&](const QuarnellNodeObject* child) { return joliet_ && !child->notInJoliet; };
    // An entry the opened image kept out of ISO 9660 (a file, or a folder
    // with everything below it) stays out of it, as long as another tree this
    // save writes holds it; with none, it would be lost.
    auto inIso = [&](const QuarnellNodeObject* child) { return iso_ && SaveWritesInto(*child, SavedTree::kIso); };
    // A folder whose children all keep their identifiers (one saved in
    // place) needs no set of names: none is made.
    const bool newNames = std::any_of(dir_->children.begin(), dir_->children.end(), [&](const QuarnellNodeObject* child) {
        return inIso(child) && child->KeptIsoIdentifier().empty();
    });
    for (QuarnellNodeObject* child : dir_->children) {
        if (!newNames || !inIso(child)) continue;
        const std::string_view kept = child->KeptIsoIdentifier();
        if (!kept.empty()) isoNames.Reserve(kept);
    }
    const bool isFolder = plan_ && dir_ == plan_->folder;
    if (isFolder && newNames)
        for (const RelocatedFolder& moved : plan_->moved) isoNames.Reserve(moved.isoName);
    // Joliet names the image had stay as they were, even where two differ
    // only in case (from a Linux folder); only new names are made around them.
    std::vector<std::string> keptJoliet(size_t(dir_->children.Count()));
    for (int i : ChildOrder()) {
        const QuarnellNodeObject* child = dir_->children[i];
        if (inJolietTree(child) && child->keepJolietName)
            keptJoliet[size_t(i)] = jolietNames.Keep(child->KeptJolietName());
    }
    // Names longer than Rock Ridge holds (read from UDF or HFS+) are cut,
    // unique among the names written beside them; a folder with none makes
    // no set.
    std::optional<RockRidgeNameSet> rockRidgeNames;
    if (rockRidge_ && std::any_of(dir_->children.begin(), dir_->children.end(), [&](const QuarnellNodeObject* child) {
            return inIso(child) && std::strlen(NameOf(child)) > kMaxRockRidgeNameBytes;
        })) {
        std::vector<std::string_view> names;
        for (const QuarnellNodeObject* child : dir_->children)
            if (inIso(child)) names.emplace_back(NameOf(child));
        rockRidgeNames.emplace(names);
    }
    // Only level 1 forms identifiers from 8.3 names; other levels need not
    // make them.
    const bool shortNames = c_.isoLevel == kIsoLevel1;
    written_.reserve(size_t(dir_->children.Count()));
    std::array<uint8_t, kRecordPlaceSize> isoPlace{}, jolietPlace{};
    // A Mac file's fork (an associated file) is written under its file's
    // names where it keeps none of its own (a fork renamed or copied with
    // its file): the files are named first.
    std::vector<int> order = ChildOrder();
    const auto fileOf = [this](const QuarnellNodeObject* child) {
        return IsForkNode(child) ? dir_->FileOfFork(child) : nullptr;
    };
    std::stable_partition(order.begin(), order.end(), [&](int i) { return !fileOf(dir_->children[i]); });
    if (!order.empty() && plan_ && !parent_) {
        const auto relocation =
            std::find_if(order.begin(), order.end(), [&](int i) { return dir_->children[i] == plan_->folder; });
        if (relocation != order.end()) std::rotate(relocation, relocation + 1, order.end());
    }
    struct FileNames {
        std::string iso, joliet, rockRidge;
    };
    std::unordered_map<const QuarnellNodeObject*, FileNames> forkFiles;
    for (int i : order) {
        QuarnellNodeObject* child = dir_->children[i];
        const QuarnellNodeObject* file = fileOf(child);
        const auto named = file ? forkFiles.find(file) : forkFiles.end();
        const bool withVersion = child->IsFile() && (child->versionSuffix != 0 || c_.isoVersionsFound);
        const bool isoToo = inIso(child);
        if (!isoToo) {
            self_.childIsoName.clear();
        } else {
            self_.childIsoName = child->KeptIsoIdentifier();
            if (self_.childIsoName.empty() && named != forkFiles.end()) self_.childIsoName = named->second.iso;
            if (self_.childIsoName.empty())
                self_.childIsoName = isoNames.Add(NameOf(child), shortNames ? child->ShortName() : "",
                                                  child->IsDirectory(), withVersion);
        }
        self_.childRockRidgeName.clear();
        if (isoToo && named != forkFiles.end()) self_.childRockRidgeName = named->second.rockRidge;
        else if (isoToo && rockRidgeNames && std::strlen(NameOf(child)) > kMaxRockRidgeNameBytes)
            self_.childRockRidgeName = rockRidgeNames->Name(NameOf(child));
        const bool inJoliet = inJolietTree(child);
        if (inJoliet) {
            self_.childJolietName = std::move(keptJoliet[size_t(i)]);
            if (self_.childJolietName.empty() && named != forkFiles.end()) self_.childJolietName = named->second.joliet;
            if (self_.childJolietName.empty()) self_.childJolietName = jolietNames.Add(NameOf(child));
        }
        if (!file && dir_->ForkOf(child))
            forkFiles[child] = {isoToo ? self_.childIsoName : std::string(), inJoliet ? self_.childJolietName : std::string(),
                                self_.childRockRidgeName};
        Written w{child, 0, 0, -1, inJoliet, isoToo};
        isoPlace.fill(0);
        jolietPlace.fill(0);
        if (int rc = child->WriteIso(out_, isoToo ? isoPlace.data() : nullptr, inJoliet ? jolietPlace.data() : nullptr))
            return rc;
        // The identifiers stay in the records, where the sort below reads them.
        if (isoToo) w.iso = isoPool_.KeepSharingTail(isoPlace.data(), child->isoRecord.Bytes());
        if (inJoliet) w.joliet = jolietPool_.KeepSharingFields(jolietPlace.data(), IsoHead(w));
        if (child->writeWithoutData) {
            w.deferred = static_cast<int32_t>(deferred_.size());
            deferred_.push_back({child, 0, 0});
        }
        written_.push_back(w);
    }
    // Each tree's records go in the order its readers search them by: ISO
    // 9660 identifiers by name, extension and version, Joliet ones by their
    // characters.
    // The relocation folder lists the folders moved into it among its own
    // children (indices past the written ones).
    const size_t movedCount = isFolder ? plan_->moved.size() : 0;
    if (written_.size() + movedCount > UINT32_MAX) return kErrNoImageSpace;
    auto isoNameAt = [&](uint32_t i) -> std::string_view {
        if (i >= written_.size()) return plan_->moved[i - written_.size()].isoName;
        return written_[i].inIso ? isoPool_.Identifier(written_[i].iso, written_[i].child->isoRecord.Bytes())
                                 : std::string_view();
    };
    auto jolietNameAt = [&](uint32_t i) -> std::string_view {
        return written_[i].inJoliet ? jolietPool_.Identifier(written_[i].joliet, IsoHead(written_[i])) : std::string_view();
    };
    isoOrder_.resize(written_.size() + movedCount);
    for (size_t i = 0; i < isoOrder_.size(); ++i) isoOrder_[i] = static_cast<uint32_t>(i);
    // An associated file's record comes before the record of its file.
    const auto forkAt = [&](uint32_t i) { return i < written_.size() && IsForkNode(written_[i].child); };
    if (forkFiles.empty()) {
        std::stable_sort(isoOrder_.begin(), isoOrder_.end(),
                         [&](uint32_t a, uint32_t b) { return IsoIdentifierLess(isoNameAt(a), isoNameAt(b)); });
    } else {
        std::stable_sort(isoOrder_.begin(), isoOrder_.end(), [&](uint32_t a, uint32_t b) {
            if (IsoIdentifierLess(isoNameAt(a), isoNameAt(b))) return true;
            return !IsoIdentifierLess(isoNameAt(b), isoNameAt(a)) && forkAt(a) && !forkAt(b);
        });
    }
    if (joliet_) {
        jolietOrder_.resize(written_.size());
        for (size_t i = 0; i < jolietOrder_.size(); ++i) jolietOrder_[i] = static_cast<uint32_t>(i);
        std::stable_sort(jolietOrder_.begin(), jolietOrder_.end(), [&](uint32_t a, uint32_t b) {
            const std::string_view na = jolietNameAt(a), nb = jolietNameAt(b);
            return na < nb || (!forkFiles.empty() && na == nb && forkAt(a) && !forkAt(b));
        });
    }
    if (iso_)
        if (int rc = LayRecords(true, nullptr)) return rc;
    return joliet_ ? LayRecords(false, nullptr) : kErrSuccess;
}

int DirectoryWriter::LayRecords(bool iso, DirectoryStream* stream) {
    DirectoryLayout layout(c_.sectorSize, iso ? isoDots_.size() : kIsoDotRecordsSize);
    const RecordPool& pool = iso ? isoPool_ : jolietPool_;
    uint8_t whole[kRecordPlaceSize], later[kRecordPlaceSize];
    for (uint32_t i : iso ? isoOrder_ : jolietOrder_) {
        if (i >= written_.size()) {
            const uint8_t* record = plan_->moved[i - written_.size()].record.data();
            const size_t at = layout.Place(record[0]);
            if (stream)
                if (int rc = stream->Put(at, record, record[0])) return rc;
            continue;
        }
        const Written& w = written_[i];
        if (!(iso ? w.inIso : w.inJoliet)) continue;
        const uint8_t* record =
            iso ? pool.Record(w.iso, w.child->isoRecord.Bytes(), whole) : pool.Record(w.joliet, IsoHead(w), whole);
        const size_t at = layout.Place(record[0]);
        if (stream) {
            if (int rc = stream->Put(at, record, record[0])) return rc;
        } else if (w.deferred >= 0) {
            (iso ? deferred_[size_t(w.deferred)].isoPos : deferred_[size_t(w.deferred)].jolietPos) = at;
        }
        if (!w.child->IsFile()) continue;
        for (size_t e = 1; e < w.child->Extras().extents.size(); ++e) {
            LaterExtentRecord(later, record, w.child, e);
            const size_t laterAt = layout.Place(later[0]);
            if (stream)
                if (int rc = stream->Put(laterAt, later, later[0])) return rc;
        }
    }
    if (!stream) (iso ? isoSectors_ : jolSectors_) = layout.sectors();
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
    if (iso_ && mm->Allocate(&isoRun_, &isoExtent_, isoSectors_) != 0) return kErrNoImageSpace;
    if (joliet_) {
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
    if (iso_)
        if (int rc = FillIsoDots()) return rc;
    if (joliet_) {
        uint8_t* j = jolietDots_;
        PutJolietRecord(j, jolExtent_, jolSectors_ * c_.sectorSize, dir_, kFlagDirectory, std::string_view(kSelfId, 1));
        std::memcpy(j + kIsoRecordMinSize, j, kIsoRecordMinSize);
        j[kIsoRecordMinSize + kIsoRecordNameAt] = 1;
        if (parent_) parent_->jolietParentOffsets.push_back(uint64_t(jolExtent_) * c_.sectorSize + kIsoRecordMinSize);
        jolPath_->location = jolExtent_;
    }
    return kErrSuccess;
}

int DirectoryWriter::FillIsoDots() {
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
    if (xaKind_) at = PutXaField(dot_, at, xaKind_, true, 0, dir_);
    if (su) std::memcpy(dot_ + at, systemUse.data(), su);
    at += su;
    dot_[0] = static_cast<uint8_t>(at);
    // "." fills the room Prepare measured for it; the children follow it and "..".
    if (at != dotLength_) return kErrFailed;
    uint8_t* buffer = isoDots_.data();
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
    return kErrSuccess;
}

int DirectoryWriter::WriteBuffers() {
    const uint32_t sectorSize = c_.sectorSize;
    if (iso_) {
        DirectoryStream isoStream(out_, uint64_t(isoExtent_) * sectorSize, size_t(isoSectors_) * sectorSize,
                                  sectorSize);
        if (int rc = isoStream.Put(0, isoDots_.data(), isoDots_.size())) return rc;
        if (int rc = LayRecords(true, &isoStream)) return rc;
        if (int rc = isoStream.Finish()) return rc;
        out_->AddProgress(isoSectors_);
    }
    if (joliet_) {
        DirectoryStream jolietStream(out_, uint64_t(jolExtent_) * sectorSize, size_t(jolSectors_) * sectorSize,
                                     sectorSize);
        if (int rc = jolietStream.Put(0, jolietDots_, sizeof jolietDots_)) return rc;
        if (int rc = LayRecords(false, &jolietStream)) return rc;
        if (int rc = jolietStream.Finish()) return rc;
        out_->AddProgress(jolSectors_);
    }
    for (const DeferredRecord& d : deferred_) {
        out_->virtualObjects.push_back({d.node, iso_ ? uint64_t(isoExtent_) * sectorSize + d.isoPos : 0,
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
        std::memcpy(jolietParent, jolietDots_, kIsoRecordMinSize);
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
    if (xaKind_) at = PutXaField(moved.record.data(), at, xaKind_, true, 0, dir_);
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
    if (!isoPlace) {
        // Left out of ISO 9660.
    } else if (relocated_) {
        if (int rc = FillRelocatedRecords(isoPlace)) return rc;
    } else {
        size_t at = PutRecordHead(isoPlace, head);
        if (parent_) {
            if (xaKind_) at = PutXaField(isoPlace, at, xaKind_, true, 0, dir_);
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
        // carries the first extent. A file whose data another writer lays
        // down elsewhere (a Video-CD track) keeps the size the image counts
        // for it, or removing it later would give nothing back.
        if (file->Extras().extents.empty() && !file->writeWithoutData) file->size = placed.size;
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
            if (uint8_t kind = XaKind(file, out)) at = PutXaField(isoPlace, at, kind, false, file->providerByte, file);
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
