/*
 * Turns a track layout into an NRG image in two parts: the data first, then the chunks that
 * describe it. The layout is first grouped into sessions, and those lacking tracks or a lead-out
 * drop out of both parts. The data part starts at frame 0 and has no holes, so a byte offset in
 * the chunks is simply a frame number times the sector size. The chunks come last because their
 * trailer points back to where the data ended.
 */
#include "containers/nrg_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace {

constexpr uint32_t kCuexEntryLength = 8;
constexpr uint32_t kDaoxHeaderLength = 22;
constexpr uint32_t kDaoxEntryLength = 42;
// Not a BCD value, so it cannot collide with a track number, which ToBcd keeps within 0x01 to
// 0x99.
constexpr uint8_t kCuexLeadOutTrack = 0xAA;
constexpr uint8_t kHighestTrack = 99;
// DAOX track modes: readers take 0 for Mode 1 data and 3 for Mode 2 data
// whatever the sector size; 5 and 6 are unknown to some of them, which then
// list the track as audio.
constexpr uint8_t kDaoxModeMode1 = 0x00;
constexpr uint8_t kDaoxModeMode2 = 0x03;
constexpr uint8_t kDaoxModeAudio = 0x07;
constexpr uint32_t kMtypValue = 1;

bool IsTrack(const NrgTrack& t) { return t.point >= 1 && t.point <= kHighestTrack; }

