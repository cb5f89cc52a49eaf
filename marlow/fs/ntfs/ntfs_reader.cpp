/*
 * Mounts an NTFS volume and gives access to its MFT records, attribute values and free space.
 * Mounting settles the geometry and the runs of the $MFT from the boot sector, its backup or a
 * search, and then adds the runs kept in extension records. Both are shared state that the record
 * functions rely on: a record number is mapped through the runs, the record is catalogued into its
 * attributes, and the pieces of one value are joined into a single run list. Sector use and free
 * space come from the cluster bitmap, which must be loaded before they are asked for.
 */
#include "marlow/fs/ntfs/ntfs_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "marlow/base/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/fs/ntfs/ntfs_crypt.h"
#include "marlow/storage/bits.h"
#include "marlow/base/log.h"
#include "marlow/base/wide_text.h"

using namespace ntfs;

namespace {

constexpr int kErrMftDamaged = 11;
constexpr int kErrBitmapRead = 21;
// Bitmaps past this are damage (a 32 TiB volume of 512-byte clusters).
constexpr uint64_t kMaxBitmap = uint64_t{1} << 33;
constexpr size_t kBootTotalSectors = 0x28;  // 64-bit, the backup boot sector not counted

// Compared unit for unit, so upper and lower case differ.
bool SameName(std::u16string_view a, std::u16string_view b) { return a == b; }

}  // namespace

TNtfsFileHandle::~TNtfsFileHandle() = default;

// --- tree ---------------------------------------------------------------

TFileTree::TFileTree(TNTFS* reader) : TFileSystem_Tree(reader), ntfs_(reader) { Init(); }

// The root is its own parent, so a walk upwards by ParentId has to stop at kRootRecord and not
// wait for a missing parent.
TTreeNode* TFileTree::CreateRootNode() {
    auto* root = new TNtfsTreeNode;
    root->Attributes = kAttrDirectory;
    root->Name = u"\\";
    root->Id = kRootRecord;
    root->ParentId = kRootRecord;
    return root;
}

TTreeNode* TFileTree::FindNode(std::u16string_view path) {
    if (path == u"Unknown files") return UnknownNode;
    return TFileSystem_Tree::FindNode(path);
}

// The base class fills the record; the parent number is added here because it is kept in the NTFS
// node. A node of another type gets parent 0.
bool TFileTree::NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) {
    if (!TFileSystem_Tree::NodeToRecord(node, result, handle)) return false;
    const auto* n = dynamic_cast<const TNtfsTreeNode*>(node);
    result.ParentId = n != nullptr ? static_cast<int64_t>(n->ParentId) : 0;
    result.DamagePercent = 0;
    return true;
}

// Visits each node with its own stack and enters those that carry a link target. Both paths get a
// trailing backslash, the form in which FindFirst asks for them.
void TFileTree::BuildLinkTable(TLinkTable& links) {
    std::vector<TTreeNode*> pending{Root};
    while (!pending.empty()) {
        TTreeNode* n = pending.back();
        pending.pop_back();
        for (TTreeNode* c = n->FirstChild; c != nullptr; c = c->Next) pending.push_back(c);
        const auto* node = dynamic_cast<const TNtfsTreeNode*>(n);
        if (node != nullptr && (node->Attributes & kAttrLink) != 0 && !node->Link.empty())
            links.AddLink(WithTrailingBackslash(GetNodePath(n)), WithTrailingBackslash(node->Link));
    }
}

// --- volume ---------------------------------------------------------------

TNTFS::TNTFS(TStorage* storage, bool deletedMode) : FileSystem(storage), deletedMode_(deletedMode) {
    InitRootRecord(kRootRecord, kRootRecord);
}

TNTFS::~TNTFS() = default;

// Reads 512 bytes whatever the sector size is. The buffer has that length even after a failure, so
// the fixed field offsets used on it stay in bounds.
bool TNTFS::ReadBoot(int64_t offset, std::vector<uint8_t>& boot) {
    boot.assign(512, 0);
    return Storage != nullptr && Storage->ReadAt(boot.data(), 512, offset);
}

// Keeps the reason for the caller and logs it. Mount clears it at the start, so it belongs to the
// last attempt.
void TNTFS::Refuse(int32_t code, const std::string& reason) {
    RefusalReason = reason;
    LogEvent(kLogNtfs, code, 0, kLogError, reason);
}

// Takes over each value only if it is valid on its own and otherwise keeps the one set before, so
// geometry_ must hold usable defaults first. With 512 and 3 the sector size is taken, the 3 is
// refused and the result is false. ClusterSize is worked out anew in either case.
bool TNTFS::GeometryCheck(uint32_t b, uint32_t s) {
    const bool sectorOk = b == 512 || b == 1024 || b == 2048 || b == 4096;
    if (sectorOk) geometry_.BytesPerSector = b;
    // s & (s - 1) is 0 for powers of two, but also for 0, which is why s >= 1 is asked for as
    // well.
    const bool clusterOk = s >= 1 && s <= 128 && (s & (s - 1)) == 0;
    if (clusterOk) geometry_.SectorsPerCluster = s;
    geometry_.ClusterSize = geometry_.SectorsPerCluster * geometry_.BytesPerSector;
    return sectorOk && clusterOk;
}

