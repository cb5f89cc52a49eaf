/*
 * Two byte streams are built here over the device layer. The file stream holds a manager handle
 * and passes opens, reads, seeks, size queries and closes to the manager, taking only its block
 * and sector units from the reader behind the handle. The raw stream bypasses the manager and
 * turns byte positions into whole-sector reads on a storage it opens in its constructor and closes
 * in its destructor. Both streams keep plain pointers, so the manager or storage must outlive
 * them.
 */
#include "marlow/devices/device_streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/reader_modes.h"
#include "marlow/fs/file_system.h"
#include "marlow/storage/storage.h"

namespace {

// The record without its reader and partition: the base would read the
// reader's block size through them, and a stale record's reader is gone.
TFileRecord Unbound(const TFileRecord& record) {
    TFileRecord copy = record;
    copy.Reader = nullptr;
    copy.Partition = nullptr;
    return copy;
}

}  // namespace

TBlockFileStream::TBlockFileStream(const TFileRecord& record, TDeviceManager& manager)
    : TBlockFileStreamStorage(Unbound(record), Deferred{}), Partition(record.Partition), DeviceManager(&manager) {
    // The base was built from the unbound copy; the full record goes back in here because the
    // manager needs its partition and reader to open the data.
    FileRecord = record;
}

TBlockFileStream::TBlockFileStream(const TFileRecord& record, int32_t streamKind, TDeviceManager& manager)
    : TBlockFileStream(record, manager) {
    // The lock is recursive, so the manager calls made below can take it again on this thread.
    std::lock_guard guard(manager.Lock());
    // Set before opening, because OpenFileHandle sends this field and ignores the kind it is
    // passed.
    streamKind_ = streamKind;
    OpenMain();
    AdoptReaderUnits();
    // The stream reaches its reader only through the manager's handle checks.
    Reader = nullptr;
}

void TBlockFileStream::AdoptReaderUnits() {
    // Without a live reader, or with a zero size from it, the units the base already holds stay in
    // force.
    FileSystem* reader = DeviceManager->GetHandleReader(Handle);
    if (reader == nullptr) return;
    if (reader->GetBlockSize() != 0) BlockSize = reader->GetBlockSize();
    if (reader->Storage != nullptr && reader->Storage->SectorSize > 0)
        SectorSize = static_cast<uint32_t>(reader->Storage->SectorSize);
}

TBlockFileStream::~TBlockFileStream() {
    // Closed here because a base destructor can no longer reach the CloseHandle override; clearing
    // the handle marks it as closed.
    if (Handle != kNoHandle) DeviceManager->CloseFile(Handle);
    Handle = kNoHandle;
}

TBlockFileStream* TBlockFileStream::CreateFromItem(const TFileRecord& record, TDeviceManager& manager) {
    constexpr int32_t kFatContiguous = -5;
    constexpr int32_t kMainStream = -1;
    // Held across the listing check and the open, so the partition cannot leave the list between
    // them.
    std::lock_guard guard(manager.Lock());
    // A stale record's partition may be gone: its type is read only while listed.
    const bool contiguous = manager.IsStorageListed(record.Partition) &&
                            IsDeletedFatItem(record.Partition->PartitionType, record.Attributes);
    auto* stream = new TBlockFileStream(record, contiguous ? kFatContiguous : kMainStream, manager);
    stream->PadReads = false;
    return stream;
}

TBlockFileStream* TBlockFileStream::CreateNamedStream(const TFileRecord& record, int32_t streamKind,
                                                      const std::u16string& streamName, int32_t streamIndex,
                                                      TDeviceManager& manager) {
    std::lock_guard guard(manager.Lock());
    // The caller owns the returned stream and must delete it.
    auto* stream = new TBlockFileStream(record, manager);
    stream->OpenNamed(streamIndex, streamName, streamKind);
    stream->AdoptReaderUnits();
    stream->Reader = manager.GetHandleReader(stream->Handle);
    return stream;
}

