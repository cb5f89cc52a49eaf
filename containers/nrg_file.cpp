/*
 * Reads the chunk list of an NRG image and builds the TOC and track entries from it. The footer at
 * the end of the file gives the format version and the first chunk's offset; the chunks are then
 * walked forward to an end tag. Cue chunks create a session's entries, and DAO chunks then fill in
 * sector size, mode and position, so cue chunks must come first; an ETN chunk alone describes a
 * single data track. Version 1 images get a last pass that moves tracks to where their byte
 * offsets put them. NrgReader carries the state shared by these steps.
 */
#include "containers/nrg_file.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/bcd.h"
#include "common/byte_order.h"
#include "containers/descriptor_text.h"
#include "byteio/raw_file.h"

namespace {

// A four-byte tag and a 64-bit chunk offset.
constexpr uint32_t kFooterSize = 12;
// Version 1 files (32-bit offsets): "NERO" and a u32 chunk offset in the
// last 8 bytes; their chunks CUES, DAOI and ETNF are CUEX, DAOX and ETN2
// with 32-bit offsets and sizes.
constexpr uint32_t kFooterV1Size = 8;
// A four-byte tag and the big-endian u32 size of the body, which does not count the header.
constexpr uint32_t kChunkHeaderSize = 8;
// A descriptor chunk that is read is at most this large.
constexpr uint32_t kMaxChunkBody = 65536;
// Chunks walked at most; a real image has a handful.
constexpr uint32_t kMaxChunks = 4096;
// Byte 0 is ADR/CONTROL with its halves swapped, byte 1 the track in BCD, byte 2 the index, and
// the address lies in bytes 4-7 or, as M:S:F, in 5-7.
constexpr uint32_t kCuePointSize = 8;
constexpr uint8_t kLeadOutTrack = 0xAA;
// This and kIndexMsf are tested as bits of the index byte, not compared with it.
constexpr uint8_t kIndexOne = 0x01;
constexpr uint8_t kIndexMsf = 0x10;
constexpr uint8_t kDefaultAdrControl = 0x14;
// DAOX body and entries.
constexpr uint32_t kDaoFirstTrack = 20;
constexpr uint32_t kDaoLastTrack = 21;
constexpr uint32_t kDaoEntries = 22;
constexpr uint32_t kDaoEntrySize = 42;
constexpr uint32_t kDaoStride = 12;
constexpr uint32_t kDaoMode = 14;
constexpr uint32_t kDaoIndex0 = 18;
constexpr uint32_t kDaoIndex1 = 26;
constexpr uint32_t kDaoEnd = 34;
// Both versions keep the same fields up to index 0 at 18. From there three offsets follow, 4 bytes
// each in version 1 (18, 22, 26, entry end 30) and 8 in version 2 (18, 26, 34, entry end 42).
constexpr uint32_t kDaoV1EntrySize = 30;
constexpr uint32_t kDaoV1Index1 = 22;
constexpr uint32_t kDaoV1End = 26;
// ETN2 and ETNF bodies: the first entry's size.
constexpr uint32_t kEtnSize = 8;
constexpr uint32_t kEtnV1Size = 4;

// Where a format version keeps its numbers.
struct NrgVersion {
    // wideOffsets also serves as the test for version 2 throughout the reader.
    uint32_t daoEntrySize, daoIndex1, daoEnd, etnSize;
    bool wideOffsets;
};
constexpr NrgVersion kNrgV2 = {kDaoEntrySize, kDaoIndex1, kDaoEnd, kEtnSize, true};
constexpr NrgVersion kNrgV1 = {kDaoV1EntrySize, kDaoV1Index1, kDaoV1End, kEtnV1Size, false};

// Cue points store 0x41 where a TOC entry has 0x14.
uint8_t SwapNibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

// An unknown code leaves mode unset and makes the caller reject the image.
bool ModeOfCode(uint8_t code, uint8_t& mode) {
    switch (code) {
    case 0x00: case 0x05: case 0x0F: mode = 1; return true;
    case 0x02: case 0x03: case 0x06: mode = 2; return true;
    case 0x07: mode = kModeAudio; return true;
    default: return false;
    }
}

// Appends to the caller's entries. The version must be settled before any chunk is read, since it
// sets every field position; sessions and lastTrack run on from one cue chunk to the next.
struct NrgReader {
    std::vector<_CORVIN_TRACK_STRUCTURE>& entries;
    uint32_t sessions = 0;
    uint32_t lastTrack = 0;
    NrgVersion version = kNrgV2;