// The sizes the boot sector gives MFT records and index blocks: a signed
// byte, clusters when positive, 2^-n bytes when negative.
bool TNTFS::RecordSizesSupported(const std::vector<uint8_t>& boot) {
    auto sizeOf = [&](int8_t v) -> int64_t {
        if (v > 0) return int64_t{v} * geometry_.ClusterSize;
        // The byte 0xF6 is -10 and gives 1 << 10, 1024 bytes. The lower bound keeps the shift
        // within the type.
        if (v < 0 && v >= -31) return int64_t{1} << -v;
        return 0;
    };
    const int64_t record = sizeOf(static_cast<int8_t>(boot[0x40]));
    const int64_t index = sizeOf(static_cast<int8_t>(boot[0x44]));
    // The record has to fit the fixed buffer of kRecordBuffer bytes that the readers allocate.
    // Index blocks are accepted in one size, as ParseIndexBlock refuses any other length.
    const bool recordOk = record >= kMinRecordSize && record <= kRecordBuffer && (record & (record - 1)) == 0;
    if (recordOk && index == kIndexBlockSize) {
        geometry_.RecordSize = static_cast<uint32_t>(record);
        return true;
    }
    Refuse(kErrFsNotSupported, "MFT records of " + std::to_string(record) + " bytes and index blocks of " +
                                   std::to_string(index) + " bytes are not read");
    return false;
}

// Reads the record at a cluster straight from the storage, because the runs that normally locate
// records are what is being looked for. It looks for an unnamed $DATA attribute with runs among
// the attributes in the record itself; no attribute list is followed, hence the null reader passed
// to Parse.
bool TNTFS::MftRunsAt(int64_t cluster, TNtfsAttrInfo& info, int64_t& sector) {
    info = TNtfsAttrInfo{};
    // Dividing the limit keeps the multiplication below from overflowing on a damaged cluster
    // number.
    if (cluster <= 0 || cluster > INT64_MAX / geometry_.ClusterSize) return false;
    const int64_t offset = cluster * geometry_.ClusterSize;
    std::vector<uint8_t> record(kRecordBuffer, 0);
    if (!Storage->ReadAt(record.data(), geometry_.RecordSize, offset)) return false;
    // The result is not tested: a record with a mismatch is still tried, and the parsing decides.
    ApplyFixups(record.data(), geometry_.RecordSize);
    TNtfs_File_Streams streams;
    if (!streams.Parse(record.data(), 0, offset / geometry_.BytesPerSector, nullptr)) return false;
    for (size_t i = 0; i < streams.OwnCount; ++i) {
        const TNtfs_File_Stream& s = streams.Items[i];
        if (s.Type != kAttrData || !s.Name.empty() || s.Resident) continue;
        if (!ParseAttribute(record.data(), s.Offset, geometry_, info)) continue;
        info.RecordSector = offset / geometry_.BytesPerSector;
        sector = info.RecordSector;
        return true;
    }
    return false;
}

bool TNTFS::LoadFromBoot(const std::vector<uint8_t>& boot) {
    // Invalid values are logged and the work goes on with the geometry that GeometryCheck left in
    // place.
    if (!GeometryCheck(Le16(boot.data() + 11), boot[13])) LogText("Errors in boot record");
    // The volume is as large as its boot sector says (its sectors and the
    // backup boot sector after them) even where the image ends sooner: a run
    // past the image's end is data that cannot be read, not damage, and the
    // part of the file before it is still read.
    const uint64_t sectors =
        Le32(boot.data() + kBootTotalSectors) | (uint64_t{Le32(boot.data() + kBootTotalSectors + 4)} << 32);
    // The 1 is the backup boot sector, which the count leaves out: 2097151 sectors give 2097152 /
    // 8 = 262144 clusters. A count too large for byte offsets gives 0, and the image size decides.
    const int64_t declared = sectors < static_cast<uint64_t>(INT64_MAX / geometry_.BytesPerSector)
                                 ? static_cast<int64_t>(sectors + 1) / geometry_.SectorsPerCluster
                                 : 0;
    geometry_.VolumeClusters =
        std::max(static_cast<int64_t>(Storage->ByteSize / geometry_.ClusterSize), declared);
    const int64_t mft = static_cast<int64_t>(Le32(boot.data() + 48) | (uint64_t{Le32(boot.data() + 52)} << 32));
    const int64_t mirror = static_cast<int64_t>(Le32(boot.data() + 56) | (uint64_t{Le32(boot.data() + 60)} << 32));
    int64_t sector = -1;
    if (MftRunsAt(mft, mftFromMft_, sector)) record0Sector_ = sector;
    int64_t mirrorSector = -1;
    // The mirror begins with a copy of record 0, so the same parsing yields the $MFT's runs. It is
    // read even if the first attempt worked, because Mount compares the two.
    MftRunsAt(mirror, mftFromMirror_, mirrorSector);
    if (record0Sector_ < 0 && mirrorSector >= 0) record0Sector_ = mirrorSector;
    return !mftFromMft_.Runs.empty() || !mftFromMirror_.Runs.empty();
}

