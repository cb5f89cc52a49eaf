/*
 * Turns CD track tables into one self-contained byte block and back, and does the frame arithmetic
 * for their addresses. BuildTrackLayout writes header, names and records through PutTrackRecord;
 * ParseTrackLayout checks sizes and offsets before it reads the records back through
 * GetTrackRecord. Both record functions use the same field offsets, so a field that moves must
 * move for both. The remaining functions complete single entries or walk a table: part flags from
 * a lookup table, pregaps by session, addresses to and from frames. Nothing is kept between calls.
 */
#include "containers/track_layout.h"

#include <cstring>

#include "common/bcd.h"
#include "common/byte_order.h"
#include "common/token_parse.h"

namespace {

// Record field offsets.
constexpr uint32_t kRecMode = 11;
constexpr uint32_t kRecLength = 12;
constexpr uint32_t kRecFileOffset = 16;
constexpr uint32_t kRecStride = 24;
constexpr uint32_t kRecMainSize = 28;
constexpr uint32_t kRecSync = 32;
constexpr uint32_t kRecHeader = 36;
constexpr uint32_t kRecSubheader = 40;
constexpr uint32_t kRecUserData = 44;
constexpr uint32_t kRecEdc = 48;
constexpr uint32_t kRecHeaderTemplate = 52;
constexpr uint32_t kRecSubheaderTemplate = 56;
constexpr uint32_t kRecStart = 64;
// A 68-byte record ends just before this field, which is why GetTrackRecord has to supply a pregap
// for it. The field ends at byte 72, so bytes 72 to 119 of a full record are written as zero and
// ignored on reading.
constexpr uint32_t kRecPregap = 68;

// 1,152,000 frames, the worth of one step of the extension byte.
constexpr uint32_t kFramesPer256Minutes = 256 * kFramesPerMinute;

// The name at `offset` of the block, which must end inside it.
bool NameAt(std::span<const uint8_t> block, uint32_t offset, std::string& out) {
    // Cleared first, so an absent or rejected name leaves no text from an earlier parse.
    out.clear();
    if (offset == 0) return true;
    // Offset 0 already means "no name"; any other offset inside the header would read header
    // fields as text.
    if (offset < kLayoutHeaderSize || offset >= block.size()) return false;
    const auto* start = reinterpret_cast<const char*>(block.data() + offset);
    const size_t room = block.size() - offset;
    // The search stops at the block's end, so a name without its terminator shows up as length ==
    // room and is rejected.
    const size_t length = strnlen(start, room);
    if (length == room) return false;
    out.assign(start, length);
    return true;
}

// The four flags go into the entry as they stand: 1 where the file holds that part, -1 where it
// does not. An entry that was never described still has 0.
struct SectorShape {
    uint8_t mode;
    uint32_t mainSize;
    int32_t sync, header, subheader, edc;
    uint8_t headerMode;       // 0: leave the header template alone
    uint8_t subheaderSubmode; // 0: leave the subheader template alone
};

// Which parts of a raw sector a file holds, by mode and main-channel size.
constexpr SectorShape kSectorShapes[] = {
    {kModeAudio, kRawSectorSize, -1, -1, -1, -1, 0, 0},
    {1, kRawSectorSize, 1, 1, -1, 1, 0, 0},
    {1, kUserDataSize, -1, -1, -1, -1, 1, 0},
    {2, kRawSectorSize, 1, 1, 1, 1, 0, 0},
    {2, kMode2SectorSize, -1, -1, 1, 1, 2, 0},
    {2, kUserDataSize, -1, -1, -1, -1, 2, 0x08},
    {2, kForm2DataSize, -1, -1, -1, -1, 2, 0x28},
};

}  // namespace

void PutTrackRecord(uint8_t* out, const _CORVIN_TRACK_STRUCTURE& e, uint32_t bytes) {
    // The full record is built here and only its first part copied out, so the caller's buffer
    // needs just `bytes` bytes and a 68-byte record is an exact prefix of the long one.
    uint8_t rec[kTrackRecordSize] = {};
    // These twelve bytes fill offsets 0 to 11 in this order; GetTrackRecord picks them out by
    // index.
    const uint8_t head[] = {e.session, e.adrControl, e.tno, e.point, e.amin, e.asec,
                            e.aframe, e.pminExtension, e.pmin, e.psec, e.pframe, e.mode};
    std::memcpy(rec, head, sizeof head);
    PutLe32(rec + kRecLength, e.length);
    PutLe64(rec + kRecFileOffset, e.fileOffset);
    PutLe32(rec + kRecStride, e.stride);
    PutLe32(rec + kRecMainSize, e.mainSize);
    // A flag of -1 is stored as 0xFFFFFFFF, and the cast back to int32_t on reading restores it.
    PutLe32(rec + kRecSync, static_cast<uint32_t>(e.syncPresent));
    PutLe32(rec + kRecHeader, static_cast<uint32_t>(e.headerPresent));
    PutLe32(rec + kRecSubheader, static_cast<uint32_t>(e.subheaderPresent));
    PutLe32(rec + kRecUserData, static_cast<uint32_t>(e.userDataPresent));
    PutLe32(rec + kRecEdc, static_cast<uint32_t>(e.edcPresent));
    std::memcpy(rec + kRecHeaderTemplate, e.headerTemplate, 4);
    std::memcpy(rec + kRecSubheaderTemplate, e.subheaderTemplate, 8);
    PutLe32(rec + kRecStart, e.start);
    PutLe32(rec + kRecPregap, e.pregap);
    std::memcpy(out, rec, bytes < kTrackRecordSize ? bytes : kTrackRecordSize);
}