    // Each track's pregap as its DAO entry's index 0 and index 1 offsets
    // give it, by the track's entry.
    std::vector<std::pair<size_t, uint32_t>> daoPregaps{};
    // A cue point was read as BCD digits.
    bool bcdCuePoints = false;

    uint64_t Offset(const uint8_t* p) const { return version.wideOffsets ? ReadBe64(p) : ReadBe32(p); }

    // Version 1 cue points (CUES) hold an absolute M:S:F in bytes 5-7, the
    // pregap before block 0 counted; version 2 ones a block address unless
    // their index byte says M:S:F.
    bool MsfAddress(const uint8_t* p) const { return !version.wideOffsets || (p[2] & kIndexMsf); }

    // A cue point's M:S:F. Version 1 cue points that are no address as
    // binary numbers but are one in BCD digits are read so; the DAO chunk
    // then decides where the tracks lie (see PlaceByDaoOffsets).
    bool CueMsf(const uint8_t* p, uint8_t msf[3]) {
        // Bytes 10 59 74 (hex) are no time in binary, as 0x59 is 89 seconds, so version 1 reads
        // them as 10:59:74. Bytes 10 02 00 pass as binary minute 16 even if BCD was meant; such a
        // case is left to the DAO offsets.
        msf[0] = p[5], msf[1] = p[6], msf[2] = p[7];
        if (msf[1] < 60 && msf[2] < 75) return true;
        if (version.wideOffsets || !IsValidBcd(p[5]) || !IsValidBcd(p[6]) || !IsValidBcd(p[7])) return false;
        msf[0] = static_cast<uint8_t>(BcdToBinary(p[5]));
        msf[1] = static_cast<uint8_t>(BcdToBinary(p[6]));
        msf[2] = static_cast<uint8_t>(BcdToBinary(p[7]));
        bcdCuePoints = true;
        return msf[1] < 60 && msf[2] < 75;
    }

    // The block address (absolute frame - 150) of a cue point.
    bool CueBlock(const uint8_t* p, int32_t& block) {
        if (!MsfAddress(p)) {
            // Signed, because a pregap may start before block 0: block -150 is absolute frame 0.
            block = static_cast<int32_t>(ReadBe32(p + 4));
            return true;
        }
        uint8_t msf[3];
        if (!CueMsf(p, msf)) return false;
        block = static_cast<int32_t>(uint32_t{msf[0]} * 4500 + uint32_t{msf[1]} * 75 + msf[2]) - int32_t{kLbaZeroFrames};
        return true;
    }

    // The address of a cue point: its M:S:F bytes, or its block address.
    bool CueAddress(const uint8_t* p, _CORVIN_TRACK_STRUCTURE& e) {
        if (MsfAddress(p)) {
            uint8_t msf[3];
            if (!CueMsf(p, msf)) return false;
            e.pminExtension = 0;
            e.pmin = msf[0];
            e.psec = msf[1];
            e.pframe = msf[2];
            return true;
        }
        // Block 0 becomes frame 150, or 0:02:00. Blocks below -150 lie before the disc's first
        // frame and are refused.
        const int64_t frames = int64_t{static_cast<int32_t>(ReadBe32(p + 4))} + kLbaZeroFrames;
        if (frames < 0 || frames > UINT32_MAX / 2) return false;
        FramesToTocEntry(e, static_cast<uint32_t>(frames));
        return true;
    }

