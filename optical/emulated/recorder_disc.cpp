/*
 * Models a recordable CD or DVD as a block store plus a state record of tracks and sessions, and
 * answers recorder commands with sense data. Write sends blocks to the overwrite path on a
 * formatted disc, or to the sequential path, which takes them at the next writable address and
 * nowhere else. NextTrackStart and NextWritable derive that address from the track list. A cue
 * sheet stays pending in cue_ until the block before its lead-out arrives, then becomes closed
 * tracks. CD writes may wait in behind_, so later users of the store call Settle or Drain first.
 * Commit settles before it saves the state.
 */
#include "optical/emulated/recorder_disc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "byteio/edc_ecc.h"
#include "optical/mmc_codes.h"

namespace emulated {
namespace {

constexpr uint32_t kMode2Bytes = 2332;  // sub-header and Form 2 data
// Two seconds at 75 frames a second. It is also the offset between a block address and its time on
// the disc, so block 0 stands at 00:02:00.
constexpr int32_t kPregapBlocks = 150;
// These blocks end a CD track written track at once. They count in the track's size but hold no
// data, so ReadView and DumpCue subtract them again.
constexpr int32_t kRunOutBlocks = 2;
constexpr int32_t kDvdPacket = 16;
constexpr uint32_t kDumpChunkBlocks = 64;
constexpr uint8_t kLeadOutTrackNumber = 0xAA;

// Sense keys and codes a recorder answers with.

// Data block types of the write parameters page.
constexpr uint8_t kDbtRaw = 0, kDbtMode1 = 8, kDbtMode2Form1 = 10, kDbtMode2 = 13;

RecorderSense Refuse(uint8_t key, uint8_t asc, uint8_t ascq) { return RecorderSense{key, asc, ascq, false, 0}; }
// Here the flag is true and the block goes along, where Refuse passes false and 0. A block in the
// first pregap is negative and wraps in the cast: -150 becomes 0xFFFFFF6A.
RecorderSense RefuseAt(uint8_t key, uint8_t asc, uint8_t ascq, int32_t block) {
    return RecorderSense{key, asc, ascq, true, static_cast<uint32_t>(block)};
}
RecorderSense InvalidWriteAddress() { return Refuse(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, mmc::kAscqInvalidWriteAddress); }
RecorderSense OutOfRange() { return Refuse(mmc::kSenseIllegalRequest, mmc::kAscBlockOutOfRange, 0); }
RecorderSense SequenceError() { return Refuse(mmc::kSenseIllegalRequest, mmc::kAscSequenceError, 0); }
RecorderSense IllegalMode() { return Refuse(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack, 0); }
RecorderSense InvalidField() { return Refuse(mmc::kSenseIllegalRequest, mmc::kAscInvalidField, 0); }
RecorderSense InvalidParameter() { return Refuse(mmc::kSenseIllegalRequest, mmc::kAscInvalidParameter, 0); }

// Adding step - 1 before the division lifts a partial step to the next multiple: 33 with step 16
// gives 48 / 16 * 16 = 48, while 32 stays 32. Meant for values of zero or more, since the division
// truncates toward zero.
int32_t RoundUp(int32_t value, int32_t step) { return (value + step - 1) / step * step; }

// Packs two decimal digits into the two halves of a byte: 59 gives 5 * 16 + 9 = 0x59. Values above
// 99 do not fit.
uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); }

// Clears the whole frame first, so bytes 0 and 11 stay zero around the ten 0xFF bytes of the sync
// pattern, and parts the caller does not fill are zero too. The address is BCD: block 16 is frame
// 166, stored as 00 02 16.
void PutSyncHeader(uint8_t* raw, int32_t lba, uint8_t mode) {
    std::memset(raw, 0, kRawSectorSize);
    std::memset(raw + 1, 0xFF, 10);
    const uint32_t frames = static_cast<uint32_t>(lba + 150);
    raw[12] = Bcd(frames / 4500);
    raw[13] = Bcd(frames / 75 % 60);
    raw[14] = Bcd(frames % 75);
    raw[15] = mode;
}

// Unlike the sector header, this address is plain binary, with a zero byte in front. Addresses
// before block -150 are clamped to time zero: block 0 gives 0, 0, 2, 0.
void PutMsf(uint8_t* p, int64_t lba) {
    const int64_t frames = std::max<int64_t>(lba + 150, 0);
    p[0] = 0;
    p[1] = static_cast<uint8_t>(frames / 4500);
    p[2] = static_cast<uint8_t>(frames / 75 % 60);
    p[3] = static_cast<uint8_t>(frames % 75);
}

// The high half of the form picks the kind and the low half only varies what the host sends, so
// 0x10 and 0x11 are both Mode 1. Any other high half counts as Mode 2.
TrackKind KindOfForm(uint8_t form) {
    switch (form & 0xF0) {
        case 0x00: return TrackKind::Audio;
        case 0x10: return TrackKind::Mode1;
        default: return TrackKind::Mode2;
    }
}

// Bytes the host sends per block of a cue sheet data form (0: none).
uint32_t FormBytes(uint8_t form) {
    // These forms bring complete frames; 0x10 brings user data alone, and BuildFrame makes the
    // rest. A result of 0 also serves as the test for a form that cannot be written.
    switch (form) {
        case 0x00: case 0x11: case 0x21: case 0x31: return kRawSectorSize;
        case 0x10: return kUserDataSize;
        default: return 0;
    }
}

// The forms accepted in the lead-in and lead-out entries of a cue sheet. FormBytes gives 0 for all
// three, as the host sends no blocks for them.
bool NoDataForm(uint8_t form) { return form == 0x01 || form == 0x14 || form == 0x34; }

const char* KindName(TrackKind kind) {
    switch (kind) {
        case TrackKind::Mode1: return "mode1";
        case TrackKind::Mode2: return "mode2";
        default: return "audio";
    }
}

}  // namespace

// Returns null with error set on failure. An existing store wins over the spec: its saved state is
// loaded, and the spec's capacity and image are not looked at. A new store gets its state from the
// spec, is filled from the image if one is named, and is saved before the disc is handed out.
std::unique_ptr<RecorderDisc> RecorderDisc::Open(const RecorderSpec& spec, std::string& error, bool* storeInUse) {
    std::unique_ptr<RecorderDisc> disc(new RecorderDisc());
    bool existed = false;
    disc->store_ = RecorderStore::Open(spec.store, existed, error, storeInUse);
    if (!disc->store_) return nullptr;
    if (existed) {
        if (!disc->store_->Load(disc->state_, error)) {
            error = spec.store + ": " + error;
            return nullptr;
        }
        // The media type decides block size, addressing and which commands work, so a store cannot
        // be reopened as another kind of disc.
        if (disc->state_.media != spec.media) {
            error = spec.store + " holds a " + ProfileOf(disc->state_.media).name + " disc, not " +
                    ProfileOf(spec.media).name;
            return nullptr;
        }
        return disc;
    }
    const uint32_t full = ProfileOf(spec.media).capacity;
    disc->state_.media = spec.media;
    // A capacity in the spec can only shrink the disc: 0 means the full size of the medium, and a
    // larger value is cut down to it.
    disc->state_.capacity = spec.capacity != 0 ? std::min(spec.capacity, full) : full;
    if (!spec.image.empty() && !disc->LoadImage(spec.image, spec.finalImage, error)) {
        if (!spec.store.empty()) std::filesystem::remove(spec.store);  // leave no half-made store behind
        return nullptr;
    }
    if (!disc->Commit()) {
        error = "cannot write the store " + spec.store;
        return nullptr;
    }
    return disc;
}

