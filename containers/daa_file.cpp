/*
 * Presents a compressed DAA image as the plain, seekable, read-only image inside it. Open joins
 * the part files into one stream and loads the header and block table from it. Read turns the
 * image position into a block index, has CacheBlock bring that block into cache_, and copies from
 * there. CacheBlock relies on DecodeBlocks, which fills the cache, and on DecodeBlock, which
 * fetches the stored bytes and picks the decoder. CorvinDAAFile wraps the reader and passes itself
 * down as owner, so that a missing part can be asked for.
 */
#include "containers/daa_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "containers/daa_codec.h"
#include "containers/lzma_codec.h"

namespace {

// The group's Seek clamps to the end of the stream and returns the same code either way, so Tell
// has to confirm the position. A short read counts as failure too.
bool ReadStreamAt(CorvinRAWFile& stream, uint64_t offset, void* buffer, size_t bytes) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    const auto at = static_cast<int64_t>(offset);
    return stream.Seek(SeekLow(at), SeekHigh(at), 0) == 0 && stream.Tell() == offset &&
           stream.Read(buffer, 1, bytes) == bytes;
}

}  // namespace

CorvinDAARawFile::~CorvinDAARawFile() {
    if (IsOpen()) Close();
}

bool CorvinDAARawFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    if (!mode || std::strcmp(mode, "rb") != 0) return false;
    parts_ = std::make_unique<CorvinDAAGroupIO>(owner_);
    daa::Layout layout;
    // Only the signature and the header size are wanted at first; the whole header is read again
    // from offset 0 once its size is known.
    std::vector<uint8_t> header(daa::kSignatureSize + 4);
    uint32_t headerSize = 0;
    bool ok = parts_->Open(path, "rb") && ReadStreamAt(*parts_, 0, header.data(), header.size()) &&
              daa::ClassifySignature(header) == daa::Signature::Main && daa::ReadHeaderSize(header, headerSize);
    if (ok) {
        header.resize(headerSize);
        ok = ReadStreamAt(*parts_, 0, header.data(), header.size()) && daa::ParseLayout(header, layout) &&
             layout.dataOffset <= parts_->TotalSize();
    }
    if (ok) {
        // The table is read only once the stream is known to hold it.
        std::vector<uint8_t> table(layout.dataOffset - layout.headerSize);
        ok = ReadStreamAt(*parts_, layout.headerSize, table.data(), table.size()) &&
             daa::ParseBlockTable(layout, table, parts_->TotalSize() - layout.dataOffset, blocks_);
    }
    if (!ok) {
        // parts_ is already set here, so without Close a failed open would still report IsOpen.
        Close();
        return false;
    }
    dataOffset_ = layout.dataOffset;
    imageSize_ = layout.imageSize;
    blockSize_ = layout.blockSize;
    std::memcpy(lzmaProps_, layout.lzmaProps, sizeof lzmaProps_);
    imagePosition_ = 0;
    return true;
}

void CorvinDAARawFile::Close() {
    parts_.reset();
    blocks_.clear();
    cache_ = _DAA_CACHE_INFO{};
    imagePosition_ = 0;
    dataOffset_ = 0;
    imageSize_ = 0;
    blockSize_ = 0;
}

bool CorvinDAARawFile::IsOpen() { return parts_ != nullptr; }

// With imageSize_ 150000 and blockSize_ 65536, blocks 0 and 1 give 65536 and block 2 gives 150000
// - 131072 = 18928. The index must name an existing block, or the subtraction wraps.
uint32_t CorvinDAARawFile::BlockBytes(uint32_t index) const {
    const uint64_t start = uint64_t{index} * blockSize_;
    return static_cast<uint32_t>(std::min<uint64_t>(blockSize_, imageSize_ - start));
}

bool CorvinDAARawFile::DecodeBlock(uint32_t index, uint8_t* out, std::vector<uint8_t>& work) {
    const daa::Block& block = blocks_[index];
    const uint32_t expected = BlockBytes(index);
    // Room is left in front of the stored bytes so that the LZMA case can write the short header
    // there without moving them.
    work.resize(kLzmaShortHeaderSize + block.storedLength);
    uint8_t* stored = work.data() + kLzmaShortHeaderSize;
    if (!ReadStreamAt(*parts_, dataOffset_ + block.offset, stored, block.storedLength)) return false;
    switch (block.method) {
    case daa::kMethodStored:
        // A stored block shorter than its block does not hold it.
        if (block.storedLength < expected) return false;
        std::memcpy(out, stored, expected);
        return true;
    case daa::kMethodLzma: {
        // The blocks always carry the x86 branch filter.
        work[0] = 1;
        std::memcpy(work.data() + 1, lzmaProps_, sizeof lzmaProps_);
        size_t produced = expected;
        size_t consumed = work.size();
        const int result = LzmaShortBlockDecode(out, &produced, work.data(), &consumed);
        const bool last = index + 1 == blocks_.size();
        // Input that runs out is accepted only for the last block, and only if all the expected
        // bytes came out.
        return (result == kLzmaOk || (result == kLzmaInputEof && last)) && produced == expected;
    }
    case daa::kMethodDeflate: {
        uint32_t produced = expected;
        return _libproc_1(out, &produced, stored, block.storedLength) == 0 && produced == expected;
    }
    default:
        // A method we do not know decodes to nothing we could trust.
        return false;
    }
}

