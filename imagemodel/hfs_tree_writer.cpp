#include "imagemodel/hfs_tree_writer.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "common/file_name.h"
#include "imagemodel/hfs_inplace.h"
#include "imagemodel/hfs_membership.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/iso_file_data.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/preferences.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/saved_trees.h"
#include "volumefs/apple_partition_map_write.h"
#include "volumefs/hfs_btree_build.h"
#include "volumefs/hfs_names.h"
#include "volumefs/hfs_record.h"
#include "platform/mac_roman.h"

using volumefs::HFSBTreeBuilder;
using volumefs::HFSFlavor;
using volumefs::HFSTreeKind;

namespace {

constexpr uint32_t kBlock512 = 512;
// The volume begins at image sector 11, inside the system area; an HFS
// volume counts its allocation blocks from sector 16.
constexpr uint32_t kVolumeStartSector = 11;
constexpr uint32_t kHFSAllocationStartSector = 16;
constexpr uint32_t kFirstDataSector = 16;
constexpr size_t kBootBlockBytes = 1024;
constexpr size_t kVolumeHeaderBytes = 512;
constexpr uint64_t kFreeAreaBytes = 10485760;
constexpr uint32_t kHFSMaxBlocks = 65536;
constexpr uint32_t kHFSPlusDefaultBlock = 4096;
constexpr uint32_t kHFSDefaultBlock = 512;
constexpr uint32_t kHFSSharedBlock = 1024;
constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kFirstUserId = 17;
constexpr size_t kHFSVolumeNameBytes = 27;
// Sibling names made unique try this many suffixes before giving up.
constexpr int kMaxUniqueTries = 100000;
// Folders nested deeper than this are refused rather than recursed into.
constexpr int kMaxFolderDepth = 4096;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kHFSEpochOffset = 2082844800;
// FILETIME of 1970-01-01, in 100-ns units.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Catalog record types and sizes.
constexpr uint8_t kFolderRecord = 1, kFileRecord = 2, kFolderThread = 3, kFileThread = 4;
constexpr size_t kHFSFolderBytes = 70, kHFSFileBytes = 102, kHFSThreadBytes = 46;
constexpr size_t kHFSPlusFolderBytes = 88, kHFSPlusFileBytes = 248;
constexpr size_t kHFSPlusForkBytes = 80;
constexpr uint16_t kFinderInvisible = 0x4000;
// HFS+ file flag: the file has a thread record (every file written here does).
constexpr uint16_t kHFSPlusThreadExists = 0x0002;
constexpr uint32_t kHFSPlusExtentsPerRecord = 8, kHFSExtentsPerRecord = 3;
constexpr uint16_t kUnmountedCleanly = 0x100;

struct Layout {
    HFSFlavor flavor = HFSFlavor::HfsPlus;
    uint32_t blockSize = 0;
    // Byte of the image where allocation block 0 begins.
    uint64_t allocationBase = 0;
    uint32_t nodeSize = 0;
    bool standalone = false;
};

uint32_t SectorSize(const QuarnellControl& c) { return c.sectorSize ? c.sectorSize : kUserDataSize; }

Layout MakeLayout(const QuarnellControl& c) {
    Layout l;
    const uint32_t sector = SectorSize(c);
    const bool shared = c.iso9660On || c.udfOn;
    l.standalone = !shared;
    if (c.hfsPlusOn) {
        l.flavor = HFSFlavor::HfsPlus;
        l.blockSize = shared ? sector : std::min(kHFSPlusDefaultBlock, sector);
        l.allocationBase = uint64_t(kVolumeStartSector) * sector;
        l.nodeSize = l.blockSize;
    } else {
        l.flavor = HFSFlavor::Hfs;
        l.blockSize = shared ? kHFSSharedBlock : std::min(kHFSDefaultBlock, sector);
        l.allocationBase = uint64_t(kHFSAllocationStartSector) * sector;
        l.nodeSize = volumefs::kHFSNodeSize;
    }
    return l;
}

// HFS volumes address at most 65,536 blocks; the estimate of the image's size
// must leave a quarter for what the layout adds.
bool HFSBlockSizeCovers(uint32_t blockSize, uint64_t imageBytes) {
    return uint64_t(kHFSMaxBlocks) * blockSize * 75 / 100 > imageBytes;
}

uint32_t HFSDateFromUnix(int64_t seconds, bool local) {
    if (local) {
        const time_t t = static_cast<time_t>(seconds);
        struct tm parts{};
        if (localtime_r(&t, &parts)) seconds += parts.tm_gmtoff;
    }
    return static_cast<uint32_t>(seconds + kHFSEpochOffset);
}

uint32_t MakeHFSDate(const DateRecord& d, bool local) {
    struct tm parts{};
    parts.tm_year = d.year;
    parts.tm_mon = d.month ? d.month - 1 : 0;
    parts.tm_mday = d.day ? d.day : 1;
    parts.tm_hour = d.hour;
    parts.tm_min = d.minute;
    parts.tm_sec = d.second;
    if (d.year == 0 && d.month == 0 && d.day == 0) return 0;
    return HFSDateFromUnix(static_cast<int64_t>(timegm(&parts)), local);
}

uint32_t CurrentHFSDate(bool local) { return HFSDateFromUnix(static_cast<int64_t>(time(nullptr)), local); }

uint64_t CurrentFileTime() {
    struct timeval now{};
    gettimeofday(&now, nullptr);
    return kFileTimeUnixEpoch + uint64_t(now.tv_sec) * 10000000ull + uint64_t(now.tv_usec) * 10ull;
}

// HFS names are Mac Roman, with ':' held as '/'; a character Mac Roman
// lacks becomes '_' so the file is still written under a recognisable name.
std::string TextToHFSName(std::string_view text) {
    std::string source = volumefs::SwapHfsSeparators(std::string(text)), out;
    for (int tries = 0; tries < 256; ++tries) {
        platform::MacRomanFailure failure;
        if (platform::Utf8ToMacRoman(source, out, &failure)) break;
        size_t width = 1;
        const unsigned char lead = static_cast<unsigned char>(source[failure.offset]);
        if (failure.character != 0xFFFD) width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        source.replace(failure.offset, std::min(width, source.size() - failure.offset), "_");
        out.clear();
    }
    if (out.size() > volumefs::kMaxHFSNameBytes) out.resize(volumefs::kMaxHFSNameBytes);
    return out;
}

// An HFS+ name with a number that tells it from a sibling's: after the
// name, or where that would not fit, before its extension (which the cut to
// the volume's limit keeps), the stem cut to make room.
std::u16string NumberedPlusName(const std::u16string& name, const std::u16string& suffix) {
    const size_t limit = volumefs::kMaxHFSPlusNameUnits;
    if (name.size() + suffix.size() <= limit) return name + suffix;
    const size_t dot = name.rfind(u'.');
    const bool hasExtension = dot != std::u16string::npos && dot > 0 && name.size() - dot <= filename::kKeptExtensionUnits;
    const std::u16string extension = hasExtension ? name.substr(dot) : std::u16string();
    const std::u16string_view stem = std::u16string_view(name).substr(0, hasExtension ? dot : name.size());
    size_t room = std::min(stem.size(), limit - suffix.size() - extension.size());
    // A surrogate pair stays whole.
    if (room > 0 && room < stem.size() && stem[room - 1] >= 0xD800 && stem[room - 1] < 0xDC00) --room;
    return std::u16string(stem.substr(0, room)) + suffix + extension;
}

// One catalog entry: a node with its stored name, its id and, for a folder,
// its children in catalog order.
struct Entry {
    QuarnellNodeObject* node = nullptr;
    std::string hfsName;
    std::u16string plusName;
    uint32_t id = 0;
    std::vector<Entry> children;
};

// The name a node is written under: the one the opened image's Apple volume
// gave it, else its own. A name the opened HFS volume had to cut short gives
// way to the whole name where the save writes HFS+.
const char* AppleName(const QuarnellNodeObject& node, bool plus) {
    const char* own = node.name.Data() ? node.name.Data() : "";
    const std::string& kept = node.Extras().hfsName;
    if (kept.empty()) return own;
    const std::string_view whole(own);
    if (plus && !node.Extras().hfsBesidePlus && (whole.starts_with(kept) || whole.size() > volumefs::kMaxHFSNameBytes))
        return own;
    return kept.c_str();
}

// The id the opened image's Apple volume gave a node's entry; 0 for none.
uint32_t KeptCatalogId(const QuarnellNodeObject* node) {
    volumefs::HfsNodeRecord record;
    if (volumefs::GetHfsRecord(node, &record)) return record.catalogId;
    return node->Extras().hfsBeside ? node->Extras().hfsBesideId : 0;
}

class VolumeWriter {
public:
    VolumeWriter(QuarnellControl& c, CorvinOuputControl& out, const Layout& layout)
        : c_(c), out_(out), mm_(*out.Allocator()), layout_(layout), sector_(SectorSize(c)),
          plus_(layout.flavor == HFSFlavor::HfsPlus) {}
    ~VolumeWriter();