// Copies a finished image into the store and writes the track list as if the image had been
// recorded and its sessions closed. It changes state_ in memory only; Open commits afterwards.
bool RecorderDisc::LoadImage(const std::string& image, bool final, std::string& error) {
    std::string suffix = image.size() >= 4 ? image.substr(image.size() - 4) : "";
    // Lower-cases ASCII letters by hand, so ".CUE" is recognised whatever the locale. Any other
    // ending is opened as an ISO image.
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::unique_ptr<EmulatedDisc> source = suffix == ".cue" ? EmulatedDisc::OpenCue(image, error)
                                                            : EmulatedDisc::OpenIso(image, Cd() ? MediaChoice::Cd
                                                                                                : MediaChoice::Dvd,
                                                                                    error);
    if (!source) return false;
    // A CD store holds raw frames and a DVD store user data, so the image must be of the same
    // family. Its lead-out may equal the capacity but not pass it.
    if ((source->Media() == MediaKind::CdRom) != Cd() || source->LeadOut() > state_.capacity) {
        error = image + " does not fit a " + std::string(Profile().name) + " disc";
        return false;
    }
    std::vector<uint8_t> block(kRawSectorSize);
    for (const DiscTrack& t : source->Tracks()) {
        // Starts at the pregap and not at index 1, so the gap is stored too and the track's start
        // and size cover it.
        for (uint32_t b = t.pregapStart; b < t.end; ++b) {
            const SectorResult r = Cd() ? source->ReadRaw(b, block.data()) : source->ReadUserData(b, block.data());
            if (r != SectorResult::Ok || !store_->WriteBlock(Cd(), static_cast<int32_t>(b), block.data())) {
                error = "cannot copy block " + std::to_string(b) + " of " + image;
                return false;
            }
        }
        RecordedTrack r;
        r.number = t.number;
        r.session = t.session;
        r.kind = t.kind;
        r.closed = true;
        r.start = static_cast<int32_t>(t.pregapStart);
        r.dataStart = static_cast<int32_t>(t.start);
        r.next = static_cast<int32_t>(t.end);
        r.size = t.end - t.pregapStart;
        state_.tracks.push_back(r);
    }
    state_.closedSessions = static_cast<uint8_t>(source->Sessions().size());
    state_.status = final ? DiscStatus::Complete : DiscStatus::Appendable;
    if (state_.media == RecordableMedia::DvdPlusRw) {
        // A DVD+RW that holds data is formatted: all of it takes writes anywhere.
        state_.overwrite = Overwrite::PlusRw;
        state_.formatted = state_.capacity;
        state_.bgFormat = 3;
        state_.status = DiscStatus::Complete;
        state_.closedSessions = 1;
        // The copy is needed because assign replaces the vector that holds the original. next
        // marks the end of the image's data, while size spans the whole formatted area: an image
        // of 1000 blocks leaves next at 1000 and size at the capacity.
        RecordedTrack whole = state_.tracks.front();
        whole.next = static_cast<int32_t>(source->LeadOut());
        whole.size = state_.formatted;
        state_.tracks.assign(1, whole);
    }
    return true;
}

// Settling comes first, and a failure there stops the save, so the saved state does not claim
// blocks whose storing failed.
bool RecorderDisc::Commit() { return Settle() && store_->Save(state_); }

uint16_t RecorderDisc::CurrentProfile() const {
    // A DVD-RW reports another profile once formatted for restricted overwrite, so the answer
    // depends on the state and not on the medium alone.
    if (state_.media == RecordableMedia::DvdMinusRw && state_.overwrite == Overwrite::Restricted) return 0x13;
    return Profile().profile;
}

// Only the last track can be open: a new one is added when no open track is left. The pointer goes
// into the vector, so adding a track may invalidate it.
RecordedTrack* RecorderDisc::OpenTrack() {
    return !state_.tracks.empty() && !state_.tracks.back().closed ? &state_.tracks.back() : nullptr;
}

const RecordedTrack* RecorderDisc::OpenTrack() const {
    return !state_.tracks.empty() && !state_.tracks.back().closed ? &state_.tracks.back() : nullptr;
}

const RecordedTrack* RecorderDisc::FindTrack(uint8_t number) const {
    for (const RecordedTrack& t : state_.tracks)
        if (t.number == number) return &t;
    return nullptr;
}

// Gives the first block of the next track, pregap included, or the start of the open track if
// there is one. An empty disc gives 0, because the first pregap lies before block 0.
int32_t RecorderDisc::NextTrackStart() const {
    if (const RecordedTrack* open = OpenTrack()) return open->start;
    if (state_.tracks.empty()) return 0;
    const RecordedTrack& last = state_.tracks.back();
    const int32_t end = last.start + static_cast<int32_t>(last.size);
    // DVD tracks begin on a packet boundary: a track that ends at 33 puts the next one at 48.
    if (!Cd()) return RoundUp(end, kDvdPacket);
    // A track of a session not yet closed is followed directly by the next track, with no lead-out
    // or lead-in between. This test is why closedSessions must be raised before the start of a new
    // session is asked for.
    if (last.session > state_.closedSessions) return end;  // the open session goes on
    // A new session: the lead-out of the last one, then the new lead-in.
    const int32_t leadOut = state_.closedSessions == 1 ? static_cast<int32_t>(kFirstLeadOutBlocks)
                                                       : static_cast<int32_t>(kLaterLeadOutBlocks);
    return end + leadOut + static_cast<int32_t>(kLeadInBlocks);
}

// The address a sequential write must name exactly. The order of the tests matters: a formatted
// disc has no open track, and a pending cue sheet overrides what the track list would give.
int32_t RecorderDisc::NextWritable() const {
    if (Overwritable()) return state_.tracks.empty() ? 0 : RoundUp(state_.tracks[0].next, kDvdPacket);
    if (const RecordedTrack* open = OpenTrack()) return open->next;
    if (!cue_.empty()) return cueNext_;
    const int32_t start = NextTrackStart();
    // On a CD that already has tracks, data starts 150 blocks after the track start: a track start
    // of 1002 gives 1152. The first track gives 0, as its pregap is not addressed here.
    return Cd() && !state_.tracks.empty() ? start + kPregapBlocks : start;
}

// The number of the track that the next write goes to: the open track, else one past the last
// track, else 1 on an empty disc.
uint8_t RecorderDisc::InvisibleNumber() const {
    if (const RecordedTrack* open = OpenTrack()) return open->number;
    return state_.tracks.empty() ? 1 : static_cast<uint8_t>(state_.tracks.back().number + 1);
}