// Track 12 becomes 0x12. Holds for values up to 99, which IsTrack ensures for the tracks.
uint8_t ToBcd(uint8_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// CUEX entries carry control in the high half and ADR in the low one, the reverse of NrgTrack:
// 0x14 becomes 0x41.
uint8_t Swapped(uint8_t adrControl) { return static_cast<uint8_t>(adrControl << 4 | adrControl >> 4); }

// The disc's first track reaches back to frame 0: the lead-in lies at
// block -150, and so does the track's index 0 unless a shorter pregap of its
// own (a hidden track of less than two seconds) puts it later. No pregap
// reaches back past frame 0.
bool IsDiscFirstTrack(const NrgTrack& t) { return t.point == 1 && t.session == 1; }
// The result never exceeds startFrame, so callers can subtract it without wrapping. For the disc's
// first track, start 150 with pregap 0 gives 150 (index 0 at frame 0), while start 182 with pregap
// 32 gives 32 (index 0 at frame 150).
uint32_t PregapOf(const NrgTrack& t) {
    if (IsDiscFirstTrack(t) && (t.pregap == 0 || t.pregap >= t.startFrame)) return t.startFrame;
    return std::min(t.pregap, t.startFrame);
}

struct Session {
    std::vector<NrgTrack> tracks;
    NrgTrack leadOut{};
    bool hasLeadOut = false;
};

// Splits the layout wherever the session number changes, so a session's entries must stand
// together. Every session returned has at least one track and a lead-out, which PutSession relies
// on.
std::vector<Session> Sessions(const std::vector<NrgTrack>& layout) {
    std::vector<Session> sessions;
    Session current;
    // No uint8_t equals -1, so the first entry always opens a session.
    int number = -1;
    auto flush = [&] {
        if (!current.tracks.empty() && current.hasLeadOut) sessions.push_back(current);
        // Reset even when the session was dropped, or its tracks would leak into the next one.
        current = Session{};
    };
    for (const NrgTrack& t : layout) {
        if (t.session != number) {
            flush();
            number = t.session;
        }
        if (IsTrack(t)) current.tracks.push_back(t);
        if (t.point == kNrgLeadOutPoint && !current.hasLeadOut) {
            current.leadOut = t;
            current.hasLeadOut = true;
        }
    }
    // No change of number follows the last session, so it is stored here.
    flush();
    return sessions;
}

// The length counts only the bytes after this eight-byte head.
void PutChunkHead(std::vector<uint8_t>& out, const char* id, uint32_t length) {
    uint8_t head[8];
    std::memcpy(head, id, 4);
    PutBe32(head + 4, length);
    out.insert(out.end(), head, head + 8);
}

void PutCuexEntry(std::vector<uint8_t>& out, uint8_t adrControl, uint8_t track, uint8_t index, int64_t frame) {
    uint8_t e[kCuexEntryLength] = {Swapped(adrControl), track, index, 0};
    // Positions are signed blocks: frame 0 is stored as -150, in two's complement.
    PutBe32(e + 4, static_cast<uint32_t>(static_cast<int32_t>(frame - kNrgFramesBeforeBlockZero)));
    out.insert(out.end(), e, e + kCuexEntryLength);
}

// Sectors of user data alone are listed as Mode 1 whatever their kind. In raw images, any kind
// other than the two data modes counts as audio.
uint8_t DaoxMode(uint8_t kind, uint32_t sectorSize) {
    if (sectorSize != kRawSectorSize || kind == kNrgKindMode1) return kDaoxModeMode1;
    if (kind == kNrgKindMode2) return kDaoxModeMode2;
    return kDaoxModeAudio;
}

void PutSession(std::vector<uint8_t>& out, const Session& s, uint32_t sectorSize) {
    const auto count = static_cast<uint32_t>(s.tracks.size());
    // Two entries per track plus lead-in and lead-out: three tracks give 8 entries, 64 bytes.
    PutChunkHead(out, "CUEX", kCuexEntryLength * (2 * count + 2));
    const NrgTrack& first = s.tracks.front();
    PutCuexEntry(out, first.adrControl, 0, 0, IsDiscFirstTrack(first) ? 0 : int64_t{first.startFrame} - PregapOf(first));
    for (const NrgTrack& t : s.tracks) {
        PutCuexEntry(out, t.adrControl, ToBcd(t.point), 0, int64_t{t.startFrame} - PregapOf(t));
        PutCuexEntry(out, t.adrControl, ToBcd(t.point), 1, t.startFrame);
    }
    PutCuexEntry(out, s.leadOut.adrControl, kCuexLeadOutTrack, 1, s.leadOut.startFrame);

    const uint32_t daoxLength = kDaoxHeaderLength + kDaoxEntryLength * count;
    PutChunkHead(out, "DAOX", daoxLength);
    uint8_t header[kDaoxHeaderLength] = {};
    // The header repeats the chunk's length, its own 22 bytes included.
    PutBe32(header, daoxLength);
    header[20] = first.point;
    header[21] = s.tracks.back().point;
    out.insert(out.end(), header, header + kDaoxHeaderLength);
    for (const NrgTrack& t : s.tracks) {
        uint8_t e[kDaoxEntryLength] = {};
        PutBe16(e + 12, sectorSize);
        e[14] = DaoxMode(t.kind, sectorSize);
        e[17] = 1;
        // Byte offsets of pregap, start and end, widened to 64 bits before multiplying. A first
        // track at frame 150 with 2048-byte sectors has its pregap at 0 and its start at 307200.
        PutBe64(e + 18, (uint64_t{t.startFrame} - PregapOf(t)) * sectorSize);
        PutBe64(e + 26, uint64_t{t.startFrame} * sectorSize);
        PutBe64(e + 34, (uint64_t{t.startFrame} + t.length) * sectorSize);
        out.insert(out.end(), e, e + kDaoxEntryLength);
    }
}

}  // namespace

uint64_t NrgDataFrames(const std::vector<NrgTrack>& layout) {
    uint64_t end = 0;
    for (const NrgTrack& t : layout)
        if (IsTrack(t)) end = std::max(end, uint64_t{t.startFrame} + t.length);
    return end;
}

// chunkOffset must be the exact byte length of the data before the chunks, since it goes into the
// trailer unchecked.
std::vector<uint8_t> BuildNrgChunks(const std::vector<NrgTrack>& layout, uint32_t sectorSize, uint64_t chunkOffset) {
    const std::vector<Session> sessions = Sessions(layout);
    std::vector<uint8_t> out;
    if (sessions.empty()) return out;
    for (const Session& s : sessions) PutSession(out, s, sectorSize);
    // The count of the session's tracks: what readers take the value for.
    for (const Session& s : sessions) {
        PutChunkHead(out, "SINF", 4);
        uint8_t value[4];
        PutBe32(value, static_cast<uint32_t>(s.tracks.size()));
        out.insert(out.end(), value, value + 4);
    }
    PutChunkHead(out, "MTYP", 4);
    uint8_t value[4];
    PutBe32(value, kMtypValue);
    out.insert(out.end(), value, value + 4);
    PutChunkHead(out, "END!", 0);
    uint8_t trailer[12];
    // The trailer has no length field: the id is followed directly by the 64-bit offset of the
    // first chunk.
    std::memcpy(trailer, "NER5", 4);
    PutBe64(trailer + 4, chunkOffset);
    out.insert(out.end(), trailer, trailer + 12);
    return out;
}