    int Write();

private:
    int MakeTreeFiles();
    int Plan(Entry& folder, int depth);
    void SortAndMakeUnique(std::vector<Entry>& children);
    int Compare(const Entry& a, const Entry& b) const;
    void AssignIds(Entry& folder);
    int WriteCatalog(Entry& root);
    int WriteFolderContent(Entry& folder, int depth);
    int AppendCatalog(const std::vector<uint8_t>& record);
    std::vector<uint8_t> Key(uint32_t parent, const Entry* named) const;
    std::vector<uint8_t> FolderRecord(const Entry& e) const;
    int FileRecord(Entry& e, std::vector<uint8_t>& record);
    std::vector<uint8_t> ThreadRecord(uint32_t ownId, uint32_t parentId, const Entry& e, bool file) const;
    int DataExtent(QuarnellNodeFile* file, uint32_t& startBlock, uint32_t& blocks);
    int CopyResourceFork(const struct Kept& k, uint32_t& startBlock, uint32_t& blocks);
    int BlocksAt(uint64_t at, uint64_t length, uint32_t& startBlock, uint32_t& blocks) const;
    int PlaceTree(CorvinRAWFile* file, uint64_t bytes, uint32_t& startBlock, uint32_t& blocks);
    int ClaimAndZero(uint32_t sectors, uint32_t& first);
    uint32_t UsedBlocks();
    int WriteHFSPlusVolume(uint32_t catStart, uint32_t catBlocks, uint64_t catBytes, uint32_t extStart,
                           uint32_t extBlocks, uint64_t extBytes);
    int WriteHFSVolume(uint32_t catStart, uint32_t catBlocks, uint64_t catBytes, uint32_t extStart,
                       uint32_t extBlocks, uint64_t extBytes);
    int WriteBootBlocksAndHeader(const uint8_t* header, uint64_t alternateAt);
    int WriteMap();
    int Put(const void* bytes, uint64_t at, size_t length) {
        return out_.WriteAt64(bytes, at, length) == 0 ? kErrSuccess : kErrFailed;
    }
    uint32_t DateOf(const QuarnellNodeObject* node) const { return MakeHFSDate(node->date, !plus_); }
    const uint8_t* OldVolumeFinderInfo() const;
    void PutVolumeFinderInfo(uint8_t* at) const;
    // An in-place save keeps the creation date of the volume it rewrites,
    // when that volume was of the kind written and its header could be read.
    uint32_t KeptCreateDate(uint32_t now) const {
        if (out_.newImage) return now;
        uint32_t kept = 0;
        if (plus_ && c_.hfsPlusFound) kept = ReadBe32(c_.hfsPlusVolume.volumeHeader + volumefs::kVhCreateDate);
        if (!plus_ && c_.hfsFound && !c_.hfsPlusFound)
            kept = ReadBe32(c_.hfsVolume.masterDirectoryBlock + volumefs::kMdbCreateDate);
        return kept ? kept : now;
    }

