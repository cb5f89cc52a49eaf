// Checksum tags that some ISO 9660 writers put into otherwise unused sectors
// of the volume: one sector of text each, after the descriptor set, after the
// directory tree and at the end of the session, each naming its own sector
// ("pos=") and the next tag ("next="). A tag covers the sectors before it, so
// once an update rewrites descriptors or directories the tags are stale, and
// a reader that checks them refuses the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "volumefs/image_read.h"

namespace volumefs {

// The name that opens the tag at a session's end.
inline constexpr std::string_view kSessionTagName = "libisofs_checksum_tag_";
// A chain longer than this is not one a writer made.
constexpr int kMaxChecksumTags = 8;
// The tag's text fits in this many bytes at the start of its sector.
constexpr size_t kChecksumTagTextSize = 256;

struct ChecksumTag {
    uint32_t pos = 0;
    bool hasNext = false;
    uint32_t next = 0;
    // A tag over a copy of a later session's descriptors names where that
    // session, and its own tags, begin.
    uint32_t sessionStart = 0;
};

// False when the sector does not begin with a known tag name followed by
// " pos=" and a number.
bool ParseChecksumTag(std::span<const uint8_t> sector, ChecksumTag& out);

// The sectors of the tag chain that starts at `first` (the sector after the
// descriptor set terminator): each tag must name its own sector, and the
// chain moves forward only. A tag that names a later session's start goes on
// at the same place in that session.
std::vector<uint32_t> FindChecksumTags(const ImageReadFn& read, uint32_t sectorSize, uint32_t first);

// The sector of a session tag at `pos` whose digest `md5` covers `rangeSize`
// blocks from `rangeStart`: its line ends with the digest of the line up to
// and including the last digit of md5, and zeros fill the rest.
std::vector<uint8_t> BuildSessionTag(uint32_t pos, uint32_t rangeStart, uint32_t rangeSize, const uint8_t md5[16],
                                     uint32_t sectorSize);

}  // namespace volumefs