    // Handles one session per chunk. The three TOC points are pushed first as blanks and filled in
    // as the lead-out and tracks turn up.
    bool Cuex(const std::vector<uint8_t>& body) {
        if (++sessions > kMaxSessionNumber) return false;
        // An index rather than a reference, since later push_back calls can move the entries.
        const size_t points = entries.size();
        for (uint8_t point : {kPointFirstTrack, kPointLastTrack, kPointLeadOut}) {
            _CORVIN_TRACK_STRUCTURE e;
            e.session = static_cast<uint8_t>(sessions);
            e.adrControl = kDefaultAdrControl;
            e.point = point;
            entries.push_back(e);
        }
        // Ends up as the value of the last index 1 cue point read, lead-out included, and is given
        // to all three TOC points.
        uint8_t adrControl = kDefaultAdrControl;
        uint32_t firstTrack = 0, tracks = 0;
        bool index0Known = false;
        uint8_t index0Track = 0;
        int32_t index0Lba = 0;
        for (size_t at = 0; at + kCuePointSize <= body.size(); at += kCuePointSize) {
            const uint8_t* p = body.data() + at;
            if (p[1] == kLeadOutTrack) {
                if (!(p[2] & kIndexOne)) continue;
                if (!CueAddress(p, entries[points + 2])) return false;
                adrControl = SwapNibbles(p[0]);
                continue;
            }
            if (p[1] == 0) continue;  // the lead-in
            if (!IsValidBcd(p[1])) return false;
            const uint8_t track = static_cast<uint8_t>(BcdToBinary(p[1]));
            if (!(p[2] & kIndexOne)) {
                // An index 0 point is held until the next index 1 point, and counts only if both
                // name the same track.
                if (!CueBlock(p, index0Lba)) return false;
                index0Known = true;
                index0Track = track;
                continue;
            }
            // Track numbers go on across sessions and may not skip or repeat.
            if (track != lastTrack + 1) return false;
            lastTrack = track;
            _CORVIN_TRACK_STRUCTURE e;
            e.session = static_cast<uint8_t>(sessions);
            e.point = track;
            e.adrControl = SwapNibbles(p[0]);
            // A track that no DAO entry fills keeps stride 0, which ReadNrgDescriptor later
            // refuses.
            e.stride = e.mainSize = 0;  // the DAOX chunk gives them
            e.pregap = kPregapUnstated;
            if (!CueAddress(p, e)) return false;
            if (index0Known && index0Track == track) {
                // Index 0 at block -150 and index 1 at absolute frame 150 give 150 + 150 - 150 =
                // 150 frames of pregap. A negative result means index 0 lies after index 1.
                const int64_t pregap = int64_t{TocEntryFrames(e)} - index0Lba - kLbaZeroFrames;
                if (pregap < 0 || pregap > UINT32_MAX / 2) return false;
                e.pregap = static_cast<uint32_t>(pregap);
            }
            index0Known = false;
            adrControl = e.adrControl;
            if (tracks++ == 0) firstTrack = track;
            entries.push_back(e);
        }
        // A chunk with only lead-in and lead-out points describes no session.
        if (tracks == 0) return false;
        entries[points].pmin = static_cast<uint8_t>(firstTrack);
        entries[points + 1].pmin = static_cast<uint8_t>(lastTrack);
        for (size_t i = points; i < points + 3; ++i) entries[i].adrControl = adrControl;
        return true;
    }

    // Completes the entries that Cuex made for the tracks named in the body. A body too short for
    // the track range is skipped without an error.
    bool Daox(const std::vector<uint8_t>& body) {
        if (body.size() < kDaoEntries) return true;
        const uint32_t first = body[kDaoFirstTrack], last = body[kDaoLastTrack];
        if (last < first) return false;
        const uint32_t size = version.daoEntrySize;
        // Stops at the last whole entry in the body; tracks beyond it keep stride 0.
        for (uint32_t i = 0; first + i <= last && kDaoEntries + uint64_t{i + 1} * size <= body.size(); ++i) {
            const uint8_t* p = body.data() + kDaoEntries + i * size;
            const int index = FindTrackEntry(entries, static_cast<uint8_t>(first + i), 0);
            // A track number that no cue chunk announced is an error, which is why the chunk order
            // matters.
            if (index < 0 || first + i > kMaxTrackNumber) return false;
            auto& e = entries[static_cast<size_t>(index)];
            e.stride = ReadBe16(p + kDaoStride);
            e.mainSize = e.stride < kRawSectorSize ? e.stride : kRawSectorSize;
            if (!ModeOfCode(p[kDaoMode], e.mode)) return false;
            e.fileOffset = Offset(p + version.daoIndex1);
            const uint64_t end = Offset(p + version.daoEnd);
            // The stride and the order of the offsets are tested before the division. Index 1 at
            // 307200 and end 2355200 with stride 2048 give 1000 sectors.
            if (e.stride == 0 || end < e.fileOffset || (end - e.fileOffset) / e.stride > UINT32_MAX) return false;
            e.length = static_cast<uint32_t>((end - e.fileOffset) / e.stride);
            // Kept apart from e.pregap, which holds the cue chunk's value; only PlaceByDaoOffsets
            // uses these. With index 0 at 0, index 1 at 307200 and stride 2048 the pregap is 150.
            // An index 0 past index 1 counts as no pregap.
            const uint64_t index0 = Offset(p + kDaoIndex0);
            daoPregaps.emplace_back(static_cast<size_t>(index), index0 <= e.fileOffset && (e.fileOffset - index0) / e.stride <= UINT32_MAX / 2
                                                                    ? static_cast<uint32_t>((e.fileOffset - index0) / e.stride)
                                                                    : 0);
        }
        return true;
    }

