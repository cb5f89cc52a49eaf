/*
 * Presents one file of a volume as a seekable byte stream on top of a FileSystem reader. Prepare
 * picks the reader and the block and sector sizes, then OpenMain or OpenNamed gets a handle that
 * Opening records together with the size. Read turns byte ranges into whole-block requests served
 * by FillFromReader and keeps the last block delivered as a one-block cache for the next call. The
 * reader is borrowed, not owned, and has to outlive the stream, whose destructor closes the handle
 * through it.
 */
#include "marlow/fs/block_file_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "marlow/fs/file_system.h"
#include "marlow/base/log.h"

namespace {
// A long read is served in pieces of at most this many bytes of whole blocks.
constexpr int64_t kMaxReadPiece = 8 << 20;
}  // namespace

TBlockFileStreamStorage::TBlockFileStreamStorage(const TFileRecord& record, int32_t) {
    Prepare(record);
    OpenMain();
}

// Opens nothing, so that CreateStream can open the named stream as the only handle.
TBlockFileStreamStorage::TBlockFileStreamStorage(const TFileRecord& record, Deferred) { Prepare(record); }

TBlockFileStreamStorage* TBlockFileStreamStorage::CreateStream(const TFileRecord& record, int32_t streamIndex,
                                                               const std::u16string& streamName,
                                                               int32_t streamKind) {
    // The object is returned even when the open fails: the caller owns it and has to check Opened.
    auto* s = new TBlockFileStreamStorage(record, Deferred{});
    s->OpenNamed(streamIndex, streamName, streamKind);
    return s;
}

TBlockFileStreamStorage* TBlockFileStreamStorage::CreateRaw(const TFileRecord& record, int32_t streamIndex,
                                                            const std::u16string& streamName, int32_t streamKind) {
    // The flag goes on a copy, so the caller's record stays as it was.
    TFileRecord raw = record;
    raw.Attributes |= kAttrRawRequest;
    return CreateStream(raw, streamIndex, streamName, streamKind);
}

TBlockFileStreamStorage* TBlockFileStreamStorage::CreateRawPadded(const TFileRecord& record, int32_t streamIndex,
                                                                  const std::u16string& streamName,
                                                                  int32_t streamKind) {
    TBlockFileStreamStorage* s = CreateRaw(record, streamIndex, streamName, streamKind);
    // Rounds up to whole sectors: 1000 bytes with 512-byte sectors become 1024. PadReads is set
    // after the open because Opening clears it.
    if (s->Size % s->SectorSize != 0) s->Size += s->SectorSize - s->Size % s->SectorSize;
    s->PadReads = true;
    return s;
}

TBlockFileStreamStorage::~TBlockFileStreamStorage() {
    if (Handle != kNoHandle) CloseHandle(Handle);
}

void TBlockFileStreamStorage::Prepare(const TFileRecord& record) {
    FileRecord = record;
    Reader = record.Reader;
    if (Reader == nullptr && record.Partition != nullptr)
        Reader = dynamic_cast<FileSystem*>(record.Partition->Reader.get());
    if (Reader != nullptr) {
        BlockSize = Reader->GetBlockSize();
        if (Reader->Storage != nullptr) SectorSize = Reader->Storage->SectorSize;
    }
    // Both sizes are used as divisors later, so neither may stay zero.
    if (BlockSize == 0) BlockSize = kDefaultStreamBlock;
    if (SectorSize == 0) SectorSize = kDefaultStreamSector;
}

void TBlockFileStreamStorage::OpenMain() { Opening(OpenFileHandle(FileRecord, kMainData)); }

void TBlockFileStreamStorage::OpenNamed(int32_t streamIndex, const std::u16string& streamName, int32_t streamKind) {
    Opening(OpenStreamHandle(FileRecord, streamKind, streamIndex, streamName));
}

void TBlockFileStreamStorage::Opening(int32_t handle) {
    // Zero counts as a failed open too; Handle and Opened keep their initial values.
    if (handle == kNoHandle || handle == 0) return;
    Handle = handle;
    Size = std::max<int64_t>(0, HandleSize(handle));
    Opened = true;
    if (FileRecord.Partition != nullptr) FileRecord.Partition->SetReadAhead(false);
    SeekRaw(handle, 0, 0);
    PadReads = false;
}

int32_t TBlockFileStreamStorage::OpenFileHandle(const TFileRecord& record, int32_t kind) {
    return Reader != nullptr ? Reader->OpenFile(record, kind) : kNoHandle;
}

int32_t TBlockFileStreamStorage::OpenStreamHandle(const TFileRecord& record, int32_t kind, int32_t index,
                                                  const std::u16string& name) {
    return Reader != nullptr ? Reader->OpenStream(record, kind, index, name) : kNoHandle;
}

uint32_t TBlockFileStreamStorage::ReadRaw(int32_t handle, void* buffer, uint32_t count) {
    return Reader != nullptr ? Reader->ReadFile(handle, buffer, count) : 0;
}

int64_t TBlockFileStreamStorage::SeekRaw(int32_t handle, int64_t offset, int origin) {
    return Reader != nullptr ? Reader->SeekFile(handle, offset, origin) : 0;
}

bool TBlockFileStreamStorage::CloseHandle(int32_t handle) {
    if (Reader != nullptr) Reader->CloseFile(handle);
    return true;
}

