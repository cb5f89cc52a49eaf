/*
 * Turns the trailer and the block table entries into bytes and back, and puts block data through
 * the codec and cipher a file uses. A reader parses the trailer first and then has it validated,
 * since parsing checks only the tag. The scheme number picks the codec alone; the cipher is set up
 * separately, in a UifCipher that its owner keys once and then applies to each stored run. The two
 * selection functions at the end give the numbers for keying the table and data cascades.
 */
#include "containers/uif_format.h"

#include <zlib.h>

#include <cstring>

#include "common/byte_order.h"
#include "containers/lzma_codec.h"

// A lastSectorBytes of 0 means the last sector is full. With 10 sectors of 2048 and
// lastSectorBytes 100, 20480 loses 1948 and gives 18532. The subtraction can't wrap once
// UifTrailerIsValid has passed the trailer.
uint64_t UIFTrailer::ImageSize() const {
    uint64_t size = static_cast<uint64_t>(sectorCount) * sectorSize;
    if (lastSectorBytes != 0 && sectorCount != 0) size -= sectorSize - lastSectorBytes;
    return size;
}

// The caller provides all 64 bytes. Without the tag, the struct is left untouched.
bool ParseUifTrailer(const uint8_t* b, UIFTrailer& t) {
    if (std::memcmp(b + kTrSignature, kUifTrailerTag, 4) != 0) return false;
    t.revision = ReadLe16(b + kTrRevision);
    t.version = ReadLe16(b + kTrVersion);
    t.flags = ReadLe32(b + kTrFlags);
    t.sectorCount = ReadLe32(b + kTrSectorCount);
    t.sectorSize = ReadLe32(b + kTrSectorSize);
    t.lastSectorBytes = ReadLe32(b + kTrLastSectorBytes);
    t.recordAreaOffset = ReadLe64(b + kTrRecordArea);
    t.tailLength = ReadLe32(b + kTrTailLength);
    std::memcpy(t.digest, b + kTrDigest, sizeof t.digest);
    t.keyIndex = b[kTrKeyIndex];
    t.scheme = b[kTrScheme];
    t.keySelector = b[kTrKeySelector];
    std::memcpy(t.reserved, b + kTrKeySelector + 1, sizeof t.reserved);
    return true;
}

void WriteUifTrailer(const UIFTrailer& t, uint8_t* b) {
    std::memset(b, 0, kUifTrailerSize);
    std::memcpy(b + kTrSignature, kUifTrailerTag, 4);
    PutLe32(b + kTrSize, kUifTrailerSize);
    PutLe16(b + kTrRevision, t.revision);
    PutLe16(b + kTrVersion, t.version);
    PutLe32(b + kTrFlags, t.flags);
    PutLe32(b + kTrSectorCount, t.sectorCount);
    PutLe32(b + kTrSectorSize, t.sectorSize);
    PutLe32(b + kTrLastSectorBytes, t.lastSectorBytes);
    PutLe64(b + kTrRecordArea, t.recordAreaOffset);
    PutLe32(b + kTrTailLength, t.tailLength);
    std::memcpy(b + kTrDigest, t.digest, sizeof t.digest);
    b[kTrKeyIndex] = t.keyIndex;
    b[kTrScheme] = t.scheme;
    b[kTrKeySelector] = t.keySelector;
    std::memcpy(b + kTrKeySelector + 1, t.reserved, sizeof t.reserved);
}

// The length test comes first so that the subtraction in the last line can't wrap: a 1064-byte
// file may have its record area at 1000 at most.
bool UifTrailerIsValid(const UIFTrailer& t, uint64_t fileSize) {
    if (fileSize <= kUifTrailerSize) return false;
    if (t.version != kUifVersionImage && t.version != kUifVersionCdImage) return false;
    // The sector size lies outside the digest: a size no disc sector has is
    // a damaged field, and read on it every block would land in the wrong place.
    if (!IsDiscSectorSize(t.sectorSize) || t.sectorSize < t.lastSectorBytes) return false;
    return t.recordAreaOffset <= fileSize - kUifTrailerSize;
}

void ReadUifEntry(const uint8_t* b, _ISO_COMPRESS_BLOCK_ITEM& e) {
    e.offset = ReadLe64(b);
    e.storedLength = ReadLe32(b + 8);
    e.firstSector = ReadLe32(b + 12);
    e.sectorCount = ReadLe32(b + 16);
    e.type = ReadLe32(b + 20);
}

