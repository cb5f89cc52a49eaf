/*
 * Keeps an emulated recordable disc in one file: a fixed-size header with the disc's state, then
 * its blocks at offsets computed from their addresses. Open gives a store on a locked file or on
 * anonymous memory. Load and Save pass the header through DecodeDiscState and EncodeDiscState,
 * which must agree on every field offset, while block reads and writes go straight to the file.
 * Decoding trusts no field until the checksum matches, and then still checks that the fields fit
 * each other. Saving the state and syncing it to storage are separate calls, so a caller that
 * needs durability makes both.
 */
#include "optical/emulated/recorder_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "byteio/sector_geometry.h"
#include "common/byte_order.h"

namespace emulated {
namespace {

constexpr char kMagic[8] = {'Q', 'R', 'E', 'C', 'D', 'I', 'S', 'C'};
// Decoding refuses every other value, so a change to the layout below needs a new number here.
constexpr uint32_t kVersion = 1;

// Header fields.
constexpr size_t kHdMagic = 0, kHdVersion = 8, kHdChecksum = kStoreChecksumOffset, kHdMedia = 16, kHdStatus = 17, kHdOverwrite = 18,
                 kHdBgFormat = 19, kHdClosedSessions = 20, kHdTrackCount = 21, kHdCapacity = 24, kHdFormatted = 28,
                 kHdTracks = 64;
// Track record fields.
constexpr size_t kTrNumber = 0, kTrSession = 1, kTrKind = 2, kTrFlags = 3, kTrStart = 4, kTrDataStart = 8,
                 kTrNext = 12, kTrSize = 16, kTrBytes = 32;
constexpr uint8_t kFlagClosed = 0x01, kFlagDamaged = 0x02, kFlagReserved = 0x04, kFlagRunOut = 0x08;
// The header bytes that carry meaning: the fixed fields up to 64, then 32 bytes per possible
// track. The assertion below keeps a full track table from running into the first block.
constexpr size_t kHeaderUsed = kHdTracks + kStoreMaxTracks * kTrBytes;
static_assert(kHeaderUsed <= kStoreHeaderBytes);

// ProfileOf indexes this table by the enum's value, so the rows must stand in the enum's order.
// The last column is the medium's largest capacity in blocks, which bounds the capacity a stored
// header may claim.
constexpr MediaProfile kProfiles[kRecordableMediaCount] = {
    {RecordableMedia::CdR, "cd-r", 0x09, true, false, 359849},
    {RecordableMedia::CdRw, "cd-rw", 0x0A, true, true, 359849},
    {RecordableMedia::DvdMinusR, "dvd-r", 0x11, false, false, 2298496},
    {RecordableMedia::DvdMinusRw, "dvd-rw", 0x14, false, true, 2298496},
    {RecordableMedia::DvdPlusR, "dvd+r", 0x1B, false, false, 2295104},
    {RecordableMedia::DvdPlusRw, "dvd+rw", 0x1A, false, true, 2295104},
    {RecordableMedia::DvdMinusRDl, "dvd-r-dl", 0x15, false, false, 4171712},
    {RecordableMedia::DvdPlusRDl, "dvd+r-dl", 0x2B, false, false, 4173824},
};

}  // namespace

// Sums from the media byte to the end of the track table, including unused records. Magic and
// version lie before that range and are compared on their own.
uint32_t StoreChecksum(const uint8_t* header) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, header + kHdMedia, static_cast<uInt>(kHeaderUsed - kHdMedia));
    return static_cast<uint32_t>(crc);
}