int64_t TBlockFileStreamStorage::HandleSize(int32_t handle) {
    return Reader != nullptr ? Reader->GetFileSize(handle) : 0;
}

int64_t TBlockFileStreamStorage::FillFromReader(uint8_t* into, int64_t blockStart, int64_t len) {
    SeekRaw(Handle, blockStart, 0);
    int64_t got = 0;
    while (got < len) {
        const uint32_t ask = static_cast<uint32_t>(len - got);
        int64_t n = ReadRaw(Handle, into + got, ask);
        if (n < 1) break;
        // Fills a partial sector with zeros, but never beyond what was asked: 1000 bytes become
        // 1024 with 512-byte sectors, and stay 1000 if only 1000 were asked for.
        if (PadReads && n % SectorSize != 0) {
            const int64_t padded = std::min<int64_t>(n + SectorSize - n % SectorSize, ask);
            std::memset(into + got + n, 0, static_cast<size_t>(padded - n));
            n = padded;
        }
        got += n;
    }
    return got;
}

int64_t TBlockFileStreamStorage::Read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t delivered = 0;
    try {
        // Ends the read at Size: from position 900 of a 1000-byte file, a request for 500 bytes
        // becomes 100.
        count = std::max<int64_t>(0, std::min(count, Size - Position));
        if (count == 0 || Handle == kNoHandle) return 0;
        const int64_t bs = BlockSize;
        // With 4096-byte blocks, a cache at 4096 serves position 5000 from its byte 904.
        if (CachePos != -1 && CachePos / bs == Position / bs) {
            const int64_t offset = Position % bs;
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(Cache.size()) - offset, count);
            if (n > 0) {
                std::memcpy(out, Cache.data() + offset, static_cast<size_t>(n));
                Position += n;
                delivered += n;
            }
            if (n < count && Position % bs != 0) return delivered;  // the cached block was short
        }
        // Only the bytes the reader delivers are used: the buffer is not
        // cleared first (a 64 KiB block cleared for every small file was most
        // of an export's time).
        std::unique_ptr<uint8_t[]> temp;
        int64_t tempSize = 0;
        while (delivered < count) {
            const int64_t offset = Position % bs;
            const int64_t blockStart = Position - offset;
            const int64_t rest = count - delivered;
            const int64_t maxBlocks = std::max<int64_t>(1, kMaxReadPiece / bs);
            // Rounds the span up to whole blocks: offset 100 and 5000 bytes to go need 2 blocks of
            // 4096, at most 2048 of them per piece.
            const int64_t blocks = std::min((offset + rest + bs - 1) / bs, maxBlocks);
            // Whole blocks that fit go straight to the caller's buffer.
            const bool direct = offset == 0 && blocks * bs <= rest;
            if (!direct && tempSize < blocks * bs) {
                temp = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(blocks * bs));
                tempSize = blocks * bs;
            }
            uint8_t* into = direct ? out + delivered : temp.get();
            const int64_t got = FillFromReader(into, blockStart, blocks * bs);
            // The reader may stop before the wanted offset, which gives 0, or run past the
            // request, which is cut to rest: 8192 read at offset 100 with 5000 to go gives 5000.
            const int64_t n = std::clamp<int64_t>(got - offset, 0, rest);
            if (!direct && n > 0) std::memcpy(out + delivered, temp.get() + offset, static_cast<size_t>(n));
            if (got > 0) {
                // Caches the last block reached, where a sequential read may go on: 5000 bytes of
                // 4096-byte blocks leave block 1 with 904 bytes.
                const int64_t last = (got - 1) / bs;
                Cache.assign(into + last * bs, into + std::min(got, (last + 1) * bs));
                CachePos = blockStart + last * bs;
            }
            Position += n;
            delivered += n;
            if (got < blocks * bs) break;  // the reader delivered less: end short
        }
    } catch (const std::exception& e) {
        // Bytes copied before the exception are still reported as delivered.
        LogText(std::string("Exception TBlockFileStreamStorage.Read: ") + e.what());
    }
    return delivered;
}

int64_t TBlockFileStreamStorage::Seek(int64_t offset, int origin) {
    int64_t target = Size;
    switch (origin) {
        case 0: target = offset; break;
        case 1:
            if (__builtin_add_overflow(Position, offset, &target)) target = Size;
            break;
        // Origin 2 goes back from the end whatever the sign: with Size 1000, both 100 and -100
        // give 900. INT64_MIN has no positive counterpart, so it is sent to the end instead.
        case 2: target = offset == INT64_MIN ? -1 : Size - (offset < 0 ? -offset : offset); break;
        default: target = Position; break;
    }
    // A target out of range lands at the end instead of failing, so callers have to compare the
    // returned position.
    if (target < 0 || target > Size) target = Size;
    Position = target;
    return Position;
}

bool TBlockFileStreamStorage::DataRuns(std::vector<TDataRun>& runs) {
    return Reader != nullptr && Handle != kNoHandle && Reader->GetDataRuns(Handle, runs);
}

int64_t TBlockFileStreamStorage::StoredBytes() {
    std::vector<TDataRun> runs;
    // Without run information the full size is the answer, and the cap keeps stored bytes from
    // exceeding it.
    return DataRuns(runs) ? std::min(StoredBytesOf(runs), Size) : Size;
}