namespace {

class DataWriter {
public:
    // perRead is raised to at least 1, because runs of zero frames would never finish the loops
    // below.
    DataWriter(CorvinRAWFile* out, uint32_t sectorSize, uint32_t perRead, NrgSectorSource& source, uint64_t total)
        : out_(out), size_(sectorSize), perRead_(std::max(1u, perRead)), source_(source), total_(total),
          buffer_(size_t{perRead_} * sectorSize) {}

    int Zeros(uint64_t frames) {
        // Cleared on each call, as Sectors leaves its last run in the shared buffer.
        std::fill(buffer_.begin(), buffer_.end(), 0);
        while (frames > 0) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, perRead_));
            if (int r = Put(n); r != kNrgWriteOk) return r;
            frames -= n;
        }
        return kNrgWriteOk;
    }

    int Sectors(uint64_t firstFrame, uint64_t frames) {
        uint64_t frame = firstFrame;
        while (frames > 0) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, perRead_));
            const int64_t block = static_cast<int64_t>(frame) - kNrgFramesBeforeBlockZero;
            if (!source_.ReadSectors(block, n, buffer_.data())) return kNrgWriteSource;
            if (int r = Put(n); r != kNrgWriteOk) return r;
            frame += n;
            frames -= n;
        }
        return kNrgWriteOk;
    }

    uint64_t Frames() const { return done_; }

private:
    int Put(uint32_t n) {
        const size_t bytes = size_t{n} * size_;
        if (RawFileWrite(buffer_.data(), 1, bytes, out_) != bytes) return kNrgWriteOutput;
        // Counted before Progress is asked, so a stopped write still includes this run.
        done_ += n;
        return source_.Progress(done_, total_) ? kNrgWriteOk : kNrgWriteStopped;
    }

    CorvinRAWFile* out_;
    uint32_t size_;
    // Must stay declared before buffer_, whose size is computed from it during construction.
    uint32_t perRead_;
    NrgSectorSource& source_;
    uint64_t total_;
    std::vector<uint8_t> buffer_;
    uint64_t done_ = 0;
};

}  // namespace

int WriteNrgImage(CorvinRAWFile* out, const std::vector<NrgTrack>& layout, uint32_t sectorSize, uint32_t perRead,
                  NrgSectorSource& source) {
    if (out == nullptr || (sectorSize != kRawSectorSize && sectorSize != kUserDataSize))
        return kNrgWriteBadLayout;
    const std::vector<Session> sessions = Sessions(layout);
    if (sessions.empty()) return kNrgWriteBadLayout;
    DataWriter writer(out, sectorSize, perRead, source, NrgDataFrames(layout));
    for (const Session& s : sessions)
        for (const NrgTrack& t : s.tracks) {
            const uint64_t c = writer.Frames();
            if (t.startFrame < c) return kNrgWriteTrackOrder;
            // A pregap that reaches back over what was written is cut there
            // (PregapOf never reaches past frame 0).
            const uint64_t from = std::max<uint64_t>(c, uint64_t{t.startFrame} - PregapOf(t));
            if (int r = writer.Zeros(from - c); r != kNrgWriteOk) return r;
            // Pregap and track are read as one run. With 1000 frames written, a track at 1150 with
            // pregap 100 and length 500 gets 50 zero frames, then 600 sectors from block 900.
            if (int r = writer.Sectors(from, t.startFrame + uint64_t{t.length} - from); r != kNrgWriteOk) return r;
        }
    // Counts from frame 0 of this write, so it is a true file offset only if out stood at its
    // start.
    const uint64_t chunkOffset = writer.Frames() * sectorSize;
    const std::vector<uint8_t> chunks = BuildNrgChunks(layout, sectorSize, chunkOffset);
    if (RawFileWrite(chunks.data(), 1, chunks.size(), out) != chunks.size()) return kNrgWriteOutput;
    return kNrgWriteOk;
}