std::vector<uint8_t> RecorderDisc::DiscInformation() const {
    std::vector<uint8_t> a(34, 0);
    // The length field leaves out its own two bytes, hence 32 for 34 bytes.
    PutBe16(a.data(), 32);
    const bool complete = state_.status == DiscStatus::Complete;
    const RecordedTrack* open = OpenTrack();
    const bool openSessionUsed = open != nullptr || !cue_.empty() ||
                                 (!state_.tracks.empty() && state_.tracks.back().session > state_.closedSessions);
    uint8_t sessionState = complete ? 3 : (openSessionUsed ? 1 : 0);
    uint8_t status = static_cast<uint8_t>(state_.status);
    // A formatted disc reports a complete session and a complete disc, although it still takes
    // writes.
    if (Overwritable()) sessionState = 3, status = 2;
    // The disc status fills bits 0 and 1, the session state bits 2 and 3, and bit 4 marks an
    // erasable medium. An erasable complete disc gives 0x10 | 3 << 2 | 2 = 0x1E.
    a[2] = static_cast<uint8_t>((Profile().erasable ? 0x10 : 0) | (sessionState << 2) | status);
    a[3] = 1;
    // A disc that can still grow counts the open or yet empty session as one more. The tracks
    // searched below are therefore those of the last session, even if it has none so far.
    const uint8_t sessions = static_cast<uint8_t>(state_.closedSessions + (complete || Overwritable() ? 0 : 1));
    a[4] = sessions;
    // On an appendable disc the last track is the one still to be written. With tracks 1 and 2 in
    // a closed session and a closed track 3 in the open one, first becomes 3 and last stays 4.
    uint8_t first = InvisibleNumber(), last = InvisibleNumber();
    for (const RecordedTrack& t : state_.tracks)
        if (t.session == sessions) {
            first = std::min(first, t.number);
            if (complete || Overwritable()) last = t.number;
        }
    if (complete || Overwritable()) first = std::min(first, last);
    a[5] = first;
    a[6] = last;
    a[7] = static_cast<uint8_t>(0x20 | state_.bgFormat);  // unrestricted use
    a[8] = 0x00;
    if (complete || Overwritable()) {
        // All ones mean that there is no further lead-in or lead-out address, since no session can
        // follow.
        std::memset(a.data() + 16, 0xFF, 8);
    } else if (Cd()) {
        if (state_.tracks.empty()) {
            a[17] = 97, a[18] = 26, a[19] = 66;  // the lead-in of a blank disc's ATIP
        } else {
            PutMsf(a.data() + 16, NextTrackStart() - static_cast<int32_t>(kLeadInBlocks));
        }
        PutMsf(a.data() + 20, state_.capacity);
    } else if (state_.media == RecordableMedia::DvdPlusR || state_.media == RecordableMedia::DvdPlusRDl) {
        PutBe32(a.data() + 20, state_.capacity);  // DVD+R gives its capacity in blocks here
    }
    return a;
}

// Finds the track by block address (0), track number (1) or session (2) and describes it. Where no
// recorded track matches, the request may mean the invisible track, the free space that the next
// write would open. The buffer a is left as it was when the request is refused.
RecorderSense RecorderDisc::TrackInformation(uint8_t addressType, uint32_t value, std::vector<uint8_t>& a) const {
    const RecordedTrack* track = nullptr;
    bool invisible = false;
    const int32_t invisibleStart = NextTrackStart();
    if (addressType == 0) {
        const int32_t lba = static_cast<int32_t>(value);
        // An open track matches from its start on with no upper bound, as its size is not settled
        // yet; a closed one matches inside its size. The loop does not stop, so the last match
        // counts.
        for (const RecordedTrack& t : state_.tracks)
            if (lba >= t.start && (!t.closed || lba < t.start + static_cast<int32_t>(t.size))) track = &t;
        invisible = track == nullptr && !Overwritable() && lba >= invisibleStart && lba < int32_t(state_.capacity);
    } else if (addressType == 1) {
        // 0xFF and the next track number both mean the place of the next write: the open track if
        // there is one, else the invisible track. Neither exists on a formatted or complete disc.
        if (value == 0xFF || value == InvisibleNumber()) {
            track = OpenTrack();
            invisible = track == nullptr && !Overwritable() && state_.status != DiscStatus::Complete;
        }
        if (track == nullptr && !invisible && value <= 99) track = FindTrack(static_cast<uint8_t>(value));
    } else if (addressType == 2) {
        for (const RecordedTrack& t : state_.tracks)
            if (t.session == value && track == nullptr) track = &t;
        invisible = track == nullptr && state_.status != DiscStatus::Complete && !Overwritable() &&
                    value == uint32_t{state_.closedSessions} + 1;
    } else {
        return InvalidField();
    }
    if (track == nullptr && !invisible) return InvalidField();

    a.assign(36, 0);
    // As in DiscInformation, the length leaves out its own two bytes: 34 of 36.
    PutBe16(a.data(), 34);
    const int32_t capacity = static_cast<int32_t>(state_.capacity);
    if (invisible) {
        const int32_t nwa = NextWritable();
        a[2] = InvisibleNumber();
        a[3] = static_cast<uint8_t>(state_.closedSessions + 1);
        // 0x04 in this byte marks a data track, and bit 0x01 in byte 7 says that the next writable
        // address is valid.
        a[5] = 0x04;
        a[6] = 0x40 | 0x0F;  // blank, data mode unknown
        a[7] = 0x01;
        PutBe32(a.data() + 8, static_cast<uint32_t>(invisibleStart));
        PutBe32(a.data() + 12, static_cast<uint32_t>(nwa));
        // Free blocks count from the next writable address, the size below from the track start,
        // so a pregap makes them differ by 150. Both stop at 0 when the address lies past the
        // capacity.
        PutBe32(a.data() + 16, static_cast<uint32_t>(std::max(capacity - nwa, 0)));
        PutBe32(a.data() + 24, static_cast<uint32_t>(std::max(capacity - invisibleStart, 0)));
        return {};
    }
    const RecordedTrack& t = *track;
    a[2] = t.number;
    a[3] = t.session;
    a[5] = static_cast<uint8_t>((t.damaged ? 0x20 : 0) | (t.kind == TrackKind::Audio ? 0x00 : 0x04));
    const uint8_t dataMode = t.kind == TrackKind::Mode1 ? 1 : (t.kind == TrackKind::Mode2 ? 2 : 0x0F);
    // The reservation bit is reported until the track is closed. Data mode 0x0F stands for
    // unknown, which is the answer for audio.
    a[6] = static_cast<uint8_t>((t.reserved && !t.closed ? 0x80 : 0) | dataMode);
    // next starts out equal to dataStart, so a track with just its pregap filled does not count as
    // written and reports no last recorded address.
    const bool written = t.next > t.dataStart;
    const int32_t lastRecorded = t.next - 1;
    if (Overwritable()) {
        const int32_t nwa = NextWritable();
        if (state_.overwrite == Overwrite::Restricted) a[6] |= 0x30;  // packets of fixed size
        // Bit 0x02 says that the last recorded address is valid, bit 0x01 the same for the next
        // writable one.
        a[7] = static_cast<uint8_t>((written ? 0x02 : 0) | 0x01);
        PutBe32(a.data() + 12, static_cast<uint32_t>(nwa));
        PutBe32(a.data() + 16, static_cast<uint32_t>(std::max(static_cast<int32_t>(state_.formatted) - nwa, 0)));
        PutBe32(a.data() + 20, kDvdPacket);
        PutBe32(a.data() + 24, state_.formatted);
    } else if (!t.closed) {
        // A reserved track may fill its own size and no more; an unreserved open one may run to
        // the end of the disc.
        const int32_t limit = t.reserved ? t.start + static_cast<int32_t>(t.size) : capacity;
        // A damaged track loses its valid next address, in line with WriteSequential, which
        // refuses to go on with it.
        a[7] = static_cast<uint8_t>((written ? 0x02 : 0) | (t.damaged ? 0 : 0x01));
        PutBe32(a.data() + 12, static_cast<uint32_t>(t.next));
        PutBe32(a.data() + 16, static_cast<uint32_t>(std::max(limit - t.next, 0)));
        PutBe32(a.data() + 24, static_cast<uint32_t>(limit - t.start));
    } else {
        a[7] = written ? 0x02 : 0;
        PutBe32(a.data() + 24, t.size);
    }
    PutBe32(a.data() + 8, static_cast<uint32_t>(t.start));
    if (written) PutBe32(a.data() + 28, static_cast<uint32_t>(lastRecorded));
    return {};
}

