// DAA images: a compressed disc image, perhaps split into part files, read as
// the plain image it holds. Blocks are decoded on demand and the last decoded
// run is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/daa_group.h"
#include "containers/daa_header.h"
#include "byteio/raw_file.h"

// The decoded run kept for the next read.
struct _DAA_CACHE_INFO {
    uint32_t firstBlock = 0;
    uint32_t blockCount = 0;
    std::vector<uint8_t> bytes;
};

class CorvinDAARawFile : public CorvinRAWFile {
public:
    explicit CorvinDAARawFile(CorvinFile* owner) : owner_(owner) {}
    ~CorvinDAARawFile() override;

    // mode "rb"; the path may name the main file or any part volume.
    bool Open(const char* path, const char* mode) override;
    void Close() override;
    // Clamps to 0 and to the image size; an unknown origin changes nothing.
    int Seek(uint32_t low, int32_t high, int origin) override;
    // Whole requests only: 0 when a block the request needs cannot be read
    // or decoded.
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    uint64_t Tell() override;
    bool IsOpen() override;
    int VPrintf(const char* format, va_list args) override;

    // Decodes blocks first .. first + count - 1 into buffer (room for count
    // blocks); returns the bytes produced, which fall short where a block
    // could not be read or decoded.
    uint64_t DecodeBlocks(uint8_t* buffer, uint32_t first, uint32_t count);

    uint64_t ImageSize() const { return imageSize_; }
    uint32_t BlockSize() const { return blockSize_; }
    const std::vector<daa::Block>& Blocks() const { return blocks_; }

private:
    // Bytes block `index` decodes to: the block size, less for the last.
    uint32_t BlockBytes(uint32_t index) const;
    bool DecodeBlock(uint32_t index, uint8_t* out, std::vector<uint8_t>& work);
    // Makes the cached run hold the block; false when it cannot be decoded.
    bool CacheBlock(uint32_t index);

    CorvinFile* owner_;
    std::unique_ptr<CorvinDAAGroupIO> parts_;
    uint64_t imagePosition_ = 0;
    uint64_t dataOffset_ = 0;
    uint64_t imageSize_ = 0;
    std::vector<daa::Block> blocks_;
    _DAA_CACHE_INFO cache_;
    uint8_t lzmaProps_[daa::kLzmaPropsSize] = {};
    uint32_t blockSize_ = 0;
};

class CorvinDAAFile : public CorvinFile {
public:
    CorvinDAAFile() { readOnly = true; }
    ~CorvinDAAFile() override;

    bool Open(const char* path, const char* mode) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
};
