/*
 * Presents a compressed UDIF disk image as a flat, read-only file of its decoded sectors. Opening
 * works backwards from the trailer at the end of the host file, which locates the resource fork; a
 * walk through that fork finds the block table, whose records become a sorted and checked chunk
 * list. Reads map the current position to a chunk, decode it whole and copy from a cache that
 * holds one chunk. Decoding relies on the bounds established while opening, so the chunk list must
 * not change between the check and the reads.
 */
#include "containers/dmg_file.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <limits>
#include <zlib.h>

#include "common/byte_order.h"
#include "byteio/raw_file.h"

using namespace udif;

namespace {

// Real images keep a few MiB in a chunk; a table that claims more for one
// chunk is refused rather than decoded into a huge buffer.
constexpr uint64_t kMaxChunkBytes = 64u << 20;
// The same bound in sectors, so that a record's count can be tested before it is multiplied into
// bytes.
constexpr uint32_t kMaxChunkSectors = kMaxChunkBytes / kSectorSize;
// Neither zlib nor bzip2 grows data anywhere near this much.
constexpr uint64_t StoredLimit(uint64_t decoded) { return decoded + decoded / 8 + 1024; }
// Budgets of the resource-fork walk and of one block table.
constexpr int kMaxResourceItems = 1 << 16;
constexpr int kMaxChunkRecords = 1 << 20;

bool ReadHostAt(CorvinRAWFile* file, uint64_t offset, void* buffer, size_t bytes) {
    // The host seek takes a signed 64-bit offset in two halves, so anything larger is refused
    // before the cast. A short read counts as failure.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    const auto at = static_cast<int64_t>(offset);
    if (RawFileSeek(file, SeekLow(at), SeekHigh(at), 0) != 0) return false;
    return RawFileRead(buffer, 1, bytes, file) == bytes;
}

bool HasTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool IsZeroType(uint32_t type) { return type == kChunkZeroFill || type == kChunkIgnored; }
// These are the kinds with bytes in the data fork; the zero kinds decode without reading the host
// file.
bool IsStoredType(uint32_t type) { return type == kChunkRaw || type == kChunkZlib || type == kChunkBzip2; }

// The trailer's two fork fields, when the file ends in a trailer whose
// forks lie in front of it.
bool ReadTrailer(CorvinRAWFile* file, uint64_t hostSize, uint64_t& dataForkLength, uint64_t& resourceFork) {
    // Besides refusing files too short for a trailer, this keeps hostSize - kTrailerSize from
    // wrapping, here and in the callers that subtract again after success.
    if (hostSize <= kTrailerSize) return false;
    uint8_t trailer[kTrailerSize];
    if (!ReadHostAt(file, hostSize - kTrailerSize, trailer, sizeof trailer)) return false;
    if (!HasTag(trailer + kTrailerSignature, "koly")) return false;
    dataForkLength = ReadBe64(trailer + kTrailerDataForkLength);
    resourceFork = ReadBe64(trailer + kTrailerResourceFork);
    // Only the data fork's length is compared here; both callers test the resource fork's offset
    // themselves.
    return dataForkLength <= hostSize - kTrailerSize;
}

}  // namespace

bool IsUDIFImage(const char* path) {
    CorvinRAWFile* file = RawFileOpen(path, "rb");
    if (!file) return false;
    bool found = false;
    if (RawFileSeek(file, 0, 0, 2) == 0) {
        const uint64_t hostSize = RawFileTell(file);
        uint64_t dataForkLength = 0, resourceFork = 0;
        // Only the trailer is examined, so a file that passes may still be refused by Open for its
        // block table.
        found = ReadTrailer(file, hostSize, dataForkLength, resourceFork) && resourceFork < hostSize - kTrailerSize;
    }
    RawFileClose(file);
    return found;
}

CorvinUDIFFile::CorvinUDIFFile() { readOnly = true; }

CorvinUDIFFile::~CorvinUDIFFile() {
    if (IsOpen()) Close();
}

void CorvinUDIFFile::Reset() {
    chunks.clear();
    cache.clear();
    // clear keeps the capacity, which may be a whole decoded chunk; this asks for it to be given
    // back.
    cache.shrink_to_fit();
    // Index 0 is also a real chunk, so the number means something only while the cache is not
    // empty. Read tests both.
    cachedChunk = 0;
    dataOffset = 0;
    position = 0;
}

bool CorvinUDIFFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    readOnly = true;
    if (!CorvinFile::Open(path, mode)) return false;
    // size still holds the host file's length here. It must be saved before size is replaced by
    // the decoded length, because the trailer is found from the host length.
    hostSize = size;
    Reset();
    if (!ReadTable()) {
        // A refused table may have left some chunks behind, so they are dropped before the host
        // file is closed.
        Reset();
        CorvinFile::Close();
        return false;
    }
    size = uint64_t{sectorCount} * sectorSize;
    position = 0;
    return true;
}

