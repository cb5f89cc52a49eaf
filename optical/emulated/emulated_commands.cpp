// The emulated drive's command table: one handler per operation code. A
// handler runs only after the drive has checked the CDB length, a pending
// unit attention and, where the entry asks for it, that a disc is ready.
#include <algorithm>
#include <cstring>
#include <vector>

#include "optical/emulated/emulated_drive.h"
#include "byteio/sector_geometry.h"
#include "optical/mmc_codes.h"
#include "common/byte_order.h"

namespace emulated {
namespace {

constexpr uint8_t kWriteParametersPage = 0x05;
constexpr uint8_t kAllPages = 0x3F;
constexpr uint8_t kLeadOutTrack = 0xAA;

void FailField(CommandContext& c) { c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidField, 0); }

// Bit 2 marks a data track. The TOC handlers add the ADR value in the high nibble, so a data track
// with ADR 1 reads 0x14.
uint8_t ControlOf(TrackKind kind) { return kind == TrackKind::Audio ? 0x00 : 0x04; }

// An address as READ TOC and READ HEADER give it: a block address, or
// 0, minute, second, frame of the absolute time (minutes held at 255).
void PutAddress(uint8_t* p, uint32_t block, bool msf) {
    if (!msf) {
        PutBe32(p, block);
        return;
    }
    // Absolute time runs 150 frames, two seconds, ahead of the block address: block 0 is 00:02:00
    // and block 16 is 00:02:16. A second has 75 frames and a minute 4500.
    const uint32_t frames = block + 150;
    p[0] = 0;
    if (frames / 4500 > 255) {
        p[1] = 255, p[2] = 59, p[3] = 74;
        return;
    }
    p[1] = static_cast<uint8_t>(frames / 4500);
    p[2] = static_cast<uint8_t>(frames / 75 % 60);
    p[3] = static_cast<uint8_t>(frames % 75);
}

// The pointer leads into the disc's own track list and holds only as long as that list is
// unchanged. The TOC handlers use the result unchecked for tracks that a session names, so each
// session's first and last track must be in the list.
const DiscTrack* FindTrack(const EmulatedDisc& disc, uint8_t number) {
    for (const DiscTrack& t : disc.Tracks())
        if (t.number == number) return &t;
    return nullptr;
}

// A recorder's blank disc has nothing to read yet.
bool HasContent(DriveState& s, CommandContext& c) {
    if (s.disc) return true;
    FailField(c);
    return false;
}

// Nothing is left to do here: the table entry asks for a ready disc, so the drive has given its
// answer before this runs.
void TestUnitReady(DriveState&, CommandContext&) {}

void RezeroUnit(DriveState&, CommandContext&) {}

void SynchronizeCache(DriveState& s, CommandContext& c) {
    if (!s.recorder) return;
    // A failed flush passes its sense on to the host, and the view of the disc is refreshed only
    // after a flush that succeeded.
    const RecorderSense sense = s.recorder->Flush(s.CurrentWriteMode());
    if (!sense.Ok()) return c.Fail(sense.key, sense.asc, sense.ascq);
    s.RefreshView();
}

void Inquiry(DriveState& s, CommandContext& c) {
    // Only the standard answer exists, so a request for vital product data, or any page code, is
    // refused.
    if ((c.cdb[1] & 0x01) != 0 || c.cdb[2] != 0) return FailField(c);
    uint8_t answer[36] = {};
    answer[0] = 0x05;  // CD/DVD device
    answer[1] = 0x80;  // removable medium
    answer[2] = 0x05;
    answer[3] = 0x02;
    // Counts the bytes behind byte 4: 36 - 5 = 31.
    answer[4] = sizeof(answer) - 5;
    // The three texts have fixed widths, 8 + 16 + 4 = 28 bytes. Shorter ones stay padded with
    // blanks, and the limits below keep a longer one out of its neighbour.
    std::memset(answer + 8, ' ', 28);
    std::memcpy(answer + 8, s.vendor.data(), std::min<size_t>(s.vendor.size(), 8));
    std::memcpy(answer + 16, s.product.data(), std::min<size_t>(s.product.size(), 16));
    std::memcpy(answer + 32, s.revision.data(), std::min<size_t>(s.revision.size(), 4));
    c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 3));
}