    QuarnellControl& c_;
    CorvinOuputControl& out_;
    QuarnellMemMgr& mm_;
    Layout layout_;
    uint32_t sector_;
    bool plus_;
    std::string folder_;
    std::string volumeName_;
    CorvinRAWFile* catalogFile_ = nullptr;
    CorvinRAWFile* extentsFile_ = nullptr;
    std::unique_ptr<HFSBTreeBuilder> catalog_;
    std::unique_ptr<HFSBTreeBuilder> extents_;
    // Extent records of fragmented forks, in the order files are written;
    // sorted by key before they go into their tree.
    std::vector<std::vector<uint8_t>> overflow_;
    uint32_t nextId_ = kFirstUserId;
    // The catalog ids the opened volume's Finder information names, each
    // with the id its entry gets here (0 while no entry took it).
    std::map<uint32_t, uint32_t> namedIds_;
    uint32_t folderRecords_ = 0, fileRecords_ = 0, rootFiles_ = 0, rootFolders_ = 0;
    // Every file's HFS+ entry is named after its node in some form the
    // pairing compares (none keeps a name from a Mac header).
    bool namedAfterNodes_ = true;
};

VolumeWriter::~VolumeWriter() {
    if (catalogFile_) RawFileClose(catalogFile_);
    if (extentsFile_) RawFileClose(extentsFile_);
    if (!folder_.empty()) DeleteFolderTree(folder_.c_str());
}

int VolumeWriter::MakeTreeFiles() {
    // The trees grow with the image's files: they go where the user keeps
    // the engine's work, as the spill files do.
    _bufferPtr<char> folder = CreateTempFolder(ChosenTempLocation(g_Preferences));
    if (!folder.Data() || !folder.Data()[0]) return kErrCreateTempFile;
    folder_ = folder.Data();
    const uint64_t now = CurrentFileTime();
    char name[64];
    std::snprintf(name, sizeof name, "/dir_%08x%08x.tmp", uint32_t(now >> 32), uint32_t(now));
    catalogFile_ = RawFileOpen((folder_ + name).c_str(), "wb");
    std::snprintf(name, sizeof name, "/ext_%08x%08x.tmp", uint32_t(now >> 32), uint32_t(now));
    extentsFile_ = RawFileOpen((folder_ + name).c_str(), "wb");
    if (!catalogFile_ || !extentsFile_) return kErrCreateTempFile;
    catalog_ = std::make_unique<HFSBTreeBuilder>(layout_.flavor, HFSTreeKind::Catalog, layout_.nodeSize, catalogFile_);
    extents_ = std::make_unique<HFSBTreeBuilder>(layout_.flavor, HFSTreeKind::Extents, layout_.nodeSize, extentsFile_);
    return kErrSuccess;
}

int VolumeWriter::Compare(const Entry& a, const Entry& b) const {
    return plus_ ? volumefs::CompareHFSPlusNames(a.plusName, b.plusName)
                 : volumefs::CompareHFSNames(a.hfsName, b.hfsName);
}

// Names that differ in the tree may be one name to the volume (case, a cut,
// a character Mac Roman lacks): all but one get a numbered ending, since a
// catalog holds each key once. A name the opened image's volume gave its
// node stays, before an added node's; a numbered name meets no other
// sibling's and fits the volume's limit.
void VolumeWriter::SortAndMakeUnique(std::vector<Entry>& children) {
    // Nodes the opened image's Apple volume held keep their names there.
    auto kept = [](const Entry& e) {
        const NodeExtras& extras = e.node->Extras();
        return !extras.hfsName.empty() || extras.hfsBeside || volumefs::HasHfsRecord(e.node);
    };
    auto less = [this](const Entry& a, const Entry& b) { return Compare(a, b) < 0; };
    std::stable_sort(children.begin(), children.end(), [&](const Entry& a, const Entry& b) {
        const int order = Compare(a, b);
        return order != 0 ? order < 0 : kept(a) && !kept(b);
    });
    // Every name as the volume compares them, each once.
    struct Named {
        const VolumeWriter* writer;
        bool operator()(const Entry& a, const Entry& b) const { return writer->Compare(a, b) < 0; }
    };
    std::set<Entry, Named> taken(Named{this});
    auto nameOnly = [](const Entry& e) {
        Entry name;
        name.hfsName = e.hfsName;
        name.plusName = e.plusName;
        return name;
    };
    std::vector<size_t> alike;
    for (size_t i = 0; i < children.size(); ++i)
        if (!taken.insert(nameOnly(children[i])).second) alike.push_back(i);
    for (size_t i : alike) {
        Entry& e = children[i];
        const std::u16string plusBase = e.plusName;
        const std::string hfsBase = e.hfsName;
        for (int n = 1; n < kMaxUniqueTries; ++n) {
            const std::string suffix = "#" + std::to_string(n);
            if (plus_) {
                e.plusName = NumberedPlusName(plusBase, std::u16string(suffix.begin(), suffix.end()));
            } else {
                e.hfsName = hfsBase.substr(0, volumefs::kMaxHFSNameBytes - suffix.size()) + suffix;
            }
            if (taken.insert(nameOnly(e)).second) break;
        }
    }
    if (!alike.empty()) std::stable_sort(children.begin(), children.end(), less);
}

int VolumeWriter::Plan(Entry& folder, int depth) {
    if (depth > kMaxFolderDepth) return kErrInvalidDirectory;
    if (out_.Cancelled()) return kErrFailed;
    auto* tree = static_cast<QuarnellNodeTree*>(folder.node);
    folder.children.reserve(static_cast<size_t>(tree->children.Count()));
    for (QuarnellNodeObject* child : tree->children) {
        if (!child || (!child->IsFile() && !child->IsDirectory())) return kErrFailed;
        // Entries the opened image kept out of its Apple volume stay out.
        if (!SaveWritesInto(*child, SavedTree::kHfs)) continue;
        Entry e;
        e.node = child;
        const char* name = AppleName(*child, plus_);
        volumefs::HfsNodeRecord kept;
        if (plus_ && child->IsDirectory() && volumefs::GetHfsRecord(child, &kept) && kept.privateData)
            e.plusName = std::u16string(4, u'\0') + u"HFS+ Private Data";
        else if (plus_) e.plusName = volumefs::TextToHFSPlusUnits(name);
        else e.hfsName = TextToHFSName(name);
        if (e.plusName.empty() && e.hfsName.empty()) return kErrUnnamedNode;
        folder.children.push_back(std::move(e));
    }
    SortAndMakeUnique(folder.children);
    for (Entry& child : folder.children) {
        if (plus_ && namedAfterNodes_ && child.node->IsFile())
            namedAfterNodes_ = HfsPlusNamedAfterNode(*child.node, volumefs::HfsPlusNameToUtf8(child.plusName));
        if (child.node->IsDirectory())
            if (int rc = Plan(child, depth + 1)) return rc;
    }
    return kErrSuccess;
}

// Ids follow the order the catalog is written in: a folder's subtree takes
// the ids before its next sibling's, so every key the catalog appends is
// greater than the one before.
void VolumeWriter::AssignIds(Entry& folder) {
    for (Entry& child : folder.children) {
        child.id = nextId_++;
        if (!namedIds_.empty())
            if (const auto named = namedIds_.find(KeptCatalogId(child.node)); named != namedIds_.end())
                named->second = child.id;
        child.node->hfsNodeId = child.id;
        if (child.node->IsDirectory()) AssignIds(child);
    }
}

std::vector<uint8_t> VolumeWriter::Key(uint32_t parent, const Entry* named) const {
    std::vector<uint8_t> key;
    if (plus_) {
        const std::u16string empty;
        const std::u16string& name = named ? named->plusName : empty;
        key.assign(8 + 2 * name.size(), 0);
        PutBe16(key.data(), static_cast<uint16_t>(6 + 2 * name.size()));
        PutBe32(key.data() + 2, parent);
        PutBe16(key.data() + 6, static_cast<uint16_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i) PutBe16(key.data() + 8 + 2 * i, name[i]);
    } else {
        const std::string empty;
        const std::string& name = named ? named->hfsName : empty;
        const size_t keyLength = 6 + name.size();
        key.assign((keyLength + 2) & ~size_t(1), 0);
        key[0] = static_cast<uint8_t>(keyLength);
        PutBe32(key.data() + 2, parent);
        key[6] = static_cast<uint8_t>(name.size());
        std::memcpy(key.data() + 7, name.data(), name.size());
    }
    return key;
}

// What a node loaded from HFS or HFS+ keeps of its catalog entry; dates
// carry over only between volumes of one kind, whose clocks agree.
struct Kept {
    bool has = false;
    bool sameKind = false;
    volumefs::HfsNodeRecord record;
};

Kept KeptRecordOf(const QuarnellNodeObject* node, bool plus) {
    Kept k;
    k.has = volumefs::GetHfsRecord(node, &k.record);
    // A node of a tree read beside the Apple volume keeps what its entry
    // there said and its resource fork; its data are the node's own.
    const NodeExtras& extras = node->Extras();
    if (!k.has && extras.hfsBeside) {
        k.has = true;
        static_cast<volumefs::HfsCatalogAttributes&>(k.record) = *extras.hfsBeside;
        k.record.plus = extras.hfsBesidePlus;
        k.record.catalogId = extras.hfsBesideId;
        k.record.resource = extras.hfsBesideResource;
    }
    k.sameKind = k.has && k.record.plus == plus;
    return k;
}

// Finder information (16 bytes, flags at 8) with the invisible flag of a
// hidden node added to what was kept. A file the volume did not hold gets
// the type and creator that say "unknown" ("????"), as Finder shows them.
void PutFinderInfo(uint8_t* at, const Kept& k, bool hidden, bool file) {
    if (k.has) std::memcpy(at, k.record.finderInfo, volumefs::kFinderInfoSize);
    else if (file) std::memcpy(at, "????????", 8);
    if (hidden) PutBe16(at + 8, ReadBe16(at + 8) | kFinderInvisible);
}

void PutBsdInfo(uint8_t* at, const Kept& k, bool folder) {
    if (k.sameKind) {
        std::memcpy(at, k.record.bsdInfo, volumefs::kBsdInfoSize);
        return;
    }
    // Owner 501, group 80, open to all.
    PutBe32(at, 501);
    PutBe32(at + 4, 80);
    PutBe16(at + 10, folder ? 0x41FF : 0x81FF);
}

// What HFS+ folder and file records share: type, flags, id, the dates,
// BSD, Finder and extended Finder information.
void PutHFSPlusCatalogFields(uint8_t* p, uint16_t type, uint16_t flags, uint32_t id, const Kept& k, uint32_t create,
                             uint32_t modify, bool hidden, bool folder) {
    PutBe16(p, type);
    PutBe16(p + 2, (k.sameKind ? k.record.flags : 0) | flags);
    PutBe32(p + 8, id);
    PutBe32(p + 12, create);
    PutBe32(p + 16, modify);
    if (k.sameKind) {
        PutBe32(p + 20, k.record.attributeModDate);
        PutBe32(p + 24, k.record.accessDate);
        PutBe32(p + 28, k.record.backupDate);
    }
    PutBsdInfo(p + 32, k, folder);
    PutFinderInfo(p + 48, k, hidden, !folder);
    if (k.has) std::memcpy(p + 64, k.record.extFinderInfo, volumefs::kFinderInfoSize);
}

std::vector<uint8_t> VolumeWriter::FolderRecord(const Entry& e) const {
    const bool hidden = e.node->isoFlags & kIsoHidden;
    const Kept k = KeptRecordOf(e.node, plus_);
    const uint32_t date = DateOf(e.node);
    const uint32_t create = k.sameKind ? k.record.createDate : date, modify = k.sameKind ? k.record.modifyDate : date;
    std::vector<uint8_t> r(plus_ ? kHFSPlusFolderBytes : kHFSFolderBytes, 0);
    uint8_t* p = r.data();
    if (plus_) {
        PutHFSPlusCatalogFields(p, kFolderRecord, 0, e.id, k, create, modify, hidden, true);
        PutBe32(p + 4, static_cast<uint32_t>(e.children.size()));
    } else {
        p[0] = kFolderRecord;
        if (k.sameKind) PutBe16(p + 2, k.record.flags);
        PutBe16(p + 4, static_cast<uint16_t>(std::min<size_t>(e.children.size(), 0xFFFF)));
        PutBe32(p + 6, e.id);
        PutBe32(p + 10, create);
        PutBe32(p + 14, modify);
        if (k.sameKind) PutBe32(p + 18, k.record.backupDate);
        PutFinderInfo(p + 22, k, hidden, false);
        if (k.has) std::memcpy(p + 38, k.record.extFinderInfo, volumefs::kFinderInfoSize);
    }
    return r;
}

std::vector<uint8_t> VolumeWriter::ThreadRecord(uint32_t ownId, uint32_t parentId, const Entry& e,
                                                bool file) const {
    std::vector<uint8_t> record = Key(ownId, nullptr);
    if (plus_) {
        std::vector<uint8_t> r(10 + 2 * e.plusName.size(), 0);
        PutBe16(r.data(), file ? kFileThread : kFolderThread);
        PutBe32(r.data() + 4, parentId);
        PutBe16(r.data() + 8, static_cast<uint16_t>(e.plusName.size()));
        for (size_t i = 0; i < e.plusName.size(); ++i) PutBe16(r.data() + 10 + 2 * i, e.plusName[i]);
        record.insert(record.end(), r.begin(), r.end());
    } else {
        std::vector<uint8_t> r(kHFSThreadBytes, 0);
        r[0] = kFolderThread;
        PutBe32(r.data() + 10, parentId);
        r[14] = static_cast<uint8_t>(e.hfsName.size());
        std::memcpy(r.data() + 15, e.hfsName.data(), e.hfsName.size());
        record.insert(record.end(), r.begin(), r.end());
    }
    return record;
}

// Where this save put a file's data, as blocks of the volume. A file no
// earlier tree wrote is placed now.
int VolumeWriter::DataExtent(QuarnellNodeFile* file, uint32_t& startBlock, uint32_t& blocks) {
    startBlock = blocks = 0;
    if (file->size == 0) return kErrSuccess;
    if (file->writtenBy != &out_ || file->writtenSector < kFirstDataSector) {
        isowrite::PlacedData placed;
        if (int rc = isowrite::PlaceFileData(file, &out_, placed)) return rc;
        if (placed.sector < kFirstDataSector) return kErrFailed;
        file->writtenSector = placed.sector;
        file->writtenBy = &out_;
    }
    return BlocksAt(uint64_t(file->writtenSector) * sector_, file->size, startBlock, blocks);
}

// The volume's blocks for `length` bytes from image byte `at`.
int VolumeWriter::BlocksAt(uint64_t at, uint64_t length, uint32_t& startBlock, uint32_t& blocks) const {
    if (at < layout_.allocationBase || (at - layout_.allocationBase) % layout_.blockSize)
        return plus_ ? kErrHfsPlusAddress : kErrHfsVolumeTooLarge;
    const uint64_t start = (at - layout_.allocationBase) / layout_.blockSize;
    const uint64_t count = (length + layout_.blockSize - 1) / layout_.blockSize;
    const uint64_t limit = plus_ ? 0xFFFFFFFFull : kHFSMaxBlocks;
    if (start + count > limit) return plus_ ? kErrHfsPlusAddress : kErrHfsVolumeTooLarge;
    startBlock = static_cast<uint32_t>(start);
    blocks = static_cast<uint32_t>(count);
    return kErrSuccess;
}

// A kept resource fork is copied next to the new image's data: the new
// volume's blocks need not line up with the old one's. Saved into the
// opened image, a fork in one run of whole sectors stays where it lies.
int VolumeWriter::CopyResourceFork(const Kept& k, uint32_t& startBlock, uint32_t& blocks) {
    startBlock = blocks = 0;
    const uint64_t length = k.record.resource.length;
    if (!k.has || length == 0) return kErrSuccess;
    if (!plus_ && length > 0xFFFFFFFFull) return kErrFileTooLarge;
    if (!out_.newImage && hfsinplace::ForkIsOneRun(k.record.resource, sector_)) {
        out_.AddProgress(static_cast<uint32_t>((length + sector_ - 1) / sector_));
        return BlocksAt(k.record.resource.pieces.front().imageByte, length, startBlock, blocks);
    }
    const uint32_t sectors = static_cast<uint32_t>((length + sector_ - 1) / sector_);
    SectorRun* run = nullptr;
    uint32_t first = 0;
    if (mm_.Allocate(&run, &first, sectors) != 0) return kErrNoImageSpace;
    uint8_t* buffer = out_.DataBuffer();
    const uint64_t total = uint64_t(sectors) * sector_;
    for (uint64_t done = 0; done < total;) {
        if (out_.Cancelled()) return kErrFailed;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(CorvinOuputControl::kDataBufferBytes, total - done));
        std::memset(buffer, 0, piece);
        const uint64_t want = std::min<uint64_t>(piece, length > done ? length - done : 0);
        if (want && volumefs::ReadHfsFork(&c_, k.record.resource, k.record.plus, done, want, buffer) != 0)
            return k.record.plus ? kErrReadHfsPlus : kErrReadHfs;
        if (int rc = Put(buffer, uint64_t(first) * sector_ + done, piece)) return rc;
        done += piece;
        out_.AddProgress(static_cast<uint32_t>(piece / sector_));
    }
    return BlocksAt(uint64_t(first) * sector_, length, startBlock, blocks);
}