// Last resort without a usable boot sector: looks through 24 sectors around the middle of the
// storage for the records of $MFT and $MFTMirr. The second one, if found, corrects the cluster
// size, and the $MFT's runs are then read with that geometry.
bool TNTFS::SearchMftInMiddle() {
    LogText("Calculating direct mft position");
    const int64_t sectorSize = Storage->SectorSize > 0 ? Storage->SectorSize : 512;
    const int64_t first = Storage->SectorCount / 2 - 12;
    if (first < 0) return false;
    constexpr int kSearchSectors = 24;
    // The extra kRecordBuffer bytes let a record that starts in one of the last sectors be copied
    // without leaving the buffer.
    std::vector<uint8_t> area(static_cast<size_t>(kSearchSectors * sectorSize) + kRecordBuffer, 0);
    if (!Storage->ReadAt(area.data(), kSearchSectors * sectorSize, first * sectorSize)) return false;
    int64_t mftSector = -1;
    for (int i = 0; i + 1 < kSearchSectors; ++i) {
        uint8_t* rec = area.data() + i * sectorSize;
        if (!IsFileRecord(rec)) continue;
        // Fixups change the bytes, so they are applied to a copy; the area stays as read for the
        // sectors examined next.
        std::vector<uint8_t> copy(rec, rec + geometry_.RecordSize);
        copy.resize(kRecordBuffer, 0);
        ApplyFixups(copy.data(), geometry_.RecordSize);
        TNtfs_File_Streams streams;
        if (!streams.Parse(copy.data(), 0, first + i, nullptr)) continue;
        std::u16string name;
        for (size_t k = 0; k < streams.OwnCount; ++k) {
            const TNtfs_File_Stream& s = streams.Items[k];
            const uint8_t* v = nullptr;
            uint32_t n = 0;
            // The length check covers the 66 bytes before the name and 2 for each unit it claims,
            // so the text is read within the value.
            if (s.Type == kAttrFileName && ResidentValue(copy.data(), s.Offset, v, n) && v != nullptr && n >= 66 &&
                66u + 2u * v[64] <= n)
                name = Utf16Text(v + 66, v[64]);
            if (!name.empty()) break;
        }
        if (name == u"$MFT") mftSector = first + i;
        if (name != u"$MFTMirr") continue;
        for (size_t k = 0; k < streams.OwnCount; ++k) {
            const TNtfs_File_Stream& s = streams.Items[k];
            TNtfsAttrInfo data;
            if (s.Type != kAttrData || !ParseAttribute(copy.data(), s.Offset, geometry_, data) ||
                data.Runs.empty() || data.Runs[0].Lcn <= 0)
                continue;
            // The mirror copy sits two sectors after its own record: that
            // gives the sectors per cluster.
            const int64_t spc = (first + i - 2) / data.Runs[0].Lcn;
            // A negative quotient becomes 0, which GeometryCheck refuses, so the earlier cluster
            // size stays in use.
            GeometryCheck(static_cast<uint32_t>(sectorSize), static_cast<uint32_t>(std::max<int64_t>(spc, 0)));
            geometry_.VolumeClusters = static_cast<int64_t>(Storage->ByteSize / geometry_.ClusterSize);
            break;
        }
        break;
    }
    if (mftSector < 0) return false;
    TNtfsAttrInfo info;
    int64_t sector = -1;
    if (!MftRunsAt(mftSector * sectorSize / geometry_.ClusterSize, info, sector)) return false;
    // MftRunsAt takes a cluster, so a record that does not start on one would be read from the
    // wrong place. Sector 20 is byte 10240; with 4096-byte clusters that is cluster 2, byte 8192,
    // and the mismatch is refused.
    if (sector * geometry_.BytesPerSector != mftSector * sectorSize) return false;
    mftInfo_ = info;
    record0Sector_ = sector;
    return true;
}