namespace {

// Checks one record against the disc and the track before it; previous is null for the first.
bool CheckTrack(const RecordedTrack& t, const DiscState& s, const RecordedTrack* previous, std::string& error) {
    // A track's pregap starts at 0 at the earliest: the first one's lies in
    // the lead-in.
    const int64_t end = int64_t{t.start} + t.size;
    // Size 0 leaves a track's end unfixed, so only the capacity limits next. With start 0 and size
    // 300, next may be 300 (full) but not 301. The end is summed in 64 bits because a 32-bit size
    // from the file could overflow it.
    const bool ordered = t.start >= 0 && t.dataStart >= t.start && t.next >= t.dataStart &&
                         end <= int64_t{s.capacity} && (t.size == 0 || t.next <= end) && t.next <= int64_t{s.capacity};
    if (t.kind > TrackKind::Mode2 || !ordered) {
        error = "store holds a track that does not fit the disc";
        return false;
    }
    // Numbers run without gaps, sessions never go back and tracks do not overlap: after one at 0
    // with size 300, the next starts at 300 or later. Since each predecessor must be closed, only
    // the last track can be open.
    if (previous != nullptr && (t.number != previous->number + 1 || t.session < previous->session ||
                                t.start < previous->start + int64_t{previous->size} || !previous->closed)) {
        error = "store holds tracks out of order";
        return false;
    }
    return true;
}

}  // namespace

// Does no range check, so a media byte from a file must be bounded before it gets here.
const MediaProfile& ProfileOf(RecordableMedia media) { return kProfiles[static_cast<size_t>(media)]; }

// Takes exact, lower-case names such as "dvd+rw"; media is left as it was when none matches.
bool ParseMediaName(std::string_view name, RecordableMedia& media) {
    for (const MediaProfile& p : kProfiles)
        if (name == p.name) {
            media = p.media;
            return true;
        }
    return false;
}

std::vector<uint8_t> EncodeDiscState(const DiscState& s) {
    std::vector<uint8_t> h(kStoreHeaderBytes, 0);
    std::memcpy(h.data() + kHdMagic, kMagic, sizeof(kMagic));
    PutLe32(h.data() + kHdVersion, kVersion);
    h[kHdMedia] = static_cast<uint8_t>(s.media);
    h[kHdStatus] = static_cast<uint8_t>(s.status);
    h[kHdOverwrite] = static_cast<uint8_t>(s.overwrite);
    h[kHdBgFormat] = s.bgFormat;
    h[kHdClosedSessions] = s.closedSessions;
    h[kHdTrackCount] = static_cast<uint8_t>(s.tracks.size());
    PutLe32(h.data() + kHdCapacity, s.capacity);
    PutLe32(h.data() + kHdFormatted, s.formatted);
    for (size_t i = 0; i < s.tracks.size() && i < kStoreMaxTracks; ++i) {
        const RecordedTrack& t = s.tracks[i];
        // Records are packed by index: the third one starts at 64 + 2 * 32 = 128.
        uint8_t* r = h.data() + kHdTracks + i * kTrBytes;
        r[kTrNumber] = t.number;
        r[kTrSession] = t.session;
        r[kTrKind] = static_cast<uint8_t>(t.kind);
        r[kTrFlags] = static_cast<uint8_t>((t.closed ? kFlagClosed : 0) | (t.damaged ? kFlagDamaged : 0) |
                                           (t.reserved ? kFlagReserved : 0) | (t.runOut ? kFlagRunOut : 0));
        PutLe32(r + kTrStart, static_cast<uint32_t>(t.start));
        PutLe32(r + kTrDataStart, static_cast<uint32_t>(t.dataStart));
        PutLe32(r + kTrNext, static_cast<uint32_t>(t.next));
        PutLe32(r + kTrSize, t.size);
    }
    // Comes last because the sum covers the fields filled in above.
    PutLe32(h.data() + kHdChecksum, StoreChecksum(h.data()));
    return h;
}

