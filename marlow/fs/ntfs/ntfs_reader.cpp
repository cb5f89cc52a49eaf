#include "marlow/fs/ntfs/ntfs_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "marlow/fs/fs_text.h"
#include "marlow/fs/le_fields.h"
#include "marlow/fs/ntfs/ntfs_crypt.h"
#include "marlow/fs/ntfs/ntfs_index.h"
#include "marlow/storage/bits.h"
#include "marlow/storage/log.h"
#include "marlow/storage/wide_text.h"

using namespace ntfs;

namespace {

constexpr int kErrMftDamaged = 11;
constexpr int kErrEncrypted = 8;
constexpr int kErrUnpack = 17;
constexpr int kErrBitmapRead = 21;

constexpr int64_t kGapLimit = 10737418240LL;  // 10 GiB
constexpr uint32_t kMinReadBuffer = 524288;
// Longest compression unit read (2^8 clusters of 64 KiB would be 16 MiB).
constexpr uint16_t kMaxCompressionUnit = 8;
// A long uncompressed read goes to the storage in pieces of at most this.
constexpr int64_t kReadPiece = 8 << 20;
// Bitmaps past this are damage (a 32 TiB volume of 512-byte clusters).
constexpr uint64_t kMaxBitmap = uint64_t{1} << 33;
// Sector numbers in an information text before it is cut.
constexpr int64_t kMaxInfoSectors = 65536;
// A reparse value outside these bounds is not read.
constexpr uint64_t kMinReparse = 8;
constexpr uint64_t kMaxReparse = 63999;

std::u16string WithTrailingBackslash(std::u16string_view path) {
    std::u16string p(path);
    if (p.empty() || p.back() != u'\\') p.push_back(u'\\');
    return p;
}

bool SameName(std::u16string_view a, std::u16string_view b) { return a == b; }

}  // namespace

TNtfsFileHandle::~TNtfsFileHandle() = default;

// --- tree ---------------------------------------------------------------

TFileTree::TFileTree(TNTFS* reader) : TFileSystem_Tree(reader), ntfs_(reader) { Init(); }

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

bool TFileTree::NodeToRecord(TTreeNode* node, TFileRecord& result, int32_t handle) {
    if (!TFileSystem_Tree::NodeToRecord(node, result, handle)) return false;
    const auto* n = dynamic_cast<const TNtfsTreeNode*>(node);
    result.ParentId = n != nullptr ? static_cast<int64_t>(n->ParentId) : 0;
    result.DamagePercent = 0;
    return true;
}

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
    InitFileRecord(RootRecord, kRootRecord, kRootRecord);
    SetRecordName(RootRecord, u"\\");
    RootRecord.Attributes = kAttrDirectory;
    RootRecord.Reader = this;
    RootRecord.Partition = storage;
}

TNTFS::~TNTFS() = default;

bool TNTFS::ReadBoot(int64_t offset, std::vector<uint8_t>& boot) {
    boot.assign(512, 0);
    return Storage != nullptr && Storage->ReadAt(boot.data(), 512, offset);
}

bool TNTFS::GeometryCheck(uint32_t b, uint32_t s) {
    const bool sectorOk = b == 512 || b == 1024 || b == 2048;
    if (sectorOk) geometry_.BytesPerSector = b;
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
        if (v < 0 && v >= -31) return int64_t{1} << -v;
        return 0;
    };
    const int64_t record = sizeOf(static_cast<int8_t>(boot[0x40]));
    const int64_t index = sizeOf(static_cast<int8_t>(boot[0x44]));
    if (record == kRecordSize && index == kIndexBlockSize) return true;
    LogEvent(kLogNtfs, kErrFsNotSupported, 0, kLogError,
             "MFT records of " + std::to_string(record) + " bytes and index blocks of " + std::to_string(index) +
                 " bytes are not read");
    return false;
}

bool TNTFS::MftRunsAt(int64_t cluster, TNtfsAttrInfo& info, int64_t& sector) {
    info = TNtfsAttrInfo{};
    if (cluster <= 0 || cluster > INT64_MAX / geometry_.ClusterSize) return false;
    const int64_t offset = cluster * geometry_.ClusterSize;
    std::vector<uint8_t> record(kRecordSize, 0);
    if (!Storage->ReadAt(record.data(), kRecordSize, offset)) return false;
    ApplyFixups(record.data(), kRecordSize);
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
    if (!GeometryCheck(Le16(boot.data() + 11), boot[13])) LogText("Errors in boot record");
    geometry_.VolumeClusters = static_cast<int64_t>(Storage->ByteSize / geometry_.ClusterSize);
    const int64_t mft = static_cast<int64_t>(Le32(boot.data() + 48) | (uint64_t{Le32(boot.data() + 52)} << 32));
    const int64_t mirror = static_cast<int64_t>(Le32(boot.data() + 56) | (uint64_t{Le32(boot.data() + 60)} << 32));
    int64_t sector = -1;
    if (MftRunsAt(mft, mftFromMft_, sector)) record0Sector_ = sector;
    int64_t mirrorSector = -1;
    MftRunsAt(mirror, mftFromMirror_, mirrorSector);
    if (record0Sector_ < 0 && mirrorSector >= 0) record0Sector_ = mirrorSector;
    return !mftFromMft_.Runs.empty() || !mftFromMirror_.Runs.empty();
}