// Tries the boot sector, then the backup in the last sector, then the search in the middle, and
// stops at the first that yields runs for the $MFT. Record or index block sizes that are not
// supported end the mount at once, with RefusalReason set.
bool TNTFS::Mount() {
    RefusalReason.clear();
    if (Storage == nullptr) return false;
    LogText("Build MFT");
    LogText("Loading Boot sector");
    // Defaults come first, because GeometryCheck leaves a value it refuses untouched.
    geometry_.BytesPerSector = Storage->SectorSize > 0 ? static_cast<uint32_t>(Storage->SectorSize) : 512;
    geometry_.SectorsPerCluster = 8;
    geometry_.ClusterSize = 8 * geometry_.BytesPerSector;
    std::vector<uint8_t> boot;
    bool found = false;
    if (ReadBoot(0, boot)) {
        if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) {
            // LoadFromBoot checks the geometry again, but RecordSizesSupported needs the cluster
            // size before that, as sizes may be given in clusters.
            GeometryCheck(Le16(boot.data() + 11), boot[13]);
            if (!RecordSizesSupported(boot)) return false;
        }
        // Tried even without the NTFS signature: the MFT positions may still lead to a valid
        // record. The backup sector below is used only with its signature.
        found = LoadFromBoot(boot);
        if (found) boot_ = boot;
    }
    if (!found && Storage->ByteSize >= 1024) {
        LogText("Loading backup Boot sector");
        const int64_t lastSector = Storage->SectorSize > 512 ? Storage->SectorSize : 512;
        if (ReadBoot(static_cast<int64_t>(Storage->ByteSize) - lastSector, boot) &&
            std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) {
            GeometryCheck(Le16(boot.data() + 11), boot[13]);
            if (!RecordSizesSupported(boot)) return false;
            found = LoadFromBoot(boot);
            if (found) boot_ = boot;
        }
    }
    // The copy that maps more bytes wins, and the $MFT's own record wins a tie.
    mftInfo_ = RunsBytes(mftFromMirror_.Runs) > RunsBytes(mftFromMft_.Runs) ? mftFromMirror_ : mftFromMft_;
    if (!found) {
        mftInfo_ = TNtfsAttrInfo{};
        // The return value is not needed: without success mftInfo_ stays empty and is refused by
        // the test below.
        SearchMftInMiddle();
    }
    // Copied after the last step that can change the geometry.
    ClusterSize = geometry_.ClusterSize;
    if (RunsBytes(mftInfo_.Runs) <= 0) {
        Refuse(kErrMftDamaged, "File MFT is damaged");
        return false;
    }
    // Comes last, since it reads records through the runs just chosen.
    JoinMftPieces();
    return true;
}

// The $MFT's runs may go on in extension records its attribute list names,
// and each of those records is found through the runs known before it: the
// pieces are taken in order of their first VCN, each only where its record
// lies wholly in what the earlier pieces map and it starts where they end.
// What cannot be placed that way ends the $MFT there.
void TNTFS::JoinMftPieces() {
    if (mftInfo_.Resident || mftInfo_.Runs.empty() || mftInfo_.Runs.front().StartOffset != 0) return;
    TNtfs_File_Streams streams;
    if (!Catalogue(kMftRecord, streams)) return;
    std::vector<const TNtfs_File_Stream*> pieces;
    // Entries from OwnCount on come from the attribute list. Those with a first VCN of 0 are left
    // out, because that piece is already in mftInfo_.
    for (size_t i = streams.OwnCount; i < streams.Items.size(); ++i) {
        const TNtfs_File_Stream& s = streams.Items[i];
        if (s.Type == kAttrData && s.Name.empty() && s.FirstVcn > 0) pieces.push_back(&s);
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const TNtfs_File_Stream* a, const TNtfs_File_Stream* b) { return a->FirstVcn < b->FirstVcn; });
    int64_t end = mftInfo_.Runs.back().EndOffset;
    std::vector<uint8_t> other(kRecordBuffer, 0);
    std::string fault;
    for (const TNtfs_File_Stream* s : pieces) {
        // The first test keeps the product from overflowing. With 4096-byte clusters and runs
        // known up to byte 67108864 the next piece has to start at VCN 16384.
        if (s->FirstVcn > INT64_MAX / geometry_.ClusterSize || s->FirstVcn * geometry_.ClusterSize != end) {
            fault = "a piece from VCN " + std::to_string(s->FirstVcn) + " does not start where the runs known end";
            break;
        }
        // ReadMftRecord reads only through the runs known so far.
        if (!ReadExtensionRecord(streams, *s, other.data())) {
            fault = "MFT record " + std::to_string(s->ReferencedRecord) + " is not readable through the runs before it";
            break;
        }
        TNtfs_File_Streams piece;
        piece.Parse(other.data(), s->ReferencedRecord, RecordSector(s->ReferencedRecord), nullptr);
        TNtfsAttrInfo info;
        bool placed = false;
        for (size_t i = 0; i < piece.OwnCount && !placed; ++i) {
            const TNtfs_File_Stream& p = piece.Items[i];
            placed = p.Type == kAttrData && p.Name.empty() && !p.Resident &&
                     ParseAttribute(other.data(), p.Offset, geometry_, info) && !info.Runs.empty() &&
                     info.Runs.front().StartOffset == end;
        }
        if (!placed) {
            fault = "MFT record " + std::to_string(s->ReferencedRecord) + " holds no piece from VCN " +
                    std::to_string(s->FirstVcn);
            break;
        }
        // Each piece added widens what ReadMftRecord can reach, so the record of the next piece
        // may lie in the part mapped here.
        mftInfo_.Runs.insert(mftInfo_.Runs.end(), info.Runs.begin(), info.Runs.end());
        end = mftInfo_.Runs.back().EndOffset;
    }
    // Each piece named was placed, yet together they stop short of the size the $MFT claims.
    if (fault.empty() && end < mftInfo_.DataSize) fault = "its attribute list names no piece from there on";
    // Records past what is mapped are not there to read or scan.
    if (!fault.empty()) {
        LogEvent(kLogNtfs, kErrMftDamaged, 0, kLogError,
                 "The MFT is read up to byte " + std::to_string(end) + ": " + fault);
        mftInfo_.AllocatedSize = std::min(mftInfo_.AllocatedSize, end);
        mftInfo_.DataSize = std::min(mftInfo_.DataSize, end);
        mftInfo_.InitializedSize = std::min(mftInfo_.InitializedSize, end);
    }
}