_CORVIN_TRACK_STRUCTURE GetTrackRecord(const uint8_t* in, uint32_t bytes) {
    // Fields past the given bytes read as zero.
    uint8_t rec[kTrackRecordSize] = {};
    std::memcpy(rec, in, bytes < kTrackRecordSize ? bytes : kTrackRecordSize);
    _CORVIN_TRACK_STRUCTURE e;
    e.session = rec[0];
    e.adrControl = rec[1];
    e.tno = rec[2];
    e.point = rec[3];
    e.amin = rec[4];
    e.asec = rec[5];
    e.aframe = rec[6];
    e.pminExtension = rec[7];
    e.pmin = rec[8];
    e.psec = rec[9];
    e.pframe = rec[10];
    e.mode = rec[kRecMode];
    e.length = ReadLe32(rec + kRecLength);
    e.fileOffset = ReadLe64(rec + kRecFileOffset);
    e.stride = ReadLe32(rec + kRecStride);
    e.mainSize = ReadLe32(rec + kRecMainSize);
    e.syncPresent = static_cast<int32_t>(ReadLe32(rec + kRecSync));
    e.headerPresent = static_cast<int32_t>(ReadLe32(rec + kRecHeader));
    e.subheaderPresent = static_cast<int32_t>(ReadLe32(rec + kRecSubheader));
    e.userDataPresent = static_cast<int32_t>(ReadLe32(rec + kRecUserData));
    e.edcPresent = static_cast<int32_t>(ReadLe32(rec + kRecEdc));
    std::memcpy(e.headerTemplate, rec + kRecHeaderTemplate, 4);
    std::memcpy(e.subheaderTemplate, rec + kRecSubheaderTemplate, 8);
    e.start = ReadLe32(rec + kRecStart);
    e.pregap = bytes > kRecPregap ? ReadLe32(rec + kRecPregap) : 150;
    return e;
}

std::vector<uint8_t> BuildTrackLayout(const std::string& dataPath, const std::string& descriptorPath,
                                      const std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    if (entries.size() > kMaxLayoutRecords) return {};
    // With both names empty no name bytes are written. Otherwise both terminators are reserved,
    // even for an empty name: a 9-character data path alone takes 11 bytes, so the records start
    // at 64 + 11 = 75.
    const uint64_t names = dataPath.empty() && descriptorPath.empty() ? 0 : dataPath.size() + descriptorPath.size() + 2;
    const uint64_t total = kLayoutHeaderSize + names + uint64_t{kTrackRecordSize} * entries.size();
    // Keeps every offset and the size field well inside 32 bits, which the casts below rely on.
    if (total > UINT32_MAX / 2) return {};
    std::vector<uint8_t> block(total, 0);
    uint32_t at = kLayoutHeaderSize;
    PutLe32(block.data() + kLayoutSize, static_cast<uint32_t>(total));
    if (names != 0) {
        // An empty name keeps offset 0, which NameAt takes as absent. The terminators need no
        // writing, because the block starts out filled with zeros.
        if (!dataPath.empty()) PutLe32(block.data() + kLayoutDataPath, at);
        std::memcpy(block.data() + at, dataPath.data(), dataPath.size());
        at += static_cast<uint32_t>(dataPath.size()) + 1;
        if (!descriptorPath.empty()) PutLe32(block.data() + kLayoutDescriptorPath, at);
        std::memcpy(block.data() + at, descriptorPath.data(), descriptorPath.size());
        at += static_cast<uint32_t>(descriptorPath.size()) + 1;
    }
    PutLe32(block.data() + kLayoutRecordCount, static_cast<uint32_t>(entries.size()));
    PutLe32(block.data() + kLayoutFirstRecord, at);
    for (const auto& e : entries) {
        PutTrackRecord(block.data() + at, e);
        at += kTrackRecordSize;
    }
    return block;
}

bool ParseTrackLayout(std::span<const uint8_t> block, TrackLayoutView& view) {
    if (block.size() < kLayoutHeaderSize) return false;
    const uint32_t size = ReadLe32(block.data() + kLayoutSize);
    if (size < kLayoutHeaderSize || size > block.size()) return false;
    // The buffer may be longer than the layout. From here on names and records are held to the
    // stated size, not to the buffer's.
    block = block.first(size);
    const uint32_t count = ReadLe32(block.data() + kLayoutRecordCount);
    const uint32_t first = ReadLe32(block.data() + kLayoutFirstRecord);
    // The sum is taken in 64 bits because `first` comes from the block and could wrap a 32-bit sum
    // back into range.
    if (count > kMaxLayoutRecords || first < kLayoutHeaderSize ||
        uint64_t{first} + uint64_t{count} * kTrackRecordSize > size)
        return false;
    if (!NameAt(block, ReadLe32(block.data() + kLayoutDataPath), view.dataPath) ||
        !NameAt(block, ReadLe32(block.data() + kLayoutDescriptorPath), view.descriptorPath))
        return false;
    // Size and entries change only once all checks have passed; the two names may already have
    // been replaced when parsing fails.
    view.size = size;
    view.entries.clear();
    for (uint32_t i = 0; i < count; ++i)
        view.entries.push_back(GetTrackRecord(block.data() + first + i * kTrackRecordSize));
    return true;
}

