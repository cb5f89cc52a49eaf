/*
 * Finds the checksum array named by the root's attribute, claims its sectors, and later recomputes
 * the digests that depend on the whole session. FindChecksumArray leaves its result in the
 * control's checksumArray, and RewriteChecksumArray works from that, doing nothing unless the
 * array was found and rewriting is switched on. The rewrite reads the session back through
 * RelocationIo, so it must run after the writes whose content it is to cover.
 */
#include "imagemodel/session_checksums.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "byteio/engine_error.h"
#include "containers/corvin_file.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/relocation.h"
#include "platform/md5.h"
#include "volumefs/attribute_list.h"
#include "volumefs/checksum_tags.h"
#include "volumefs/rock_ridge_write.h"

namespace sessionsums {

namespace {

constexpr std::string_view kDigestName = "MD5";
// A number of the value takes at most this many bytes.
constexpr uint8_t kMaxNumberBytes = 8;

// One number of the value: a length byte, then that many bytes.
bool ReadNumber(std::span<const uint8_t> value, size_t& at, uint64_t& out) {
    if (at >= value.size()) return false;
    const uint8_t length = value[at++];
    // The size check subtracts from what is left rather than adding to the position. The bytes 02
    // 01 00 give 256.
    if (length == 0 || length > kMaxNumberBytes || value.size() - at < length) return false;
    out = 0;
    for (uint8_t i = 0; i < length; ++i) out = (out << 8) | value[at++];
    return true;
}

// The kept entries of the root's "." record, its continuation areas followed.
std::vector<SuspEntry> RootEntries(QuarnellControl& c, CorvinFile* file) {
    std::vector<SuspEntry> entries;
    QuarnellNodeTree* root = c.root;
    if (!root || !root->Extras().rockRidgeRecord.Data() || root->Extras().rockRidgeRecord.Capacity() < 34) return entries;
    RockRidgeSource source;
    source.directory = true;
    source.keptRecord = reinterpret_cast<const uint8_t*>(root->Extras().rockRidgeRecord.Data());
    source.keptLength = static_cast<size_t>(root->Extras().rockRidgeRecord.Capacity());
    source.sectorSize = c.sectorSize;
    const uint32_t sectorSize = c.sectorSize;
    CollectRockRidgeEntries(source, [file, sectorSize](uint32_t sector, std::vector<uint8_t>& out) {
        out.assign(sectorSize, 0);
        return file->ReadAt(uint64_t{sector} * sectorSize, out.data(), sectorSize) == sectorSize ? kErrSuccess
                                                                                                 : kErrReadImageFile;
    }, entries);
    return entries;
}

// The tag must also state its own sector, so a tag copied from another place is not taken for this
// one.
bool IsSessionTagAt(CorvinFile* file, uint32_t sector, uint32_t sectorSize) {
    std::vector<uint8_t> bytes(sectorSize, 0);
    volumefs::ChecksumTag tag;
    if (file->ReadAt(uint64_t{sector} * sectorSize, bytes.data(), sectorSize) != sectorSize) return false;
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), volumefs::kSessionTagName.size());
    return head == volumefs::kSessionTagName && volumefs::ParseChecksumTag(bytes, tag) && tag.pos == sector;
}

// Adds blocks [from, to) of what the update leaves to the digest.
int AddBlocks(RelocationIo& io, uint32_t from, uint32_t to, uint32_t sectorSize, Md5Context& md5) {
    std::vector<uint8_t> buffer(size_t(relocation::kCopySectors) * sectorSize);
    for (uint32_t at = from; at < to;) {
        // The last round may be shorter than the buffer, and only the sectors actually read reach
        // the digest.
        const uint32_t count = std::min(relocation::kCopySectors, to - at);
        if (int rc = io.ReadSectors(at, count, buffer.data())) return rc;
        Md5Update(buffer.data(), size_t(count) * sectorSize, md5);
        at += count;
    }
    return kErrSuccess;
}

}  // namespace

bool ParseArrayAttribute(std::span<const uint8_t> value, ChecksumArray& out) {
    size_t at = 0;
    uint64_t start = 0, end = 0, count = 0, size = 0;
    if (!ReadNumber(value, at, start) || !ReadNumber(value, at, end) || !ReadNumber(value, at, count) ||
        !ReadNumber(value, at, size))
        return false;
    const std::string_view name(reinterpret_cast<const char*>(value.data()) + at, value.size() - at);
    // With end at most UINT32_MAX and start not above it, the casts below lose nothing. The limit
    // on count also bounds the buffer that the rewrite allocates.
    if (name != kDigestName || size != kDigestSize || count < 2 || count > kMaxEntries || start > end ||
        end > UINT32_MAX)
        return false;
    out.start = static_cast<uint32_t>(start);
    out.end = static_cast<uint32_t>(end);
    out.count = static_cast<uint32_t>(count);
    return true;
}

