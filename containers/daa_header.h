// DAA archives: the header, its records and the block table, read from byte
// spans that the caller has read whole. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace daa {

constexpr size_t kSignatureSize = 16;
constexpr size_t kHeaderSizeField = 16;  // u32, also where the block table starts
constexpr size_t kFormatField = 20;      // u32
constexpr size_t kDataOffsetField = 24;  // u32; format 2 keeps only the low 24 bits
constexpr size_t kBlockSizeField = 36;   // u32; format 2 stores it in units of 16 KiB
constexpr size_t kImageSizeField = 40;   // u64
constexpr size_t kMethodWidthField = 61; // u8, format 2
constexpr size_t kLzmaPropsField = 63;   // 5 bytes, format 2
constexpr size_t kLzmaPropsSize = 5;
constexpr size_t kRecordsStart = 76;

constexpr size_t kRecordHeadSize = 8;    // u32 type, u32 length (head included)
constexpr uint32_t kRecordNaming = 1;
constexpr size_t kNamingField = 48;      // u32: 0 ".partNN", 1 ".partNNN"
constexpr uint32_t kRecordSplit = 2;
constexpr size_t kSplitCountField = 8;   // u32
constexpr size_t kSplitEntriesField = 16;
constexpr size_t kSplitEntrySize = 20;   // first u32: the part file's size

constexpr uint32_t kFormat1 = 0x100;
constexpr uint32_t kFormat2 = 0x110;
constexpr size_t kFormat1EntrySize = 3;  // flag byte, u16 length
constexpr uint32_t kFormat2BlockUnitShift = 14;
constexpr uint32_t kFormat2BlockSizeMask = 0xFFF;
constexpr uint32_t kFormat2DataOffsetMask = 0xFFFFFF;
constexpr uint32_t kFormat2LengthBias = 5;

// Every part after the first starts with a header of its own.
constexpr uint32_t kVolumeHeaderSize = 100;

// Bounds on what a header may claim.
constexpr uint32_t kMaxHeaderBytes = 1u << 20;
constexpr uint32_t kMaxParts = 999;
constexpr uint32_t kMaxBlockSize = 64u << 20;

enum class Signature { None, Main, Volume };

// The kind of file the first 16 bytes announce.
Signature ClassifySignature(std::span<const uint8_t> first);

// What the header says about the image.
struct Layout {
    uint32_t format = 0;
    uint32_t headerSize = 0;
    uint64_t dataOffset = 0;
    uint32_t blockSize = 0;
    uint32_t methodWidth = 0;  // format 2
    uint8_t lzmaProps[kLzmaPropsSize] = {};
    uint64_t imageSize = 0;
};

// The u32 header size, when the span holds it and it lies in bounds.
bool ReadHeaderSize(std::span<const uint8_t> first, uint32_t& headerSize);

// The fixed fields of a whole header; false for an unknown format, a block
// size of 0 or above the bound, or a data offset in front of the table.
bool ParseLayout(std::span<const uint8_t> header, Layout& out);

// The naming and split records. `parts` empty when the image is one file.
struct Split {
    uint32_t naming = 0;
    std::vector<uint64_t> partSizes;
};

// False when a split record is damaged (too many parts, entries outside the
// record or the header).
bool ParseSplit(std::span<const uint8_t> header, Split& out);

// Path of part `index` (1-based) of the set whose main file is mainPath;
// empty for an unknown naming.
std::string PartPath(const std::string& mainPath, uint32_t naming, uint32_t index);

// The main file named by a part volume's own path; empty when the name
// follows neither the ".partNN.daa"/".partNNN.daa" nor the ".dNN" naming.
std::string MainPathOfVolume(const std::string& volumePath);

// One stored block: its offset after the data offset, its stored length and
// how it is coded: -1 stored as is, 0 LZMA, 1 deflate.
struct Block {
    uint64_t offset;
    uint32_t storedLength;
    int32_t method;
};

constexpr int32_t kMethodStored = -1;
constexpr int32_t kMethodLzma = 0;
constexpr int32_t kMethodDeflate = 1;

// Widths of the format-2 table fields; false when the block size does not
// give them.
bool Format2Widths(uint32_t blockSize, uint32_t methodWidth, uint32_t& lengthWidth);

// The block list from the table bytes (header size to data offset). Each
// block must lie inside the dataBytes that follow the data offset and be
// decodable within twice the block size, coded by a method we know, and a
// block stored as is at least as long as the block; there must be a block
// for every part of the image.
bool ParseBlockTable(const Layout& layout, std::span<const uint8_t> table, uint64_t dataBytes,
                     std::vector<Block>& out);

}  // namespace daa

// width bits (at most 32; more gives 0) from the bit position, least
// significant bit first. The caller keeps the bits inside data.
uint32_t ReadBits(uint32_t width, const uint8_t* data, uint64_t bitPosition);