// --- records ----------------------------------------------------------------

namespace {
// Volume byte offset of byte `offset` of a value, or -1 where no data run
// holds it.
int64_t ByteOfRuns(const TNtfsRuns& runs, int64_t offset, uint32_t bytesPerSector) {
    // A run covers its start but not its end. For a run from value offset 4096 at sector 100,
    // offset 5120 gives 100 * 512 + 1024 = 52224 with 512-byte sectors.
    for (const TNtfsRun& r : runs)
        if (r.StartOffset <= offset && offset < r.EndOffset)
            return r.IsData() ? r.StartSector * bytesPerSector + (offset - r.StartOffset) : -1;
    return -1;
}
}  // namespace

// Record 0 is answered from the place where Mount found it, which may be the mirror. For the
// others the runs decide, and -1 means that none holds the record.
int64_t TNTFS::RecordSector(uint32_t number) const {
    if (number == kMftRecord && record0Sector_ >= 0) return record0Sector_;
    const int64_t byte = ByteOfRuns(mftInfo_.Runs, int64_t{number} * geometry_.RecordSize, geometry_.BytesPerSector);
    return byte < 0 ? -1 : byte / geometry_.BytesPerSector;
}

// The buffer must hold kRecordBuffer bytes, not just one record, because the rest is zeroed. A
// torn record still returns true; callers that must not accept one pass sound and look at it. On
// false the buffer may be partly filled and sound is not set.
bool TNTFS::ReadMftRecord(uint32_t number, uint8_t* buffer, bool* sound) {
    const uint32_t size = geometry_.RecordSize;
    // A record inside one run (nearly all are) is one read; one that a run
    // boundary cuts is read stride by stride.
    const int64_t first = ByteOfRuns(mftInfo_.Runs, int64_t{number} * size, geometry_.BytesPerSector);
    const int64_t last = ByteOfRuns(mftInfo_.Runs, int64_t{number} * size + size - 1, geometry_.BytesPerSector);
    // Both ends must be mapped exactly one record length apart, otherwise a run boundary cuts the
    // record. Record 0 takes the slower way so that its known sector can replace the one from the
    // runs.
    const bool whole = number != kMftRecord && first >= 0 && last == first + size - 1;
    if (whole && !Storage->ReadAt(buffer, size, first)) {
        LogEvent(kLogIo, kErrRead, 0, kLogError, "MFT record " + std::to_string(number) + " unreadable");
        return false;
    }
    for (uint32_t half = 0; !whole && half < size / kStride; ++half) {
        int64_t byte = ByteOfRuns(mftInfo_.Runs, int64_t{number} * size + half * kStride,
                                  geometry_.BytesPerSector);
        if (number == kMftRecord && record0Sector_ >= 0)
            byte = record0Sector_ * geometry_.BytesPerSector + half * kStride;
        if (byte < 0) {
            // Logged only if the record's start is unmapped; one that breaks off later just fails.
            if (half == 0) LogText("Can'find record " + std::to_string(number));
            return false;
        }
        if (!Storage->ReadAt(buffer + half * kStride, kStride, byte)) {
            LogEvent(kLogIo, kErrRead, 0, kLogError, "MFT record " + std::to_string(number) + " unreadable");
            return false;
        }
    }
    std::memset(buffer + size, 0, kRecordBuffer - size);
    const bool matched = ApplyFixups(buffer, size);  // a mismatch is damage the record survives
    if (sound != nullptr) *sound = matched;
    return true;
}

