/*
 * Builds the byte record that describes an image to a virtual drive, choosing the reader by file
 * extension. CUE sheets are parsed here line by line, then laid out over their data file; CCD, MDS
 * and NRG images go through their own descriptor readers. These four end in Assemble, which writes
 * both paths and the track records into one block, while any other file gets a record holding just
 * its path. Failure at any stage gives a null pointer, not a partial record. The accessors at the
 * end read such a record back.
 */
#include "containers/mount_record.h"

#include <cstring>
#include <strings.h>

#include "common/byte_order.h"
#include "common/token_parse.h"
#include "containers/ccd_file.h"
#include "containers/corvin_file.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"
#include "containers/mds_file.h"
#include "containers/nrg_file.h"
#include "containers/sheet_data_file.h"
#include "containers/track_layout.h"

namespace {

// The block header's size, and the zero bytes that end a record.
constexpr uint32_t kBlockHeader = 64;
// Counted in the record's total size but not in the block's own size field.
constexpr uint32_t kRecordTail = 3;
constexpr uint8_t kAudioAdrControl = 0x10;
constexpr uint8_t kDataAdrControl = 0x14;

// Lays out a kind-1 record. With keepStart false the track records carry start 0; entries that are
// not tracks carry 0 either way.
std::unique_ptr<_QVD_MOUNT_INFO> Assemble(const std::string& dataPath, const std::string& descriptorPath,
                                          const std::vector<_CORVIN_TRACK_STRUCTURE>& entries, bool keepStart) {
    // Checked before the sizes are narrowed to 32 bits and added up.
    if (entries.size() > kMaxLayoutRecords || dataPath.size() >= kMaxHostPath || descriptorPath.size() >= kMaxHostPath)
        return nullptr;
    // The 78 is the 9-byte record header, the 64-byte block header, a terminator for each path and
    // the 3-byte tail. Paths of 10 and 12 characters with 4 entries of 68 bytes give 10 + 12 + 272
    // + 78 = 372.
    const uint32_t total = static_cast<uint32_t>(dataPath.size() + descriptorPath.size() +
                                                 entries.size() * kMountTrackRecordSize + 78);
    auto record = std::make_unique<_QVD_MOUNT_INFO>();
    auto& b = record->bytes;
    // The zero fill supplies the path terminators, the tail and every field not written below, the
    // drive id among them.
    b.assign(total, 0);
    PutLe32(b.data(), total);
    b[8] = kMountKindTrackTable;
    uint8_t* block = b.data() + kMountHeaderSize;
    // Offsets in the block count from the block's start, not the record's. In the 372-byte example
    // the descriptor path is at 75 and the records at 88, ending at 360, which is the block size
    // stored.
    const uint32_t descriptorAt = kBlockHeader + static_cast<uint32_t>(dataPath.size()) + 1;
    const uint32_t recordsAt = descriptorAt + static_cast<uint32_t>(descriptorPath.size()) + 1;
    PutLe32(block, total - kMountHeaderSize - kRecordTail);
    PutLe32(block + 4, kBlockHeader);
    PutLe32(block + 8, static_cast<uint32_t>(entries.size()));
    PutLe32(block + 12, recordsAt);
    PutLe32(block + 16, descriptorAt);
    std::memcpy(block + kBlockHeader, dataPath.data(), dataPath.size());
    std::memcpy(block + descriptorAt, descriptorPath.data(), descriptorPath.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Works on a copy, so clearing start leaves the caller's entries alone.
        _CORVIN_TRACK_STRUCTURE e = entries[i];
        if (!keepStart || !e.IsTrack()) e.start = 0;
        PutTrackRecord(block + recordsAt + i * kMountTrackRecordSize, e, kMountTrackRecordSize);
    }
    return record;
}

std::unique_ptr<_QVD_MOUNT_INFO> PlainRecord(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= kMaxHostPath) return nullptr;
    auto record = std::make_unique<_QVD_MOUNT_INFO>();
    // The 9-byte header, the path and four zero bytes, the first of which terminates the path: 20
    // characters make a 33-byte record.
    record->bytes.assign(length + 13, 0);
    PutLe32(record->bytes.data(), static_cast<uint32_t>(record->bytes.size()));
    record->bytes[8] = kMountKindPath;
    std::memcpy(record->bytes.data() + kMountHeaderSize, path, length);
    return record;
}

// A trial open: the image object is thrown away and only the outcome kept.
bool OpensThroughFactory(const char* path) {
    CorvinFile* file = CreateImageFile(path, 0);
    const bool ok = file && file->Open(path, "rb");
    delete file;
    return ok;
}

// --- CUE sheets, as the drive sees them: every track in session 1 ---

struct CueMountParser {
    // Feed every line to Line() in sheet order, then call Lay() once with the data file's size.
    // sheetPath is a reference and must outlive the parser.
    const std::string& sheetPath;
    std::string dataPath;
    std::vector<_CORVIN_TRACK_STRUCTURE> tracks;
    uint32_t session = 0;

    _CORVIN_TRACK_STRUCTURE* Current() { return tracks.empty() ? nullptr : &tracks.back(); }