int VolumeWriter::FileRecord(Entry& e, std::vector<uint8_t>& record) {
    auto* file = static_cast<QuarnellNodeFile*>(e.node);
    if (!plus_ && file->size > 0xFFFFFFFFull) return kErrFileTooLarge;
    uint32_t startBlock = 0, blocks = 0;
    if (int rc = DataExtent(file, startBlock, blocks)) return rc;
    const Kept k = KeptRecordOf(file, plus_);
    uint32_t resourceStart = 0, resourceBlocks = 0;
    if (int rc = CopyResourceFork(k, resourceStart, resourceBlocks)) return rc;
    const uint64_t resourceLength = k.has ? k.record.resource.length : 0;
    const bool hidden = file->isoFlags & kIsoHidden;
    const uint32_t date = DateOf(file);
    const uint32_t create = k.sameKind ? k.record.createDate : date, modify = k.sameKind ? k.record.modifyDate : date;
    std::vector<uint8_t> r(plus_ ? kHFSPlusFileBytes : kHFSFileBytes, 0);
    uint8_t* p = r.data();
    if (plus_) {
        PutHFSPlusCatalogFields(p, kFileRecord, kHFSPlusThreadExists, e.id, k, create, modify, hidden, false);
        for (const auto& [fork, length, start, count] :
             {std::tuple{p + 88, file->size, startBlock, blocks}, std::tuple{p + 168, resourceLength, resourceStart, resourceBlocks}}) {
            PutBe64(fork, length);
            PutBe32(fork + 8, 4 * layout_.blockSize);
            PutBe32(fork + 12, count);
            if (count) {
                PutBe32(fork + 16, start);
                PutBe32(fork + 20, count);
            }
        }
    } else {
        p[0] = kFileRecord;
        if (k.sameKind) p[2] = static_cast<uint8_t>(k.record.flags);
        PutFinderInfo(p + 4, k, hidden, true);
        PutBe32(p + 20, e.id);
        PutBe32(p + 26, static_cast<uint32_t>(file->size));
        PutBe32(p + 30, blocks * layout_.blockSize);
        PutBe32(p + 36, static_cast<uint32_t>(resourceLength));
        PutBe32(p + 40, resourceBlocks * layout_.blockSize);
        PutBe32(p + 44, create);
        PutBe32(p + 48, modify);
        if (k.sameKind) PutBe32(p + 52, k.record.backupDate);
        if (k.has) std::memcpy(p + 56, k.record.extFinderInfo, volumefs::kFinderInfoSize);
        if (blocks) {
            PutBe16(p + 74, static_cast<uint16_t>(startBlock));
            PutBe16(p + 76, static_cast<uint16_t>(blocks));
        }
        if (resourceBlocks) {
            PutBe16(p + 86, static_cast<uint16_t>(resourceStart));
            PutBe16(p + 88, static_cast<uint16_t>(resourceBlocks));
        }
    }
    fileRecords_++;
    record.insert(record.end(), r.begin(), r.end());
    return kErrSuccess;
}