// On failure out stays untouched and error says why; on success error is emptied.
bool DecodeDiscState(const uint8_t* h, size_t length, DiscState& out, std::string& error) {
    error = "store is damaged: ";
    // The length is tested first, so neither the comparison nor the checksum reads past a short
    // buffer.
    if (length < kHeaderUsed || std::memcmp(h + kHdMagic, kMagic, sizeof(kMagic)) != 0) {
        error += "not a recorder store";
        return false;
    }
    if (ReadLe32(h + kHdVersion) != kVersion || ReadLe32(h + kHdChecksum) != StoreChecksum(h)) {
        error += "unknown version or bad checksum";
        return false;
    }
    DiscState s;
    // Raw bytes are bounded before they become enums, and the media byte before ProfileOf uses it
    // as an index.
    if (h[kHdMedia] >= kRecordableMediaCount || h[kHdStatus] > 2 || h[kHdOverwrite] > 2 || h[kHdBgFormat] > 3 ||
        h[kHdTrackCount] > kStoreMaxTracks) {
        error += "bad field in the header";
        return false;
    }
    s.media = static_cast<RecordableMedia>(h[kHdMedia]);
    s.status = static_cast<DiscStatus>(h[kHdStatus]);
    s.overwrite = static_cast<Overwrite>(h[kHdOverwrite]);
    s.bgFormat = h[kHdBgFormat];
    s.closedSessions = h[kHdClosedSessions];
    s.capacity = ReadLe32(h + kHdCapacity);
    s.formatted = ReadLe32(h + kHdFormatted);
    // A disc may be smaller than its medium's profile, never larger.
    if (s.capacity == 0 || s.capacity > ProfileOf(s.media).capacity || s.formatted > s.capacity ||
        s.closedSessions > kStoreMaxTracks) {
        error += "capacity does not fit the media";
        return false;
    }
    for (size_t i = 0; i < h[kHdTrackCount]; ++i) {
        const uint8_t* r = h + kHdTracks + i * kTrBytes;
        RecordedTrack t;
        t.number = r[kTrNumber];
        t.session = r[kTrSession];
        t.kind = static_cast<TrackKind>(r[kTrKind]);
        t.closed = (r[kTrFlags] & kFlagClosed) != 0;
        t.damaged = (r[kTrFlags] & kFlagDamaged) != 0;
        t.reserved = (r[kTrFlags] & kFlagReserved) != 0;
        t.runOut = (r[kTrFlags] & kFlagRunOut) != 0;
        t.start = static_cast<int32_t>(ReadLe32(r + kTrStart));
        t.dataStart = static_cast<int32_t>(ReadLe32(r + kTrDataStart));
        t.next = static_cast<int32_t>(ReadLe32(r + kTrNext));
        t.size = ReadLe32(r + kTrSize);
        std::string why;
        // One session may be open beyond the closed ones: with one closed, tracks may belong to
        // session 1 or 2. CheckTrack runs last, so an empty why means one of the earlier tests
        // failed.
        if (r[kTrKind] > static_cast<uint8_t>(TrackKind::Mode2) || t.number == 0 || t.session == 0 ||
            t.session > s.closedSessions + 1 || !CheckTrack(t, s, s.tracks.empty() ? nullptr : &s.tracks.back(), why)) {
            error += why.empty() ? "bad track record" : why;
            return false;
        }
        s.tracks.push_back(t);
    }
    // Blank must go with no tracks and no closed session, and any other status with at least one
    // of them.
    if ((s.status == DiscStatus::Blank) != (s.tracks.empty() && s.closedSessions == 0)) {
        error += "status does not match the tracks";
        return false;
    }
    // An overwritable disc is one closed track over its formatted area.
    const bool overwritable = s.overwrite != Overwrite::None;
    if ((s.overwrite == Overwrite::PlusRw && s.media != RecordableMedia::DvdPlusRw) ||
        (s.overwrite == Overwrite::Restricted && s.media != RecordableMedia::DvdMinusRw)) {
        error += "formatting the media cannot have";
        return false;
    }
    if (overwritable && (s.tracks.size() != 1 || !s.tracks[0].closed || s.tracks[0].size != s.formatted ||
                         s.formatted == 0 || s.status != DiscStatus::Complete || s.closedSessions != 1)) {
        error += "formatted disc without its track";
        return false;
    }
    out = std::move(s);
    error.clear();
    return true;
}

RecorderStore::~RecorderStore() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
}