    // False rejects the whole sheet. Each ReadWord call moves at past what it read, so the
    // branches must read their words in order.
    bool Line(std::string_view line) {
        int at = 0;
        const std::string keyword = ReadWord(line, at);
        if (SameText(keyword, "FILE")) {
            std::string path;
            if (ReadSheetDataFile(sheetPath, line, at, path) != SheetFileLookup::kFound) return false;
            if (!dataPath.empty() && dataPath != path) return false;  // one data file only
            dataPath = path;
        } else if (SameText(keyword, "SESSION")) {
            // Session numbers must rise by one. A TRACK before any SESSION line opens session 1,
            // so the next SESSION must then be 2.
            int32_t n = 0;
            if (!ParseDecimalNumber(ReadWord(line, at), n) || n != static_cast<int32_t>(session) + 1 ||
                n > static_cast<int32_t>(kMaxSessionNumber))
                return false;
            session = static_cast<uint32_t>(n);
        } else if (SameText(keyword, "TRACK")) {
            return Track(line, at);
        } else if (SameText(keyword, "INDEX")) {
            // Sheet times count from block 0, so 00:00:00 is stored as frame kLbaZeroFrames. A
            // zero address means not set yet, so a repeated INDEX 01 changes nothing. Other index
            // numbers are only checked for form.
            int32_t index = 0;
            uint32_t frames = 0;
            auto* t = Current();
            if (!t || !ParseDecimalNumber(ReadWord(line, at), index) || !ReadCdTime(line, at, frames)) return false;
            // The track starts at its INDEX 01; INDEX 00 is its pregap.
            if (index == 1 && TocEntryFrames(*t) == 0) FramesToTocEntry(*t, frames + kLbaZeroFrames);
        } else if (SameText(keyword, "PREGAP") || SameText(keyword, "POSTGAP")) {
            // The time must parse, but it does not move any track.
            uint32_t frames = 0;
            return ReadCdTime(line, at, frames);
        } else if (SameText(keyword, "FLAGS")) {
            auto* t = Current();
            // Flags ahead of the first track have nothing to apply to and are passed over.
            if (!t) return true;
            for (std::string word = ReadWord(line, at); !word.empty(); word = ReadWord(line, at)) {
                // The flags are bits in the low half of adrControl: PRE turns an audio track's
                // 0x10 into 0x11.
                if (SameText(word, "PRE")) t->adrControl |= 0x01;
                else if (SameText(word, "DCP")) t->adrControl |= 0x02;
                else if (SameText(word, "4CH")) t->adrControl |= 0x08;
            }
        }
        return true;  // REM and everything else
    }

    bool Track(std::string_view line, int& at) {
        int32_t n = 0;
        // Numbers must run 1, 2, 3 without gaps, so the track count is also the last track number.
        if (!ParseDecimalNumber(ReadWord(line, at), n) || n != static_cast<int32_t>(tracks.size()) + 1 ||
            n > static_cast<int32_t>(kMaxTrackNumber))
            return false;
        if (session == 0) session = 1;
        const std::string type = ReadWord(line, at);
        _CORVIN_TRACK_STRUCTURE t;
        t.session = 1;
        t.point = static_cast<uint8_t>(n);
        if (SameText(type, "AUDIO") || SameText(type, "MODE0")) {
            t.mode = kModeAudio;
            t.adrControl = kAudioAdrControl;
        } else if (SameText(type, "MODE1") || SameText(type, "MODE2")) {
            t.mode = SameText(type, "MODE1") ? 1 : 2;
            t.adrControl = kDataAdrControl;
            int32_t size = 0;
            // For MODE1/2352 the first word ends at the slash, where at now stands; the digits
            // after it are the sector size. Zero is refused because Lay() divides by it.
            if (static_cast<size_t>(at) >= line.size() || line[static_cast<size_t>(at)] != '/') return false;
            ++at;
            if (!ParseDecimalNumber(ReadWord(line, at), size) || size <= 0 || size > 0xFFFF) return false;
            t.stride = t.mainSize = static_cast<uint32_t>(size);
        } else {
            return false;
        }
        tracks.push_back(t);
        return true;
    }

    // Places the tracks back to back in the data file. Each runs from its INDEX 01 to the next
    // track's, and the last takes what remains. Starts at frames 150 and 1150 with 2352-byte
    // sectors give track 1 a length of 1000 and put track 2 at byte 2352000.
    bool Lay(uint64_t dataSize) {
        uint64_t offset = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            auto& t = tracks[i];
            t.start = TocEntryFrames(t);
            // A zero start means the track had no INDEX 01. Testing the offset here also keeps the
            // subtraction for the last track from wrapping.
            if (offset >= dataSize || t.start == 0) return false;
            t.fileOffset = offset;
            if (i + 1 < tracks.size()) {
                const uint32_t next = TocEntryFrames(tracks[i + 1]);
                // Also catches a next track without INDEX 01, whose address is still 0.
                if (next <= t.start) return false;
                t.length = next - t.start;
            } else {
                // Rounds down, so trailing bytes that do not fill a sector are left out.
                const uint64_t length = (dataSize - offset) / t.stride;
                if (length == 0 || length > UINT32_MAX / 2) return false;
                t.length = static_cast<uint32_t>(length);
            }
            offset += uint64_t{t.length} * t.stride;
            if (!DescribeTrackSectors(t)) return false;
        }
        return true;
    }
};

}  // namespace

