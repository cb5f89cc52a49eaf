/*
 * Turns byte and sector requests into whole-sector reads checked against the size of the storage.
 * ReadAt takes an unaligned start through SectorBuffer and hands the rest to ReadSectorBytes,
 * which reads the full sectors straight into the caller's buffer and leaves a partial last one to
 * ReadPartialSector. These paths all end in ReadSectors, which calls the ReadRaw of the derived
 * class.
 */
#include "marlow/storage/storage.h"

#include <cstring>
#include <limits>

#include "marlow/storage/bus_manager.h"
#include "marlow/storage/partition.h"

int StorageLastError(const TStorage& storage) { return storage.lastError_.load(std::memory_order_relaxed); }
void SetStorageLastError(TStorage& storage, int code) { storage.lastError_.store(code, std::memory_order_relaxed); }

namespace {
// Each constructor takes the next number in one atomic step, so storages made on different threads
// cannot get the same one before the 32 bits wrap.
std::atomic<uint32_t> nextStorageSerial{1};
}  // namespace

TStorage::TStorage(TBusManager* owner) : Owner(owner), Serial(nextStorageSerial.fetch_add(1)) {}

TStorage::~TStorage() = default;

void TStorage::Close(bool freeReader) {
    if (freeReader) Reader.reset();
}

void TStorage::Flush() {}

bool TStorage::Detach(TStorage*) { return false; }

void TStorage::SetHidden(bool flag) {
    Hidden = flag;
    // The field is set directly instead of calling SetHidden on the link, so two storages linked
    // to each other do not recurse.
    if (LinkedDevice) LinkedDevice->Hidden = flag;
}

TSourceIdentity TStorage::SourceIdentity() const { return {}; }

int64_t TStorage::NextDataSector(int64_t sector) const { return sector; }

std::u16string TStorage::StorageName(bool shortName) {
    std::u16string text;
    GetName(shortName, text);
    return text;
}

bool TStorage::ReadThrough(TStorage& device, void* buffer, int32_t count, int64_t first) {
    if (device.ReadSectors(buffer, count, first)) return true;
    SetStorageLastError(*this, StorageLastError(device));
    return false;
}

bool TStorage::ReportProgress(int32_t value, const std::string& text) {
    return Progress ? Progress(value, text) : true;
}

void TStorage::SetSectorSize(int32_t size) {
    if (size > 0) SectorSize = size;
}

bool TStorage::ReadSectors(void* buffer, int32_t count, int64_t first) {
    // first + count cannot overflow: both are checked against SectorCount first.
    if (!buffer || first < 0 || count <= 0 || SectorSize <= 0 || first > SectorCount ||
        count > SectorCount - first) {
        SetStorageLastError(*this, kErrorSectorNotFound);
        return false;
    }
    // Both factors are widened before multiplying: 8388608 sectors of 512 bytes are 4 GiB, more
    // than 32 bits hold.
    std::memset(buffer, 0, static_cast<size_t>(count) * static_cast<size_t>(SectorSize));
    return ReadRaw(buffer, count, first);
}

bool TStorage::ReadPartialSector(void* buffer, int64_t bytes, int64_t sector) {
    if (bytes > SectorSize || bytes < 0) return false;
    // The sector goes through SectorBuffer because ReadSectors writes a full sector, while the
    // caller's buffer may have room for only the given bytes.
    if (SectorBuffer.size() < static_cast<size_t>(SectorSize)) SectorBuffer.assign(static_cast<size_t>(SectorSize), 0);
    if (!ReadSectors(SectorBuffer.data(), 1, sector)) return false;
    std::memcpy(buffer, SectorBuffer.data(), static_cast<size_t>(bytes));
    return true;
}

bool TStorage::ReadSectorBytes(void* buffer, int64_t bytes, int64_t first) {
    if (SectorSize <= 0 || bytes <= 0) {
        SetStorageLastError(*this, kErrorSectorNotFound);
        return false;
    }
    // With 512-byte sectors, 1300 bytes give q = 2 and r = 276: two sectors go straight to the
    // buffer, then 276 bytes of sector first + 2 land at offset 1024.
    const int64_t q = bytes / SectorSize;
    const int64_t r = bytes % SectorSize;
    if (q > std::numeric_limits<int32_t>::max()) return false;
    if (r == 0) return ReadSectors(buffer, static_cast<int32_t>(q), first);
    if (q > 0) {
        if (first > std::numeric_limits<int64_t>::max() - q) return false;
        if (!ReadSectors(buffer, static_cast<int32_t>(q), first)) return false;
        return ReadPartialSector(static_cast<uint8_t*>(buffer) + q * SectorSize, r, first + q);
    }
    return ReadPartialSector(buffer, r, first);
}

bool TStorage::ReadAt(void* buffer, int64_t bytes, int64_t offset) {
    const int64_t s = SectorSize;
    if (s <= 0 || offset < 0 || bytes <= 0 || offset > std::numeric_limits<int64_t>::max() - bytes) {
        SetStorageLastError(*this, kErrorSectorNotFound);
        return false;
    }
    if (offset % s == 0) {
        if ((offset + bytes) % s == 0 && bytes / s <= std::numeric_limits<int32_t>::max())
            return ReadSectors(buffer, static_cast<int32_t>(bytes / s), offset / s);
        return ReadSectorBytes(buffer, bytes, offset / s);
    }
    if (SectorBuffer.size() < static_cast<size_t>(s)) SectorBuffer.assign(static_cast<size_t>(s), 0);
    if (!ReadSectors(SectorBuffer.data(), 1, offset / s)) return false;
    // For 1000 bytes at offset 700 and 512-byte sectors, within is 188 and l is 324, taken from
    // sector 1; the other 676 bytes start at sector 2.
    const int64_t within = offset % s;
    const int64_t l = std::min(s - within, bytes);
    std::memcpy(buffer, SectorBuffer.data() + within, static_cast<size_t>(l));
    if (l < bytes) return ReadSectorBytes(static_cast<uint8_t*>(buffer) + l, bytes - l, offset / s + 1);
    return true;
}

TDevice::TDevice(TBusManager* busManager, const std::u16string& name, const int32_t address[4])
    : TVolume(busManager) {
    Name = name;
    for (int i = 0; i < 4; ++i) Address[i] = address ? address[i] : 0;
    if (busManager) Progress = busManager->Progress;
}

void TDevice::SetHidden(bool flag) {
    TStorage::SetHidden(flag);
    for (int32_t i = 0; i < PartitionCount(); ++i)
        if (TPartition* p = Partition(i)) p->Hidden = flag;
    // Only a TDevice has partitions, so the link is cast first; a null link or another kind of
    // storage skips the loop.
    if (auto* linked = dynamic_cast<TDevice*>(LinkedDevice)) {
        for (int32_t i = 0; i < linked->PartitionCount(); ++i)
            if (TPartition* p = linked->Partition(i)) p->Hidden = flag;
    }
}

bool TDevice::Detach(TStorage*) { return false; }