void StartStopUnit(DriveState& s, CommandContext& c) {
    // Bit 1 asks for the tray to move and bit 0 says which way: 0x02 opens it and 0x03 closes it.
    // Without bit 1 the command would only start or stop the disc, which changes nothing here.
    if ((c.cdb[4] & 0x02) != 0) s.trayOpen = (c.cdb[4] & 0x01) == 0;
}

void ReadCapacity(DriveState& s, CommandContext& c) {
    uint8_t answer[8];
    // The answer is the last block's address, not the number of blocks: a lead-out at 1000 gives
    // 999. A recorder's blank disc has no s.disc and answers 0.
    PutBe32(answer, s.disc ? s.disc->LeadOut() - 1 : 0);
    PutBe32(answer + 4, kUserDataSize);
    c.Reply(answer, sizeof(answer), sizeof(answer));
}

// Checks one block of a read: inside a track, of the wanted kind, readable.
bool CheckBlock(DriveState& s, CommandContext& c, uint32_t block, bool wantAudio, bool anyKind) {
    // The caller must have made sure that s.disc is set. The order decides which error the host
    // sees: outside any track, then the wrong kind, then unreadable. READ CD passes anyKind
    // because it matches the sector type itself after the read.
    const DiscTrack* track = s.disc->TrackAt(block);
    if (track == nullptr) {
        c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0, block);
        return false;
    }
    if (!anyKind && (track->kind == TrackKind::Audio) != wantAudio) {
        c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack, 0, block);
        return false;
    }
    if (s.IsUnreadable(block)) {
        c.FailAt(mmc::kSenseMediumError, mmc::kAscUnrecoveredReadError, 0, block);
        return false;
    }
    return true;
}

// True means carry on. The block passed in must be the one that failed, not the start of its run,
// since the host is told this address.
bool ReportSector(CommandContext& c, SectorResult result, uint32_t block) {
    if (result == SectorResult::Ok) return true;
    if (result == SectorResult::WrongMode)
        c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack, 0, block);
    else if (result == SectorResult::OutOfRange)
        c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0, block);
    else
        c.FailAt(mmc::kSenseMediumError, mmc::kAscUnrecoveredReadError, 0, block);
    return false;
}

void Read10(DriveState& s, CommandContext& c) {
    if (!s.disc) return c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0, ReadBe32(c.cdb + 2));
    const uint32_t first = ReadBe32(c.cdb + 2);
    const uint32_t count = ReadBe16(c.cdb + 7);
    // Blocks that pass the checks are read as runs, so a long read costs a
    // few system calls rather than one a block. A failure reported by the
    // run comes before one found by the checks further on.
    uint32_t runStart = first, runLength = 0;
    // Reads the pending run into the reply; false means the command must end. An empty run counts
    // as success, so this may be called at any point, also for a read of zero blocks.
    const auto flush = [&]() {
        if (runLength == 0) return true;
        uint8_t* out = c.Next(runLength * kUserDataSize);
        if (out == nullptr) return false;
        uint32_t done = 0;
        const SectorResult result = s.disc->ReadUserDataRun(runStart, runLength, out, done);
        if (result != SectorResult::Ok) {
            // Room for the whole run was taken up front, so the part that was not read is given
            // back. When a run of 10 fails after 3 blocks, 7 * 2048 = 14336 bytes come off and
            // block runStart + 3 is named.
            c.transferred -= (runLength - done) * kUserDataSize;
            ReportSector(c, result, runStart + done);
            return false;
        }
        runLength = 0;
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t block = first + i;
        // The 32-bit address has wrapped: starting at 0xFFFFFFFF, the second block would come out
        // as 0.
        if (block < first) {
            c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0, block);
            flush();
            return;
        }
        if (!CheckBlock(s, c, block, false, false)) {
            // The good blocks before this one are still owed to the host, so the pending run is
            // read although the command has already failed.
            flush();
            return;
        }
        if (runLength == 0) runStart = block;
        // A full run is read at once and leaves runLength at 0, so the next block starts a new
        // one; a shorter rest is left to the flush after the loop.
        if (++runLength == EmulatedDisc::kRunReadBlocks && !flush()) return;
    }
    flush();
}