uint32_t _QVD_MOUNT_INFO::TotalSize() const { return bytes.size() >= 4 ? ReadLe32(bytes.data()) : 0; }

// A record too short to hold the kind byte reads as kind 0, which makes TrackTable() empty.
uint8_t _QVD_MOUNT_INFO::Kind() const { return bytes.size() > 8 ? bytes[8] : 0; }

// The span points into bytes, so it is valid only while the record lives and bytes is not changed.
// It covers the size the block states, without the record's tail.
std::span<const uint8_t> _QVD_MOUNT_INFO::TrackTable() const {
    if (Kind() != kMountKindTrackTable || bytes.size() < kMountHeaderSize + 4) return {};
    const uint32_t size = ReadLe32(bytes.data() + kMountHeaderSize);
    if (size > bytes.size() - kMountHeaderSize) return {};
    return std::span<const uint8_t>(bytes).subspan(kMountHeaderSize, size);
}

std::unique_ptr<_QVD_MOUNT_INFO> ReadCueMountRecord(const std::string& path) {
    std::string text;
    std::vector<std::string_view> lines;
    if (!ReadDescriptorFile(path, text) || !SplitDescriptorLines(text, lines)) return nullptr;
    // The lines are views into text, which therefore has to stay alive and unchanged during
    // parsing.
    CueMountParser parser{path, {}, {}};
    for (std::string_view line : lines)
        if (!parser.Line(line)) return nullptr;
    uint64_t dataSize = 0;
    if (parser.dataPath.empty() || parser.tracks.empty() || !RegularFileSize(parser.dataPath, dataSize) ||
        !parser.Lay(dataSize))
        return nullptr;
    const auto& first = parser.tracks.front();
    const auto& last = parser.tracks.back();
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    // The three TOC points come first, in the order first track, last track, lead-out; the indexes
    // below rely on it.
    for (uint8_t point : {kPointFirstTrack, kPointLastTrack, kPointLeadOut}) {
        _CORVIN_TRACK_STRUCTURE e;
        e.session = 1;
        e.adrControl = first.adrControl;
        e.mode = first.mode;
        e.point = point;
        entries.push_back(e);
    }
    entries[0].pmin = 1;
    entries[0].psec = first.mode == 2 ? 2 : 0;
    entries[1].pmin = static_cast<uint8_t>(parser.tracks.size());
    // The lead-out begins where the last track ends: start 150 and length 1000 give frame 1150, or
    // 0:15:25.
    FramesToTocEntry(entries[2], last.start + last.length);
    entries.insert(entries.end(), parser.tracks.begin(), parser.tracks.end());
    return Assemble(parser.dataPath, path, entries, true);
}

std::unique_ptr<_QVD_MOUNT_INFO> ReadCcdMountRecord(const std::string& path) {
    TrackDescriptor d;
    return ReadCcdDescriptor(path, TrackRules::Mount, d) ? Assemble(d.dataPath, path, d.entries, true) : nullptr;
}

std::unique_ptr<_QVD_MOUNT_INFO> ReadMdsMountRecord(const std::string& path) {
    TrackDescriptor d;
    return ReadMdsDescriptor(path, TrackRules::Mount, d) ? Assemble(d.dataPath, path, d.entries, true) : nullptr;
}

std::unique_ptr<_QVD_MOUNT_INFO> ReadNrgMountRecord(const std::string& path) {
    TrackDescriptor d;
    // Unlike the other readers, this one passes false, so the records hold no start frame.
    return ReadNrgDescriptor(path, TrackRules::Mount, d) ? Assemble(d.dataPath, path, d.entries, false) : nullptr;
}

std::unique_ptr<_QVD_MOUNT_INFO> BuildMountRecord(const char* path, uint8_t skipCheck, uint8_t check) {
    if (!path) return nullptr;
    // The last dot in the whole path counts. In a path like a.b/c the extension comes out as b/c,
    // matches nothing and is handled as a plain file.
    const char* dot = std::strrchr(path, '.');
    const char* extension = dot ? dot + 1 : "";
    if (!strcasecmp(extension, "cue")) return ReadCueMountRecord(path);
    if (!strcasecmp(extension, "ccd")) return ReadCcdMountRecord(path);
    if (!strcasecmp(extension, "mds")) return ReadMdsMountRecord(path);
    if (!strcasecmp(extension, "nrg")) return ReadNrgMountRecord(path);
    // Reached only by plain files; the descriptor types above always go through their reader,
    // whatever the two flags say.
    const bool checked = !skipCheck && (strcasecmp(extension, "iso") != 0 || check == 1);
    if (checked && !OpensThroughFactory(path)) return nullptr;
    return PlainRecord(path);
}