int32_t TBlockFileStream::OpenFileHandle(const TFileRecord& record, int32_t) {
    return DeviceManager->OpenFile(record, streamKind_);
}

int32_t TBlockFileStream::OpenStreamHandle(const TFileRecord& record, int32_t kind, int32_t index,
                                           const std::u16string& name) {
    return DeviceManager->OpenStream(record, kind, index, name);
}

uint32_t TBlockFileStream::ReadRaw(int32_t handle, void* buffer, uint32_t count) {
    return DeviceManager->ReadFile(handle, buffer, count);
}

int64_t TBlockFileStream::SeekRaw(int32_t handle, int64_t offset, int origin) {
    return DeviceManager->SeekFile(handle, offset, origin);
}

bool TBlockFileStream::CloseHandle(int32_t handle) { return DeviceManager->CloseFile(handle); }

int64_t TBlockFileStream::HandleSize(int32_t handle) { return DeviceManager->FileSize(handle); }

bool TBlockFileStream::DataRuns(std::vector<TDataRun>& runs) {
    return Handle != kNoHandle && DeviceManager->GetDataRuns(Handle, runs);
}

TRawDiskStream::TRawDiskStream(TStorage* storage) : Storage(storage) {
    if (Storage == nullptr) return;
    // Read divides by this value, so a storage without a sector size gets 512.
    SectorSize = Storage->SectorSize > 0 ? Storage->SectorSize : 512;
    opened_ = Storage->Open(true, false, false);
}

TRawDiskStream::~TRawDiskStream() {
    if (Storage != nullptr && opened_) Storage->Close(false);
}

int64_t TRawDiskStream::GetSize() const { return Storage != nullptr ? static_cast<int64_t>(Storage->ByteSize) : 0; }

int64_t TRawDiskStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || Storage == nullptr || Position < 0) return 0;
    // The smaller of the byte size and the sectors' total limits the read.
    const int64_t size = std::min<int64_t>(GetSize(), Storage->SectorCount * SectorSize);
    if (Position >= size) return 0;
    count = std::min(count, size - Position);
    auto* out = static_cast<uint8_t*>(buffer);
    std::vector<uint8_t> chunk;
    int64_t delivered = 0;
    while (delivered < count) {
        const int64_t at = Position + delivered;
        const int64_t first = at / SectorSize;
        const int64_t skip = at % SectorSize;
        // Taking skip off the chunk limit keeps skip plus want within one chunk. With 512-byte
        // sectors, position 1000 and count 100, first is 1, skip 488 and sectors 2, and the 100
        // bytes are copied from offset 488.
        const int64_t want = std::min(count - delivered, kRawStreamChunk - skip);
        const int64_t sectors = std::min((skip + want + SectorSize - 1) / SectorSize, Storage->SectorCount - first);
        if (sectors <= 0) break;
        chunk.resize(static_cast<size_t>(sectors * SectorSize));
        // A failed chunk ends the loop, but bytes copied from earlier chunks still count and move
        // the position.
        if (!Storage->ReadSectors(chunk.data(), static_cast<int32_t>(sectors), first)) break;
        const int64_t n = std::min(want, sectors * SectorSize - skip);
        std::memcpy(out + delivered, chunk.data() + skip, static_cast<size_t>(n));
        delivered += n;
    }
    Position += delivered;
    return delivered;
}

int64_t TRawDiskStream::Seek(int64_t offset, int origin) {
    int64_t target = Position;
    switch (origin) {
        case 0: target = offset; break;
        case 1:
            // On overflow the sign of the offset picks the end to stop at: 0 going back, the
            // largest position going forward.
            if (__builtin_add_overflow(Position, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
            break;
        case 2:
            // The offset counts back from the end: 10 on a size of 1000 gives 990, and -10 gives
            // 1010.
            if (__builtin_sub_overflow(GetSize(), offset, &target)) target = offset < 0 ? INT64_MAX : 0;
            break;
        default: break;
    }
    Position = std::max<int64_t>(0, target);
    return Position;
}