bool CorvinUDIFFile::ReadTable() {
    uint64_t resourceFork = 0;
    if (!ReadTrailer(raw, hostSize, dataForkLength, resourceFork)) return false;
    const uint64_t limit = hostSize - kTrailerSize;
    if (resourceFork >= limit) return false;
    uint8_t head[8];
    if (!ReadHostAt(raw, resourceFork, head, 4)) return false;
    // The fork's first u32 is the distance from its start to the first item. Each item is a u32
    // length followed by that many bytes.
    uint64_t item = resourceFork + ReadBe32(head);
    for (int walked = 0; item < limit && walked < kMaxResourceItems; ++walked) {
        if (item + sizeof head > limit || !ReadHostAt(raw, item, head, sizeof head)) return false;
        const uint32_t length = ReadBe32(head);
        if (HasTag(head + 4, "mish")) {
            uint8_t comment[4];
            // item + 4 steps over the length to the table itself; the rest leads to the comment
            // text of its first chunk record, which holds the opening mark.
            const uint64_t firstComment = item + 4 + kTableFirstChunk + kChunkCommentText;
            if (firstComment + sizeof comment > limit || !ReadHostAt(raw, firstComment, comment, sizeof comment))
                return false;
            // Only the first table that opens with the "+beg" mark is used.
            if (HasTag(comment, "+beg")) return ReadBlockTable(item + 4);
        }
        if (length == 0) return false;
        // An item at 1000 with length 300 is followed by one at 1304. The 64-bit sum cannot wrap,
        // since item is below the limit and length has 32 bits.
        item += uint64_t{length} + 4;
    }
    return false;
}

bool CorvinUDIFFile::ReadBlockTable(uint64_t tableAt) {
    const uint64_t limit = hostSize - kTrailerSize;
    uint8_t head[kTableFirstChunk];
    if (!ReadHostAt(raw, tableAt, head, sizeof head)) return false;
    const uint64_t sectors = ReadBe64(head + kTableSectorCount);
    dataOffset = ReadBe64(head + kTableDataOffset);
    // A data offset below the fork length leaves at least one byte of room, so the subtraction in
    // CheckTable cannot wrap.
    if (sectors > std::numeric_limits<uint32_t>::max() || dataOffset >= dataForkLength) return false;
    sectorCount = static_cast<uint32_t>(sectors);

    // The first record is the "+beg" mark that ReadTable has already matched, so reading starts at
    // the second.
    uint64_t recordAt = tableAt + kTableFirstChunk + kChunkRecordSize;
    for (int records = 0; records < kMaxChunkRecords; ++records, recordAt += kChunkRecordSize) {
        uint8_t r[kChunkRecordSize];
        if (recordAt + kChunkRecordSize > limit || !ReadHostAt(raw, recordAt, r, sizeof r)) return false;
        if (HasTag(r + kChunkCommentText, "+end")) {
            if (chunks.empty()) return false;
            // CheckTable compares each chunk only with the end of the one before, and FindChunk
            // does a binary search; both need ascending first sectors.
            std::sort(chunks.begin(), chunks.end(),
                      [](const auto& a, const auto& b) { return a.firstSector < b.firstSector; });
            return CheckTable();
        }
        const uint32_t type = ReadBe32(r + kChunkTypeField);
        const uint64_t first = ReadBe64(r + kChunkFirstSector);
        const uint64_t count = ReadBe64(r + kChunkSectorCount);
        const uint64_t offset = ReadBe64(r + kChunkStoredOffset);
        const uint64_t length = ReadBe64(r + kChunkStoredLength);
        // Comments that cover no sectors are dropped. One that claims sectors goes into the list
        // and is left to CheckTable.
        if (type == kChunkComment && count == 0) continue;
        // Every field is kept in the width the table holds; a value whose
        // high half matters is refused, never cut.
        constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
        if (first > kMax32 || count > kMax32 || length > kMax32) return false;
        chunks.push_back({type, static_cast<uint32_t>(first), static_cast<uint32_t>(count), offset,
                          static_cast<uint32_t>(length)});
    }
    // The record budget ran out before an end mark, which counts as a damaged table.
    return false;
}

// Each chunk must be a kind we can decode, lie inside the partition without
// overlapping its neighbour, keep its stored bytes inside the data fork, and
// decode to a bounded size.
bool CorvinUDIFFile::CheckTable() {
    // First sector not yet covered. After a chunk of sectors 0 to 7 the next may start at 8 or
    // later; a start at 10 leaves a gap that is accepted here and ends a read that reaches it.
    uint64_t nextFree = 0;
    for (const _UDIF_BLOCK_CONTROL& c : chunks) {
        if (!IsZeroType(c.type) && !IsStoredType(c.type)) return false;
        if (c.sectorCount > kMaxChunkSectors) return false;
        const uint64_t end = uint64_t{c.firstSector} + c.sectorCount;
        if (c.firstSector < nextFree || end > sectorCount) return false;
        nextFree = end;
        // Zero chunks occupy no stored bytes, so their offset and length are not examined.
        if (!IsStoredType(c.type)) continue;
        const uint64_t decoded = uint64_t{c.sectorCount} * kSectorSize;
        // Stored raw bytes that fall short of the chunk would leave a gap
        // with no data to fill it.
        if (c.type == kChunkRaw ? c.compressedLength < decoded : c.compressedLength > StoredLimit(decoded))
            return false;
        // The length is compared with what remains after the offset, rather than adding the two,
        // so a huge offset cannot wrap past the test.
        const uint64_t room = dataForkLength - dataOffset;
        if (c.compressedOffset > room || c.compressedLength > room - c.compressedOffset) return false;
    }
    return true;
}