// Reads a record and lists its attributes, including those its attribute list names in other
// records. SelectStream then works from this result, so a caller that needs several streams reads
// the record once.
bool TNTFS::Catalogue(uint32_t number, TNtfs_File_Streams& streams) {
    std::vector<uint8_t> record(kRecordBuffer, 0);
    if (!ReadMftRecord(number, record.data())) return false;
    // Lets Parse fetch the value of an attribute list, with kMaxAttributeList as the limit on its
    // size.
    auto readList = [this, number](const uint8_t* rec, uint32_t offset, std::vector<uint8_t>& value) {
        TNtfsAttrInfo info;
        if (!ParseAttribute(rec, offset, geometry_, info)) return false;
        info.RecordNumber = number;
        return ReadWholeValue(info, kMaxAttributeList, value);
    };
    if (!streams.Parse(record.data(), number, RecordSector(number), readList)) {
        if (!IsFileRecord(record.data()))
            LogText("Record " + std::to_string(number) + " does not carry the signature of a file record");
        return false;
    }
    return true;
}

namespace {

// The sequence number a record must carry to be the one a reference names.
// A deleted file's records were freed after its list was written: freeing
// steps the number once, skipping 0.
bool SequenceMatches(uint16_t named, uint16_t found, bool freed) {
    // A reference with sequence 0 accepts any record.
    if (named == 0 || found == named) return true;
    // A reference with sequence 7 also accepts 8 when the record was freed, and 65535 is followed
    // by 1.
    const uint16_t next = named == UINT16_MAX ? 1 : static_cast<uint16_t>(named + 1);
    return freed && found == next;
}

// Parts of a value that its list promises and no piece maps (from 0 to the
// end its sizes give) become lost runs: their record is gone or damaged, and
// reading there must fail rather than pass zeros for the file's data.
void MarkLostPieces(TNtfsAttrInfo& info) {
    // Expects sorted runs without overlap, which SelectStream has prepared. With 12288 bytes
    // allocated and runs for 0 to 4096 and 8192 to 12288, a lost run for 4096 to 8192 is put
    // between them.
    const int64_t end = std::max<int64_t>(info.AllocatedSize, info.Runs.empty() ? 0 : info.Runs.back().EndOffset);
    TNtfsRuns runs;
    int64_t at = 0;
    auto lost = [&runs](int64_t from, int64_t to) {
        TNtfsRun run;
        run.StartSector = kLostPieceSector;
        run.StartOffset = from;
        run.EndOffset = to;
        runs.push_back(run);
    };
    for (const TNtfsRun& r : info.Runs) {
        if (r.StartOffset > at) lost(at, r.StartOffset);
        runs.push_back(r);
        at = r.EndOffset;
    }
    if (end > at) lost(at, end);
    info.Runs = std::move(runs);
}

}  // namespace

// Reads a record named by an attribute list and checks that it still belongs to this file:
// readable, signed, not torn, with the right base record and sequence. On false the reason is
// logged and the buffer must not be used.
bool TNTFS::ReadExtensionRecord(const TNtfs_File_Streams& streams, const TNtfs_File_Stream& entry,
                                uint8_t* buffer) {
    const uint32_t number = entry.ReferencedRecord;
    bool sound = false;
    std::string fault;
    if (number == kRecordOutOfReach || !ReadMftRecord(number, buffer, &sound)) {
        fault = "cannot be read";
    } else if (!IsFileRecord(buffer)) {
        fault = "is no file record";
    } else if (!sound) {
        fault = "is torn: its update sequence does not match";
    } else {
        const uint64_t base = Le64(buffer + kRecordBaseReference);
        // The looser sequence rule applies only if the base record and this one are both out of
        // use.
        const bool freed = (Le16(streams.Record.data() + kRecordFlags) & kRecordInUse) == 0 &&
                           (Le16(buffer + kRecordFlags) & kRecordInUse) == 0;
        // The low 48 bits of a reference are the record number, the upper 16 the sequence:
        // 0x0003000000000028 names record 40. A base of 0 marks a record that is not an extension.
        if (base == 0 || (base & 0xFFFFFFFFFFFF) != streams.RecordNumber)
            fault = "belongs to another file";
        else if (!SequenceMatches(entry.ReferencedSequence, Le16(buffer + kRecordSequence), freed))
            fault = "has been used again";
    }
    if (fault.empty()) return true;
    LogText("MFT record " + std::to_string(number) + " named by the attribute list of record " +
            std::to_string(streams.RecordNumber) + " " + fault);
    return false;
}

