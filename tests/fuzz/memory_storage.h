// Storages over bytes in memory, for tests and fuzz targets: a plain sector
// source with sectors that can be made to fail, and a disk that reads its
// partition table from such bytes.
#pragma once

#include <cstring>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "marlow/storage/storage_with_partitions.h"

namespace memstore {

// Reads sectors out of a byte vector; a sector listed in Failing cannot be
// read. Reads are counted, so a test can tell whether the medium was reached.
inline bool ReadFromBytes(std::span<const uint8_t> bytes, const std::set<int64_t>& failing, int32_t sectorSize,
                          void* buffer, int32_t n, int64_t first, int& reads) {
    ++reads;
    for (int64_t s = first; s < first + n; ++s)
        if (failing.count(s)) return false;
    const uint64_t offset = static_cast<uint64_t>(first) * static_cast<uint64_t>(sectorSize);
    const uint64_t want = static_cast<uint64_t>(n) * static_cast<uint64_t>(sectorSize);
    if (offset >= bytes.size()) return false;
    const uint64_t have = std::min<uint64_t>(want, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, have);
    return have == want;
}

class MemoryStorage : public TStorage {
public:
    explicit MemoryStorage(std::vector<uint8_t> bytes, int32_t sectorSize = 512)
        : MemoryStorage(std::span<const uint8_t>(), sectorSize) {
        Bytes = std::move(bytes);
        SetView(Bytes);
    }
    // Reads bytes owned by the caller, without a copy.
    MemoryStorage(std::span<const uint8_t> view, int32_t sectorSize) : TStorage(nullptr) {
        SectorSize = sectorSize;
        SetView(view);
    }
    void SetView(std::span<const uint8_t> view) {
        View = view;
        SectorCount = static_cast<int64_t>(view.size() / static_cast<size_t>(SectorSize));
        ByteSize = view.size();
    }
    bool ReadRaw(void* buffer, int32_t n, int64_t first) override {
        return ReadFromBytes(View, Failing, SectorSize, buffer, n, first, Reads);
    }
    bool Open(bool, bool, bool) override {
        ++Opens;
        return true;
    }
    void Close(bool freeReader) override {
        TStorage::Close(freeReader);
        ++Closes;
    }
    void GetName(bool, std::u16string& text) override { text = u"memory"; }

    std::vector<uint8_t> Bytes;
    std::span<const uint8_t> View;
    std::set<int64_t> Failing;
    int Reads = 0;
    int Opens = 0;
    int Closes = 0;
};

class MemoryDisk : public TStorageWithPartitions {
public:
    explicit MemoryDisk(std::vector<uint8_t> bytes, int32_t sectorSize = 512, bool imageFile = false)
        : MemoryDisk(std::span<const uint8_t>(), sectorSize, imageFile) {
        Bytes = std::move(bytes);
        View = Bytes;
        SectorCount = static_cast<int64_t>(Bytes.size() / static_cast<size_t>(sectorSize));
        ByteSize = Bytes.size();
    }
    // Reads bytes owned by the caller, without a copy.
    MemoryDisk(std::span<const uint8_t> view, int32_t sectorSize, bool imageFile)
        : TStorageWithPartitions(nullptr, u"memory disk", nullptr), View(view) {
        SectorSize = sectorSize;
        SectorCount = static_cast<int64_t>(view.size() / static_cast<size_t>(sectorSize));
        ByteSize = view.size();
        IsFileDevice = imageFile;
        StorageType = stHardDrive;
        Present = true;
    }
    bool ReadRaw(void* buffer, int32_t n, int64_t first) override {
        return ReadFromBytes(View, Failing, SectorSize, buffer, n, first, Reads);
    }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text = u"memory disk"; }

    std::vector<uint8_t> Bytes;
    std::span<const uint8_t> View;
    std::set<int64_t> Failing;
    int Reads = 0;
};

}  // namespace memstore