// What a raw sector is, as READ CD's expected sector types tell them apart.
enum class SectorClass : uint8_t { Audio, Mode1, Mode2Form1, Mode2Form2 };

SectorClass ClassOf(TrackKind kind, const uint8_t* raw) {
    if (kind == TrackKind::Audio) return SectorClass::Audio;
    if (kind == TrackKind::Mode1) return SectorClass::Mode1;
    // The subheader starts at byte 16 and its third byte is the submode, where bit 5 marks Form 2.
    // Audio is told apart by its track before this, since its bytes are samples and hold no
    // subheader.
    return (raw[18] & 0x20) != 0 ? SectorClass::Mode2Form2 : SectorClass::Mode2Form1;
}

// READ CD's expected sector type (byte 1, bits 4-2): 0 any, 1 audio, 2 Mode 1,
// 3 Mode 2 of either form, 4 Form 1, 5 Form 2.
bool TypeMatches(uint8_t type, SectorClass c) {
    switch (type) {
        case 0: return true;
        case 1: return c == SectorClass::Audio;
        case 2: return c == SectorClass::Mode1;
        case 3: return c == SectorClass::Mode2Form1 || c == SectorClass::Mode2Form2;
        case 4: return c == SectorClass::Mode2Form1;
        case 5: return c == SectorClass::Mode2Form2;
        default: return false;
    }
}

// The bytes of a raw data sector that READ CD's field flags select: sync,
// header, subheader (Mode 2 only), user data, EDC and ECC, in that order.
uint32_t SelectedDataBytes(uint8_t flags, SectorClass c, const uint8_t* raw, uint8_t* out) {
    struct Field {
        uint8_t bit;
        uint32_t offset, length;
    };
    static constexpr Field kMode1[] = {{0x80, 0, 12}, {0x20, 12, 4}, {0x10, 16, kUserDataSize}, {0x08, 2064, 288}};
    static constexpr Field kForm1[] = {{0x80, 0, 12}, {0x20, 12, 4}, {0x40, 16, 8}, {0x10, 24, kUserDataSize},
                                       {0x08, 2072, 280}};
    static constexpr Field kForm2[] = {{0x80, 0, 12}, {0x20, 12, 4}, {0x40, 16, 8}, {0x10, 24, 2324},
                                       {0x08, 2348, 4}};
    // Each table covers the whole 2352 bytes: 12 + 4 + 2048 + 288 for Mode 1, 12 + 4 + 8 + 2048 +
    // 280 for Form 1 and 12 + 4 + 8 + 2324 + 4 for Form 2. With flags 0x10 a Mode 1 sector gives
    // 2048 bytes, with 0xF8 all of it.
    const Field* fields = c == SectorClass::Mode1 ? kMode1 : c == SectorClass::Mode2Form1 ? kForm1 : kForm2;
    // The two Mode 2 tables have the same number of entries, so one count serves both; keep them
    // equal when changing either.
    const size_t count = c == SectorClass::Mode1 ? std::size(kMode1) : std::size(kForm1);
    uint32_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        const Field& f = fields[i];
        // Mode 1 has no entry for 0x40, so asking for the subheader adds no bytes there and is not
        // an error.
        if ((flags & f.bit) == 0) continue;
        // Without an output buffer the call only measures, which lets ReadCd reserve exactly the
        // bytes that the second call fills.
        if (out != nullptr) std::memcpy(out + length, raw + f.offset, f.length);
        length += f.length;
    }
    return length;
}