uint64_t CorvinDAARawFile::DecodeBlocks(uint8_t* buffer, uint32_t first, uint32_t count) {
    // Subtracting keeps the range test from overflowing, which first + count could do in 32 bits.
    if (count == 0 || !parts_ || first >= blocks_.size() || count > blocks_.size() - first) return 0;
    if (cache_.blockCount && first >= cache_.firstBlock &&
        uint64_t{first} + count <= uint64_t{cache_.firstBlock} + cache_.blockCount) {
        const uint64_t from = uint64_t{first - cache_.firstBlock} * blockSize_;
        // The cached run may end with the short last block of the image, so the copy stops where
        // the cached bytes do.
        const uint64_t bytes = std::min<uint64_t>(uint64_t{count} * blockSize_, cache_.bytes.size() - from);
        std::memcpy(buffer, cache_.bytes.data() + from, bytes);
        return bytes;
    }
    std::vector<uint8_t> work;
    uint64_t produced = 0;
    uint32_t done = 0;
    for (; done < count; ++done) {
        if (!DecodeBlock(first + done, buffer + produced, work)) break;
        produced += BlockBytes(first + done);
    }
    // Only a complete run replaces the cache; after a failure the previous run stays valid.
    if (done == count) {
        cache_.firstBlock = first;
        cache_.blockCount = count;
        cache_.bytes.assign(buffer, buffer + produced);
    }
    return produced;
}

// The local buffer is thrown away: the call matters because DecodeBlocks keeps a successful run in
// cache_.
bool CorvinDAARawFile::CacheBlock(uint32_t index) {
    if (cache_.blockCount && index >= cache_.firstBlock && index - cache_.firstBlock < cache_.blockCount) return true;
    std::vector<uint8_t> decoded(BlockBytes(index));
    return DecodeBlocks(decoded.data(), index, 1) == decoded.size();
}

// Returns bytes, not items. With 65536-byte blocks cached one at a time, 1000 bytes from position
// 65000 are 536 from block 0 and 464 from block 1. On failure imagePosition_ stays where it was,
// though buffer may be partly written.
size_t CorvinDAARawFile::Read(void* buffer, size_t size, size_t count) {
    size_t bytes;
    if (!parts_ || __builtin_mul_overflow(size, count, &bytes) || imagePosition_ >= imageSize_) return 0;
    bytes = static_cast<size_t>(std::min<uint64_t>(bytes, imageSize_ - imagePosition_));
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t at = imagePosition_;
    for (size_t done = 0; done < bytes;) {
        const auto index = static_cast<uint32_t>(at / blockSize_);
        if (!CacheBlock(index)) return 0;
        const uint64_t inRun = at - uint64_t{cache_.firstBlock} * blockSize_;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(cache_.bytes.size() - inRun, bytes - done));
        std::memcpy(out + done, cache_.bytes.data() + inRun, n);
        done += n;
        at += n;
    }
    imagePosition_ = at;
    return bytes;
}

int CorvinDAARawFile::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(imagePosition_); break;
    case 2: base = static_cast<int64_t>(imageSize_); break;
    default: return kSeekDone;
    }
    uint64_t target;
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    if (ResolveSeekTarget(base, offset, target)) imagePosition_ = std::min(target, imageSize_);
    return kSeekDone;
}

size_t CorvinDAARawFile::Write(const void*, size_t, size_t) { return 0; }

uint64_t CorvinDAARawFile::Tell() { return imagePosition_; }

int CorvinDAARawFile::VPrintf(const char*, va_list) { return 0; }

CorvinDAAFile::~CorvinDAAFile() {
    if (IsOpen()) Close();
}

// The mode argument is ignored. raw and size are set only after the reader has opened, and size is
// the length of the decoded image, not of the file.
bool CorvinDAAFile::Open(const char* path, const char*) {
    if (IsOpen()) Close();
    readOnly = true;
    auto* file = new CorvinDAARawFile(this);
    if (!file->Open(path, "rb")) {
        delete file;
        return false;
    }
    raw = file;
    size = file->ImageSize();
    file->Seek(0, 0, 0);
    return true;
}

uint32_t CorvinDAAFile::Write(const void*, uint32_t) { return 0; }