    bool Etn2(const std::vector<uint8_t>& body) {
        // This chunk makes a whole disc by itself, so it is refused after a cue chunk or another
        // of its kind.
        if (body.size() < version.etnSize + 8 || sessions != 0 || !entries.empty()) return false;
        // The size is in bytes; a last partial sector is dropped.
        const uint64_t sectors = Offset(body.data() + version.etnSize) / kUserDataSize;
        if (sectors > UINT32_MAX / 2) return false;
        sessions = 1;
        lastTrack = 1;
        _CORVIN_TRACK_STRUCTURE e;
        e.session = 1;
        e.adrControl = kDefaultAdrControl;
        e.point = kPointFirstTrack;
        // First and last track are both 1, so the same entry is pushed twice with only the point
        // changed. For the lead-out pmin is cleared before the address is set.
        e.pmin = 1;
        entries.push_back(e);
        e.point = kPointLastTrack;
        entries.push_back(e);
        e.point = kPointLeadOut;
        e.pmin = 0;
        FramesToTocEntry(e, static_cast<uint32_t>(sectors) + kLbaZeroFrames);
        entries.push_back(e);
        _CORVIN_TRACK_STRUCTURE t;
        t.session = 1;
        t.adrControl = kDefaultAdrControl;
        t.point = 1;
        t.mode = 1;
        t.stride = t.mainSize = kUserDataSize;
        t.length = static_cast<uint32_t>(sectors);
        FramesToTocEntry(t, kLbaZeroFrames);
        entries.push_back(t);
        return true;
    }
};

bool ReadAt(CorvinRAWFile* file, uint64_t offset, void* out, uint32_t bytes) {
    // Seek takes a signed position in two halves, so a larger offset from the file cannot be
    // passed on. A short read also counts as failure.
    if (offset > INT64_MAX) return false;
    const int64_t at = static_cast<int64_t>(offset);
    return file->Seek(SeekLow(at), SeekHigh(at), 0) == 0 && file->Read(out, 1, bytes) == bytes;
}

// The chunk list's offset from the footer, and the version it names.
bool ReadFooter(CorvinRAWFile* file, uint64_t fileSize, NrgReader& reader, uint64_t& offset) {
    // One 12-byte read covers both footers: version 2 fills it, version 1 is its last 8 bytes.
    // Files under 12 bytes are refused for either version. The offset is returned unchecked;
    // ReadChunks tests it.
    uint8_t footer[kFooterSize];
    if (fileSize < kFooterSize || !ReadAt(file, fileSize - kFooterSize, footer, kFooterSize)) return false;
    if (std::memcmp(footer, "NER5", 4) == 0) {
        offset = ReadBe64(footer + 4);
        return true;
    }
    const uint8_t* v1 = footer + kFooterSize - kFooterV1Size;
    if (std::memcmp(v1, "NERO", 4) != 0) return false;
    // Version 2 is the reader's default, so only this branch has to set the version.
    reader.version = kNrgV1;
    offset = ReadBe32(v1 + 4);
    return true;
}

bool ReadChunks(CorvinRAWFile* file, uint64_t fileSize, NrgReader& reader) {
    uint64_t offset = 0;
    if (!ReadFooter(file, fileSize, reader, offset)) return false;
    std::vector<uint8_t> body;
    // The list must reach an end tag within kMaxChunks steps; running out of steps or off the end
    // of the file is an error.
    for (uint32_t n = 0; n < kMaxChunks; ++n) {
        uint8_t header[kChunkHeaderSize];
        if (offset > fileSize || !ReadAt(file, offset, header, kChunkHeaderSize)) return false;
        const uint32_t bodySize = ReadBe32(header + 4);
        const auto tag = std::string_view(reinterpret_cast<const char*>(header), 4);
        if (tag == "END!" || tag == "NER5" || tag == "NERO") return true;
        const bool v1 = reader.version.wideOffsets == false;
        // Only tags of the footer's version are read. Others, those of the other version among
        // them, are stepped over by their size.
        const bool cue = tag == (v1 ? "CUES" : "CUEX"), dao = tag == (v1 ? "DAOI" : "DAOX");
        if (cue || dao || tag == (v1 ? "ETNF" : "ETN2")) {
            // Tested before the resize, so a size field in the file cannot ask for a huge buffer.
            if (bodySize > kMaxChunkBody) return false;
            body.resize(bodySize);
            if (bodySize != 0 && !ReadAt(file, offset + kChunkHeaderSize, body.data(), bodySize)) return false;
            const bool ok = cue ? reader.Cuex(body) : dao ? reader.Daox(body) : reader.Etn2(body);
            if (!ok) return false;
        }
        // Added in 64 bits, so a large body size cannot wrap the offset back into the list. A
        // chunk at 1000 with a 24-byte body is followed by one at 1032.
        offset += kChunkHeaderSize + uint64_t{bodySize};
    }
    return false;
}

// Version 1 images: readers disagree on whether cue points code M:S:F in
// BCD, while the DAO chunk's byte offsets place every track exactly. Inside
// each session a track starts where the one before ends plus its own
// pregap, and the lead-out where the last track ends; a cue point that says
// otherwise gives way. True when one did.
bool PlaceByDaoOffsets(NrgReader& reader) {
    auto& entries = reader.entries;
    bool moved = false;
    // Moves an entry only when its address really changes, so moved stays false for an image whose
    // cue points already agree. Positions out of range are ignored.
    auto place = [&](_CORVIN_TRACK_STRUCTURE& e, uint64_t frames) {
        if (frames > UINT32_MAX / 2 || TocEntryFrames(e) == frames) return;
        FramesToTocEntry(e, static_cast<uint32_t>(frames));
        moved = true;
    };
    // The track before in list order. A session's first track has none in its own session, so it
    // keeps its cue address and anchors the rest.
    int last = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        if (e.IsTrack()) {
            if (last >= 0 && entries[static_cast<size_t>(last)].session == e.session) {
                // The sectors between the track before and this one's index 1
                // are its pregap.
                for (const auto& [index, pregap] : reader.daoPregaps)
                    if (index == i && e.pregap != pregap) {
                        e.pregap = pregap;
                        moved = true;
                    }
                // The track before has already been placed, so a correction carries on down the
                // session. Start 150, length 1000 and pregap 150 put the next track at frame 1300,
                // or 0:17:25.
                const auto& prev = entries[static_cast<size_t>(last)];
                const uint32_t pregap = e.pregap == kPregapUnstated ? 0 : e.pregap;
                place(e, uint64_t{TocEntryFrames(prev)} + prev.length + pregap);
            }
            last = static_cast<int>(i);
        }
    }
    // A second pass, because each lead-out stands ahead of its session's tracks in the list and
    // needs their final addresses.
    for (auto& e : entries) {
        if (e.point != kPointLeadOut) continue;
        int lastOfSession = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].IsTrack() && entries[i].session == e.session) lastOfSession = static_cast<int>(i);
        if (lastOfSession < 0) continue;
        const auto& t = entries[static_cast<size_t>(lastOfSession)];
        place(e, uint64_t{TocEntryFrames(t)} + t.length);
    }
    return moved;
}

}  // namespace