void ReadCd(DriveState& s, CommandContext& c) {
    if (s.noCdRead) return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidOpcode, 0);
    const uint8_t type = (c.cdb[1] >> 2) & 0x07;
    const uint8_t flags = c.cdb[9];
    // Unknown sector types, C2 error data and subchannel data are refused as a whole, because each
    // would need bytes that the reply below does not produce.
    if (type > 5 || (flags & 0x06) != 0 || (c.cdb[10] & 0x07) != 0) return FailField(c);
    if (!s.disc) return c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0, ReadBe32(c.cdb + 2));
    if (s.disc->Media() != MediaKind::CdRom)
        return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack, 0);
    const uint32_t first = ReadBe32(c.cdb + 2);
    const uint32_t count = ReadBe24(c.cdb + 6);
    // Frames are read ahead in runs, each with few system calls; a block
    // is still checked, and its failure reported, when its turn comes.
    std::vector<uint8_t> frames;
    uint32_t cachedFrom = 0, cached = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t block = first + i;
        if (block < first) return c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0, block);
        if (!CheckBlock(s, c, block, false, true)) return;
        // Blocks only go up, so the unsigned difference is the block's place in the run held.
        // cached starts at 0, which makes the first block fetch. With a run of 32 from block 100,
        // block 131 is still held and 132 starts the next run.
        if (block - cachedFrom >= cached) {
            const uint32_t want = std::min(count - i, EmulatedDisc::kRunReadBlocks);
            frames.resize(size_t{want} * kRawSectorSize);
            const SectorResult result = s.disc->ReadRawRun(block, want, frames.data(), cached);
            cachedFrom = block;
            // A run may come back short. The sectors before the failure are used first; the failed
            // block is then asked for again at the head of a new run, and its error is reported
            // only when that run yields nothing.
            if (cached == 0 && !ReportSector(c, result, block)) return;
        }
        const uint8_t* raw = frames.data() + size_t{block - cachedFrom} * kRawSectorSize;
        const SectorClass sector = ClassOf(s.disc->TrackAt(block)->kind, raw);
        // Checked sector by sector, so the blocks before the first mismatch are already in the
        // reply.
        if (!TypeMatches(type, sector))
            return c.FailAt(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack, 0, block);
        const bool audio = sector == SectorClass::Audio;
        // An audio sector is all user data, so flag 0x10 alone decides between 2352 bytes and
        // none. Data sectors are measured one at a time, since a track may mix Form 1 and Form 2
        // and their lengths differ.
        const uint32_t length =
            audio ? ((flags & 0x10) ? kRawSectorSize : 0) : SelectedDataBytes(flags, sector, raw, nullptr);
        // When no field is selected the blocks are still read and checked, so errors show up
        // although no data is returned.
        if (length == 0) continue;
        uint8_t* out = c.Next(length);
        if (out == nullptr) return;
        if (audio)
            std::memcpy(out, raw, kRawSectorSize);
        else
            SelectedDataBytes(flags, sector, raw, out);
    }
}

void ReadHeader(DriveState& s, CommandContext& c) {
    const bool msf = (c.cdb[1] & 0x02) != 0;
    const uint32_t block = ReadBe32(c.cdb + 2);
    if (!HasContent(s, c)) return;
    if (s.disc->Media() != MediaKind::CdRom)
        return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack, 0);
    // Audio tracks are refused here, as their sectors have no header. The answer is worked out
    // from the track and the address, not taken from the sector's bytes.
    if (!CheckBlock(s, c, block, false, false)) return;
    uint8_t answer[8] = {};
    answer[0] = s.disc->TrackAt(block)->kind == TrackKind::Mode2 ? 2 : 1;
    PutAddress(answer + 4, block, msf);
    c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 7));
}

