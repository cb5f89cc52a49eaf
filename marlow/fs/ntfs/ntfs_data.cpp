// File data through handles: resident values, runs with holes and gaps,
// compressed units, and the raw stream of an encrypted file.
#include "marlow/fs/ntfs/ntfs_reader.h"

#include <algorithm>
#include <cstring>

#include "marlow/base/fs_text.h"
#include "marlow/fs/ntfs/ntfs_crypt.h"
#include "marlow/base/log.h"

using namespace ntfs;

namespace {

constexpr int kErrEncrypted = 8;
constexpr int kErrUnpack = 17;
constexpr int64_t kGapLimit = 10737418240LL;  // 10 GiB
constexpr uint32_t kMinReadBuffer = 524288;
// Longest compression unit read (2^8 clusters of 64 KiB would be 16 MiB).
constexpr uint16_t kMaxCompressionUnit = 8;
// A long uncompressed read goes to the storage in pieces of at most this.
constexpr int64_t kReadPiece = 8 << 20;

// The run's start sector picks the wording: kLostPieceSector means that the mapping itself is
// missing, while any other value is reported as outside the volume. This only logs; ReadChunk sets
// the failure flag itself.
void LogUnreadable(const TNtfsFileHandle& file, const TNtfsRun& run, int64_t offset) {
    LogEvent(kLogNtfs, kErrRead, 0, kLogError,
             "File: " + std::to_string(file.Id) + ": data at " + std::to_string(offset) +
                 (run.StartSector == kLostPieceSector ? " are mapped by an MFT record that is lost or damaged"
                                                      : " lie outside the volume"));
}

}  // namespace

// Turns an attribute description into a handle in files_. Size is where reading ends, ReadLimit is
// how far the runs back the data. For a resident value both are its length. The id serves the log
// messages, while a resident read goes by Info.RecordNumber.
int32_t TNTFS::OpenAttribute(const TNtfsAttrInfo& info, int64_t id) {
    auto file = std::make_unique<TNtfsFileHandle>();
    file->Info = info;
    file->Id = id;
    file->Runs = info.Runs;
    if (info.Resident) {
        file->Size = file->ReadLimit = info.ResidentLength;
    } else {
        // A non-resident attribute without runs gets no handle; front() and back() below need at
        // least one run.
        if (file->Runs.empty()) return kNoHandle;
        const TNtfsRun& first = file->Runs.front();
        // When the first run starts past offset 0, a leading run is inserted so that the list
        // begins at 0. With 4096-byte clusters and a first run at 65536, it spans 16 clusters.
        // Both the gap and the total from RunsBytes must stay below kGapLimit, otherwise the list
        // is left as it is.
        if (first.StartOffset > 0 && first.StartOffset < kGapLimit && RunsBytes(file->Runs) < kGapLimit) {
            TNtfsRun gap;
            gap.StartOffset = 0;
            gap.EndOffset = first.StartOffset;
            gap.StartSector = -2;
            gap.Lcn = -1;
            gap.ClusterCount = first.StartOffset / geometry_.ClusterSize;
            file->Runs.insert(file->Runs.begin(), gap);
        }
        // The unit exponent must lie in 1 to kMaxCompressionUnit, since it is used as a shift
        // count and sets the size of the work buffer. With any other value the handle is treated
        // as plain data.
        file->Compressed = (info.Flags & kFlagCompressed) != 0 && info.CompressionUnit > 0 &&
                           info.CompressionUnit <= kMaxCompressionUnit;
        const int64_t runBytes = file->Runs.back().EndOffset;
        // The slack allowed between the data size and the end of the runs: one cluster for plain
        // data, one whole unit for compressed data.
        const int64_t unit = file->Compressed ? int64_t{geometry_.ClusterSize} << info.CompressionUnit
                                              : geometry_.ClusterSize;
        const int64_t dataSize = std::max<int64_t>(info.DataSize, 0);
        // A data size that the header's allocated size confirms (the runs
        // end where it says) is the size, however much is allocated past it.
        const bool confirmed = info.AllocatedSize == runBytes && dataSize <= runBytes;
        // With 4096-byte clusters and runs ending at 12288, a data size of 10000 leaves 2288 bytes
        // of slack and is kept. A size of 5000 leaves 7288, so 12288 is used unless the allocated
        // size confirms the 5000. A size of 20000 lies past the runs and also gives 12288.
        const int64_t computed =
            confirmed || (runBytes - dataSize >= 0 && runBytes - dataSize < unit) ? dataSize : runBytes;
        // The larger value wins at first, so a data size of 20000 over 12288 bytes of runs stays,
        // and the tail reads as zeros in a plain file. At more than ten times the computed size,
        // such as 200000, it is cut back to 12288. The INT64_MAX / 10 test keeps the
        // multiplication from overflowing.
        int64_t size = std::max(dataSize, computed);
        // A garbage data size of a damaged record is not trusted.
        if (computed <= INT64_MAX / 10 && computed * 10 < size) size = computed;
        file->Size = size;
        file->ReadLimit = computed;
    }
    // The handle is opened all the same; reads through it deliver the bytes as stored, without
    // decryption.
    if (info.Flags & kFlagEncrypted) LogEvent(kLogNtfs, kErrEncrypted, 0, kLogNotice, "Data is encrypted");
    return files_.Add(std::move(file));
}

