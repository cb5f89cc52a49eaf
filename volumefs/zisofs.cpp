/*
 * Gives random access to a zisofs file by inflating one block at a time. Open must succeed first:
 * it checks the stored header against the "ZF" entry and sets the block size and pointer table
 * position that later reads depend on. Read then splits a request at block boundaries and has each
 * block loaded into a one-block cache, so small sequential reads inflate a block just once.
 */
#include "volumefs/zisofs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "byteio/engine_error.h"

namespace volumefs {

namespace {

constexpr uint8_t kMagic[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
constexpr uint32_t kHeaderBytes = 16;
// Block sizes writers use: 32, 64 and 128 KiB.
constexpr uint8_t kMinLog2Block = 15;
constexpr uint8_t kMaxLog2Block = 17;
// A zlib stream of one block never needs much more room than the block
// itself; a pointer pair that claims more is damage.
constexpr uint32_t kMaxPackedSlack = 4096;

}  // namespace

ZisofsReader::ZisofsReader(const ZisofsParameters& parameters, uint64_t storedSize, ZisofsStoredRead read)
    : parameters_(parameters), storedSize_(storedSize), read_(std::move(read)) {}

int ZisofsReader::Open() {
    if (!parameters_.Readable() || !read_) return kErrReadImageFile;
    if (storedSize_ < kHeaderBytes) return kErrReadImageFile;
    uint8_t header[kHeaderBytes];
    if (int rc = read_(0, kHeaderBytes, header)) return rc;
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return kErrReadImageFile;
    size_ = ReadLe32(header + 8);
    const uint8_t log2 = header[13];
    headerBytes_ = uint32_t{header[12]} * 4;
    // The entry declares what the file becomes; a header that disagrees
    // could make it any size.
    if (size_ != parameters_.size || log2 != parameters_.log2BlockSize || log2 < kMinLog2Block ||
        log2 > kMaxLog2Block || headerBytes_ < kHeaderBytes)
        return kErrReadImageFile;
    blockSize_ = uint32_t{1} << log2;
    // 100000 bytes in 32768-byte blocks make 4 blocks and 5 pointers, as each block ends where the
    // next begins; after a 16-byte header the table ends at byte 36.
    const uint64_t blocks = (uint64_t{size_} + blockSize_ - 1) / blockSize_;
    if (headerBytes_ + (blocks + 1) * 4 > storedSize_) return kErrReadImageFile;
    loadedBlock_ = -1;
    return 0;
}

int ZisofsReader::LoadBlock(uint32_t index) {
    if (loadedBlock_ == index) return 0;
    // Forgotten before block_ is overwritten, so a failed load cannot pass for a cached block
    // later.
    loadedBlock_ = -1;
    uint8_t pointers[8];
    if (int rc = read_(headerBytes_ + uint64_t{index} * 4, 8, pointers)) return rc;
    const uint32_t start = ReadLe32(pointers);
    const uint32_t end = ReadLe32(pointers + 4);
    // The last block may be short: for 100000 bytes, block 3 holds 100000 - 98304 = 1696.
    const uint32_t want = std::min<uint64_t>(blockSize_, uint64_t{size_} - uint64_t{index} * blockSize_);
    block_.assign(want, 0);
    if (end < start || end > storedSize_) return kErrReadImageFile;
    // Nothing to inflate, as block_ was already filled with zeros above.
    if (end == start) {  // a block of zeros
        loadedBlock_ = index;
        return 0;
    }
    const uint32_t packedBytes = end - start;
    if (packedBytes > blockSize_ + kMaxPackedSlack) return kErrReadImageFile;
    packed_.resize(packedBytes);
    if (int rc = read_(start, packedBytes, packed_.data())) return rc;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return kErrReadImageFile;
    stream.next_in = packed_.data();
    stream.avail_in = packedBytes;
    stream.next_out = block_.data();
    stream.avail_out = want;
    const int inflated = inflate(&stream, Z_FINISH);
    // A stream with too much data cannot reach its end in this buffer, and one with too little
    // leaves room in it; both count as damage.
    const bool whole = inflated == Z_STREAM_END && stream.avail_out == 0;
    inflateEnd(&stream);
    if (!whole) return kErrReadImageFile;
    loadedBlock_ = index;
    return 0;
}

int ZisofsReader::Read(uint64_t offset, uint32_t count, uint8_t* out) {
    // Before Open, blockSize_ is 0 and the division below would fail.
    if (blockSize_ == 0 || offset + count > size_) return kErrReadImageFile;
    while (count > 0) {
        const uint32_t index = static_cast<uint32_t>(offset / blockSize_);
        if (int rc = LoadBlock(index)) return rc;
        const uint32_t within = static_cast<uint32_t>(offset % blockSize_);
        // With 32 KiB blocks, 16 bytes at offset 32760 come as 8 from block 0 and 8 from block 1.
        const uint32_t take = std::min<uint32_t>(count, static_cast<uint32_t>(block_.size()) - within);
        std::memcpy(out, block_.data() + within, take);
        out += take;
        offset += take;
        count -= take;
    }
    return 0;
}

}  // namespace volumefs