void TocFormat0(const EmulatedDisc& disc, CommandContext& c, bool msf, uint8_t from) {
    const std::vector<DiscTrack>& tracks = disc.Tracks();
    const uint8_t firstTrack = tracks.front().number, lastTrack = tracks.back().number;
    // Zero asks for everything from the first track on, and 0xAA for the lead-out alone. Other
    // numbers beyond the last track are refused.
    if (from == 0) from = firstTrack;
    if (from != kLeadOutTrack && from > lastTrack) return FailField(c);
    std::vector<uint8_t> answer(4);
    answer[2] = firstTrack;
    answer[3] = lastTrack;
    auto add = [&](uint8_t control, uint8_t number, uint32_t start) {
        uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | control), number, 0};
        PutAddress(d + 4, start, msf);
        answer.insert(answer.end(), d, d + 8);
    };
    for (const DiscTrack& t : tracks)
        if (from != kLeadOutTrack && t.number >= from) add(ControlOf(t.kind), t.number, t.start);
    add(ControlOf(tracks.back().kind), kLeadOutTrack, disc.LeadOut());
    // The length leaves out its own two bytes: three tracks and the lead-out make 4 + 4 * 8 = 36
    // bytes, so it says 34. It tells the full size whatever allocation length the host gave.
    PutBe16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
}

void TocFormat1(const EmulatedDisc& disc, CommandContext& c, bool msf) {
    const DiscSession& last = disc.Sessions().back();
    const DiscTrack* track = FindTrack(disc, last.firstTrack);
    // The one descriptor is the first track of the last session, which is where a host looks for
    // the newest file system of a multi-session disc.
    uint8_t answer[12] = {0, 10, 1, last.number, 0, static_cast<uint8_t>(0x10 | ControlOf(track->kind)),
                          track->number, 0};
    PutAddress(answer + 8, track->start, msf);
    c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 7));
}

// The raw TOC of a CD: per session the A0, A1 and A2 points, its tracks, and
// before a later session the B0 pointer to it. Times are binary.
void TocFormat2(const EmulatedDisc& disc, CommandContext& c, uint8_t fromSession) {
    if (disc.Media() != MediaKind::CdRom) return FailField(c);
    const std::vector<DiscSession>& sessions = disc.Sessions();
    if (fromSession == 0) fromSession = 1;
    if (fromSession > sessions.back().number) return FailField(c);
    std::vector<uint8_t> answer(4);
    // The header names the first and last session of the whole disc, even when the entries below
    // start at a later one.
    answer[2] = sessions.front().number;
    answer[3] = sessions.back().number;
    auto add = [&](uint8_t session, uint8_t adrControl, uint8_t point, uint32_t atime, uint8_t zero,
                   uint32_t ptime) {
        uint8_t d[11] = {session, adrControl, 0, point};
        uint8_t at[4], pt[4];
        // PutAddress writes four bytes, the first of them 0 in time form; an entry has room for
        // minute, second and frame only, hence the three bytes copied from at + 1 and pt + 1.
        PutAddress(at, atime, true);
        PutAddress(pt, ptime, true);
        std::memcpy(d + 4, at + 1, 3);
        d[7] = zero;
        std::memcpy(d + 8, pt + 1, 3);
        answer.insert(answer.end(), d, d + 11);
    };
    for (size_t i = 0; i < sessions.size(); ++i) {
        const DiscSession& s = sessions[i];
        if (s.number < fromSession) continue;
        const DiscTrack* first = FindTrack(disc, s.firstTrack);
        const DiscTrack* last = FindTrack(disc, s.lastTrack);
        const uint8_t firstControl = static_cast<uint8_t>(0x10 | ControlOf(first->kind));
        const uint8_t lastControl = static_cast<uint8_t>(0x10 | ControlOf(last->kind));
        // PMIN of A0 and A1 carry track numbers, not times.
        uint8_t a0[11] = {s.number, firstControl, 0, 0xA0, 0, 0, 0, 0, s.firstTrack, 0, 0};
        uint8_t a1[11] = {s.number, lastControl, 0, 0xA1, 0, 0, 0, 0, s.lastTrack, 0, 0};
        answer.insert(answer.end(), a0, a0 + 11);
        answer.insert(answer.end(), a1, a1 + 11);
        add(s.number, lastControl, 0xA2, 0, 0, s.leadOut);
        for (const DiscTrack& t : disc.Tracks())
            if (t.session == s.number) add(s.number, static_cast<uint8_t>(0x10 | ControlOf(t.kind)), t.number, 0, 0,
                                           t.start);
        // The last session gets a pointer only when the disc can still take another one; after a
        // closed disc's last session no B0 entry follows, and so the host knows where to stop.
        if (i + 1 < sessions.size()) {
            const DiscTrack* next = FindTrack(disc, sessions[i + 1].firstTrack);
            add(s.number, static_cast<uint8_t>(0x50 | ControlOf(first->kind)), 0xB0, next->pregapStart, 1,
                kLargestCdAddress);
        } else if (disc.NextSessionStart() != kNoNextSession) {
            // An appendable disc points at where its next session may begin.
            add(s.number, static_cast<uint8_t>(0x50 | ControlOf(first->kind)), 0xB0, disc.NextSessionStart(), 1,
                disc.LastPossibleLeadOut());
        }
    }
    const size_t length = std::min<size_t>(answer.size() - 2, 0xFFFF);
    PutBe16(answer.data(), static_cast<uint32_t>(length));
    c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
}