uint32_t ArraySectors(const ChecksumArray& array, uint32_t sectorSize) {
    // Rounds up to whole sectors, in 64 bits: 200 entries are 3200 bytes, which take 2 sectors of
    // 2048.
    return static_cast<uint32_t>((uint64_t{array.count} * kDigestSize + sectorSize - 1) / sectorSize);
}

void FindChecksumArray(QuarnellControl& c, CorvinFile* file) {
    // Cleared first, so that each early return below leaves found false.
    c.checksumArray = ChecksumArray{};
    if (!file || !c.iso9660On || c.sectorSize < kDigestSize) return;
    std::vector<uint8_t> value;
    ChecksumArray array;
    if (!volumefs::FindAttribute(RootEntries(c, file), volumefs::kChecksumArrayAttribute, value) ||
        !ParseArrayAttribute(value, array))
        return;
    const uint32_t volumeEnd = std::min(c.volumeSpaceSize, c.memMgr.Capacity());
    const uint64_t arrayEnd = uint64_t{array.end} + ArraySectors(array, c.sectorSize);
    // One sector past the array must also lie in the volume, as the tag check reads it. Passing
    // this test also means arrayEnd fits in 32 bits.
    if (arrayEnd + 1 > volumeEnd) return;
    // The array's sectors belong to no tree: only free ones can be held, and
    // an array that shares a sector with a file is not one to rewrite.
    const auto tagSector = static_cast<uint32_t>(arrayEnd);
    array.hasTag = IsSessionTagAt(file, tagSector, c.sectorSize);
    const uint32_t held = static_cast<uint32_t>(arrayEnd - array.end) + (array.hasTag ? 1 : 0);
    // Each sector is checked before the claim, so a clash gives up the array with nothing claimed.
    for (uint32_t s = array.end; s < array.end + held; ++s)
        if (!c.memMgr.FindFreeRun(s)) return;
    if (c.memMgr.ClaimAt(nullptr, array.end, held, true) != kErrSuccess) return;
    array.found = true;
    c.checksumArray = array;
    // The tag is rewritten, not blanked.
    std::erase(c.checksumTagSectors, tagSector);
}

bool KeepsArrayPointer(const QuarnellControl& c) { return c.checksumArray.found && c.checksumArray.rewriting; }

int RewriteChecksumArray(QuarnellControl& c, RelocationIo& io) {
    const ChecksumArray& array = c.checksumArray;
    if (!KeepsArrayPointer(c)) return kErrSuccess;
    const uint32_t sectorSize = c.sectorSize;
    const uint32_t sectors = ArraySectors(array, sectorSize);
    // Whole sectors are read and written back, so the per-file entries and the padding after the
    // last entry pass through unchanged.
    std::vector<uint8_t> entries(size_t(sectors) * sectorSize);
    if (int rc = io.ReadSectors(array.end, sectors, entries.data())) return rc;
    Md5Context md5;
    Md5Init(md5);
    if (int rc = AddBlocks(io, array.start, array.end, sectorSize, md5)) return rc;
    // Finishing a copy gives entry 0 while md5 stays open. The tag's digest continues from it
    // below, without reading the session's blocks again.
    Md5Context session = md5;
    Md5Finish(session, entries.data());
    // The last entry covers the ones before it, so entry 0 must already be new here. With 5
    // entries, last is 64: bytes 0 to 63 are hashed and the result goes to byte 64.
    const size_t last = size_t(array.count - 1) * kDigestSize;
    Md5Context overall;
    Md5Init(overall);
    Md5Update(entries.data(), last, overall);
    Md5Finish(overall, entries.data() + last);
    if (int rc = io.WriteAt(entries.data(), uint64_t{array.end} * sectorSize, entries.size())) return rc;
    if (!array.hasTag) return kErrSuccess;
    const uint32_t tagSector = array.end + sectors;
    // md5 already holds [start, end). Adding the rewritten array sectors, padding included, brings
    // it up to the tag.
    Md5Update(entries.data(), entries.size(), md5);
    uint8_t digest[kDigestSize];
    Md5Finish(md5, digest);
    // The tag's size is the number of sectors before it: with start 0, end 1000 and 2 array
    // sectors, the tag lies at 1002 and covers 1002.
    const std::vector<uint8_t> tag =
        volumefs::BuildSessionTag(tagSector, array.start, tagSector - array.start, digest, sectorSize);
    return io.WriteAt(tag.data(), uint64_t{tagSector} * sectorSize, tag.size());
}

}  // namespace sessionsums