// Builds a four-byte header and then descriptors of eight bytes, the first for the present state
// and the rest for formats the medium can take. The length is filled in last: a DVD+RW has two
// descriptors, so 20 - 4 = 16.
std::vector<uint8_t> RecorderDisc::FormatCapacities() const {
    std::vector<uint8_t> a(4, 0);
    auto add = [&](uint32_t blocks, uint8_t byte4, uint32_t parameter) {
        const size_t at = a.size();
        a.resize(at + 8);
        PutBe32(a.data() + at, blocks);
        a[at + 4] = byte4;
        PutBe24(a.data() + at + 5, parameter);
    };
    const bool formatted = Overwritable();
    const bool unformatted = !formatted && state_.status == DiscStatus::Blank;
    // In the first descriptor the low bits tell an unformatted disc (1) from a formatted one (2).
    add(formatted ? state_.formatted : state_.capacity, unformatted ? 1 : 2, kUserDataSize);
    // In the other descriptors the format type sits in the upper six bits, hence the shift: 0x26
    // becomes 0x98. These are the types Format accepts.
    if (state_.media == RecordableMedia::DvdPlusRw) add(state_.capacity, 0x26 << 2, 0);
    if (state_.media == RecordableMedia::DvdMinusRw) {
        add(state_.capacity, 0x10 << 2, kDvdPacket);
        add(state_.capacity, 0x15 << 2, kDvdPacket);
        if (state_.overwrite == Overwrite::Restricted) add(state_.capacity, 0x13 << 2, kDvdPacket);
    }
    a[3] = static_cast<uint8_t>(a.size() - 4);
    return a;
}

// Returns the bytes the host must send for the block at lba, and the form BuildFrame needs to make
// a frame of them. 0 means that the block cannot be written in this mode; callers turn that into a
// refusal.
uint32_t RecorderDisc::FrameSizeFor(const WriteMode& mode, int32_t lba, uint8_t* form) const {
    if (!Cd()) {
        *form = 0x10;
        return kUserDataSize;
    }
    if (!cue_.empty()) {
        const CueBlock* at = nullptr;
        // SendCueSheet keeps the entries in ascending order, so the last one at or before lba
        // governs it. With entries at 0 and 1000, block 999 takes the first and block 1000 the
        // second.
        for (const CueBlock& c : cue_)
            if (c.lba <= lba) at = &c;
        *form = at != nullptr ? at->form : 0x01;
        return FormBytes(*form);
    }
    switch (mode.dataBlockType) {
        // The block type and the audio flag must agree: raw blocks are for audio tracks and the
        // other types for data tracks. A mismatch gives 0.
        case kDbtRaw: *form = 0x00; return mode.audio ? kRawSectorSize : 0;
        case kDbtMode1: *form = 0x10; return mode.audio ? 0 : kUserDataSize;
        case kDbtMode2Form1: *form = 0x20; return mode.audio ? 0 : kUserDataSize;
        case kDbtMode2: *form = 0x22; return mode.audio ? 0 : kMode2Bytes;
        default: return 0;
    }
}

// A block as the disc holds it: a CD frame built around what the host sent,
// or a DVD block as it came.
bool RecorderDisc::StoreBlock(int32_t lba, const uint8_t* data, uint32_t size, uint8_t form, const WriteMode&) {
    // Blocks queued earlier must be dealt with before this one is written past the queue.
    if (!Settle()) return false;
    if (!Cd()) return store_->WriteBlock(false, lba, data);
    uint8_t raw[kRawSectorSize];
    BuildFrame(lba, data, size, form, raw);
    return store_->WriteBlock(true, lba, raw);
}

// Makes a full raw frame from what the host sent. It uses no member data and is shared by
// StoreBlock and the write-behind buffer, so both ways of writing give the same frame.
void RecorderDisc::BuildFrame(int32_t lba, const uint8_t* data, uint32_t size, uint8_t form, uint8_t* raw) {
    if (size == kRawSectorSize) {
        std::memcpy(raw, data, kRawSectorSize);
    } else if (form == 0x10) {
        BuildMode1Sector(static_cast<uint32_t>(lba), data, raw);
    } else if (form == 0x20) {  // Mode 2 Form 1 with the data sub-header
        PutSyncHeader(raw, lba, 2);
        // The four sub-header bytes are stored twice. The sub-mode is 0x08, with bit 0x20 clear,
        // which marks Form 1.
        const uint8_t subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
        std::memcpy(raw + 16, subheader, 8);
        std::memcpy(raw + 24, data, kUserDataSize);
        FinishMode2Form1Sector(raw);
    } else {  // 2332 bytes: sub-header and data, Form 1 or Form 2 as its sub-mode says
        PutSyncHeader(raw, lba, 2);
        std::memcpy(raw + 16, data, kMode2Bytes);
        // Byte 18 is the sub-mode, after 12 sync bytes, 4 header bytes and 2 sub-header bytes. In
        // Form 2 the checksum covers sub-header and data and goes to offset 16 + 2332 = 2348, the
        // last four bytes of the frame.
        if ((raw[18] & 0x20) != 0) {
            PutLe32(raw + 16 + kMode2Bytes, ComputeEdc(raw + 16, kMode2Bytes));
        } else {
            FinishMode2Form1Sector(raw);
        }
    }
}

// Writes empty data blocks from the track start up to index 1, so that the gap holds valid frames
// of the track's mode. On the first track both addresses are 0 and the loop does nothing.
bool RecorderDisc::FillPregap(const RecordedTrack& track) {
    if (!Cd() || track.kind == TrackKind::Audio) return true;  // audio silence is what the store holds
    const uint8_t zeros[kMode2Bytes] = {};
    WriteMode mode;
    const uint8_t form = track.kind == TrackKind::Mode1 ? 0x10 : 0x20;
    for (int32_t b = track.start; b < track.dataStart; ++b)
        if (!StoreBlock(b, zeros, kUserDataSize, form, mode)) return false;
    return true;
}

// Entry point for host writes. It judges the mode, answers test and empty writes, and then picks
// the overwrite or the sequential path.
RecorderSense RecorderDisc::Write(int32_t lba, uint32_t blocks, const uint8_t* data, uint32_t length,
                                  const WriteMode& mode, const WriteFaults& faults) {
    uint8_t form = 0;
    const uint32_t size = FrameSizeFor(mode, NextWritable(), &form);
    if (mode.testWrite) {  // a test write records nothing
        // The 64-bit product keeps a large block count from wrapping round and matching a short
        // length by chance.
        return size != 0 && uint64_t{size} * blocks == length ? RecorderSense{} : IllegalMode();
    }
    if (blocks == 0) return {};  // a transfer of nothing writes nothing
    // This must come before the test for a complete disc: Format leaves the status at Complete,
    // and such a disc still takes writes.
    if (Overwritable()) return WriteOverwritable(lba, blocks, data, length, faults);
    // A DVD+RW is written after formatting and has no sequential mode, so it is refused until
    // then.
    if (state_.media == RecordableMedia::DvdPlusRw) return Refuse(mmc::kSenseIllegalRequest, mmc::kAscIncompatibleMedium, 5);
    if (state_.status == DiscStatus::Complete) return InvalidWriteAddress();
    return WriteSequential(lba, blocks, data, length, mode, faults);
}

