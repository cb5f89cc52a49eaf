/*
 * Reads and writes one-line text tags that sit at the start of a sector. ParseChecksumTag picks
 * the numbers out of a tag's line, FindChecksumTags uses it to follow a chain from sector to
 * sector, and BuildSessionTag composes a new line that carries a digest of itself. Reading goes by
 * names and positions and does not compare digests.
 */
#include "volumefs/checksum_tags.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/md5.h"

namespace volumefs {

namespace {

// Tag names; each is followed by a version suffix ("_v1") and a space.
constexpr std::string_view kTagNames[] = {
    "libisofs_sb_checksum_tag_",
    "libisofs_rlsb32_checksum_tag_",
    "libisofs_tree_checksum_tag_",
    kSessionTagName,
};

// The keys passed in begin with a space, so " pos=" cannot match the tail of a longer key. The
// number must be decimal digits right after the key; when there are none, or they exceed 32 bits,
// value stays as it was.
bool NumberAfter(std::string_view text, std::string_view key, uint32_t& value) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    const char* begin = text.data() + at + key.size();
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    return error == std::errc() && end != begin;
}

}  // namespace

bool ParseChecksumTag(std::span<const uint8_t> sector, ChecksumTag& out) {
    const size_t size = sector.size() < kChecksumTagTextSize ? sector.size() : kChecksumTagTextSize;
    const std::string_view text(reinterpret_cast<const char*>(sector.data()), size);
    const std::string_view line = text.substr(0, text.find('\n'));
    bool named = false;
    for (std::string_view name : kTagNames) named = named || line.starts_with(name);
    if (!named || line.find(' ') == std::string_view::npos) return false;
    // The cut keeps the space itself, so " pos=" is found even directly after the tag name.
    const std::string_view fields = line.substr(line.find(' '));
    if (!NumberAfter(fields, " pos=", out.pos)) return false;
    out.hasNext = NumberAfter(fields, " next=", out.next);
    if (!NumberAfter(fields, " session_start=", out.sessionStart)) out.sessionStart = 0;
    return true;
}

std::vector<uint32_t> FindChecksumTags(const ImageReadFn& read, uint32_t sectorSize, uint32_t first) {
    std::vector<uint32_t> sectors;
    std::array<uint8_t, kChecksumTagTextSize> head{};
    uint32_t at = first;
    for (int i = 0; i < kMaxChecksumTags; ++i) {
        ChecksumTag tag;
        if (!read(uint64_t{at} * sectorSize, head) || !ParseChecksumTag(head, tag) || tag.pos != at) break;
        sectors.push_back(at);
        uint32_t next = tag.hasNext ? tag.next : 0;
        // With first 19 and session_start=1000 the walk goes on at sector 1019; the second test
        // keeps that sum from wrapping past 32 bits.
        if (!tag.hasNext && tag.sessionStart > 0 && tag.sessionStart <= UINT32_MAX - first)
            next = tag.sessionStart + first;
        // A tag without a successor leaves next at 0 and ends here too. Sector numbers that
        // strictly rise rule out loops.
        if (next <= at) break;
        at = next;
    }
    return sectors;
}

namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::vector<uint8_t> BuildSessionTag(uint32_t pos, uint32_t rangeStart, uint32_t rangeSize, const uint8_t md5[16],
                                     uint32_t sectorSize) {
    std::string line = std::string(kSessionTagName) + "v1 pos=" + std::to_string(pos) +
                       " range_start=" + std::to_string(rangeStart) + " range_size=" + std::to_string(rangeSize) +
                       " md5=" + Hex(md5, 16);
    Md5Context context;
    Md5Init(context);
    Md5Update(line.data(), line.size(), context);
    uint8_t self[16];
    Md5Finish(context, self);
    line += " self=" + Hex(self, 16) + "\n";
    std::vector<uint8_t> sector(sectorSize, 0);
    // Even with ten-digit numbers the line is 160 bytes long, so it fits in the part of the sector
    // that ParseChecksumTag looks at.
    std::memcpy(sector.data(), line.data(), std::min<size_t>(line.size(), sectorSize));
    return sector;
}

}  // namespace volumefs