std::unique_ptr<RecorderStore> RecorderStore::Open(const std::string& path, bool& existed, std::string& error,
                                                   bool* inUse) {
    std::unique_ptr<RecorderStore> store(new RecorderStore());
    existed = false;
    if (inUse) *inUse = false;
    if (path.empty()) {
        // An empty path gives an anonymous file that vanishes with its last descriptor, so the
        // other methods need no separate in-memory case.
        store->fd_ = memfd_create("recorder-disc", MFD_CLOEXEC);
        if (store->fd_ < 0) error = std::string("cannot make an in-memory disc: ") + std::strerror(errno);
        return store->fd_ < 0 ? nullptr : std::move(store);
    }
    // Existing contents are kept, as nothing truncates here. O_NOFOLLOW refuses a path whose last
    // part is a symbolic link, and O_CLOEXEC keeps the descriptor, and the lock tied to it, out of
    // programs started by exec.
    store->fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (store->fd_ < 0) {
        error = "cannot open store " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(store->fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "store " + path + " is not a regular file";
        return nullptr;
    }
    // Does not wait: a lock held elsewhere fails at once with EWOULDBLOCK, the one case that sets
    // inUse.
    if (flock(store->fd_, LOCK_EX | LOCK_NB) != 0) {
        if (inUse) *inUse = errno == EWOULDBLOCK;
        error = "store " + path + " is in use by another drive";
        return nullptr;
    }
    // An empty file counts as new, which covers the one O_CREAT has just made.
    existed = info.st_size != 0;
    return store;
}

bool RecorderStore::Load(DiscState& state, std::string& error) {
    std::vector<uint8_t> header(kStoreHeaderBytes);
    const ssize_t got = pread(fd_, header.data(), header.size(), 0);
    if (got < 0) {
        error = std::string("cannot read the store: ") + std::strerror(errno);
        return false;
    }
    // Passes on the count really read, so the zeros padding the buffer cannot stand in for a
    // header cut short.
    return DecodeDiscState(header.data(), static_cast<size_t>(got), state, error);
}

bool RecorderStore::Save(const DiscState& state) {
    const std::vector<uint8_t> header = EncodeDiscState(state);
    return pwrite(fd_, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

// Cuts off all blocks but leaves the header's bytes, so the old state stays until the next Save.
// Blocks read afterwards come back as zeros.
bool RecorderStore::Clear() { return ftruncate(fd_, kStoreHeaderBytes) == 0; }

// EINVAL means the descriptor does not support syncing, which is not counted as a failure.
bool RecorderStore::Sync() { return fdatasync(fd_) == 0 || errno == EINVAL; }

uint64_t RecorderStore::OffsetOf(bool cd, int32_t address) {
    // CD addresses begin below zero, in the lead-in, so they are shifted to make kCdFirstAddress
    // index 0. DVD addresses are the index already.
    const int64_t index = int64_t{address} - (cd ? kCdFirstAddress : 0);
    return kStoreHeaderBytes + static_cast<uint64_t>(index) * (cd ? kRawSectorSize : kUserDataSize);
}

bool RecorderStore::WriteBlock(bool cd, int32_t address, const uint8_t* data) {
    return WriteBlocks(cd, address, 1, data);
}

bool RecorderStore::WriteBlocks(bool cd, int32_t address, uint32_t count, const uint8_t* data) {
    const size_t bytes = size_t{count} * (cd ? kRawSectorSize : kUserDataSize);
    const off_t at = static_cast<off_t>(OffsetOf(cd, address));
    for (size_t done = 0; done < bytes;) {
        // A partial write resumes where it stopped. A return of 0 counts as failure, or the loop
        // could spin forever.
        const ssize_t put = pwrite(fd_, data + done, bytes - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

bool RecorderStore::ReadBlock(bool cd, int32_t address, uint8_t* data) const {
    const size_t bytes = cd ? kRawSectorSize : kUserDataSize;
    const off_t at = static_cast<off_t>(OffsetOf(cd, address));
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd_, data + done, bytes - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;  // past the end of a sparse store: never written
        done += static_cast<size_t>(got);
    }
    // Clears whatever the file did not supply, so a block never written reads as zeros and still
    // succeeds.
    std::memset(data + done, 0, bytes - done);
    return true;
}

}  // namespace emulated