void WriteUifEntry(const _ISO_COMPRESS_BLOCK_ITEM& e, uint8_t* b) {
    PutLe64(b, e.offset);
    PutLe32(b + 8, e.storedLength);
    PutLe32(b + 12, e.firstSector);
    PutLe32(b + 16, e.sectorCount);
    PutLe32(b + 20, e.type);
}

int UifCompress(uint8_t scheme, int level, uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen) {
    if (scheme == kUifSchemeZlib) {
        uLongf length = *destLen;
        // To zlib, level 0 means no compression at all, so 0 is turned into -1, the library's
        // default level.
        const int result = compress2(dest, &length, src, srcLen, level == 0 ? -1 : level);
        *destLen = result == Z_OK ? length : 0;
        return result == Z_OK ? 0 : 1;
    }
    return Lzma86BlockEncode(dest, destLen, src, srcLen, level);
}

int UifDecompress(uint8_t scheme, uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen) {
    if (scheme == kUifSchemeZlib) {
        uLongf length = *destLen;
        const int result = uncompress(dest, &length, src, srcLen);
        *destLen = result == Z_OK ? length : 0;
        return result == Z_OK ? 0 : 1;
    }
    // The decoder takes the input length through a pointer; what it leaves there is not passed on
    // to the caller.
    size_t consumed = srcLen;
    return Lzma86BlockDecode(dest, destLen, src, &consumed);
}

UifBlockCompressor::~UifBlockCompressor() {
    if (zlib_) {
        deflateEnd(static_cast<z_stream*>(zlib_));
        delete static_cast<z_stream*>(zlib_);
    }
}

int UifBlockCompressor::Compress(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen) {
    if (scheme_ != kUifSchemeZlib) return UifCompress(scheme_, level_, dest, destLen, src, srcLen);
    auto* stream = static_cast<z_stream*>(zlib_);
    if (!stream) {
        stream = new z_stream{};
        // When zlib can't set up a stream, zlib_ stays null: this block goes through the one-shot
        // call and the next one tries again.
        if (deflateInit(stream, level_) != Z_OK) {
            delete stream;
            return UifCompress(scheme_, level_, dest, destLen, src, srcLen);
        }
        zlib_ = stream;
    } else if (deflateReset(stream) != Z_OK) {
        return 1;
    }
    // As compress2: one pass with all input and all room, finished or failed.
    stream->next_in = const_cast<Bytef*>(src);
    stream->avail_in = static_cast<uInt>(srcLen);
    stream->next_out = dest;
    stream->avail_out = static_cast<uInt>(*destLen);
    // Only Z_STREAM_END means that all output fitted. Any other answer is a failure, and the reset
    // before the next block clears the unfinished stream.
    const int result = deflate(stream, Z_FINISH);
    *destLen = result == Z_STREAM_END ? stream->total_out : 0;
    return result == Z_STREAM_END ? 0 : 1;
}

void UifCipher::SetDes(const DesKey& key) {
    Reset();
    des_ = key;
    kind_ = Kind::Des;
}

void UifCipher::SetCascade(uint32_t selection, const uint8_t key[kCascadeKeySize]) {
    Reset();
    cascade_ = std::make_unique<CipherCascade>();
    cascade_->Init(selection, key);
    kind_ = Kind::Cascade;
}

// The cascade is wiped before it is freed, so its keys don't stay behind in released memory.
void UifCipher::Reset() {
    WipeSecret(&des_, sizeof des_);
    if (cascade_) cascade_->Wipe();
    cascade_.reset();
    kind_ = Kind::None;
}

// The division drops an incomplete unit: of 20 bytes, 16 are enciphered and 4 stay as they are.
// With no key set, nothing changes.
void UifCipher::Encrypt(uint8_t* data, size_t length) const {
    if (kind_ == Kind::Des) DesEncryptBlocks(des_, data, length / 8);
    else if (kind_ == Kind::Cascade) cascade_->Encrypt(data, length / 8);
}

void UifCipher::Decrypt(uint8_t* data, size_t length) const {
    if (kind_ == Kind::Des) DesDecryptBlocks(des_, data, length / 8);
    else if (kind_ == Kind::Cascade) cascade_->Decrypt(data, length / 8);
}

// With key index 5, selector 1 gives 5 for the table and 5 for the data, selector 3 gives 255 and
// 5, and selector 15 gives 255 and 0.
uint32_t UifTableSelection(uint32_t keyIndex, uint32_t keySelector) {
    return (keySelector & 0xFF) == 1 ? (keyIndex & 0xFF) : 0xFF;
}

uint32_t UifDataSelection(uint32_t keyIndex, uint32_t keySelector) {
    return (keySelector & 0xFF) == 15 ? 0 : (keyIndex & 0xFF);
}