bool TNTFS::SearchMftInMiddle() {
    LogText("Calculating direct mft position");
    const int64_t sectorSize = Storage->SectorSize > 0 ? Storage->SectorSize : 512;
    const int64_t first = Storage->SectorCount / 2 - 12;
    if (first < 0) return false;
    constexpr int kSearchSectors = 24;
    std::vector<uint8_t> area(static_cast<size_t>(kSearchSectors * sectorSize) + kRecordSize, 0);
    if (!Storage->ReadAt(area.data(), kSearchSectors * sectorSize, first * sectorSize)) return false;
    int64_t mftSector = -1;
    for (int i = 0; i + 1 < kSearchSectors; ++i) {
        uint8_t* rec = area.data() + i * sectorSize;
        if (!IsFileRecord(rec)) continue;
        std::vector<uint8_t> copy(rec, rec + kRecordSize);
        ApplyFixups(copy.data(), kRecordSize);
        TNtfs_File_Streams streams;
        if (!streams.Parse(copy.data(), 0, first + i, nullptr)) continue;
        std::u16string name;
        for (size_t k = 0; k < streams.OwnCount; ++k) {
            const TNtfs_File_Stream& s = streams.Items[k];
            const uint8_t* v = nullptr;
            uint32_t n = 0;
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
    if (sector * geometry_.BytesPerSector != mftSector * sectorSize) return false;
    mftInfo_ = info;
    record0Sector_ = sector;
    return true;
}

bool TNTFS::Mount() {
    if (Storage == nullptr) return false;
    LogText("Build MFT");
    LogText("Loading Boot sector");
    geometry_.BytesPerSector = Storage->SectorSize > 0 ? static_cast<uint32_t>(Storage->SectorSize) : 512;
    geometry_.SectorsPerCluster = 8;
    geometry_.ClusterSize = 8 * geometry_.BytesPerSector;
    std::vector<uint8_t> boot;
    bool found = false;
    if (ReadBoot(0, boot)) {
        if (std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) {
            GeometryCheck(Le16(boot.data() + 11), boot[13]);
            if (!RecordSizesSupported(boot)) return false;
        }
        found = LoadFromBoot(boot);
        if (found) boot_ = boot;
    }
    if (!found && Storage->ByteSize >= 1024) {
        LogText("Loading backup Boot sector");
        if (ReadBoot(static_cast<int64_t>(Storage->ByteSize) - 512, boot) &&
            std::memcmp(boot.data() + 3, "NTFS    ", 8) == 0) {
            GeometryCheck(Le16(boot.data() + 11), boot[13]);
            if (!RecordSizesSupported(boot)) return false;
            found = LoadFromBoot(boot);
            if (found) boot_ = boot;
        }
    }
    mftInfo_ = RunsBytes(mftFromMirror_.Runs) > RunsBytes(mftFromMft_.Runs) ? mftFromMirror_ : mftFromMft_;
    if (!found) {
        mftInfo_ = TNtfsAttrInfo{};
        SearchMftInMiddle();
    }
    ClusterSize = geometry_.ClusterSize;
    if (RunsBytes(mftInfo_.Runs) <= 0) {
        LogEvent(kLogNtfs, kErrMftDamaged, 0, kLogError, "File MFT is damaged");
        return false;
    }
    // The $MFT's own data may continue in extension records.
    TNtfs_File_Streams streams;
    TNtfsAttrInfo whole;
    if (Catalogue(kMftRecord, streams) && SelectStream(streams, kAttrData, u"", whole) && !whole.Resident &&
        RunsBytes(whole.Runs) > RunsBytes(mftInfo_.Runs))
        mftInfo_ = whole;
    return true;
}

// --- records ----------------------------------------------------------------

namespace {
// Volume byte offset of byte `offset` of a value, or -1 where no data run
// holds it.
int64_t ByteOfRuns(const TNtfsRuns& runs, int64_t offset, uint32_t bytesPerSector) {
    for (const TNtfsRun& r : runs)
        if (r.StartOffset <= offset && offset < r.EndOffset)
            return r.IsData() ? r.StartSector * bytesPerSector + (offset - r.StartOffset) : -1;
    return -1;
}
}  // namespace

int64_t TNTFS::RecordSector(uint32_t number) const {
    if (number == kMftRecord && record0Sector_ >= 0) return record0Sector_;
    const int64_t byte = ByteOfRuns(mftInfo_.Runs, int64_t{number} * kRecordSize, geometry_.BytesPerSector);
    return byte < 0 ? -1 : byte / geometry_.BytesPerSector;
}

bool TNTFS::ReadMftRecord(uint32_t number, uint8_t* buffer) {
    for (uint32_t half = 0; half < kRecordSize / kStride; ++half) {
        int64_t byte = ByteOfRuns(mftInfo_.Runs, int64_t{number} * kRecordSize + half * kStride,
                                  geometry_.BytesPerSector);
        if (number == kMftRecord && record0Sector_ >= 0)
            byte = record0Sector_ * geometry_.BytesPerSector + half * kStride;
        if (byte < 0) {
            if (half == 0) LogText("Can'find record " + std::to_string(number));
            return false;
        }
        if (!Storage->ReadAt(buffer + half * kStride, kStride, byte)) {
            LogEvent(kLogIo, kErrRead, 0, kLogError, "MFT record " + std::to_string(number) + " unreadable");
            return false;
        }
    }
    ApplyFixups(buffer, kRecordSize);  // a mismatch is damage the record survives
    return true;
}

bool TNTFS::Catalogue(uint32_t number, TNtfs_File_Streams& streams) {
    std::vector<uint8_t> record(kRecordSize, 0);
    if (!ReadMftRecord(number, record.data())) return false;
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

bool TNTFS::SelectStream(const TNtfs_File_Streams& streams, uint32_t kind, std::u16string_view name,
                         TNtfsAttrInfo& info) {
    info = TNtfsAttrInfo{};
    const bool anyName = name == kAnyStreamName;
    bool any = false;
    bool all = true;
    bool described = false;
    std::vector<uint8_t> other(kRecordSize, 0);
    int64_t otherNumber = -1;
    bool otherGood = false;
    for (const TNtfs_File_Stream& s : streams.Items) {
        if (s.Type != kind || (!anyName && !SameName(s.Name, name))) continue;
        const uint8_t* record = streams.Record.data();
        uint32_t offset = s.Offset;
        uint32_t recordNumber = streams.RecordNumber;
        if (s.FromList) {
            // Pieces of one record follow each other: each record is read once.
            if (otherNumber != s.ReferencedRecord) {
                otherNumber = s.ReferencedRecord;
                otherGood = ReadMftRecord(s.ReferencedRecord, other.data()) && IsFileRecord(other.data());
            }
            bool located = false;
            if (otherGood) {
                TNtfs_File_Streams piece;
                piece.Parse(other.data(), s.ReferencedRecord, RecordSector(s.ReferencedRecord), nullptr);
                for (int pass = 0; pass < 2 && !located; ++pass)
                    for (size_t i = 0; i < piece.OwnCount && !located; ++i) {
                        const TNtfs_File_Stream& p = piece.Items[i];
                        if (p.Type == s.Type && (pass == 1 || p.AttributeId == s.AttributeId)) {
                            offset = p.Offset;
                            located = true;
                        }
                    }
            }
            if (!located) {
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
        if (!described) {
            const bool missing = info.PieceRecordMissing;
            info = std::move(piece);
            info.PieceRecordMissing = missing;
            described = true;
        } else if (!piece.Resident && !info.Resident) {
            info.Runs.insert(info.Runs.end(), piece.Runs.begin(), piece.Runs.end());
        }
    }
    // Pieces carry absolute offsets: sorted, with repeated pieces dropped.
    std::stable_sort(info.Runs.begin(), info.Runs.end(),
                     [](const TNtfsRun& a, const TNtfsRun& b) { return a.StartOffset < b.StartOffset; });
    TNtfsRuns kept;
    for (const TNtfsRun& r : info.Runs)
        if (kept.empty() || r.StartOffset >= kept.back().EndOffset) kept.push_back(r);
    info.Runs = std::move(kept);
    info.AllPiecesRead = any && all;
    return any;
}

int32_t TNTFS::OpenAttribute(const TNtfsAttrInfo& info, int64_t id) {
    auto file = std::make_unique<TNtfsFileHandle>();
    file->Info = info;
    file->Id = id;
    file->Runs = info.Runs;
    if (info.Resident) {
        file->Size = file->ReadLimit = info.ResidentLength;
    } else {
        if (file->Runs.empty()) return kNoHandle;
        const TNtfsRun& first = file->Runs.front();
        if (first.StartOffset > 0 && first.StartOffset < kGapLimit && RunsBytes(file->Runs) < kGapLimit) {
            TNtfsRun gap;
            gap.StartOffset = 0;
            gap.EndOffset = first.StartOffset;
            gap.StartSector = -2;
            gap.Lcn = -1;
            gap.ClusterCount = first.StartOffset / geometry_.ClusterSize;
            file->Runs.insert(file->Runs.begin(), gap);
        }
        file->Compressed = (info.Flags & kFlagCompressed) != 0 && info.CompressionUnit > 0 &&
                           info.CompressionUnit <= kMaxCompressionUnit;
        const int64_t runBytes = file->Runs.back().EndOffset;
        const int64_t unit = file->Compressed ? int64_t{geometry_.ClusterSize} << info.CompressionUnit
                                              : geometry_.ClusterSize;
        const int64_t dataSize = std::max<int64_t>(info.DataSize, 0);
        const int64_t computed = (runBytes - dataSize >= 0 && runBytes - dataSize < unit) ? dataSize : runBytes;
        int64_t size = std::max(dataSize, computed);
        // A garbage data size of a damaged record is not trusted.
        if (computed <= INT64_MAX / 10 && computed * 10 < size) size = computed;
        file->Size = size;
        file->ReadLimit = computed;
    }
    if (info.Flags & kFlagEncrypted) LogEvent(kLogNtfs, kErrEncrypted, 0, kLogNotice, "Data is encrypted");
    return files_.Add(std::move(file));
}

bool TNTFS::ReadWholeValue(const TNtfsAttrInfo& info, uint64_t limit, std::vector<uint8_t>& value) {
    value.clear();
    int32_t h = OpenAttribute(info, info.RecordNumber);
    TNtfsFileHandle* file = files_.Get(h);
    if (file == nullptr) return false;
    const int64_t size = std::min<int64_t>(file->Size, std::max<int64_t>(info.DataSize, 0));
    bool ok = size >= 0 && static_cast<uint64_t>(size) <= limit;
    if (ok) {
        value.resize(static_cast<size_t>(size));
        ok = ReadFile(h, value.data(), static_cast<uint32_t>(size)) == static_cast<uint32_t>(size);
    }
    CloseFile(h);
    if (!ok) value.clear();
    return ok;
}

// --- handles ------------------------------------------------------------------

int32_t TNTFS::OpenFile(const TFileRecord& record, int32_t streamKind) {
    return OpenStream(record, streamKind, -1, u"");
}

int32_t TNTFS::OpenStream(const TFileRecord& record, int32_t streamKind, int32_t streamIndex,
                          std::u16string_view streamName) {
    try {
        if (ClusterSize == 0) return kNoHandle;
        uint32_t kind = streamKind < 0 ? kAttrData : static_cast<uint32_t>(streamKind);
        if (kind == kAttrData && streamName.empty() && streamIndex < 0 && (record.Attributes & kAttrEncrypted) &&
            !(record.Attributes & kAttrRawRequest)) {
            const int32_t raw = OpenRawEncrypted(record);
            if (raw != kNoHandle) return raw;
        }
        if (record.Id < 0 || record.Id > UINT32_MAX) return kNoHandle;
        TNtfs_File_Streams streams;
        if (!Catalogue(static_cast<uint32_t>(record.Id), streams)) return kNoHandle;
        TNtfsAttrInfo info;
        if (streamIndex >= 0) {
            if (static_cast<size_t>(streamIndex) >= streams.Items.size()) return kNoHandle;
            TNtfs_File_Streams one = streams;
            one.Items = {streams.Items[static_cast<size_t>(streamIndex)]};
            const TNtfs_File_Stream& s = one.Items[0];
            if (!SelectStream(one, s.Type, s.Name, info)) return kNoHandle;
        } else if (!SelectStream(streams, kind, streamName, info)) {
            return kNoHandle;
        }
        return OpenAttribute(info, record.Id);
    } catch (const std::exception& e) {
        LogText(std::string("ResetFileADS ") + e.what());
        return kNoHandle;
    }
}

bool TNTFS::CloseFile(int32_t& handle) {
    const bool closed = files_.Remove(handle);
    handle = kNoHandle;
    return closed;
}

uint32_t TNTFS::ReadFile(int32_t handle, void* buffer, uint32_t count) {
    TNtfsFileHandle* file = files_.Get(handle);
    if (file == nullptr || buffer == nullptr || ClusterSize == 0) return 0;
    if (file->RawStream) {
        const int64_t got = file->RawStream->Read(buffer, count);
        return got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    if (file->Position >= file->Size) return 0;
    const int64_t want = std::min<int64_t>(count, file->Size - file->Position);
    auto* out = static_cast<uint8_t*>(buffer);
    if (file->Info.Resident) {
        std::vector<uint8_t> record(kRecordSize, 0);
        if (!ReadMftRecord(file->Info.RecordNumber, record.data())) {
            LogEvent(kLogNtfs, kErrRead, 0, kLogError, "File: " + std::to_string(file->Info.RecordNumber));
            return 0;
        }
        const int64_t start = int64_t{file->Info.ValueRecordOffset} + file->Position;
        const int64_t n = std::min<int64_t>(want, std::max<int64_t>(0, int64_t{kRecordSize} - start));
        if (n > 0) std::memcpy(out, record.data() + start, static_cast<size_t>(n));
        file->Position += n;
        return static_cast<uint32_t>(n);
    }
    bool failed = false;
    const int64_t got = ReadRange(*file, out, want, failed);
    file->Position += got;
    return static_cast<uint32_t>(got);
}

int64_t TNTFS::ReadRange(TNtfsFileHandle& file, uint8_t* out, int64_t count, bool& failed) {
    int64_t done = 0;
    while (done < count && !failed) {
        const int64_t pos = file.Position + done;
        const int64_t got = ReadChunk(file, pos, out + done, count - done, failed);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// Serves bytes from `offset` up to the end of one run (plain data) or one
// compression unit (compressed data); answers the bytes placed.
int64_t TNTFS::ReadChunk(TNtfsFileHandle& file, int64_t offset, uint8_t* out, int64_t count, bool& failed) {
    const uint32_t bps = geometry_.BytesPerSector;
    if (!file.Compressed) {
        // Past the initialised size a value reads as zeros.
        const int64_t initialized = std::max<int64_t>(file.Info.InitializedSize, 0);
        if (offset >= initialized) {
            std::memset(out, 0, static_cast<size_t>(count));
            return count;
        }
        count = std::min(count, initialized - offset);
        const TNtfsRun* run = nullptr;
        int64_t nextStart = INT64_MAX;
        for (const TNtfsRun& r : file.Runs) {
            if (r.StartOffset <= offset && offset < r.EndOffset) {
                run = &r;
                break;
            }
            if (r.StartOffset > offset) nextStart = std::min(nextStart, r.StartOffset);
        }
        const int64_t end = run != nullptr ? run->EndOffset : nextStart;
        int64_t n = std::min(count, end - offset);
        if (run == nullptr || !run->IsData()) {
            std::memset(out, 0, static_cast<size_t>(n));
            return n;
        }
        n = std::min(n, kReadPiece);
        const int64_t byte = run->StartSector * bps + (offset - run->StartOffset);
        if (!Storage->ReadAt(out, n, byte)) {
            // Deliver what lies before the unreadable cluster, then end short.
            int64_t good = 0;
            while (good < n) {
                const int64_t piece = std::min<int64_t>(n - good, geometry_.ClusterSize - (byte + good) % geometry_.ClusterSize);
                if (!Storage->ReadAt(out + good, piece, byte + good)) break;
                good += piece;
            }
            failed = true;
            LogEvent(kLogNtfs, kErrRead, 0, kLogError,
                     "File: " + std::to_string(file.Id) + ": cluster " +
                         std::to_string((byte + good) / geometry_.ClusterSize) + " unreadable");
            return good;
        }
        return n;
    }
    // Compressed: one unit at a time, decompressed into the handle's buffer.
    const int64_t unitBytes = int64_t{geometry_.ClusterSize} << file.Info.CompressionUnit;
    const int64_t unitStart = offset / unitBytes * unitBytes;
    if (file.Work.size() != static_cast<size_t>(2 * unitBytes)) file.Work.assign(static_cast<size_t>(2 * unitBytes), 0);
    uint8_t* raw = file.Work.data();
    uint8_t* plain = file.Work.data() + unitBytes;
    int64_t dataBytes = 0;
    int64_t sparseBytes = 0;
    for (const TNtfsRun& r : file.Runs) {
        const int64_t from = std::max(r.StartOffset, unitStart);
        const int64_t to = std::min(r.EndOffset, unitStart + unitBytes);
        if (from >= to) continue;
        if (!r.IsData()) {
            sparseBytes += to - from;
            continue;
        }
        // The allocated part of a compressed unit comes first.
        if (!Storage->ReadAt(raw + (from - unitStart), to - from, r.StartSector * bps + (from - r.StartOffset))) {
            failed = true;
            LogEvent(kLogNtfs, kErrRead, 0, kLogError,
                     "File: " + std::to_string(file.Id) + ": unit at " + std::to_string(unitStart) + " unreadable");
            return 0;
        }
        dataBytes += to - from;
    }
    const uint8_t* from = nullptr;
    if (dataBytes > 0 && sparseBytes > 0) {
        if (!file.Decompressor)
            file.Decompressor = std::make_unique<TNTFS_Unpack>(geometry_.ClusterSize, static_cast<uint32_t>(unitBytes));
        if (file.Decompressor->Decompress(raw, static_cast<size_t>(dataBytes), static_cast<size_t>(unitBytes), plain) < 0) {
            failed = true;
            LogEvent(kLogUnpack, kErrUnpack, 0, kLogError,
                     "File: " + std::to_string(file.Id) + ": compressed unit at " + std::to_string(unitStart) +
                         " is damaged");
            return 0;
        }
        from = plain;
    } else if (dataBytes > 0) {
        from = raw;  // stored uncompressed
    }
    const int64_t within = offset - unitStart;
    const int64_t n = std::min(count, unitBytes - within);
    if (from == nullptr)
        std::memset(out, 0, static_cast<size_t>(n));
    else
        std::memcpy(out, from + within, static_cast<size_t>(n));
    return n;
}

int64_t TNTFS::SeekFile(int32_t handle, int64_t offset, int origin) {
    TNtfsFileHandle* file = files_.Get(handle);
    if (file == nullptr) return 0;
    if (file->RawStream) return file->RawStream->Seek(offset, origin);
    if (ClusterSize > 0 && offset > 0) offset -= offset % ClusterSize;
    int64_t target = file->Position;
    switch (origin) {
        case 0: target = offset; break;
        case 1:
            if (__builtin_add_overflow(file->Position, offset, &target)) target = file->Size;
            break;
        case 2:
            if (__builtin_sub_overflow(file->Size, offset, &target)) target = 0;
            break;
        default: break;
    }
    file->Position = std::max<int64_t>(target, 0);
    return file->Position;
}

bool TNTFS::IsEof(int32_t handle) {
    const TNtfsFileHandle* file = files_.Get(handle);
    if (file == nullptr) return false;
    if (file->RawStream) return file->RawStream->Position >= file->RawStream->Size;
    return file->Position >= file->Size;
}

int64_t TNTFS::GetFileSize(int32_t handle) {
    const TNtfsFileHandle* file = files_.Get(handle);
    if (file == nullptr) return -1;
    if (file->RawStream) return file->RawStream->Size;
    return file->Size;
}

uint32_t TNTFS::GetReadBufferSize(int32_t handle) {
    const TNtfsFileHandle* file = files_.Get(handle);
    uint64_t size = ClusterSize;
    if (file != nullptr && file->Compressed) size <<= file->Info.CompressionUnit;
    if (size == 0) size = kMinReadBuffer;
    while (size < kMinReadBuffer) size *= 2;
    return static_cast<uint32_t>(size);
}

// --- bitmap and free space ---------------------------------------------------

void TNTFS::LoadBitmap() {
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
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size - done, 1 << 24));
            const uint32_t got = ReadFile(h, bitmap_.data() + done, n);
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

bool TNTFS::IsSectorUsed(int64_t sector) {
    if (sector < 0 || geometry_.SectorsPerCluster == 0) return false;
    const int64_t cluster = sector / geometry_.SectorsPerCluster;
    if (static_cast<uint64_t>(cluster / 8) >= bitmap_.size()) return false;
    return (bitmap_[static_cast<size_t>(cluster / 8)] >> (cluster % 8)) & 1;
}

bool TNTFS::GetFreeSpace(int64_t& bytes) {
    if (freeSpace_ < 0) {
        const int64_t bits = static_cast<int64_t>(bitmap_.size()) * 8;
        const int64_t set = CountSetBits(bitmap_.data(), static_cast<int64_t>(bitmap_.size()));
        freeSpace_ = std::max<int64_t>(0, (bits - set)) * ClusterSize;
    }
    bytes = freeSpace_;
    return bytes != 0;
}

void TNTFS::SaveFreeSpace(std::u16string_view fileName) {
    const std::filesystem::path path(WideToUtf8(fileName));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto fail = [&](int code, const std::string& text) {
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
    out.flush();
    if (!out) {
        fail(kErrFileSave, "Free space: writing failed");
        return;
    }
    LogText("Total free " + std::to_string(written));
}

// --- scan, folders, lookups ---------------------------------------------------

bool TNTFS::Scan() {
    scanning_ = true;
    LoadBitmap();
    LogEvent(kLogNtfs, 0, 0, kLogDebug, "Begin scan MFT");
    tree_ = std::make_unique<TFileTree>(this);
    Links = std::make_unique<TLinkTable>(u"\\");
    if (deletedMode_ && RunsBytes(mftInfo_.Runs) > 0) tree_->ScanMft();
    RootRecord.Node = tree_->Root;
    RootRecord.Id = kRootRecord;
    tree_->BuildLinkTable(*Links);
    if (Progress) {
        Progress(100, "Done ...");
        Progress(-1, "");
    }
    LogEvent(kLogNtfs, 0, 0, kLogDebug, "End scan MFT");
    return true;
}

bool TNTFS::ListFolder(TTreeNode* folder) {
    if (folder == nullptr || folder->Listed || folder->FirstChild != nullptr) return true;
    folder->Listed = true;
    if (deletedMode_) return true;
    if (TFileSystem_Tree::IsLoopFolder(folder, folder->Id)) return true;  // a loop lists only ".."
    if (folder->Id < 0 || folder->Id > UINT32_MAX) return false;
    TDirListEx list;
    ReadFolderIndex(list, static_cast<uint32_t>(folder->Id));
    for (int i = 0; i < list.Count(); ++i) {
        const TFileRecord& rec = *list.Item(i);
        auto node = std::make_unique<TNtfsTreeNode>();
        node->Attributes = rec.Attributes;
        node->CreationTime = rec.CreationTime;
        node->LastAccessTime = rec.LastAccessTime;
        node->LastWriteTime = rec.LastWriteTime;
        node->Size = rec.Size;
        node->Id = rec.Id;
        node->ParentId = static_cast<uint32_t>(rec.ParentId);
        node->Name = RecordName(rec);
        TTreeNode* added = tree_->AddChild(folder, node.release());
        if ((rec.Attributes & kAttrLink) == 0 || !Links) continue;
        TFileRecord child;
        tree_->GetNodeRecord(added, child);
        const std::u16string target = ReadLinkTarget(child);
        if (!target.empty()) Links->AddLink(WithTrailingBackslash(tree_->GetNodePath(added)), target);
    }
    return true;
}

bool TNTFS::ReadFolderIndex(TDirListEx& list, uint32_t number) {
    TNtfs_File_Streams streams;
    if (!Catalogue(number, streams)) return false;
    TNtfsAttrInfo root;
    if (!SelectStream(streams, kAttrIndexRoot, u"$I30", root) || !root.Resident) return false;
    IndexListing listing;
    listing.VolumeBytes = Storage->ByteSize;
    {
        std::vector<uint8_t> record(kRecordSize, 0);
        if (!ReadMftRecord(root.RecordNumber, record.data())) return false;
        const uint8_t* value = record.data() + root.ValueRecordOffset;
        const uint32_t length =
            std::min<uint32_t>(root.ResidentLength, kRecordSize - std::min(kRecordSize, root.ValueRecordOffset));
        bool hasAllocation = false;
        if (!ParseIndexRoot(value, length, listing, hasAllocation)) LogText("Non _FILE_NAME Indexes");
        if (!hasAllocation) {
            for (const TFileRecord& r : listing.Records) list.Add(r);
            return list.Count() > 0;
        }
    }
    TNtfsAttrInfo alloc;
    if (SelectStream(streams, kAttrIndexAllocation, kAnyStreamName, alloc)) {
        int32_t h = OpenAttribute(alloc, number);
        const int64_t size = GetFileSize(h);
        std::vector<uint8_t> block(kIndexBlockSize);
        for (int64_t pos = 0; h != kNoHandle && pos + kIndexBlockSize <= size; pos += kIndexBlockSize) {
            if (ReadFile(h, block.data(), kIndexBlockSize) != kIndexBlockSize) break;
            ParseIndexBlock(block.data(), kIndexBlockSize, listing);
        }
        CloseFile(h);
    }
    for (const TFileRecord& r : listing.Records) list.Add(r);
    return list.Count() > 0;
}

std::u16string TNTFS::ReadLinkTarget(const TFileRecord& record) {
    if (record.Id < 0 || record.Id > UINT32_MAX) return {};
    TNtfs_File_Streams streams;
    TNtfsAttrInfo info;
    if (!Catalogue(static_cast<uint32_t>(record.Id), streams) ||
        !SelectStream(streams, kAttrReparsePoint, u"", info))
        return {};
    std::vector<uint8_t> value;
    const uint64_t size = info.Resident ? info.ResidentLength : static_cast<uint64_t>(std::max<int64_t>(info.DataSize, 0));
    if (size < kMinReparse || size > kMaxReparse || !ReadWholeValue(info, kMaxReparse, value)) return {};
    std::u16string target = ParseReparseTarget(value.data(), value.size());
    if (target.empty()) return {};
    LogTextW(u"Local_Link: " + target);
    const std::u16string own = record.Node != nullptr ? tree_->GetNodePath(record.Node) : std::u16string();
    LogTextW(u"iFileName: " + own);
    target = WithTrailingBackslash(target);
    // A link into its own folder or below would make a loop.
    if (!own.empty() && StartsWithNoCase(WithTrailingBackslash(own), target)) return {};
    return target;
}

int32_t TNTFS::FindFirst(std::u16string_view folderPath, TFileRecord& result) {
    if (!tree_ || !Links || linkDepth_ > kMaxLinkRewrites) return kNoHandle;
    ++linkDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{linkDepth_};
    std::u16string path = Links->Resolve(WithTrailingBackslash(folderPath));
    if (path.empty()) return kNoHandle;
    TTreeNode* node = tree_->FindNode(path);
    if (node == nullptr || (!node->Listed && node->FirstChild == nullptr)) {
        if (!deletedMode_) ExpandPath(path);
        path = Links->Resolve(WithTrailingBackslash(folderPath));
        if (path.empty()) return kNoHandle;
        node = tree_->FindNode(path);
    }
    if (node == nullptr) return kNoHandle;
    ListFolder(node);
    return tree_->FindFirstNode(node, result);
}

int32_t TNTFS::FindFirstIn(const TFileRecord& folder, TFileRecord& result, const std::u16string* folderPath) {
    if (!tree_) return kNoHandle;
    if ((folder.Attributes & kAttrLink) != 0 && Links) {
        const std::u16string path = folderPath != nullptr ? *folderPath : tree_->GetNodePath(folder.Node);
        const std::u16string resolved = Links->Resolve(WithTrailingBackslash(path));
        if (resolved.empty()) return kNoHandle;
        if (resolved != WithTrailingBackslash(path)) {
            const int32_t h = FindFirst(resolved, result);
            if (h != kNoHandle) return h;
        }
    }
    TTreeNode* node = folder.Node;
    if (node == nullptr) return kNoHandle;
    ListFolder(node);
    return tree_->FindFirstNode(node, result);
}

bool TNTFS::FindNext(int32_t handle, TFileRecord& result) { return tree_ && tree_->FindNext(handle, result); }

void TNTFS::FindClose(int32_t handle) {
    if (tree_) tree_->FindClose(handle);
}

bool TNTFS::GetRecordByPath(std::u16string_view path, TFileRecord& result) {
    return FileSystem::GetRecordByPath(path, result);
}

bool TNTFS::GetRecordOfNode(TTreeNode* node, TFileRecord& result) {
    result = TFileRecord{};
    return tree_ && node != nullptr && tree_->GetNodeRecord(node, result);
}

int64_t TNTFS::GetFileFirstSector(const TFileRecord& record) {
    if (deletedMode_) {
        const auto* node = dynamic_cast<const TNtfsTreeNode*>(record.Node);
        return node != nullptr ? node->FirstSector : -1;
    }
    TFileRecord plain = record;
    plain.Attributes |= kAttrRawRequest;
    int32_t h = OpenStream(plain, kMainData, -1, u"");
    const TNtfsFileHandle* file = files_.Get(h);
    int64_t sector = -1;
    if (file != nullptr) {
        if (file->Info.Resident) {
            sector = file->Info.RecordSector;
        } else {
            for (const TNtfsRun& r : file->Runs)
                if (r.IsData()) {
                    sector = r.StartSector;
                    break;
                }
        }
    }
    CloseFile(h);
    if (file == nullptr && record.Id >= 0 && record.Id <= UINT32_MAX)
        sector = RecordSector(static_cast<uint32_t>(record.Id));
    return sector;
}

// --- streams and information ----------------------------------------------------

bool TNTFS::GetStreams(const TFileRecord& record, TUSER_ADS_List& list) {
    try {
        list.clear();
        if (record.Id < 0 || record.Id > UINT32_MAX) return false;
        TNtfs_File_Streams streams;
        if (!Catalogue(static_cast<uint32_t>(record.Id), streams)) return false;
        for (size_t i = 0; i < streams.Items.size(); ++i) {
            const TNtfs_File_Stream& s = streams.Items[i];
            const bool named = s.Type == kAttrData || s.Type == kAttrLoggedUtilityStream;
            if (named && AdsListContains(list, s.Type, s.Name)) continue;
            TUSER_ADS_List_Item item;
            item.Name = s.Name;
            item.Type = s.Type;
            item.AttributeId = s.AttributeId;
            item.Flags = s.Flags;
            item.Index = static_cast<int32_t>(i);
            item.FirstOfName = named;
            item.IsMainOrMeta = !(s.Type == kAttrLoggedUtilityStream || s.Type == kAttrReparsePoint ||
                                  (s.Type == kAttrData && !s.Name.empty()));
            // Sizes from this one catalogue: reopening the record for each
            // item would read an attribute list once per item.
            TNtfsAttrInfo info;
            bool selected = false;
            if (named) {
                selected = SelectStream(streams, s.Type, s.Name, info);
            } else {
                TNtfs_File_Streams one;
                one.Record = streams.Record;
                one.RecordNumber = streams.RecordNumber;
                one.RecordSector = streams.RecordSector;
                one.Items = {s};
                selected = SelectStream(one, s.Type, s.Name, info);
            }
            int32_t h = selected ? OpenAttribute(info, record.Id) : kNoHandle;
            const int64_t size = GetFileSize(h);
            item.StreamSize = size > 0 ? static_cast<uint64_t>(size) : 0;
            CloseFile(h);
            AdsListAdd(list, item);
        }
        return !list.empty();
    } catch (const std::exception&) {
        return false;
    }
}

void TNTFS::GetFileInfoText(const TFileRecord& record, std::u16string& text) {
    text.clear();
    TFileRecord plain = record;
    plain.Attributes |= kAttrRawRequest;
    int32_t h = OpenStream(plain, kMainData, -1, u"");
    const TNtfsFileHandle* file = files_.Get(h);
    if (file == nullptr || file->Info.Resident) {
        const int64_t sector =
            record.Id >= 0 && record.Id <= UINT32_MAX ? RecordSector(static_cast<uint32_t>(record.Id)) : -1;
        text = Utf8ToWide(std::to_string(sector));
        CloseFile(h);
        return;
    }
    std::string list;
    int64_t written = 0;
    for (const TNtfsRun& r : file->Runs) {
        if (!r.IsData()) continue;
        for (int64_t off = 0; off < r.EndOffset - r.StartOffset && written < kMaxInfoSectors; off += 512, ++written)
            list += std::to_string(r.StartSector + off / 512) + ",";
        if (written >= kMaxInfoSectors) {
            list += "...";
            break;
        }
    }
    CloseFile(h);
    text = Utf8ToWide(list);
}

int TNTFS::GetEncryptedFiles(std::vector<TTreeNode*>& list) {
    list.clear();
    if (!tree_) return 0;
    try {
        std::vector<TTreeNode*> pending{tree_->Root};
        while (!pending.empty()) {
            TTreeNode* n = pending.back();
            pending.pop_back();
            for (TTreeNode* c = n->FirstChild; c != nullptr; c = c->Next) pending.push_back(c);
            if ((n->Attributes & kAttrEncrypted) != 0 && (n->Attributes & kAttrDirectory) == 0) list.push_back(n);
        }
    } catch (const std::exception&) {
        LogText("BuildListOfEncryptedFiles exception");
        list.clear();
        return 0;
    }
    return static_cast<int>(list.size());
}

// --- encrypted files ---------------------------------------------------------------

int32_t TNTFS::OpenRawEncrypted(const TFileRecord& record) {
    TUSER_ADS_List items;
    if (!GetStreams(record, items)) return kNoHandle;
    TAdsStreams streams;
    TFileRecord rec = record;
    rec.Reader = this;
    std::unique_ptr<TBlockFileStreamStorage> efs;
    for (const TUSER_ADS_List_Item& item : items) {
        if (item.Type == kAttrData && item.FirstOfName) {
            TADS ads;
            ads.Name = item.Name;
            ads.Size = item.StreamSize;
            ads.Stream.reset(TBlockFileStreamStorage::CreateRawPadded(rec, -1, item.Name, kAttrData));
            streams.push_back(std::move(ads));
        } else if (item.Type == kAttrLoggedUtilityStream && item.Name == u"$EFS" && !efs) {
            TFileRecord raw = rec;
            raw.Attributes |= kAttrRawRequest;
            efs.reset(TBlockFileStreamStorage::CreateStream(raw, -1, u"$EFS", kAttrLoggedUtilityStream));
        }
    }
    if (!efs || !efs->Opened) return kNoHandle;
    auto file = std::make_unique<TNtfsFileHandle>();
    file->Id = record.Id;
    file->RawStream = std::make_unique<TEncryptedFileRaw>(std::move(efs), std::move(streams));
    file->Size = file->RawStream->Size;
    return files_.Add(std::move(file));
}