int VolumeWriter::AppendCatalog(const std::vector<uint8_t>& record) {
    return catalog_->Append(record.data(), record.size()) == 0 ? kErrSuccess : kErrFailed;
}

int VolumeWriter::WriteFolderContent(Entry& folder, int depth) {
    if (depth > kMaxFolderDepth) return kErrInvalidDirectory;
    if (out_.Cancelled()) return kErrFailed;
    const bool isRoot = folder.id == kRootFolderId;
    for (Entry& child : folder.children) {
        out_.ReportNode(child.node);
        std::vector<uint8_t> record = Key(folder.id, &child);
        if (child.node->IsDirectory()) {
            const std::vector<uint8_t> data = FolderRecord(child);
            record.insert(record.end(), data.begin(), data.end());
            folderRecords_++;
            if (isRoot) rootFolders_++;
        } else {
            if (int rc = FileRecord(child, record)) {
                out_.ReportError(child.node, rc);
                return rc;
            }
            if (isRoot) rootFiles_++;
        }
        if (int rc = AppendCatalog(record)) return rc;
    }
    for (Entry& child : folder.children) {
        if (child.node->IsDirectory()) {
            if (int rc = AppendCatalog(ThreadRecord(child.id, folder.id, child, false))) return rc;
            if (int rc = WriteFolderContent(child, depth + 1)) return rc;
        } else if (plus_) {
            if (int rc = AppendCatalog(ThreadRecord(child.id, folder.id, child, true))) return rc;
        }
    }
    return kErrSuccess;
}