int CorvinUDIFFile::FindChunk(uint64_t sector) const {
    // The table is sorted and free of overlaps: the candidate is the last
    // chunk that starts at or before the sector.
    auto it = std::upper_bound(chunks.begin(), chunks.end(), sector,
                               [](uint64_t s, const _UDIF_BLOCK_CONTROL& c) { return s < c.firstSector; });
    // With chunks at sectors 0 to 7 and from 10 on, sector 9 finds the second chunk, steps back to
    // the first and fails the end test below, giving -1 for the gap.
    if (it == chunks.begin()) return -1;
    --it;
    if (sector >= uint64_t{it->firstSector} + it->sectorCount) return -1;
    return static_cast<int>(it - chunks.begin());
}

bool CorvinUDIFFile::DecodeChunk(uint32_t index, std::vector<uint8_t>& out) {
    if (index >= chunks.size()) return false;
    const _UDIF_BLOCK_CONTROL& c = chunks[index];
    const size_t decoded = size_t{c.sectorCount} * kSectorSize;
    if (IsZeroType(c.type)) {
        out.assign(decoded, 0);
        return true;
    }
    const uint64_t at = dataOffset + c.compressedOffset;
    if (c.type == kChunkRaw) {
        out.resize(decoded);
        // Only the decoded size is read; stored bytes beyond it are ignored.
        return ReadHostAt(raw, at, out.data(), decoded);
    }
    // CheckTable has capped this length at StoredLimit of the decoded size, which bounds the
    // allocation.
    std::vector<uint8_t> stored(c.compressedLength);
    if (!ReadHostAt(raw, at, stored.data(), stored.size())) return false;
    // One spare sector of room shows a chunk that decodes to more than it
    // claims; anything but the exact size is damage.
    out.resize(decoded + kSectorSize);
    if (c.type == kChunkZlib) {
        // On entry this is the room in the buffer, on return the number of bytes written. The
        // bzip2 call below uses its counter the same way.
        uLongf produced = out.size();
        if (uncompress(out.data(), &produced, stored.data(), stored.size()) != Z_OK || produced != decoded)
            return false;
    } else {
        // The chunk cap plus one sector fits an unsigned int, so the cast loses nothing.
        unsigned int produced = static_cast<unsigned int>(out.size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &produced,
                                       reinterpret_cast<char*>(stored.data()),
                                       static_cast<unsigned int>(stored.size()), 0, 0) != BZ_OK ||
            produced != decoded)
            return false;
    }
    // The spare sector is cut off again because Read takes the cache's size as the length of the
    // chunk.
    out.resize(decoded);
    return true;
}

uint32_t CorvinUDIFFile::Read(void* buffer, uint32_t bytes) {
    if (!raw || position >= size) return 0;
    // The minimum is taken in 64 bits and never exceeds bytes, so the result fits 32 bits even for
    // a large image.
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - position));
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < wanted) {
        const int index = FindChunk(position / kSectorSize);
        // A gap in the table or a chunk that fails to decode ends the loop; the caller gets the
        // count copied so far, and position stands just behind those bytes.
        if (index < 0) break;
        if (static_cast<uint32_t>(index) != cachedChunk || cache.empty()) {
            // Decoding into a separate buffer leaves the cache and cachedChunk matching each other
            // when it fails.
            std::vector<uint8_t> decoded;
            if (!DecodeChunk(static_cast<uint32_t>(index), decoded)) break;
            cache.swap(decoded);
            cachedChunk = static_cast<uint32_t>(index);
        }
        const uint64_t inChunk = position - uint64_t{chunks[index].firstSector} * kSectorSize;
        if (inChunk >= cache.size()) break;
        // Takes at most the rest of this chunk; a request that crosses into the next goes round
        // the loop again.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cache.size() - inChunk, wanted - done));
        std::memcpy(out + done, cache.data() + inChunk, n);
        position += n;
        done += n;
    }
    return done;
}

int CorvinUDIFFile::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    case 2: base = static_cast<int64_t>(size); break;
    // An unknown origin leaves the position alone and still returns kSeekDone, as does a target
    // that is refused below. Tell shows where the file really stands.
    default: return kSeekDone;
    }
    uint64_t target;
    // A target behind the end is pulled back to the end, where Read returns 0.
    if (ResolveSeekTarget(base, SeekOffset(low, high), target)) position = std::min(target, size);
    return kSeekDone;
}

uint64_t CorvinUDIFFile::Tell() { return position; }

void CorvinUDIFFile::Close() {
    if (raw) CorvinFile::Close();
    // Cleared whether or not a host file was open; with a size of 0, Read returns nothing.
    size = 0;
    Reset();
}
