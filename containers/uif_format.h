// The UIF file layout: stored blocks from offset 0, then the record area
// (tag, u32 payload length, payload), then a 64-byte trailer at the very end.
// All numbers little-endian. Reader and writer share every field name, limit,
// codec and cipher here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byteio/sector_geometry.h"
#include "containers/cipher_cascade.h"
#include "containers/des.h"

inline constexpr size_t kUifTrailerSize = 64;
inline constexpr size_t kUifRecordHeaderSize = 8;
inline constexpr size_t kUifEntrySize = 24;
inline constexpr size_t kUifPasswordCheckSize = 64;

// Trailer fields.
inline constexpr size_t kTrSignature = 0, kTrSize = 4, kTrRevision = 8, kTrVersion = 10, kTrFlags = 12,
                        kTrSectorCount = 16, kTrSectorSize = 20, kTrLastSectorBytes = 24, kTrRecordArea = 28,
                        kTrTailLength = 36, kTrDigest = 40, kTrKeyIndex = 56, kTrScheme = 57, kTrKeySelector = 58;

// Record tags as they stand in the file.
inline constexpr char kUifTrailerTag[] = "bbis";
inline constexpr char kUifPasswordCheckTag[] = "bsdr";
inline constexpr char kUifBlockTableTag[] = "blhr";
inline constexpr char kUifDescriptorTag[] = "blms";
inline constexpr char kUifSourceTag[] = "blss";

inline constexpr uint16_t kUifVersionImage = 8;
inline constexpr uint16_t kUifVersionCdImage = 9;
inline constexpr uint16_t kUifMaxRevision = 4;
inline constexpr uint32_t kUifFlagPassword = 1;

enum UifScheme : uint8_t { kUifSchemeZlib = 0, kUifSchemeLzma = 1, kUifSchemeCascade = 2 };

// Block entry types: bit 0 data present, bit 1 all sectors zero, bit 2 compressed.
inline constexpr uint32_t kUifTypeData = 1, kUifTypeZero = 2, kUifTypeCompressed = 4;
inline constexpr uint32_t kUifStored = kUifTypeData, kUifPacked = kUifTypeData | kUifTypeCompressed,
                          kUifZeroRun = kUifTypeData | kUifTypeZero;

// Bounds on what a file may make us hold.
inline constexpr uint64_t kUifMaxDecodedBlock = 64u << 20;   // one block's sectors
inline constexpr uint64_t kUifMaxWrittenBlock = 16u << 20;   // what our writer makes
inline constexpr uint64_t kUifMaxTableBytes = 64u << 20;     // the whole block table
inline constexpr uint64_t kUifMaxSideData = (40u << 20) + 8;  // one side record's data
// What the writer copies of a source's descriptor files: a CUE sheet or .mds
// file, and a .ccd file with its .sub file (both lengths in front).
inline constexpr uint64_t kUifMaxCopiedDescriptor = 5u << 20;
inline constexpr uint64_t kUifMaxCopiedControlFiles = 40u << 20;
inline constexpr int kUifMaxRecords = 1 << 16;                // records walked

enum UIFSourceKind : int32_t {
    kUifSourcePlain = -1,
    kUifSourceCue = 1,
    kUifSourceMds = 2,
    kUifSourceCcd = 3,
    kUifSourceNrg = 4,
};

struct UIFTrailer {
    uint16_t revision = 1;
    uint16_t version = kUifVersionImage;
    uint32_t flags = 0;
    uint32_t sectorCount = 0;
    uint32_t sectorSize = kUserDataSize;
    uint32_t lastSectorBytes = 0;
    uint64_t recordAreaOffset = 0;
    uint32_t tailLength = 0;
    uint8_t digest[16] = {};
    uint8_t keyIndex = 0;
    uint8_t scheme = 0;
    uint8_t keySelector = 0;
    uint8_t reserved[5] = {};

    uint64_t ImageSize() const;
};

// "bbis" and the trailer size; every other check is the caller's.
bool ParseUifTrailer(const uint8_t* bytes, UIFTrailer& out);
void WriteUifTrailer(const UIFTrailer& trailer, uint8_t* out);

// The checks every reader applies: a file longer than the trailer, version 8
// or 9, a sector size some disc sector has, last-sector bytes within the
// sector, and a record area that starts before the trailer.
bool UifTrailerIsValid(const UIFTrailer& trailer, uint64_t fileSize);

struct _ISO_COMPRESS_BLOCK_ITEM {
    uint64_t offset = 0;
    uint32_t storedLength = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    uint32_t type = 0;
};

void ReadUifEntry(const uint8_t* bytes, _ISO_COMPRESS_BLOCK_ITEM& out);
void WriteUifEntry(const _ISO_COMPRESS_BLOCK_ITEM& entry, uint8_t* out);

// The block codec of a scheme: zlib for 0, LZMA86 for 1 and 2. Both answer 0
// on success; the decoder never writes past *destLen.
int UifCompress(uint8_t scheme, int level, uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen);
int UifDecompress(uint8_t scheme, uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen);

// UifCompress for one thread that compresses many blocks: the zlib stream is
// kept and reset between blocks instead of being built for each. The output
// is the same as UifCompress's.
class UifBlockCompressor {
public:
    UifBlockCompressor(uint8_t scheme, int level) : scheme_(scheme), level_(level == 0 ? -1 : level) {}
    ~UifBlockCompressor();
    UifBlockCompressor(const UifBlockCompressor&) = delete;
    UifBlockCompressor& operator=(const UifBlockCompressor&) = delete;

    int Compress(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen);

private:
    uint8_t scheme_;
    int level_;
    void* zlib_ = nullptr;  // z_stream, made on first use
};

// How a file's stored bytes are ciphered: not at all, DES on each 8-byte unit,
// or the cascade. Only whole units are touched; 1 to 7 trailing bytes stay
// plain. The object owns its key material and wipes it when it is reset or
// destroyed.
class UifCipher {
public:
    UifCipher() = default;
    ~UifCipher() { Reset(); }
    UifCipher(const UifCipher&) = delete;
    UifCipher& operator=(const UifCipher&) = delete;

    void SetDes(const DesKey& key);
    void SetCascade(uint32_t selection, const uint8_t key[kCascadeKeySize]);
    void Reset();
    bool Active() const { return kind_ != Kind::None; }
    const DesKey& Des() const { return des_; }

    void Encrypt(uint8_t* data, size_t length) const;
    void Decrypt(uint8_t* data, size_t length) const;

private:
    enum class Kind { None, Des, Cascade };
    Kind kind_ = Kind::None;
    DesKey des_{};
    std::unique_ptr<CipherCascade> cascade_;
};

// The selections of the two cascade contexts of a scheme 2 file.
uint32_t UifTableSelection(uint32_t keyIndex, uint32_t keySelector);
uint32_t UifDataSelection(uint32_t keyIndex, uint32_t keySelector);