// Gathers the pieces of one attribute from the record and its extension records and joins their
// runs into info. True means that at least one piece was parsed; whether none was missing is told
// by AllPiecesRead, so callers that need the whole value must look there too.
bool TNTFS::SelectStream(const TNtfs_File_Streams& streams, uint32_t kind, std::u16string_view name,
                         TNtfsAttrInfo& info) {
    info = TNtfsAttrInfo{};
    const bool anyName = name == kAnyStreamName;
    bool any = false;
    bool all = true;
    bool described = false;
    // A record with an attribute list promises the whole value in its pieces.
    const bool listed = std::any_of(streams.Items.begin(), streams.Items.end(), [](const TNtfs_File_Stream& s) {
        return s.Type == kAttrAttributeList && !s.FromList;
    });
    bool headSeen = false;  // the piece from the value's start gave the sizes
    std::vector<uint8_t> other(kRecordBuffer, 0);
    // No record number is negative, so the first listed piece is sure to load its record.
    int64_t otherNumber = -1;
    uint16_t otherSequence = 0;
    bool otherGood = false;
    for (const TNtfs_File_Stream& s : streams.Items) {
        if (s.Type != kind || (!anyName && !SameName(s.Name, name))) continue;
        const uint8_t* record = streams.Record.data();
        uint32_t offset = s.Offset;
        uint32_t recordNumber = streams.RecordNumber;
        if (s.FromList) {
            // Pieces of one record follow each other: each record is read once.
            if (otherNumber != s.ReferencedRecord || otherSequence != s.ReferencedSequence) {
                otherNumber = s.ReferencedRecord;
                otherSequence = s.ReferencedSequence;
                otherGood = ReadExtensionRecord(streams, s, other.data());
            }
            bool located = false;
            if (otherGood) {
                TNtfs_File_Streams piece;
                piece.Parse(other.data(), s.ReferencedRecord, RecordSector(s.ReferencedRecord), nullptr);
                // The first pass asks for the attribute id as well; the second settles for type
                // and name. An exact match thus wins wherever it stands in the record.
                for (int pass = 0; pass < 2 && !located; ++pass)
                    for (size_t i = 0; i < piece.OwnCount && !located; ++i) {
                        const TNtfs_File_Stream& p = piece.Items[i];
                        if (p.Type == s.Type && p.Name == s.Name && (pass == 1 || p.AttributeId == s.AttributeId)) {
                            offset = p.Offset;
                            located = true;
                        }
                    }
            }
            if (!located) {
                // The other pieces are still collected, so what remains of the value can be read.
                info.PieceRecordMissing = true;
                LogFormat("Attr_Reset_One fail for attr: %u file at sector: %lld", s.Type,
                          static_cast<long long>(RecordSector(s.ReferencedRecord)));
                all = false;
                continue;
            }
            record = other.data();
            recordNumber = s.ReferencedRecord;
        }
        TNtfsAttrInfo piece;
        if (!ParseAttribute(record, offset, geometry_, piece)) {
            all = false;
            continue;
        }
        any = true;
        piece.RecordNumber = recordNumber;
        piece.RecordSector = RecordSector(recordNumber);
        // Only the piece at the value's start carries its sizes.
        const bool head = piece.Resident || (!piece.Runs.empty() && piece.Runs.front().StartOffset == 0);
        // The first piece parsed describes the value until the piece from offset 0 turns up, which
        // then replaces the description. If a piece from 8192 comes first, its runs are kept and
        // joined to those of the head. Resident values are not merged.
        if (!described || (head && !headSeen && !info.Resident && !piece.Resident)) {
            TNtfsRuns runs = described ? std::move(info.Runs) : TNtfsRuns{};
            // Saved because info is overwritten by the new piece, which knows nothing of a record
            // missed earlier.
            const bool missing = info.PieceRecordMissing;
            info = std::move(piece);
            info.PieceRecordMissing = missing;
            info.Runs.insert(info.Runs.end(), runs.begin(), runs.end());
            described = true;
            headSeen = head;
        } else if (!piece.Resident && !info.Resident) {
            info.Runs.insert(info.Runs.end(), piece.Runs.begin(), piece.Runs.end());
        }
    }
    // Pieces carry absolute offsets: sorted, with repeated pieces dropped.
    std::stable_sort(info.Runs.begin(), info.Runs.end(),
                     [](const TNtfsRun& a, const TNtfsRun& b) { return a.StartOffset < b.StartOffset; });
    TNtfsRuns kept;
    // A run that starts before the end of the last one kept is dropped: the second of two runs for
    // 0 to 4096 starts at 0 and goes. The sorting above is needed for this test.
    for (const TNtfsRun& r : info.Runs)
        if (kept.empty() || r.StartOffset >= kept.back().EndOffset) kept.push_back(r);
    info.Runs = std::move(kept);
    // Gaps are marked only if the record has an attribute list; without one no further pieces were
    // promised.
    if (any && listed && !info.Resident) {
        // Without the first piece the sizes are unknown: the value ends with
        // its last run, and no part of it passes for never written.
        if (!headSeen)
            info.AllocatedSize = info.DataSize = info.InitializedSize = info.Runs.empty() ? 0 : info.Runs.back().EndOffset;
        MarkLostPieces(info);
    }
    info.AllPiecesRead = any && all;
    return any;
}