// Gives the whole value or nothing: a short read clears the buffer and answers false. The limit is
// checked before the buffer is allocated, so a damaged size can't demand more memory than the
// caller allows. An empty value succeeds, because a read of 0 bytes matches its size.
bool TNTFS::ReadWholeValue(const TNtfsAttrInfo& info, uint64_t limit, std::vector<uint8_t>& value) {
    value.clear();
    int32_t h = OpenAttribute(info, info.RecordNumber);
    TNtfsFileHandle* file = files_.Get(h);
    if (file == nullptr) return false;
    // The handle's size may have been raised to the end of the runs, so the declared data size
    // caps it here.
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
    // Index -1 and an empty name select by kind, which also leaves the raw form open to encrypted
    // files.
    return OpenStream(record, streamKind, -1, u"");
}

// A stream index of 0 or more takes precedence over kind and name. Exceptions end here as
// kNoHandle, so callers have one failure result to test.
int32_t TNTFS::OpenStream(const TFileRecord& record, int32_t streamKind, int32_t streamIndex,
                          std::u16string_view streamName) {
    try {
        if (ClusterSize == 0) return kNoHandle;
        uint32_t kind = streamKind < 0 ? kAttrData : static_cast<uint32_t>(streamKind);
        // The raw backup form replaces the unnamed data stream when the caller asks for it without
        // an index. Setting kAttrRawRequest bypasses this and opens the attribute itself.
        if (kind == kAttrData && streamName.empty() && streamIndex < 0 && (record.Attributes & kAttrEncrypted) &&
            !(record.Attributes & kAttrRawRequest)) {
            const int32_t raw = OpenRawEncrypted(record);
            // If the raw form can't be built, the code goes on to open the data stream as stored.
            if (raw != kNoHandle) return raw;
        }
        // The range is checked before the cast to 32 bits; otherwise id 4294967301 would open
        // record 5.
        if (record.Id < 0 || record.Id > UINT32_MAX) return kNoHandle;
        TNtfs_File_Streams streams;
        if (!Catalogue(static_cast<uint32_t>(record.Id), streams)) return kNoHandle;
        TNtfsAttrInfo info;
        if (streamIndex >= 0) {
            if (static_cast<size_t>(streamIndex) >= streams.Items.size()) return kNoHandle;
            // The copy holds just the chosen item, so SelectStream can't settle on another entry
            // with the same type and name.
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

bool TNTFS::CloseFile(int32_t& handle) { return files_.Close(handle); }

// Moves the position by the bytes delivered. A failure shows up as a short count or 0, just like
// the end of the data; the details go to the log.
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
        // A resident value lives inside its MFT record, which is read again on each call. With the
        // value at record offset 280 and position 100, copying starts at byte 380. The count is
        // cut at the end of the record buffer, so a bad value offset or length can't read past it.
        std::vector<uint8_t> record(kRecordBuffer, 0);
        if (!ReadMftRecord(file->Info.RecordNumber, record.data())) {
            LogEvent(kLogNtfs, kErrRead, 0, kLogError, "File: " + std::to_string(file->Info.RecordNumber));
            return 0;
        }
        const int64_t start = int64_t{file->Info.ValueRecordOffset} + file->Position;
        const int64_t n = std::min<int64_t>(want, std::max<int64_t>(0, int64_t{kRecordBuffer} - start));
        if (n > 0) std::memcpy(out, record.data() + start, static_cast<size_t>(n));
        file->Position += n;
        return static_cast<uint32_t>(n);
    }
    // The flag stops the loop in ReadRange and goes no further; bytes placed before the failure
    // still count.
    bool failed = false;
    const int64_t got = ReadRange(*file, out, want, failed);
    file->Position += got;
    return static_cast<uint32_t>(got);
}

// Repeats ReadChunk, which stops at run and unit borders, until the count is met, a chunk is empty
// or a read fails. The file position is left alone here; ReadFile advances it.
int64_t TNTFS::ReadRange(TNtfsFileHandle& file, uint8_t* out, int64_t count, bool& failed) {
    int64_t done = 0;
    while (done < count && !failed) {
        const int64_t pos = file.Position + done;
        const int64_t got = ReadChunk(file, pos, out + done, count - done, failed);
        if (got <= 0) break;
        // Added even when the chunk failed, since ReadChunk may return the good bytes before a bad
        // cluster together with the failure flag.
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
        // Zeros are supplied without looking at the runs, so a damaged run beyond this point
        // causes no error.
        if (offset >= initialized) {
            std::memset(out, 0, static_cast<size_t>(count));
            return count;
        }
        // Ends the chunk at the initialised size. With 5000 initialised bytes, a read of 8192 at
        // 4096 takes 904 bytes from the runs, and the next chunk supplies 7288 zeros.
        count = std::min(count, initialized - offset);
        const TNtfsRun* run = nullptr;
        // The nearest run start after the offset, which bounds the zeros for a range that no run
        // covers. With no later run it stays at INT64_MAX and the whole count is zeros.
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
        // Tested before the zero fill below, so that lost data is reported and not passed off as a
        // hole.
        if (run != nullptr && run->IsUnreadable()) {
            failed = true;
            LogUnreadable(file, *run, offset);
            return 0;
        }
        if (run == nullptr || !run->IsData()) {
            std::memset(out, 0, static_cast<size_t>(n));
            return n;
        }
        n = std::min(n, kReadPiece);
        // Start sector 800 with 512-byte sectors and an offset 1000 bytes into the run gives byte
        // 410600.
        const int64_t byte = run->StartSector * bps + (offset - run->StartOffset);
        if (!Storage->ReadAt(out, n, byte)) {
            // Deliver what lies before the unreadable cluster, then end short.
            int64_t good = 0;
            while (good < n) {
                // Each retry ends at a cluster border. From byte 410600 with 4096-byte clusters
                // the first piece is 3096 bytes, and the following ones are whole clusters or the
                // remainder.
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
    // With 64 KiB units, offset 70000 belongs to the unit at 65536. The bytes are taken from 4464
    // within it, and at most 61072 are served before the next unit.
    const int64_t unitStart = offset / unitBytes * unitBytes;
    // The first half receives the unit as stored, the second half its decompressed form. The
    // buffer is reused but not kept as a cache: each chunk loads its unit again, so small reads
    // are costly.
    if (file.Work.size() != static_cast<size_t>(2 * unitBytes)) file.Work.assign(static_cast<size_t>(2 * unitBytes), 0);
    uint8_t* raw = file.Work.data();
    uint8_t* plain = file.Work.data() + unitBytes;
    int64_t dataBytes = 0;
    int64_t sparseBytes = 0;
    // Gathers the parts of all runs that overlap this unit, each placed at its offset within the
    // unit, and counts stored and sparse bytes separately.
    for (const TNtfsRun& r : file.Runs) {
        const int64_t from = std::max(r.StartOffset, unitStart);
        const int64_t to = std::min(r.EndOffset, unitStart + unitBytes);
        if (from >= to) continue;
        if (r.IsUnreadable()) {
            failed = true;
            LogUnreadable(file, r, from);
            return 0;
        }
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
    // The mix of runs tells how the unit is stored. In a 64 KiB unit, 20 KiB of data followed by a
    // 44 KiB hole is compressed; 64 KiB of data is copied as it is; with no data at all, the unit
    // reads as zeros.
    if (dataBytes > 0 && sparseBytes > 0) {
        // Created at the first compressed unit and kept with the handle, whose cluster and unit
        // sizes don't change.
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

// A positive offset is rounded down to a whole cluster before the origin is applied: with
// 4096-byte clusters, 10000 becomes 8192. Callers must go by the returned position. Negative
// offsets aren't rounded, a target before the start becomes 0, and raw streams do their own
// seeking.
int64_t TNTFS::SeekFile(int32_t handle, int64_t offset, int origin) {
    TNtfsFileHandle* file = files_.Get(handle);
    if (file == nullptr) return 0;
    if (file->RawStream) return file->RawStream->Seek(offset, origin);
    if (ClusterSize > 0 && offset > 0) offset -= offset % ClusterSize;
    int64_t target = 0;
    SeekTarget(file->Position, file->Size, offset, origin, target);
    file->Position = std::max<int64_t>(target, 0);
    return file->Position;
}

// An unknown handle answers false. After a failed read the position can stay short of the size, so
// a read loop must also stop when ReadFile returns 0.
bool TNTFS::IsEof(int32_t handle) {
    const TNtfsFileHandle* file = files_.Get(handle);
    if (file == nullptr) return false;
    if (file->RawStream) return file->RawStream->Position >= file->RawStream->Size;
    return file->Position >= file->Size;
}

int64_t TNTFS::GetFileSize(int32_t handle) {
    const TNtfsFileHandle* file = files_.Get(handle);
    // Sets an unknown handle apart from an empty file, whose size is 0.
    if (file == nullptr) return -1;
    if (file->RawStream) return file->RawStream->Size;
    return file->Size;
}

// Lists the ranges of the file, in file offsets, that have storage behind them. False means that
// no such map exists; true with an empty list means that there is nothing but holes.
bool TNTFS::GetDataRuns(int32_t handle, std::vector<TDataRun>& runs) {
    const TNtfsFileHandle* file = files_.Get(handle);
    // Compressed units and the raw form are not mapped byte for byte.
    if (file == nullptr || file->RawStream || file->Info.Resident || file->Compressed) return false;
    runs.clear();
    // Past the read limit the data was never written: it reads as zeros.
    const int64_t end = std::min(file->Size, file->ReadLimit);
    for (const TNtfsRun& r : file->Runs) {
        // Unreadable parts are listed: reading them reports the damage, where
        // a hole would pass for zeros.
        if (!r.IsData() && !r.IsUnreadable()) continue;
        const int64_t from = std::max<int64_t>(r.StartOffset, 0);
        const int64_t to = std::min(r.EndOffset, end);
        if (from >= to) continue;
        // Pieces that touch in the file are joined even if they lie apart on the volume, as only
        // file offset and length are recorded. 0 to 8192 and 8192 to 12288 become one range of
        // 12288 bytes. Just the last range is compared, so this relies on runs in file order.
        if (!runs.empty() && runs.back().Offset + runs.back().Length == from) runs.back().Length += to - from;
        else runs.push_back({from, to - from});
    }
    return true;
}

uint32_t TNTFS::GetReadBufferSize(int32_t handle) {
    const TNtfsFileHandle* file = files_.Get(handle);
    uint64_t size = ClusterSize;
    // Starting from a whole unit and doubling keeps the buffer a multiple of it, so aligned reads
    // don't load a unit twice. A 64 KiB unit doubles three times to 524288.
    if (file != nullptr && file->Compressed) size <<= file->Info.CompressionUnit;
    // Zero must be replaced first, because doubling it would never end the loop.
    if (size == 0) size = kMinReadBuffer;
    while (size < kMinReadBuffer) size *= 2;
    return static_cast<uint32_t>(size);
}

// --- encrypted files ---------------------------------------------------------------

int32_t TNTFS::OpenRawEncrypted(const TFileRecord& record) {
    TUSER_ADS_List items;
    if (!GetStreams(record, items)) return kNoHandle;
    TAdsStreams streams;
    // The copy carries this reader for the streams created below and leaves the caller's record
    // unchanged.
    TFileRecord rec = record;
    rec.Reader = this;
    std::unique_ptr<TBlockFileStreamStorage> efs;
    for (const TUSER_ADS_List_Item& item : items) {
        // FirstOfName admits one entry per stream name, so a data stream listed in several pieces
        // isn't added again.
        if (item.Type == kAttrData && item.FirstOfName) {
            TADS ads;
            ads.Name = item.Name;
            ads.Size = item.StreamSize;
            ads.Stream.reset(TBlockFileStreamStorage::CreateRawPadded(rec, -1, item.Name, kAttrData));
            streams.push_back(std::move(ads));
        } else if (item.Type == kAttrLoggedUtilityStream && item.Name == u"$EFS" && !efs) {
            TFileRecord raw = rec;
            // Set on a separate copy, so that the flag applies to the $EFS stream and not to the
            // data streams made from rec.
            raw.Attributes |= kAttrRawRequest;
            efs.reset(TBlockFileStreamStorage::CreateStream(raw, -1, u"$EFS", kAttrLoggedUtilityStream));
        }
    }
    // The raw header is built from $EFS, so without it there is no raw form. The data streams
    // gathered so far are released, and OpenStream falls back to the stored data.
    if (!efs || !efs->Opened) return kNoHandle;
    auto file = std::make_unique<TNtfsFileHandle>();
    file->Id = record.Id;
    // Ownership of all the streams passes to the raw stream, which lives as long as the handle.
    // Reading, seeking and the end test use its position, not the handle's.
    file->RawStream = std::make_unique<TEncryptedFileRaw>(std::move(efs), std::move(streams));
    file->Size = file->RawStream->Size;
    return files_.Add(std::move(file));
}
