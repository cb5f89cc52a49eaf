// A storage over bytes in memory, for fuzz targets and tests: 512-byte
// sectors, a partial last sector readable as zeros past the bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "marlow/storage/storage.h"

namespace fuzzentry {

class MemoryStorage : public TStorage {
public:
    explicit MemoryStorage(std::vector<uint8_t> bytes) : TStorage(nullptr), bytes_(std::move(bytes)) {
        SectorSize = 512;
        SectorCount = static_cast<int64_t>((bytes_.size() + 511) / 512);
        ByteSize = static_cast<uint64_t>(SectorCount) * 512;
    }

    bool ReadRaw(void* buffer, int32_t count, int64_t first) override {
        ++RawReads;
        const uint64_t start = static_cast<uint64_t>(first) * 512;
        const uint64_t len = static_cast<uint64_t>(count) * 512;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, len);
        if (start < bytes_.size()) std::memcpy(out, bytes_.data() + start, std::min<uint64_t>(len, bytes_.size() - start));
        return true;
    }
    bool Open(bool, bool, bool) override { return true; }
    void GetName(bool, std::u16string& text) override { text = u"memory"; }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    int RawReads = 0;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace fuzzentry