uint32_t TocEntryFrames(const _CORVIN_TRACK_STRUCTURE& e) {
    // Extension 1, minute 4, second 2, frame 10 gives (256 + 4) * 4500 + 150 + 10 = 1,170,160.
    return (uint32_t{e.pminExtension} * 256 + e.pmin) * kFramesPerMinute + uint32_t{e.psec} * kFramesPerSecond +
           e.pframe;
}

uint32_t FramesToTocEntry(_CORVIN_TRACK_STRUCTURE& e, uint32_t frames) {
    e.pminExtension = static_cast<uint8_t>(frames / kFramesPer256Minutes);
    // The cast keeps the low eight bits, which is the minute count modulo 256; the rest is in the
    // extension byte. Frames 1,170,160 are 260 minutes, stored as extension 1 and minute 4, with
    // second 2 and frame 10, and the function returns 15,602.
    e.pmin = static_cast<uint8_t>(frames / kFramesPerMinute);
    e.psec = static_cast<uint8_t>(frames / kFramesPerSecond % 60);
    e.pframe = static_cast<uint8_t>(frames % kFramesPerSecond);
    return frames / kFramesPerSecond;
}

void FramesToBcdMsf(uint8_t* out, uint32_t frames) {
    // Two BCD digits hold at most 99, so minutes wrap at 100: 101 minutes come out as 01.
    out[0] = CdcToBcd(static_cast<uint8_t>(frames / kFramesPerMinute % 100));
    out[1] = CdcToBcd(static_cast<uint8_t>(frames % kFramesPerMinute / kFramesPerSecond));
    out[2] = CdcToBcd(static_cast<uint8_t>(frames % kFramesPerSecond));
}

void SettlePregaps(std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    // No 8-bit session number equals -1, so the first track found counts as the first of its
    // session.
    int session = -1;
    for (auto& e : entries) {
        if (!e.IsTrack()) continue;
        const bool first = e.session != session;
        // Updated for tracks with a stated pregap too; otherwise the track after one would be
        // taken for the session's first. Sessions must be contiguous in the table, as a session
        // number met again later counts as new.
        session = e.session;
        if (e.pregap == kPregapUnstated) e.pregap = first ? kSessionPregapFrames : 0;
    }
}

int FindTrackEntry(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries, uint8_t track, int start) {
    // A negative start searches from the beginning and one past the end finds nothing, so a caller
    // can go on from the last match plus one.
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < entries.size(); ++i)
        if (entries[i].point == track) return static_cast<int>(i);
    return -1;
}

bool DescribeTrackSectors(_CORVIN_TRACK_STRUCTURE& e) {
    // No two rows share mode and size, so at most one fits. Without a match the entry is left
    // untouched.
    for (const SectorShape& s : kSectorShapes) {
        if (s.mode != e.mode || s.mainSize != e.mainSize) continue;
        e.syncPresent = s.sync;
        e.headerPresent = s.header;
        e.subheaderPresent = s.subheader;
        e.userDataPresent = 1;
        e.edcPresent = s.edc;
        // Audio has neither header nor subheader, so templates left from an earlier description
        // are cleared. Data shapes overwrite only the templates their row names.
        if (e.mode == kModeAudio) {
            std::memset(e.headerTemplate, 0, sizeof e.headerTemplate);
            std::memset(e.subheaderTemplate, 0, sizeof e.subheaderTemplate);
        }
        if (s.headerMode != 0) {
            const uint8_t header[4] = {0, 0, 0, s.headerMode};
            std::memcpy(e.headerTemplate, header, 4);
        }
        if (s.subheaderSubmode != 0) {
            // An XA subheader is four bytes given twice, so the submode goes to bytes 2 and 6.
            const uint8_t sub[8] = {0, 0, s.subheaderSubmode, 0, 0, 0, s.subheaderSubmode, 0};
            std::memcpy(e.subheaderTemplate, sub, 8);
        }
        return true;
    }
    return false;
}

bool ParseDecOrHex(std::string_view text, uint32_t& out) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    text.remove_prefix(at);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return false;
    // A bare "0x" is too short for this branch and goes to the decimal parser.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseHexNumber(text, out);
    int32_t value = 0;
    if (!ParseDecimalNumber(text, value)) return false;
    // Decimal values pass through a signed 32-bit integer, while hexadecimal ones are parsed
    // straight into `out`.
    out = static_cast<uint32_t>(value);
    return true;
}