bool ReadNrgDescriptor(const std::string& path, TrackRules, TrackDescriptor& out) {
    out = {};
    std::unique_ptr<CorvinRAWFile> file(OpenRegularFile(path));
    if (!file) return false;
    file->Seek(0, 0, 2);
    const uint64_t fileSize = file->Tell();
    // The reader writes straight into out.entries, so after a failure they may be incomplete.
    NrgReader reader{out.entries};
    if (!ReadChunks(file.get(), fileSize, reader) || out.entries.size() > kMaxLayoutRecords) return false;
    // PlaceByDaoOffsets stands first in the test so that it runs even when BCD cue points were
    // seen. It also has to come before SettlePregaps, since it looks for pregaps still marked
    // kPregapUnstated.
    if (!reader.version.wideOffsets && (PlaceByDaoOffsets(reader) || reader.bcdCuePoints)) out.placedByDataOffsets = true;
    SettlePregaps(out.entries);
    for (auto& e : out.entries) {
        // A zero address is what a session without a lead-out cue point leaves behind.
        if (e.point == kPointLeadOut && TocEntryFrames(e) == 0) return false;
        if (!e.IsTrack()) continue;
        if (e.stride == 0 || e.fileOffset >= fileSize || !DescribeTrackSectors(e)) return false;
    }
    // Track data and descriptor share one file, so the image is its own data file.
    out.dataPath = path;
    return true;
}

// Looks at the footer only: true does not mean that the chunks can be read. The entries exist just
// to satisfy the reader and stay empty.
bool IsNRGImage(const std::string& path) {
    std::unique_ptr<CorvinRAWFile> file(OpenRegularFile(path));
    if (!file) return false;
    file->Seek(0, 0, 2);
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    NrgReader reader{entries};
    uint64_t offset = 0;
    return ReadFooter(file.get(), file->Tell(), reader, offset);
}

bool CorvinNRGImageFile::Open(const char* path, const char*) {
    // Closing comes first, so the earlier image is gone even when the new one fails to open.
    if (IsOpen()) Close();
    TrackDescriptor descriptor;
    return path && ReadNrgDescriptor(path, TrackRules::Image, descriptor) && OpenDescriptor(descriptor, path);
}