void ReadToc(DriveState& s, CommandContext& c) {
    const bool msf = (c.cdb[1] & 0x02) != 0;
    // Must come first, since the format handlers take the disc by reference.
    if (!HasContent(s, c)) return;
    switch (c.cdb[2] & 0x0F) {
        case 0: return TocFormat0(*s.disc, c, msf, c.cdb[6]);
        case 1: return TocFormat1(*s.disc, c, msf);
        case 2: return TocFormat2(*s.disc, c, c.cdb[6]);
        default: return FailField(c);
    }
}

void ReadDiscInformation(DriveState& s, CommandContext& c) {
    if ((c.cdb[1] & 0x07) != 0) return FailField(c);
    // A recorder answers for itself before s.disc is touched, because its blank disc leaves s.disc
    // null. What follows describes a pressed disc, which is always closed.
    if (s.recorder) {
        const std::vector<uint8_t> answer = s.recorder->DiscInformation();
        return c.Reply(answer.data(), static_cast<uint32_t>(answer.size()), ReadBe16(c.cdb + 7));
    }
    const EmulatedDisc& disc = *s.disc;
    const DiscSession& last = disc.Sessions().back();
    uint8_t answer[34] = {};
    PutBe16(answer, sizeof(answer) - 2);
    answer[2] = 0x0E;  // complete disc, complete last session, not erasable
    answer[3] = disc.Tracks().front().number;
    answer[4] = static_cast<uint8_t>(disc.Sessions().size());
    answer[5] = last.firstTrack;
    answer[6] = last.lastTrack;
    answer[7] = 0x20;  // unrestricted use
    answer[8] = 0x00;  // CD-DA or CD-ROM
    std::memset(answer + 16, 0xFF, 8);  // a complete disc has no next lead-in or lead-out
    c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 7));
}

// The write parameters page a recorder takes: what it can write, or 5/26/00.
bool CheckWritePage(const DriveState& s, const uint8_t* page) {
    // page[1] counts the bytes behind the page's two-byte head. A longer page passes; ModeSelect10
    // keeps only the part it knows.
    if (page[1] < kWritePageBytes - 2) return false;
    const uint8_t writeType = page[2] & 0x0F, multiSession = page[3] >> 6, dbt = page[4] & 0x0F;
    if (multiSession == 2) return false;
    // DVDs take write types 0 and 2, CDs 1 and 2. The data block type matters only for type 1 on a
    // CD, so type 1 with block type 8 passes and with 9 fails.
    if (!s.recorder->Cd()) return writeType == 0 || writeType == 2;
    if (writeType == 1) return dbt == 0 || dbt == 8 || dbt == 10 || dbt == 13;
    return writeType == 2;
}