int VolumeWriter::WriteCatalog(Entry& root) {
    std::vector<uint8_t> record = Key(kRootParentId, &root);
    const std::vector<uint8_t> data = FolderRecord(root);
    record.insert(record.end(), data.begin(), data.end());
    folderRecords_++;
    if (int rc = AppendCatalog(record)) return rc;
    if (int rc = AppendCatalog(ThreadRecord(kRootFolderId, kRootParentId, root, false))) return rc;
    if (int rc = WriteFolderContent(root, 0)) return rc;
    const auto less = [this](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return volumefs::CompareExtentKeys(layout_.flavor, a.data(), b.data()) < 0;
    };
    std::sort(overflow_.begin(), overflow_.end(), less);
    for (const std::vector<uint8_t>& r : overflow_)
        if (extents_->Append(r.data(), r.size()) != 0) return kErrFailed;
    // Trees are copied into whole sectors; free nodes fill the rest, so their
    // forks' sizes and extents agree.
    const uint32_t multiple = std::max<uint32_t>(1, sector_ / layout_.nodeSize);
    return catalog_->Finish(multiple) == 0 && extents_->Finish(multiple) == 0 ? kErrSuccess : kErrFailed;
}

// Copies a finished tree file into newly allocated sectors of the image.
int VolumeWriter::PlaceTree(CorvinRAWFile* file, uint64_t bytes, uint32_t& startBlock, uint32_t& blocks) {
    const uint32_t sectors = static_cast<uint32_t>((bytes + sector_ - 1) / sector_);
    SectorRun* run = nullptr;
    uint32_t first = 0;
    if (mm_.Allocate(&run, &first, sectors) != 0) return kErrNoImageSpace;
    uint8_t* buffer = out_.DataBuffer();
    const size_t chunk = CorvinOuputControl::kDataBufferBytes;
    for (uint64_t done = 0; done < uint64_t(sectors) * sector_;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(chunk, uint64_t(sectors) * sector_ - done));
        std::memset(buffer, 0, piece);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, bytes > done ? bytes - done : 0));
        if (want && (RawFileSeek(file, static_cast<uint32_t>(done), static_cast<int32_t>(done >> 32), 0) != 0 ||
                     RawFileRead(buffer, 1, want, file) != want))
            return kErrFailed;
        if (int rc = Put(buffer, uint64_t(first) * sector_ + done, piece)) return rc;
        done += piece;
    }
    out_.AddProgress(sectors);
    const uint64_t at = uint64_t(first) * sector_;
    if (at < layout_.allocationBase) return plus_ ? kErrHfsPlusAddress : kErrHfsVolumeTooLarge;
    startBlock = static_cast<uint32_t>((at - layout_.allocationBase) / layout_.blockSize);
    blocks = static_cast<uint32_t>((uint64_t(sectors) * sector_) / layout_.blockSize);
    if (!plus_ && uint64_t(startBlock) + blocks > kHFSMaxBlocks) return kErrHfsVolumeTooLarge;
    return kErrSuccess;
}

int VolumeWriter::ClaimAndZero(uint32_t sectors, uint32_t& first) {
    if (mm_.GetUsedEnd(&first) != 0) return kErrFailed;
    if (sectors == 0) return kErrSuccess;
    if (mm_.ClaimAt(nullptr, first, sectors, true) != 0) return kErrNoImageSpace;
    uint8_t* buffer = out_.DataBuffer();
    const size_t chunk = CorvinOuputControl::kDataBufferBytes;
    std::memset(buffer, 0, chunk);
    const uint64_t total = uint64_t(sectors) * sector_;
    for (uint64_t done = 0; done < total;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(chunk, total - done));
        if (int rc = Put(buffer, uint64_t(first) * sector_ + done, piece)) return rc;
        done += piece;
    }
    out_.AddProgress(sectors);
    return kErrSuccess;
}

// Blocks from the volume's allocation start up to the image's used end.
uint32_t VolumeWriter::UsedBlocks() {
    uint32_t end = 0;
    mm_.GetUsedEnd(&end);
    const uint64_t bytes = uint64_t(end) * sector_;
    if (bytes <= layout_.allocationBase) return 0;
    return static_cast<uint32_t>((bytes - layout_.allocationBase + layout_.blockSize - 1) / layout_.blockSize);
}

int VolumeWriter::WriteBootBlocksAndHeader(const uint8_t* header, uint64_t alternateAt) {
    std::vector<uint8_t> front(kBootBlockBytes + kVolumeHeaderBytes, 0);
    const bool keepBoot = plus_ ? c_.hfsPlusFound : c_.hfsFound;
    if (keepBoot && c_.hfsBootBlock.Capacity() == kBootBlockBytes)
        std::memcpy(front.data(), c_.hfsBootBlock.Data(), kBootBlockBytes);
    std::memcpy(front.data() + kBootBlockBytes, header, kVolumeHeaderBytes);
    if (int rc = Put(front.data(), uint64_t(kVolumeStartSector) * sector_, front.size())) return rc;
    return Put(header, alternateAt, kVolumeHeaderBytes);
}

int VolumeWriter::WriteMap() {
    uint32_t end = 0;
    if (mm_.GetUsedEnd(&end) != 0) return kErrFailed;
    uint8_t map[volumefs::kWrittenMapBytes];
    volumefs::BuildApplePartitionMap(map, kVolumeStartSector * sector_ / kBlock512, end, sector_);
    return Put(map, 0, sizeof map);
}

// The Finder information of the Apple volume the image was opened with,
// either kind; null when none was found.
const uint8_t* VolumeWriter::OldVolumeFinderInfo() const {
    if (c_.hfsPlusFound) return c_.hfsPlusVolume.volumeHeader + volumefs::kVhFinderInfo;
    if (c_.hfsFound && !c_.hfsVolume.wrapsHfsPlus) return c_.hfsVolume.masterDirectoryBlock + volumefs::kMdbFinderInfo;
    return nullptr;
}

// A volume written again keeps its Finder information: its serial number,
// and the entries it names (a bootable disc's blessed folder), each under
// the id the entry has now, or none where the entry is gone. A new volume
// gets a serial number of its own.
void VolumeWriter::PutVolumeFinderInfo(uint8_t* at) const {
    const uint8_t* old = OldVolumeFinderInfo();
    if (!old) {
        if (plus_) PutBe64(at + volumefs::kVolumeFinderInfoSerial, CurrentFileTime());
        return;
    }
    std::memcpy(at, old, volumefs::kVolumeFinderInfoSize);
    for (size_t word : volumefs::kVolumeFinderInfoIdWords) {
        const uint32_t id = ReadBe32(at + 4 * word);
        const auto named = namedIds_.find(id);
        PutBe32(at + 4 * word, id == kRootFolderId ? id : named != namedIds_.end() ? named->second : 0);
    }
}

