/*
 * Parses the structures of DAA files from bytes already in memory and works out the names of part
 * files; it opens no file itself. ClassifySignature and ReadHeaderSize need only the first bytes,
 * and the size found there tells the caller how much to load for ParseLayout and ParseSplit. The
 * Layout then gives ParseBlockTable the format, block size and method width it needs to unpack the
 * table. The result is a list of blocks that lie back to back in the data area.
 */
#include "containers/daa_header.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/byte_order.h"

namespace daa {

namespace {

// Work room of one block: the stored bytes sit behind a 14-byte header in
// twice the block size, so a block stored longer than that is unreadable.
constexpr uint64_t kStoredHeaderRoom = 14;
// The block table is read whole; a real image needs a few hundred KiB.
constexpr uint64_t kMaxTableBytes = 64u << 20;

const uint8_t kOldMainSignature[8] = {0xB8, 0xBD, 0xB6, 0, 0, 0, 0, 0};

// Position of the dot that starts the extension of the last path component,
// or npos.
size_t ExtensionDot(const std::string& path) {
    // In "/a.b/disc" the last dot belongs to a directory, so the answer is npos.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The stored length of a format-1 entry.
bool Format1Length(const uint8_t* entry, uint32_t& length) {
    // The low three flag bits add 65536 once, however many of them are set. With bit 3 and a
    // higher bit set, a fixed amount comes off, and the highest bit decides which: flags 0x89 with
    // a 16-bit value of 16 give 65552 - 2 = 65550.
    const uint8_t flags = entry[0];
    length = ReadLe16(entry + 1) + ((flags & 0x07) ? 0x10000u : 0);
    if ((flags & 0x08) && flags > 15) {
        const uint32_t cut = (flags & 0x80) ? 2 : (flags & 0x40) ? 12 : (flags & 0x20) ? 22 : 32;
        if (length < cut) return false;
        length -= cut;
    }
    return true;
}

}  // namespace

Signature ClassifySignature(std::span<const uint8_t> first) {
    if (first.size() < kSignatureSize) return Signature::None;
    // Four bytes are compared, so the terminating zero counts; a volume has a space there and goes
    // on to the next test.
    if (std::memcmp(first.data(), "DAA", 4) == 0) return Signature::Main;
    if (std::memcmp(first.data(), "DAA VOL", 8) == 0) return Signature::Volume;
    if (std::memcmp(first.data(), kOldMainSignature, sizeof kOldMainSignature) == 0) return Signature::Main;
    return Signature::None;
}

bool ReadHeaderSize(std::span<const uint8_t> first, uint32_t& headerSize) {
    if (first.size() < kHeaderSizeField + 4) return false;
    headerSize = ReadLe32(first.data() + kHeaderSizeField);
    return headerSize >= kRecordsStart && headerSize <= kMaxHeaderBytes;
}

// Pass the complete header, as its length becomes headerSize. Success guarantees dataOffset >=
// headerSize, so a caller can subtract the two to get the length of the block table.
bool ParseLayout(std::span<const uint8_t> header, Layout& out) {
    if (header.size() < kRecordsStart) return false;
    const uint8_t* h = header.data();
    out = Layout{};
    out.headerSize = static_cast<uint32_t>(header.size());
    out.format = ReadLe32(h + kFormatField);
    out.imageSize = ReadLe64(h + kImageSizeField);
    if (out.format == kFormat1) {
        out.dataOffset = ReadLe32(h + kDataOffsetField);
        out.blockSize = ReadLe32(h + kBlockSizeField);
    } else if (out.format == kFormat2) {
        out.dataOffset = ReadLe32(h + kDataOffsetField) & kFormat2DataOffsetMask;
        out.blockSize = (ReadLe32(h + kBlockSizeField) & kFormat2BlockSizeMask) << kFormat2BlockUnitShift;
        out.methodWidth = h[kMethodWidthField];
        std::memcpy(out.lzmaProps, h + kLzmaPropsField, kLzmaPropsSize);
    } else {
        return false;
    }
    return out.blockSize != 0 && out.blockSize <= kMaxBlockSize && out.dataOffset >= out.headerSize &&
           out.dataOffset - out.headerSize <= kMaxTableBytes;
}

// An unsplit image gives true with empty partSizes, and so does a header with only one of the
// naming and split records. False is kept for a split record whose count is zero, above kMaxParts,
// or more than the record holds. If a record type repeats, the last one counts.
bool ParseSplit(std::span<const uint8_t> header, Split& out) {
    out = Split{};
    bool haveNaming = false, haveSplit = false;
    std::vector<uint64_t> sizes;
    size_t at = kRecordsStart;
    while (at + kRecordHeadSize <= header.size()) {
        const uint8_t* record = header.data() + at;
        const uint32_t type = ReadLe32(record);
        const uint32_t length = ReadLe32(record + 4);
        // A length of 0 would keep the loop on the same record for ever.
        if (length < kRecordHeadSize) break;
        // Fields are taken only where both the record and the header hold them.
        const size_t room = std::min<uint64_t>(length, header.size() - at);
        if (type == kRecordNaming && kNamingField + 4 <= room) {
            out.naming = ReadLe32(record + kNamingField);
            haveNaming = true;
        } else if (type == kRecordSplit && kSplitCountField + 4 <= room) {
            const uint32_t count = ReadLe32(record + kSplitCountField);
            if (count == 0 || count > kMaxParts) return false;
            if (kSplitEntriesField + uint64_t{count} * kSplitEntrySize > room) return false;
            sizes.clear();
            for (uint32_t i = 0; i < count; ++i)
                sizes.push_back(ReadLe32(record + kSplitEntriesField + i * kSplitEntrySize));
            haveSplit = true;
        }
        at += length;
    }
    if (haveNaming && haveSplit) out.partSizes = std::move(sizes);
    return true;
}

// index counts from 1, the main file. With naming 0, part 2 of "disc.daa" or of "disc.part01.daa"
// is "disc.part02.daa"; naming 1 pads to three digits. An empty result means the naming is not
// supported.
std::string PartPath(const std::string& mainPath, uint32_t naming, uint32_t index) {
    if (index == 1) return mainPath;
    if (naming > 1) return {};
    std::string base = mainPath;
    size_t dot = ExtensionDot(base);
    if (dot != std::string::npos) base.resize(dot);
    dot = ExtensionDot(base);
    if (dot != std::string::npos && strcasecmp(base.c_str() + dot + 1, naming == 0 ? "part01" : "part001") == 0)
        base.resize(dot);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, naming == 0 ? ".part%02u.daa" : ".part%03u.daa", index);
    return base + suffix;
}

// Gives "disc.daa" for "disc.d01" and "disc.part01.daa" for "disc.part03.daa", or an empty string
// when the name fits neither pattern. Whether the file exists is not checked.
std::string MainPathOfVolume(const std::string& volumePath) {
    const size_t dot = ExtensionDot(volumePath);
    if (dot == std::string::npos) return {};
    const std::string extension = volumePath.substr(dot + 1);
    if (extension.size() == 3 && (extension[0] == 'd' || extension[0] == 'D') && AllDigits(extension.substr(1)))
        return volumePath.substr(0, dot + 1) + (extension[0] == 'd' ? "daa" : "DAA");
    if (strcasecmp(extension.c_str(), "daa") != 0) return {};
    const std::string stem = volumePath.substr(0, dot);
    const size_t partDot = ExtensionDot(stem);
    if (partDot == std::string::npos) return {};
    const std::string part = stem.substr(partDot + 1);
    const std::string digits = part.size() >= 4 ? part.substr(4) : std::string();
    if (part.size() < 6 || strncasecmp(part.c_str(), "part", 4) != 0 || !AllDigits(digits) ||
        (digits.size() != 2 && digits.size() != 3))
        return {};
    // Only the number changes, so the spelling of the rest is kept.
    return stem.substr(0, partDot + 1 + 4) + (digits.size() == 2 ? "01" : "001") + volumePath.substr(dot);
}

// Halves the block size until it equals methodWidth and derives the length width from the count:
// 65536 and 2 take 15 halvings, giving 15 bits; 65536 and 8 take 13, less 8, giving 5. When 0 is
// reached without a match, as with 65536 and 3, the widths are refused.
bool Format2Widths(uint32_t blockSize, uint32_t methodWidth, uint32_t& lengthWidth) {
    if (methodWidth == 0 || methodWidth > 32) return false;
    uint32_t halvings = 0;
    for (uint32_t v = blockSize; v != methodWidth; v >>= 1, ++halvings)
        if (v == 0) return false;
    const int width = static_cast<int>(halvings) - static_cast<int>(methodWidth & ~7u);
    lengthWidth = width < 1 ? 1 : static_cast<uint32_t>(width);
    return lengthWidth <= 32;
}

bool ParseBlockTable(const Layout& layout, std::span<const uint8_t> table, uint64_t dataBytes,
                     std::vector<Block>& out) {
    out.clear();
    // Rounded up: 150000 bytes in blocks of 65536 need 2 + 1 = 3 entries.
    const uint64_t needed = layout.imageSize / layout.blockSize + (layout.imageSize % layout.blockSize != 0);
    // Every block holds at least one stored byte, so the data bound the count
    // before anything is allocated for it.
    if (needed > dataBytes) return false;
    uint32_t lengthWidth = 0;
    if (layout.format == kFormat1) {
        if (needed > table.size() / kFormat1EntrySize) return false;
    } else {
        if (!Format2Widths(layout.blockSize, layout.methodWidth, lengthWidth)) return false;
        // With 16-bit lengths and 1-bit methods an entry takes 17 bits, so 7 table bytes hold 56 /
        // 17 = 3 entries. ReadBits has no bounds check of its own; this test keeps it inside the
        // table.
        if (needed > uint64_t{table.size()} * 8 / (lengthWidth + layout.methodWidth)) return false;
    }
    out.reserve(needed);
    uint64_t offset = 0;
    const uint64_t maxStored = uint64_t{layout.blockSize} * 2 - kStoredHeaderRoom;
    for (uint64_t i = 0; i < needed; ++i) {
        Block block{offset, 0, kMethodDeflate};
        if (layout.format == kFormat1) {
            if (!Format1Length(table.data() + i * kFormat1EntrySize, block.storedLength)) return false;
        } else {
            const uint64_t bit = i * (lengthWidth + layout.methodWidth);
            const uint64_t stored = uint64_t{ReadBits(lengthWidth, table.data(), bit)} + kFormat2LengthBias;
            const uint32_t method = ReadBits(layout.methodWidth, table.data(), bit + lengthWidth);
            if (stored > UINT32_MAX) return false;
            // Only the length says a block is stored whole; the method field
            // names a coder, and one we do not know is damage.
            if (stored >= layout.blockSize)
                block.method = kMethodStored;
            else if (method == static_cast<uint32_t>(kMethodLzma) || method == static_cast<uint32_t>(kMethodDeflate))
                block.method = static_cast<int32_t>(method);
            else
                return false;
            block.storedLength = static_cast<uint32_t>(stored);
        }
        if (block.storedLength == 0 || block.storedLength > maxStored) return false;
        // Each length is checked before it is added, so offset stays within dataBytes and the
        // subtraction cannot wrap.
        if (block.storedLength > dataBytes - offset) return false;
        offset += block.storedLength;
        out.push_back(block);
    }
    return true;
}

}  // namespace daa

// Bits are taken lowest first and may cross bytes: width 3 at position 6 takes bits 6 and 7 of
// byte 0 as values 1 and 2, then bit 0 of byte 1 as value 4. A width over 32 gives 0 without
// reading data.
uint32_t ReadBits(uint32_t width, const uint8_t* data, uint64_t bitPosition) {
    if (width > 32) return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint64_t bit = bitPosition + i;
        value |= uint64_t{(data[bit >> 3] >> (bit & 7)) & 1u} << i;
    }
    return static_cast<uint32_t>(value);
}