// The blocks before a fault that lies inside the command are written; the
// fault itself fails the command, named by its block.
RecorderSense RecorderDisc::WriteOverwritable(int32_t lba, uint32_t blocks, const uint8_t* data, uint32_t length,
                                              const WriteFaults& faults) {
    if (uint64_t{blocks} * kUserDataSize != length) return IllegalMode();
    if (!Settle()) return RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, lba);
    if (lba < 0 || int64_t{lba} + blocks > int64_t{state_.formatted}) return OutOfRange();
    // Restricted overwrite replaces whole packets: block 32 with 16 blocks passes, block 40 or a
    // count of 20 does not.
    if (state_.overwrite == Overwrite::Restricted && (lba % kDvdPacket != 0 || blocks % kDvdPacket != 0))
        return InvalidWriteAddress();
    uint32_t whole = blocks;
    RecorderSense fault;
    // The lambda reads whole by reference, so the second test sees the range already cut by the
    // first. For blocks 96 to 111 with a write error at 105, whole becomes 9; an underrun at 100
    // then cuts it to 4 and replaces the fault, but one at 107 is ignored.
    const auto within = [&](const std::optional<uint32_t>& at) {
        return at && int64_t{*at} >= lba && int64_t{*at} < int64_t{lba} + whole;
    };
    if (within(faults.writeErrorAt)) {
        whole = *faults.writeErrorAt - static_cast<uint32_t>(lba);
        fault = RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, static_cast<int32_t>(*faults.writeErrorAt));
    }
    if (within(faults.underrunAt)) {
        whole = *faults.underrunAt - static_cast<uint32_t>(lba);
        fault = RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, mmc::kAscqLossOfStreaming,
                         static_cast<int32_t>(*faults.underrunAt));
    }
    if (whole > 0 && !store_->WriteBlocks(false, lba, whole, data))
        return RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, lba);
    RecordedTrack& track = state_.tracks[0];
    // next is the highest block written plus one; rewriting an earlier part must not pull it back.
    track.next = std::max(track.next, lba + static_cast<int32_t>(whole));
    // The state is saved even when a fault is to be reported, since the blocks before it are on
    // the disc. With no fault the sense returned below is the empty one, which means success.
    if (!Commit()) return Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    return fault;
}

// Appends blocks at the next writable address, either to the open track or to the session laid out
// by a pending cue sheet. The checks come before the first change, so a refused command leaves no
// new track behind.
RecorderSense RecorderDisc::WriteSequential(int32_t lba, uint32_t blocks, const uint8_t* data, uint32_t length,
                                            const WriteMode& mode, const WriteFaults& faults) {
    const bool cd = Cd();
    const bool atOnce = !cue_.empty();
    // Write type 2 is session at once. It needs a pending cue sheet, and while one is pending no
    // other type is taken.
    if (cd && (mode.writeType == 2) != atOnce) return SequenceError();  // no cue sheet, or the page changed
    if (cd && mode.writeType == 0) return IllegalMode();                 // no packet writing on CD
    RecordedTrack* track = atOnce ? nullptr : OpenTrack();
    if (track != nullptr && track->damaged) return InvalidWriteAddress();
    // Sequential media have no gaps and no rewriting, so the address must match exactly. With a
    // cue sheet on a blank CD the first address is -150.
    if (lba != NextWritable()) return InvalidWriteAddress();
    // Block sizes: one for a track, per cue sheet entry for a session at once.
    std::vector<uint32_t> sizes(blocks);
    std::vector<uint8_t> forms(blocks);
    uint64_t total = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        // The form can change inside one command when it crosses a cue sheet entry, so each block
        // is sized on its own and the length is checked against the sum.
        sizes[i] = FrameSizeFor(mode, lba + static_cast<int32_t>(i), &forms[i]);
        if (sizes[i] == 0) return IllegalMode();
        total += sizes[i];
    }
    if (total != length) return IllegalMode();
    // The end depends on who owns the space: the lead-out of the cue sheet, the end of a reserved
    // track, or the capacity of the disc.
    const int64_t limit = atOnce ? cueLeadOut_
                                 : (track != nullptr && track->reserved ? int64_t{track->start} + track->size
                                                                        : int64_t{state_.capacity});
    if (int64_t{lba} + blocks > limit) return OutOfRange();
    // The first write after the last track was closed opens a new one. Its start comes from
    // NextTrackStart and its data from lba, and FillPregap writes the blocks between them.
    if (!atOnce && track == nullptr) {
        RecordedTrack fresh;
        fresh.number = InvisibleNumber();
        fresh.session = static_cast<uint8_t>(state_.closedSessions + 1);
        fresh.kind = cd ? (mode.audio ? TrackKind::Audio
                                      : (mode.dataBlockType == kDbtMode1 ? TrackKind::Mode1 : TrackKind::Mode2))
                        : TrackKind::Mode1;
        fresh.start = NextTrackStart();
        fresh.dataStart = lba;
        fresh.next = lba;
        fresh.runOut = cd;
        if (fresh.number > kStoreMaxTracks) return SequenceError();
        state_.tracks.push_back(fresh);
        state_.status = DiscStatus::Appendable;
        // Taken after push_back, which may move the tracks, so the pointer refers to the stored
        // record and not to the local one.
        track = &state_.tracks.back();
        if (!FillPregap(*track)) return Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    }
    // A command's blocks go to the store at once unless a fault lies among
    // them: per block, that would cost a system call each.
    const auto faultIn = [&](const std::optional<uint32_t>& at) {
        return at && int64_t{*at} >= lba && int64_t{*at} < int64_t{lba} + blocks;
    };
    if (!faultIn(faults.writeErrorAt) && !faultIn(faults.underrunAt)) {
        if (cd) {
            // A write the buffer could not store fails the command after it.
            if (behind_ && behind_->Failed()) {
                Settle();
                return RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, lba);
            }
            // The position moves on before the blocks are queued, because Queue is given state_ as
            // well and must see it with these blocks counted.
            if (atOnce) cueNext_ = lba + static_cast<int32_t>(blocks);
            else track->next = lba + static_cast<int32_t>(blocks);
            // Finishing the session also comes before Queue, so the state passed on already has
            // the closed tracks. It clears cue_, which does no harm here as sizes and forms were
            // worked out above.
            if (atOnce && cueNext_ == cueLeadOut_) FinishSessionAtOnce(mode);
            if (!behind_) behind_ = std::make_unique<WriteBehind>(*store_, &RecorderDisc::BuildFrame);
            behind_->Queue(lba, blocks, data, sizes.data(), forms.data(), state_);
            return {};
        }
        // DVD blocks go to the store directly, not through the buffer. On failure the commit still
        // records a track opened by this command, with next unchanged.
        if (!store_->WriteBlocks(cd, lba, blocks, data)) {
            Commit();
            return RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, lba);
        }
        if (atOnce) cueNext_ = lba + static_cast<int32_t>(blocks);
        else track->next = lba + static_cast<int32_t>(blocks);
        if (atOnce && cueNext_ == cueLeadOut_) FinishSessionAtOnce(mode);
        return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    }
    if (!Settle()) return RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, lba);
    size_t offset = 0;
    // Goes block by block so that those before the fault are stored and counted. If both faults
    // name the same block, the write error is the one reported.
    for (uint32_t i = 0; i < blocks; ++i) {
        const int32_t block = lba + static_cast<int32_t>(i);
        RecorderSense fault;
        if (faults.writeErrorAt && int64_t{*faults.writeErrorAt} == block)
            fault = RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, block);
        else if (faults.underrunAt && int64_t{*faults.underrunAt} == block)
            fault = RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, mmc::kAscqLossOfStreaming, block);
        else if (!StoreBlock(block, data + offset, sizes[i], forms[i], mode))
            fault = RefuseAt(mmc::kSenseMediumError, mmc::kAscWriteError, 0, block);
        if (!fault.Ok()) {
            // Loss of streaming ruins the track: later writes to it are refused until it is
            // closed. A plain write error does not set the flag.
            if (fault.ascq == mmc::kAscqLossOfStreaming && track != nullptr) track->damaged = true;
            Commit();
            return fault;
        }
        offset += sizes[i];
        if (atOnce) cueNext_ = block + 1;
        else track->next = block + 1;
    }
    if (atOnce && cueNext_ == cueLeadOut_) FinishSessionAtOnce(mode);
    return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