void ModeSelect10(DriveState& s, CommandContext& c) {
    if ((c.cdb[1] & 0x10) == 0) return FailField(c);
    const uint32_t length = ReadBe16(c.cdb + 7);
    // An empty parameter list is valid and changes nothing.
    if (length == 0) return;
    if (length > c.dataOutLength || length < 8) return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscParameterListLength, 0);
    const uint8_t* p = c.dataOut;
    // Block descriptors are not accepted, so the pages can be taken to start right behind the
    // eight-byte header.
    if (ReadBe16(p + 6) != 0) return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidParameter, 0);
    // The pages must tile the list exactly; only a recorder keeps one: the
    // write parameters.
    for (uint32_t at = 8; at < length;) {
        // at is below length here, so the subtraction cannot wrap, and the page length is read
        // only when both head bytes exist. In a list of 60 bytes, a page at 8 may say 50, since 60
        // - 8 - 2 = 50, but not 51.
        if (length - at < 2 || length - at - 2 < p[at + 1])
            return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscParameterListLength, 0);
        if (s.recorder && (p[at] & 0x3F) == kWriteParametersPage) {
            if (!CheckWritePage(s, p + at)) return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscInvalidParameter, 0);
            // The copy stays inside the list: the check above fits the page into it, and
            // CheckWritePage has refused a page shorter than this. The tail of a longer page is
            // dropped, so the length byte is set again.
            std::memcpy(s.writePage, p + at, kWritePageBytes);
            s.writePage[1] = kWritePageBytes - 2;
        }
        at += 2u + p[at + 1];
    }
}

void ModeSense10(DriveState& s, CommandContext& c) {
    const uint8_t control = c.cdb[2] >> 6, page = c.cdb[2] & 0x3F;
    if (control == 3) return c.Fail(mmc::kSenseIllegalRequest, mmc::kAscSavingNotSupported, 0);
    // Current and default values both come from the stored page; there is no separate set of
    // defaults.
    if (s.recorder && page == kWriteParametersPage) {
        uint8_t answer[8 + kWritePageBytes] = {};
        PutBe16(answer, sizeof(answer) - 2);
        std::memcpy(answer + 8, s.writePage, kWritePageBytes);
        // Offset 10 skips the 8-byte header and the page's own two-byte head, which the host still
        // needs to recognise the page.
        if (control == 1) std::memset(answer + 10, 0xFF, kWritePageBytes - 2);  // every field may change
        return c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 7));
    }
    if (page != mmc::kPageCapabilities && page != kAllPages) return FailField(c);
    if (s.recorder) return RecorderCapabilities(s, c, control);
    uint8_t answer[8 + 30] = {};
    PutBe16(answer, sizeof(answer) - 2);
    uint8_t* p = answer + 8;
    p[0] = mmc::kPageCapabilities;
    p[1] = 28;
    if (control != 1) {  // changeable values: none
        // This command also runs without a disc, so s.disc may be null; the drive then reports its
        // CD speed.
        const bool dvd = s.disc && s.disc->Media() == MediaKind::DvdRom;
        const uint16_t maxRead = dvd ? kDvdMaxReadSpeed : kCdMaxReadSpeed;
        p[2] = 0x0F;  // reads CD-R, CD-RW, Mode 2 Form 2, DVD-ROM
        p[3] = 0x00;  // writes nothing
        p[4] = 0x70;  // Mode 2 Form 1 and Form 2, multi-session
        p[5] = 0x03;  // CD-DA commands, accurate streams
        p[6] = 0x29;  // tray, eject, lock supported
        PutBe16(p + 8, maxRead);
        PutBe16(p + 10, 256);
        PutBe16(p + 12, kUserDataSize);
        // SET CD SPEED stores whatever the host sent, and the limit is applied here, where the
        // medium is known: a request of 0xFFFF reads back as maxRead.
        PutBe16(p + 14, std::min(s.readSpeed, maxRead));
    }
    c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 7));
}