void PutFork(uint8_t* fork, uint64_t bytes, uint32_t blockSize, uint32_t start, uint32_t blocks) {
    PutBe64(fork, bytes);
    PutBe32(fork + 8, 4 * blockSize);
    PutBe32(fork + 12, blocks);
    PutBe32(fork + 16, start);
    PutBe32(fork + 20, blocks);
}

int VolumeWriter::WriteHFSPlusVolume(uint32_t catStart, uint32_t catBlocks, uint64_t catBytes, uint32_t extStart,
                                     uint32_t extBlocks, uint64_t extBytes) {
    const uint32_t bs = layout_.blockSize;
    const uint32_t freeBlocks = static_cast<uint32_t>(kFreeAreaBytes / bs);
    const uint32_t used = UsedBlocks();
    const uint64_t wanted = uint64_t(used) + freeBlocks;
    // The bitmap holds a bit for its own blocks too.
    uint64_t bitmapBlocks = ((wanted + 7) / 8 + bs - 1) / bs;
    for (;;) {
        const uint64_t next = ((wanted + bitmapBlocks + 7) / 8 + bs - 1) / bs;
        if (next == bitmapBlocks) break;
        bitmapBlocks = next;
    }
    const uint64_t totalBlocks = wanted + bitmapBlocks;
    if (totalBlocks > 0xFFFFFFFFull) return kErrHfsPlusAddress;
    const uint64_t bitmapBytes = (totalBlocks + 7) / 8;
    const uint32_t bitmapSectors = static_cast<uint32_t>((bitmapBlocks * bs + sector_ - 1) / sector_);
    uint32_t bitmapSector = 0;
    if (mm_.GetUsedEnd(&bitmapSector) != 0) return kErrFailed;
    if (mm_.ClaimAt(nullptr, bitmapSector, bitmapSectors, true) != 0) return kErrNoImageSpace;
    const uint32_t usedAfter = UsedBlocks();
    const uint64_t volumeBlocks = uint64_t(usedAfter) + freeBlocks;

    // The whole bitmap: used blocks, and the last block, which holds the
    // alternate volume header.
    std::vector<uint8_t> bits(size_t(bitmapSectors) * sector_, 0);
    for (uint32_t b = 0; b < usedAfter; ++b) bits[b / 8] |= static_cast<uint8_t>(0x80u >> (b % 8));
    const uint64_t last = volumeBlocks - 1;
    bits[last / 8] |= static_cast<uint8_t>(0x80u >> (last % 8));
    if (int rc = Put(bits.data(), uint64_t(bitmapSector) * sector_, bits.size())) return rc;
    out_.AddProgress(bitmapSectors);

    uint32_t freeFirst = 0;
    const uint32_t freeSectors =
        static_cast<uint32_t>((uint64_t(freeBlocks) * bs + sector_ - 1) / sector_) + volumefs::kFreePartitionSectors;
    if (int rc = ClaimAndZero(freeSectors, freeFirst)) return rc;

    uint8_t h[kVolumeHeaderBytes] = {};
    const uint32_t now = CurrentHFSDate(false);
    PutBe16(h, 0x482B);  // "H+"
    PutBe16(h + 2, 4);
    PutBe32(h + 4, kUnmountedCleanly);
    // The last-mounted version tells which writer last touched the volume,
    // and whether it named every file after its node.
    const char* version = out_.newImage ? (namedAfterNodes_ ? kHfsPlusNewImageNamedVersion : kHfsPlusNewImageVersion)
                                        : (namedAfterNodes_ ? kHfsPlusInPlaceNamedVersion : kHfsPlusInPlaceVersion);
    std::memcpy(h + volumefs::kVhLastMountedVersion, version, volumefs::kVhLastMountedVersionSize);
    for (size_t at : {16, 20, 24, 28}) PutBe32(h + at, now);
    PutBe32(h + volumefs::kVhCreateDate, KeptCreateDate(now));
    PutBe32(h + 32, fileRecords_);
    // The root is not counted among the folders.
    PutBe32(h + 36, folderRecords_ - 1);
    PutBe32(h + 40, bs);
    PutBe32(h + 44, static_cast<uint32_t>(volumeBlocks));
    PutBe32(h + 48, freeBlocks - 1);
    PutBe32(h + 52, usedAfter);
    PutBe32(h + 56, 4 * bs);
    PutBe32(h + 60, 4 * bs);
    PutBe32(h + 64, nextId_);
    PutBe32(h + 68, 1);
    PutBe64(h + 72, 1);
    PutVolumeFinderInfo(h + volumefs::kVhFinderInfo);
    const uint64_t bitmapAt = uint64_t(bitmapSector) * sector_ - layout_.allocationBase;
    PutFork(h + 112, bitmapBytes, bs, static_cast<uint32_t>(bitmapAt / bs), static_cast<uint32_t>(bitmapBlocks));
    PutFork(h + 192, extBytes, bs, extStart, extBlocks);
    PutFork(h + 272, catBytes, bs, catStart, catBlocks);
    return WriteBootBlocksAndHeader(h, layout_.allocationBase + volumeBlocks * bs - 1024);
}

void PutHFSExtent(uint8_t* at, uint32_t start, uint32_t blocks) {
    PutBe16(at, static_cast<uint16_t>(start));
    PutBe16(at + 2, static_cast<uint16_t>(blocks));
}