// Turns the finished cue sheet into closed tracks and closes the session. With entries for track 1
// at -150 and 0, track 2 at 1000 and 1150, and the lead-out at 5000, track 1 becomes start 0, size
// 1000, and track 2 start 1000, index 1 at 1150, size 4000. The caller passes on or saves the
// state.
void RecorderDisc::FinishSessionAtOnce(const WriteMode& mode) {
    const uint8_t session = static_cast<uint8_t>(state_.closedSessions + 1);
    for (const CueBlock& c : cue_) {
        if (c.track == 0 || c.track == kLeadOutTrackNumber) continue;
        // The first entry of a new number opens a record; later entries of that track only adjust
        // it. The session is compared as well, so a track of an earlier session is not extended.
        if (state_.tracks.empty() || state_.tracks.back().number != c.track ||
            state_.tracks.back().session != session) {
            RecordedTrack t;
            t.number = c.track;
            t.session = session;
            t.kind = KindOfForm(c.form);
            t.closed = true;
            t.start = t.dataStart = c.lba;
            state_.tracks.push_back(t);
        }
        if (c.index == 1) state_.tracks.back().dataStart = c.lba;
    }
    // Each track ends where the next one begins, the last at the lead-out.
    for (size_t i = 0; i < state_.tracks.size(); ++i) {
        RecordedTrack& t = state_.tracks[i];
        if (t.session != session) continue;
        const int32_t end = i + 1 < state_.tracks.size() ? state_.tracks[i + 1].start : cueLeadOut_;
        t.next = end;
        t.size = static_cast<uint32_t>(end - t.start);
        if (t.start < 0) {  // the first pregap lies in the lead-in: the track starts at 0
            t.size = static_cast<uint32_t>(end);
            t.start = 0;
        }
    }
    // Must happen before CloseOpenSession, which asks NextWritable: while cue_ holds entries, that
    // returns cueNext_ and not the start of the next session.
    cue_.clear();
    state_.status = DiscStatus::Appendable;
    CloseOpenSession(mode.nextSession);
}

// A reserved track keeps the size it was given, however little was written. Other tracks end at
// next, plus the run-out if they have one, cut at the capacity: start 0 and next 1000 give size
// 1002. next stays at 1000, and the caller commits.
void RecorderDisc::CloseTrackRecord(RecordedTrack& t) {
    if (!t.reserved) {
        int32_t end = t.next;
        if (t.runOut) end = std::min(end + kRunOutBlocks, static_cast<int32_t>(state_.capacity));
        t.size = static_cast<uint32_t>(end - t.start);
    }
    t.closed = true;
}

void RecorderDisc::CloseOpenSession(bool nextSession) {
    // Raised first, because NextWritable below uses the count to place the next session behind a
    // lead-out and lead-in.
    ++state_.closedSessions;
    state_.status = nextSession ? DiscStatus::Appendable : DiscStatus::Complete;
    // A session that leaves no room for another closes the disc.
    if (nextSession && NextWritable() >= static_cast<int32_t>(state_.capacity)) state_.status = DiscStatus::Complete;
}