// --- bitmap and free space ---------------------------------------------------

void TNTFS::LoadBitmap() {
    // Reads the cluster bitmap like a file, through its MFT record. In the end bitmap_ holds
    // either the whole value or nothing, since bits missing from the middle would give wrong
    // answers.
    LogText("Try to load Bitmap");
    bitmap_.clear();
    TFileRecord rec;
    InitFileRecord(rec, kBitmapRecord, kRootRecord);
    int32_t h = OpenFile(rec, kMainData);
    if (h == kNoHandle) {
        LogEvent(kLogNtfs, kErrBitmapRead, 0, kLogError, "Error while retriving BitmapSize");
        return;
    }
    const int64_t size = GetFileSize(h);
    LogText("BitmapSize: " + std::to_string(size));
    if (size > 0 && static_cast<uint64_t>(size) <= kMaxBitmap) {
        bitmap_.resize(static_cast<size_t>(size));
        int64_t done = 0;
        while (done < size) {
            // Reads at most 16 MiB at a time, as the count passed to ReadFile is 32 bits wide and
            // the bitmap may be larger.
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size - done, 1 << 24));
            const uint32_t got = ReadFile(h, bitmap_.data() + done, n);
            // A read that returns nothing ends the loop, which would otherwise not finish; the
            // size test below then reports it.
            if (got == 0) break;
            done += got;
        }
        if (done != size) {
            LogEvent(kLogNtfs, kErrBitmapRead, 0, kLogError, "File read error $BITMAP");
            bitmap_.clear();
        } else {
            LogText("Succes load Bitmap");
        }
    }
    CloseFile(h);
}

// One bit stands for a cluster, lowest bit first: with 8 sectors per cluster, sector 83 is cluster
// 10, bit 2 of byte 1. Sectors past the end of the bitmap are reported as not used.
bool TNTFS::IsSectorUsed(int64_t sector) {
    if (sector < 0 || geometry_.SectorsPerCluster == 0) return false;
    const int64_t cluster = sector / geometry_.SectorsPerCluster;
    if (static_cast<uint64_t>(cluster / 8) >= bitmap_.size()) return false;
    return (bitmap_[static_cast<size_t>(cluster / 8)] >> (cluster % 8)) & 1;
}

bool TNTFS::GetFreeSpace(int64_t& bytes) {
    // A negative value means not counted yet; afterwards the count is reused. Of 262144 bits with
    // 200000 set, 62144 clusters of 4096 bytes remain, 254541824 bytes. The function returns false
    // when nothing is free.
    if (freeSpace_ < 0) {
        const int64_t bits = static_cast<int64_t>(bitmap_.size()) * 8;
        const int64_t set = CountSetBits(bitmap_.data(), static_cast<int64_t>(bitmap_.size()));
        freeSpace_ = std::max<int64_t>(0, (bits - set)) * ClusterSize;
    }
    bytes = freeSpace_;
    return bytes != 0;
}

// Writes the free clusters back to back, so a position in the file does not tell which cluster it
// came from. Any failure ends the work and removes the file, so a partial one is not left as if it
// were complete.
void TNTFS::SaveFreeSpace(std::u16string_view fileName) {
    const std::filesystem::path path(WideToUtf8(fileName));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto fail = [&](int code, const std::string& text) {
        // Closed before it is removed, because Windows does not delete a file that is open this
        // way. The error code variant keeps remove from throwing.
        out.close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        LogEvent(kLogNtfs, code, 0, kLogError, text);
    };
    if (!out) {
        fail(kErrFileSave, "Free space: the file cannot be made");
        return;
    }
    const int64_t clusters = geometry_.VolumeClusters;
    std::vector<uint8_t> cluster(ClusterSize);
    int64_t written = 0;
    for (int64_t c = 0; c < clusters; ++c) {
        // The bitmap counts in clusters, so testing the first sector answers for the whole
        // cluster.
        if (IsSectorUsed(c * geometry_.SectorsPerCluster)) continue;
        if (!Storage->ReadAt(cluster.data(), ClusterSize, c * ClusterSize)) {
            fail(kErrRead, "Free space: cluster " + std::to_string(c) + " unreadable");
            return;
        }
        out.write(reinterpret_cast<const char*>(cluster.data()), ClusterSize);
        if (!out) {
            fail(kErrFileSave, "Free space: writing failed");
            return;
        }
        written += ClusterSize;
    }
    // Writes are buffered, so a full disk may show only here; success is logged after this test.
    out.flush();
    if (!out) {
        fail(kErrFileSave, "Free space: writing failed");
        return;
    }
    LogText("Total free " + std::to_string(written));
}