int VolumeWriter::WriteHFSVolume(uint32_t catStart, uint32_t catBlocks, uint64_t catBytes, uint32_t extStart,
                                 uint32_t extBlocks, uint64_t extBytes) {
    const uint32_t bs = layout_.blockSize;
    const uint32_t used = UsedBlocks();
    if (used >= kHFSMaxBlocks) return kErrHfsVolumeTooLarge;
    uint32_t freeBlocks = static_cast<uint32_t>(kFreeAreaBytes / bs);
    if (uint64_t(used) + freeBlocks >= kHFSMaxBlocks) freeBlocks = kHFSMaxBlocks - 1 - used;
    uint32_t freeFirst = 0;
    const uint32_t freeSectors =
        static_cast<uint32_t>((uint64_t(freeBlocks) * bs + sector_ - 1) / sector_) + volumefs::kFreePartitionSectors;
    if (int rc = ClaimAndZero(freeSectors, freeFirst)) return rc;
    // The alternate master directory block takes the last 1024 bytes of the
    // area: the blocks it lies in are left out of the allocation blocks, so
    // no file can ever be given them.
    const uint32_t reserved = static_cast<uint32_t>((1024 + bs - 1) / bs);
    const uint32_t areaBlocks = used + freeBlocks;
    const uint32_t allocationBlocks = areaBlocks > reserved ? areaBlocks - reserved : areaBlocks;

    uint8_t m[kVolumeHeaderBytes] = {};
    const uint32_t now = CurrentHFSDate(true);
    PutBe16(m, 0x4244);  // "BD"
    PutBe32(m + volumefs::kMdbCreateDate, KeptCreateDate(now));
    PutBe32(m + 6, now);
    PutBe16(m + 10, kUnmountedCleanly);
    PutBe16(m + 12, static_cast<uint16_t>(std::min<uint32_t>(rootFiles_, 0xFFFF)));
    PutBe16(m + 14, 3);
    PutBe16(m + 16, static_cast<uint16_t>(used));
    PutBe16(m + 18, static_cast<uint16_t>(allocationBlocks));
    PutBe32(m + 20, bs);
    PutBe32(m + 24, 4 * bs);
    PutBe16(m + 28, static_cast<uint16_t>((kHFSAllocationStartSector - kVolumeStartSector) * sector_ / kBlock512));
    PutBe32(m + 30, nextId_);
    PutBe16(m + 34, static_cast<uint16_t>(allocationBlocks - used));
    m[36] = static_cast<uint8_t>(volumeName_.size());
    std::memcpy(m + 37, volumeName_.data(), volumeName_.size());
    PutBe32(m + 70, 1);
    PutBe32(m + 74, static_cast<uint32_t>((extBytes + bs - 1) / bs * bs));
    PutBe32(m + 78, static_cast<uint32_t>((catBytes + bs - 1) / bs * bs));
    PutBe16(m + 82, static_cast<uint16_t>(std::min<uint32_t>(rootFolders_, 0xFFFF)));
    PutBe32(m + 84, fileRecords_);
    PutBe32(m + 88, folderRecords_ - 1);
    PutVolumeFinderInfo(m + volumefs::kMdbFinderInfo);
    PutBe32(m + 130, static_cast<uint32_t>(extBytes));
    PutHFSExtent(m + 134, extStart, extBlocks);
    PutBe32(m + 146, static_cast<uint32_t>(catBytes));
    PutHFSExtent(m + 150, catStart, catBlocks);

    // The bitmap fills volume blocks 3 up to the allocation area, whole.
    const uint64_t bitmapAt = uint64_t(kVolumeStartSector) * sector_ + 3 * kBlock512;
    std::vector<uint8_t> bits(static_cast<size_t>(layout_.allocationBase - bitmapAt), 0);
    for (uint32_t b = 0; b < used && b / 8 < bits.size(); ++b) bits[b / 8] |= static_cast<uint8_t>(0x80u >> (b % 8));
    if (int rc = Put(bits.data(), bitmapAt, bits.size())) return rc;
    return WriteBootBlocksAndHeader(m, layout_.allocationBase + uint64_t(areaBlocks) * bs - 1024);
}

int VolumeWriter::Write() {
    if (!c_.root) return kErrFailed;
    if (int rc = MakeTreeFiles()) return rc;
    Entry root;
    root.node = c_.root;
    root.id = kRootFolderId;
    c_.root->hfsNodeId = kRootFolderId;
    // The opened image's Apple volume keeps its own name until a label is
    // set; else the volume is named as the image.
    std::string rootName = c_.appleVolumeName;
    if (rootName.empty() && c_.root->name.Data()) rootName = c_.root->name.Data();
    if (rootName.empty()) rootName = c_.volumeLabel;
    if (rootName.empty()) rootName = "CDROM";
    root.plusName = volumefs::TextToHFSPlusUnits(rootName);
    // The HFS volume name is the root folder's name, and holds 27 bytes.
    root.hfsName = TextToHFSName(rootName).substr(0, kHFSVolumeNameBytes);
    volumeName_ = root.hfsName;
    if (const uint8_t* old = OldVolumeFinderInfo())
        for (size_t word : volumefs::kVolumeFinderInfoIdWords)
            if (const uint32_t id = ReadBe32(old + 4 * word); id > kRootFolderId) namedIds_.emplace(id, 0);
    if (int rc = Plan(root, 0)) return rc;
    AssignIds(root);
    if (int rc = WriteCatalog(root)) return rc;

    uint32_t catStart = 0, catBlocks = 0, extStart = 0, extBlocks = 0;
    const uint64_t catBytes = catalog_->ByteSize(), extBytes = extents_->ByteSize();
    if (int rc = PlaceTree(catalogFile_, catBytes, catStart, catBlocks)) return rc;
    if (int rc = PlaceTree(extentsFile_, extBytes, extStart, extBlocks)) return rc;
    RawFileClose(catalogFile_);
    RawFileClose(extentsFile_);
    catalogFile_ = extentsFile_ = nullptr;
    if (int rc = plus_ ? WriteHFSPlusVolume(catStart, catBlocks, catBytes, extStart, extBlocks, extBytes)
                       : WriteHFSVolume(catStart, catBlocks, catBytes, extStart, extBlocks, extBytes))
        return rc;
    return WriteMap();
}

}  // namespace

int CheckHFSCapacity(const QuarnellControl& c) {
    if (!c.hfsOn) return kErrSuccess;
    const uint64_t imageBytes = uint64_t(c.imageSectors) * SectorSize(c);
    uint32_t blockSize = MakeLayout(c).blockSize;
    if (HFSBlockSizeCovers(blockSize, imageBytes)) return kErrSuccess;
    blockSize = std::max(blockSize, kHFSSharedBlock);
    return HFSBlockSizeCovers(blockSize, imageBytes) ? kErrSuccess : kErrHfsVolumeTooLarge;
}

int PrepareHFSSave(QuarnellControl& c) {
    if (!c.hfsOn && !c.hfsPlusOn) return kErrSuccess;
    // The switches the layout will follow (HFS+ replaces HFS; Xbox and PSP
    // leave no Apple volume), so nothing is refused for a volume not written.
    c.EditFileSystems().NormalizeForSave();
    if (!c.hfsOn && !c.hfsPlusOn) return kErrSuccess;
    if (c.binOutput) return kErrInvalidDiskFormat;
    return CheckHFSCapacity(c);
}

int WriteHFSSection(QuarnellControl& c, CorvinOuputControl& out, uint32_t base) {
    // The layout has normalised the switches: HFS+ already stands alone.
    if (!c.hfsOn && !c.hfsPlusOn) return kErrSuccess;
    // The map and the volume start lie in the system area of the disc's
    // first session.
    if (base != 0) return kErrHfsMultiSession;
    if (int rc = CheckHFSCapacity(c)) return rc;
    if (!out.Allocator()) return kErrFailed;
    VolumeWriter writer(c, out, MakeLayout(c));
    return writer.Write();
}

std::string HFSNameAsWritten(std::string_view text) { return TextToHFSName(text); }