void SetCdSpeed(DriveState& s, CommandContext& c) {
    s.readSpeed = ReadBe16(c.cdb + 2);
    s.writeSpeed = ReadBe16(c.cdb + 4);
}

constexpr CommandEntry kCommands[] = {
    {mmc::kTestUnitReady, 6, true, TestUnitReady},
    {mmc::kRezeroUnit, 6, true, RezeroUnit},
    {mmc::kInquiry, 6, false, Inquiry},
    {mmc::kStartStopUnit, 6, false, StartStopUnit},
    {mmc::kReadCapacity, 10, true, ReadCapacity},
    {mmc::kRead10, 10, true, Read10},
    {mmc::kSynchronizeCache, 10, true, SynchronizeCache},
    {mmc::kReadToc, 10, true, ReadToc},
    {mmc::kReadHeader, 10, true, ReadHeader},
    {mmc::kReadDiscInformation, 10, true, ReadDiscInformation},
    {mmc::kModeSelect10, 10, false, ModeSelect10},
    {mmc::kModeSense10, 10, false, ModeSense10},
    {mmc::kSetCdSpeed, 12, false, SetCdSpeed},
    {mmc::kReadCd, 12, true, ReadCd},
};

}  // namespace

void PressedTrackInformation(const DriveState& s, CommandContext& c) {
    if (!s.disc) return FailField(c);
    const uint8_t type = c.cdb[1] & 0x03;
    const uint32_t value = ReadBe32(c.cdb + 2);
    const DiscTrack* track = nullptr;
    // The low two bits of byte 1 say what the value is: 0 a block address, 1 a track number. Track
    // numbers are limited to one byte before the cast, or 0x101 would find track 1. Other kinds
    // leave the pointer null and are refused.
    if (type == 0) track = s.disc->TrackAt(value);
    else if (type == 1 && value <= 0xFF) track = FindTrack(*s.disc, static_cast<uint8_t>(value));
    if (track == nullptr) return FailField(c);
    uint8_t answer[36] = {};
    PutBe16(answer, sizeof(answer) - 2);
    answer[2] = track->number;
    answer[3] = track->session;
    answer[5] = ControlOf(track->kind);
    answer[6] = track->kind == TrackKind::Mode1 ? 1 : track->kind == TrackKind::Mode2 ? 2 : 0x0F;
    // A drive knows a pressed disc from its TOC only: a track runs to the next
    // one's start (its pregap included) or to its session's lead-out.
    uint32_t end = 0;
    for (const DiscSession& session : s.disc->Sessions())
        if (session.number == track->session) end = session.leadOut;
    // The lead-out found above stands unless the next track belongs to the same session. With this
    // track at 0 and the next at 1000, the size is 1000 blocks; the last track of a session runs
    // to the lead-out.
    if (const DiscTrack* next = FindTrack(*s.disc, static_cast<uint8_t>(track->number + 1));
        next != nullptr && next->session == track->session)
        end = next->start;
    PutBe32(answer + 8, track->start);
    // The comparison keeps the unsigned subtraction from wrapping to a huge size when no end
    // beyond the start was found.
    PutBe32(answer + 24, end > track->start ? end - track->start : 0);
    c.Reply(answer, sizeof(answer), ReadBe16(c.cdb + 7));
}

// Null means that the table has no such operation code. The entries are constants, so the pointer
// stays valid for the whole run.
const CommandEntry* FindCommand(uint8_t opcode) {
    for (const CommandEntry& entry : kCommands)
        if (entry.opcode == opcode) return &entry;
    return nullptr;
}

}  // namespace emulated