// Sets aside space for one track, which stays open for later writes. It needs a disc with no open
// track, no pending cue sheet and no overwrite format.
RecorderSense RecorderDisc::Reserve(uint32_t blocks, const WriteMode& mode) {
    if (Overwritable() || state_.status == DiscStatus::Complete || OpenTrack() != nullptr || !cue_.empty())
        return SequenceError();
    if (blocks == 0 || blocks > state_.capacity) return InvalidField();
    RecordedTrack t;
    t.number = InvisibleNumber();
    if (t.number > kStoreMaxTracks) return SequenceError();
    t.session = static_cast<uint8_t>(state_.closedSessions + 1);
    t.kind = Cd() && mode.audio ? TrackKind::Audio : (Cd() && mode.dataBlockType != kDbtMode1 ? TrackKind::Mode2
                                                                                               : TrackKind::Mode1);
    // Both addresses are read before the track is added; afterwards they would describe the new
    // track itself.
    t.start = NextTrackStart();
    t.dataStart = t.next = NextWritable();
    t.reserved = true;
    // The size includes the pregap: 300 blocks for a later CD track reserve 450. On a DVD the
    // count is rounded up to whole packets, so 20 becomes 32.
    const int64_t size = int64_t{t.dataStart - t.start} + (Cd() ? blocks : RoundUp(int32_t(blocks), kDvdPacket));
    if (t.start + size > int64_t{state_.capacity}) return OutOfRange();
    t.size = static_cast<uint32_t>(size);
    state_.tracks.push_back(t);
    state_.status = DiscStatus::Appendable;
    if (!FillPregap(t)) return Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

RecorderSense RecorderDisc::CloseTrack(uint16_t number) {
    // A formatted disc has no open track to close, so the command succeeds without doing anything.
    if (Overwritable()) return {};
    RecordedTrack* open = OpenTrack();
    // 0xFF names the open track whatever its number; any other value must match it.
    if (open == nullptr || (number != 0xFF && number != open->number)) return InvalidField();
    CloseTrackRecord(*open);
    return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

RecorderSense RecorderDisc::CloseSession(const WriteMode& mode) {
    if (Overwritable()) {
        state_.bgFormat = state_.media == RecordableMedia::DvdPlusRw ? 3 : 0;
        return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    }
    if (!cue_.empty() || state_.status == DiscStatus::Complete) return SequenceError();
    // The track must be closed before its session. The test after it refuses an empty session, and
    // it cannot fail once an open track was closed here, so a refusal leaves the state as it was.
    if (RecordedTrack* open = OpenTrack()) CloseTrackRecord(*open);
    if (state_.tracks.empty() || state_.tracks.back().session <= state_.closedSessions) return SequenceError();
    CloseOpenSession(mode.nextSession);
    return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

// Checks the whole sheet into a local list and takes it over only at the end, so a rejected sheet
// leaves an earlier pending one in place. The sheet lives in memory and is not part of the saved
// state. It describes a whole session, so none may have been begun.
RecorderSense RecorderDisc::SendCueSheet(const uint8_t* sheet, uint32_t length, const WriteMode& mode) {
    if (!Cd() || mode.writeType != 2 || state_.status == DiscStatus::Complete || OpenTrack() != nullptr ||
        (!state_.tracks.empty() && state_.tracks.back().session > state_.closedSessions))
        return SequenceError();
    // Entries are eight bytes long, and the least is three of them: lead-in, one track entry and
    // lead-out.
    if (length % 8 != 0 || length < 3 * 8) return InvalidParameter();
    const uint32_t count = length / 8;
    // On an empty disc the sheet covers the first pregap, so it starts at -150; otherwise it
    // starts where the next track would.
    const int32_t start = NextTrackStart() - (state_.tracks.empty() ? kPregapBlocks : 0);
    std::vector<CueBlock> blocks;
    uint8_t expectTrack = InvisibleNumber();
    bool haveIndex1 = false;
    int32_t leadOut = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = sheet + size_t{i} * 8;
        const uint8_t control = e[0] >> 4, adr = e[0] & 0x0F, track = e[1], index = e[2], form = e[3];
        if (adr != 1 || e[4] != 0 || e[6] >= 60 || e[7] >= 75) return InvalidParameter();
        // Turns disc time into a block address: 00:02:00 is 150 - 150 = 0, and 00:00:00 is -150.
        const int32_t lba = (e[5] * 60 + e[6]) * 75 + e[7] - kPregapBlocks;
        const bool data = (control & 0x04) != 0;
        if (i == 0) {  // the lead-in
            if (track != 0 || index != 0 || !NoDataForm(form)) return InvalidParameter();
            continue;
        }
        if (i + 1 == count) {  // the lead-out
            if (track != kLeadOutTrackNumber || index != 1 || !NoDataForm(form) || !haveIndex1) return InvalidParameter();
            leadOut = lba;
            break;
        }
        // The data bit of the control field must agree with the form: set for data, clear for
        // audio. Indexes above 1 are not taken.
        if (FormBytes(form) == 0 || data == (KindOfForm(form) == TrackKind::Audio) || index > 1) return InvalidParameter();
        if (track != expectTrack) {
            // Track numbers rise by one, and a track must have had its index 1 before the next may
            // begin. As haveIndex1 starts false, the first entry has to carry the expected number
            // itself.
            if (track != expectTrack + 1 || !haveIndex1 || track > kStoreMaxTracks) return InvalidParameter();
            expectTrack = track;
            haveIndex1 = false;
        }
        if (index == 0 && haveIndex1) return InvalidParameter();
        // The first entry must sit exactly at the session start and later ones must rise strictly.
        // FrameSizeFor and FinishSessionAtOnce depend on this order.
        if (blocks.empty() ? lba != start : lba <= blocks.back().lba) return InvalidParameter();
        if (!blocks.empty() && blocks.back().track == track && KindOfForm(blocks.back().form) != KindOfForm(form))
            return InvalidParameter();
        haveIndex1 = haveIndex1 || index == 1;
        blocks.push_back(CueBlock{lba, track, index, form, control});
    }
    if (blocks.empty() || leadOut <= blocks.back().lba) return InvalidParameter();
    if (leadOut > static_cast<int32_t>(state_.capacity)) return OutOfRange();
    cue_ = std::move(blocks);
    // From here on NextWritable answers with this address, so the host's first write has to name
    // it.
    cueNext_ = cue_.front().lba;
    cueLeadOut_ = leadOut;
    return {};
}

// Clears the store and leaves one closed track over the whole formatted area. A block count of 0
// means the full capacity. WriteOverwritable relies on this single track being at index 0.
RecorderSense RecorderDisc::Format(uint8_t formatType, uint32_t blocks) {
    const RecordableMedia m = state_.media;
    Overwrite kind = Overwrite::None;
    if (m == RecordableMedia::DvdPlusRw && formatType == 0x26) kind = Overwrite::PlusRw;
    if (m == RecordableMedia::DvdMinusRw && (formatType == 0x15 || formatType == 0x10)) kind = Overwrite::Restricted;
    // This type returns early, so on a disc already in restricted overwrite it succeeds without
    // erasing anything.
    if (m == RecordableMedia::DvdMinusRw && formatType == 0x13) {
        // Growing the last session only makes sense on a disc already overwritable.
        return state_.overwrite == Overwrite::Restricted ? RecorderSense{} : InvalidParameter();
    }
    if (kind == Overwrite::None || blocks > state_.capacity) return InvalidParameter();
    if (!Settle() || !store_->Clear()) return Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    cue_.clear();
    state_.overwrite = kind;
    state_.formatted = blocks != 0 ? blocks : state_.capacity;
    state_.bgFormat = kind == Overwrite::PlusRw ? 3 : 0;
    state_.status = DiscStatus::Complete;
    state_.closedSessions = 1;
    RecordedTrack t;
    t.number = 1;
    t.session = 1;
    t.closed = true;
    t.size = state_.formatted;
    state_.tracks.assign(1, t);
    return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

// Returns a rewritable disc to its empty state, overwrite format included. The initialiser is
// positional and has to follow the field order of DiscState; the capacity is carried over, so a
// disc made smaller stays so.
RecorderSense RecorderDisc::Blank() {
    if (state_.media != RecordableMedia::CdRw && state_.media != RecordableMedia::DvdMinusRw)
        return Refuse(mmc::kSenseIllegalRequest, mmc::kAscIncompatibleMedium, 0);
    if (!Settle() || !store_->Clear()) return Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    const DiscState fresh{state_.media, DiscStatus::Blank, Overwrite::None, 0, 0, state_.capacity, 0, {}};
    state_ = fresh;
    cue_.clear();
    return Commit() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

// On a CD a flush in track-at-once mode ends the open track, so the next write begins a new one. A
// reserved track stays open and must be closed by CloseTrack or CloseSession. In other cases it
// just settles and syncs the store.
RecorderSense RecorderDisc::Flush(const WriteMode& mode) {
    RecordedTrack* open = OpenTrack();
    if (Cd() && open != nullptr && !open->reserved && mode.writeType == 1 && !mode.testWrite) {
        CloseTrackRecord(*open);
        if (!Commit()) return Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
    }
    return Settle() && store_->Sync() ? RecorderSense{} : Refuse(mmc::kSenseMediumError, mmc::kAscWriteError, 0);
}

// Describes the closed sessions as a read-only disc over the same store. It returns null without
// touching error when no session is closed yet, and with error set when the descriptor cannot be
// duplicated.
std::unique_ptr<EmulatedDisc> RecorderDisc::ReadView(std::string& error) const {
    Drain();
    RecordedLayout layout;
    layout.media = Cd() ? MediaKind::CdRom : MediaKind::DvdRom;
    layout.stride = Cd() ? kRawSectorSize : kUserDataSize;
    for (const RecordedTrack& t : state_.tracks) {
        // Tracks are kept in session order, so the first one of the open session ends the search.
        if (t.session > state_.closedSessions) break;
        // Readers see the data without the run-out: start 0 and size 1002 end at 1000, while the
        // lead-out below stays at 1002.
        const int32_t dataEnd = t.start + static_cast<int32_t>(t.size) - (t.runOut ? kRunOutBlocks : 0);
        const uint32_t pregap = static_cast<uint32_t>(std::max(t.start, 0));
        layout.tracks.push_back(DiscTrack{t.number, t.session, t.kind, pregap, static_cast<uint32_t>(t.dataStart),
                                          static_cast<uint32_t>(std::max(dataEnd, t.dataStart))});
        layout.offsets.push_back(RecorderStore::OffsetOf(Cd(), static_cast<int32_t>(pregap)));
        const uint32_t leadOut = static_cast<uint32_t>(t.start + static_cast<int32_t>(t.size));
        if (layout.sessions.empty() || layout.sessions.back().number != t.session)
            layout.sessions.push_back(DiscSession{t.session, t.number, t.number, leadOut});
        layout.sessions.back().lastTrack = t.number;
        // Overwritten by each further track of the session, so the last track sets the final
        // values.
        layout.sessions.back().leadOut = leadOut;
    }
    if (layout.tracks.empty()) return nullptr;
    if (Cd() && state_.status == DiscStatus::Appendable) {
        const RecordedTrack* firstOpen = nullptr;
        for (const RecordedTrack& t : state_.tracks)
            if (t.session > state_.closedSessions && firstOpen == nullptr) firstOpen = &t;
        // If the open session already has a track, the next session begins at that track;
        // otherwise its start is derived from the closed ones.
        layout.nextSessionStart = static_cast<uint32_t>(firstOpen ? firstOpen->start : NextTrackStart());
        layout.lastPossibleLeadOut = state_.capacity;
    }
    // The view gets a descriptor of its own, separate from the number the store holds.
    const int fd = dup(store_->Descriptor());
    if (fd < 0) {
        error = std::string("cannot share the store: ") + std::strerror(errno);
        return nullptr;
    }
    return EmulatedDisc::OpenRecorded(fd, layout);
}

std::string RecorderDisc::Describe() const {
    // Indexed by the numeric value of DiscStatus, so the order of the names must follow that of
    // the enum.
    static const char* kStatus[] = {"blank", "appendable", "complete"};
    std::string out = kStatus[static_cast<int>(state_.status)];
    out += " " + std::string(Profile().name) + " capacity " + std::to_string(state_.capacity);
    if (Overwritable()) out += " formatted " + std::to_string(state_.formatted);
    out += "\n";
    // Runs one past the closed sessions to take in the open one, which is skipped if it has no
    // tracks.
    for (uint8_t s = 1; s <= state_.closedSessions + 1; ++s) {
        const RecordedTrack* first = nullptr;
        const RecordedTrack* last = nullptr;
        for (const RecordedTrack& t : state_.tracks)
            if (t.session == s) {
                if (first == nullptr) first = &t;
                last = &t;
            }
        if (first == nullptr) continue;
        out += "session " + std::to_string(s) + (s <= state_.closedSessions ? " closed" : " open") + " tracks " +
               std::to_string(first->number) + "-" + std::to_string(last->number) + "\n";
        for (const RecordedTrack& t : state_.tracks) {
            if (t.session != s) continue;
            out += "track " + std::to_string(t.number) + " " + KindName(t.kind) + " start " + std::to_string(t.start) +
                   " index1 " + std::to_string(t.dataStart) + " next " + std::to_string(t.next) + " size " +
                   std::to_string(t.size) + (t.closed ? " closed" : " open") + (t.reserved ? " reserved" : "") +
                   (t.damaged ? " damaged" : "") + "\n";
        }
    }
    return out;
}

namespace {

// A file the user named, made or emptied; links are not followed.
int CreateOutput(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) error = "cannot write " + path + ": " + std::strerror(errno);
    return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length != 0) {
        const ssize_t put = write(fd, data, length);
        // A call broken off by a signal is repeated and a short write goes on with the rest. A
        // result of 0 counts as failure, as the loop might otherwise not end.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

// Writes user data from block 0 up to the highest written block, open tracks included. A block's
// place in the file is its address times the user data size, so gaps between tracks and audio
// blocks are written as zeros, not left out.
bool RecorderDisc::DumpIso(const std::string& path, std::string& error) const {
    Drain();
    int32_t end = 0;
    for (const RecordedTrack& t : state_.tracks) end = std::max(end, t.next);
    const int fd = CreateOutput(path, error);
    if (fd < 0) return false;
    std::vector<uint8_t> chunk(size_t{kDumpChunkBlocks} * kUserDataSize);
    uint8_t frame[kRawSectorSize];
    bool ok = true;
    for (int32_t b = 0; ok && b < end; b += kDumpChunkBlocks) {
        const int32_t n = std::min<int32_t>(kDumpChunkBlocks, end - b);
        // The buffer is reused, so it must be cleared or blocks skipped below would repeat data of
        // the previous chunk.
        std::fill(chunk.begin(), chunk.end(), 0);
        for (int32_t i = 0; ok && i < n; ++i) {
            const int32_t block = b + i;
            const RecordedTrack* owner = nullptr;
            for (const RecordedTrack& t : state_.tracks)
                if (block >= t.dataStart && block < t.next) owner = &t;
            if (owner == nullptr || owner->kind == TrackKind::Audio) continue;
            uint8_t* out = chunk.data() + size_t(i) * kUserDataSize;
            if (!Cd()) {
                ok = store_->ReadBlock(false, block, out);
            } else {
                ok = store_->ReadBlock(true, block, frame);
                // User data follows 16 bytes of sync and header; in Mode 2 another 8 bytes of
                // sub-header come before it.
                std::memcpy(out, frame + (owner->kind == TrackKind::Mode2 ? 24 : 16), kUserDataSize);
            }
        }
        ok = ok && WriteAll(fd, chunk.data(), size_t(n) * kUserDataSize);
    }
    // close stands first so that it runs even after an error, and its own failure counts too.
    ok = close(fd) == 0 && ok;
    if (!ok && error.empty()) error = "cannot write " + path;
    return ok;
}

// Writes the raw frames to a .bin file beside the sheet, and the sheet itself only after that has
// worked.
bool RecorderDisc::DumpCue(const std::string& cuePath, std::string& error) const {
    Drain();
    if (!Cd()) {
        error = "only a CD is dumped as BIN/CUE";
        return false;
    }
    const std::filesystem::path bin = std::filesystem::path(cuePath).replace_extension(".bin");
    const int fd = CreateOutput(bin.string(), error);
    if (fd < 0) return false;
    std::string sheet = "FILE \"" + bin.filename().string() + "\" BINARY\n";
    auto msf = [](uint64_t frames) {
        char text[16];
        snprintf(text, sizeof(text), "%02u:%02u:%02u", unsigned(frames / 4500), unsigned(frames / 75 % 60),
                 unsigned(frames % 75));
        return std::string(text);
    };
    // Counts frames in the BIN file, not disc addresses, since run-outs and the space between
    // sessions are not copied. If track 1 holds 1000 blocks and track 2 starts at 1002 with index
    // 1 at 1152, the sheet gives 00:13:25 for index 0 and 00:15:25 for index 1.
    uint64_t position = 0;
    uint8_t session = 0;
    uint8_t frame[kRawSectorSize];
    bool ok = true;
    for (const RecordedTrack& t : state_.tracks) {
        // A closed track ends before its run-out, an open one at the last block written. Tracks
        // that hold nothing past index 1 are left out below.
        const int32_t end = t.closed ? t.start + static_cast<int32_t>(t.size) - (t.runOut ? kRunOutBlocks : 0)
                                     : t.next;
        if (end <= t.dataStart) continue;
        if (t.session != session) {
            session = t.session;
            char line[32];
            snprintf(line, sizeof(line), "REM SESSION %02u\n", unsigned(session));
            sheet += line;
        }
        char line[64];
        snprintf(line, sizeof(line), "  TRACK %02u %s\n", unsigned(t.number),
                 t.kind == TrackKind::Audio ? "AUDIO" : (t.kind == TrackKind::Mode1 ? "MODE1/2352" : "MODE2/2352"));
        sheet += line;
        const int32_t first = std::max(t.start, 0);
        if (first < t.dataStart) sheet += "    INDEX 00 " + msf(position) + "\n";
        sheet += "    INDEX 01 " + msf(position + uint64_t(t.dataStart - first)) + "\n";
        for (int32_t b = first; ok && b < end; ++b) {
            ok = store_->ReadBlock(true, b, frame) && WriteAll(fd, frame, kRawSectorSize);
            ++position;
        }
    }
    ok = close(fd) == 0 && ok;
    if (!ok) {
        error = "cannot write " + bin.string();
        return false;
    }
    const int cue = CreateOutput(cuePath, error);
    if (cue < 0) return false;
    ok = WriteAll(cue, reinterpret_cast<const uint8_t*>(sheet.data()), sheet.size());
    ok = close(cue) == 0 && ok;
    if (!ok) error = "cannot write " + cuePath;
    return ok;
}

}  // namespace emulated
