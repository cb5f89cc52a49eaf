/*
 * Serves a disc described by a track layout as a seekable run of raw sectors, whichever sector
 * parts the data file holds. OpenTrackFiles has to succeed first: it resolves the track starts and
 * fixes the stream size that Seek and Read work within. Read looks in the sector cache and on a
 * miss calls FillRun, which zeroes gaps and sends the rest through ReadCD. ReadCD places each run
 * with Locate, and ReadSector then gathers the requested parts, rebuilding data sectors in
 * BuildDataSector. Stored bytes come through ReadData and its read-ahead window, so a change to
 * the medium leaves two buffers stale, the sector cache and that window.
 */
#include "containers/raw_image.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "containers/descriptor_text.h"
#include "byteio/edc_ecc.h"
#include "byteio/sector_geometry.h"

namespace {

constexpr uint32_t kRaw = kRawSectorSize;
// Start given to entries whose position is not decoded. Locate and GapEnd must skip it, or it
// would count as a real frame address.
constexpr uint32_t kUnknownStart = 0xFFFFFFFF;

// Whether the disc ends (at its last lead-out) no later than its last track
// does: past that, no sector is stored, and the stream would give zeros that
// stand for nothing.
bool LeadOutAfterTracks(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries, uint32_t leadOut) {
    // Kept in 64 bits because start plus length may exceed 32. A last track at 1000 with length
    // 500 gives 1500, so a lead-out of 1500 passes and 1501 fails.
    uint64_t lastEnd = 0;
    for (const auto& e : entries)
        if (e.IsTrack() && e.start != kUnknownStart) lastEnd = std::max(lastEnd, uint64_t{e.start} + e.length);
    return leadOut <= lastEnd;
}

// A miss reads at least this many sectors, so sequential reading costs one
// request per run.
constexpr uint32_t kMinRunSectors = 16;
// The data file is read ahead this far: a few hundred stored sectors.
constexpr uint32_t kDataWindowBytes = 256 * kRawSubchannelSectorSize;

// Raw offsets of the sector parts.
constexpr uint32_t kHeaderAt = 12;
// 16 bytes of sync and header plus 2048 of user data.
constexpr uint32_t kMode1EdcAt = 2064;
// 24 bytes of sync, header and subheader plus 2048 of user data.
constexpr uint32_t kForm1EdcAt = 2072;
// The last four bytes of the sector: 2352 - 4.
constexpr uint32_t kForm2EdcAt = 2348;
constexpr uint8_t kForm2Submode = 0x20;

// Where the main-channel bytes of a stored sector begin in the raw sector.
uint32_t StoredPartAt(const _CORVIN_TRACK_STRUCTURE& e) {
    // The smaller the stored part, the later it begins: 2336 bytes start after sync and header,
    // while 2048 bytes also skip the 8 subheader bytes unless the track is Mode 1.
    switch (e.mainSize) {
    case kRawSectorSize: return 0;
    case kMode2SectorSize: return 16;
    case kUserDataSize: return e.mode == 1 ? 16 : 24;
    default: return 24;  // 2324
    }
}

bool WantsC2(uint8_t flags) {
    // Bits 1 and 2 of the flags. 0xFA gives 1 and asks for error bits; 0xF8 gives 0 and does not.
    const uint8_t c2 = (flags >> 1) & 3;
    return c2 == 1 || c2 == 2;
}

// One sector's parts as READ CD returns them, gathered in place and handed
// out whole.
class SectorParts {
public:
    // There is no bounds check here: the parts ReadSector picks for one sector add up to at most
    // 2352 bytes, plus 294 for C2, which is the size of the array.
    void Put(const uint8_t* from, uint32_t bytes) {
        std::memcpy(bytes_ + size_, from, bytes);
        size_ += bytes;
    }
    void PutZeros(uint32_t bytes) {
        std::memset(bytes_ + size_, 0, bytes);
        size_ += bytes;
    }
    // The next `bytes` to be filled by the caller.
    uint8_t* Take(uint32_t bytes) {
        uint8_t* at = bytes_ + size_;
        size_ += bytes;
        return at;
    }
    void CopyTo(std::vector<uint8_t>& out) const { out.assign(bytes_, bytes_ + size_); }

private:
    // The most a sector gives: all of it and its C2 error bits.
    uint8_t bytes_[kRaw + kC2ErrorBytes];
    uint32_t size_ = 0;
};

}  // namespace

// --- cache ---

const CorvinCacheArray::Block* CorvinCacheArray::Find(uint32_t first, uint32_t last) const {
    // The range must lie within a single block. With blocks 0-15 and 16-31 held, a request for
    // 15-16 misses, as neighbours are not joined.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
        if (!it->data.empty() && it->first <= first && last <= it->last) return &*it;
    return nullptr;
}

bool CorvinCacheArray::Insert(Block block) {
    // Widened before the subtraction and the + 1, because last is inclusive and a block over the
    // full 32-bit range would otherwise count as 0 sectors.
    const uint64_t sectors = uint64_t{block.last} - block.first + 1;
    auto dropOldest = [&] {
        const uint64_t n = uint64_t{blocks_.front().last} - blocks_.front().first + 1;
        held_ = held_ > n ? held_ - n : 0;
        blocks_.erase(blocks_.begin());
    };
    if (sectorBudget_ != 0) {
        // Checked before anything is dropped, so a block too large for the budget does not empty
        // the cache for nothing. A budget of 0 means no limit by sectors, only by blocks.
        if (sectors > sectorBudget_) return false;
        while (held_ + sectors > sectorBudget_ && !blocks_.empty()) dropOldest();
        if (held_ + sectors > sectorBudget_) return false;
    }
    while (!blocks_.empty() && blocks_.size() >= maxBlocks_) dropOldest();
    held_ += sectors;
    blocks_.push_back(std::move(block));
    return true;
}

void CorvinCacheArray::Clear() {
    blocks_.clear();
    held_ = 0;
}

// --- stream ---

CorvinRAWImage::~CorvinRAWImage() { Close(); }

bool CorvinRAWImage::Open(const char*, const char*) { return false; }

// Destroys the owned data stream and resets every value a layout set. OpenTrackFiles begins with
// this, so a failed open also ends whatever was open before.
void CorvinRAWImage::Close() {
    data_.reset();
    layout_.clear();
    entries_.clear();
    cache_.Clear();
    window_.clear();
    windowStart_ = 0;
    position_ = size_ = dataSize_ = 0;
    leadOut_ = track1Start_ = lastTrack_ = lastSession_ = 0;
    leadOutPastTracks_ = false;
}

// The layout is stored only once the checks have passed and a data stream is in hand, so its
// presence marks a completed open.
bool CorvinRAWImage::IsOpen() { return !layout_.empty(); }

uint64_t CorvinRAWImage::Tell() { return position_; }

size_t CorvinRAWImage::Write(const void*, size_t, size_t) { return 0; }

int CorvinRAWImage::Printf(const char*, ...) { return 0; }

int CorvinRAWImage::VPrintf(const char*, va_list) { return 0; }

int CorvinRAWImage::Seek(uint32_t low, int32_t high, int origin) {
    const int64_t base = origin == 1 ? static_cast<int64_t>(position_) : origin == 2 ? static_cast<int64_t>(size_) : 0;
    uint64_t target = 0;
    // A target that cannot be resolved goes to the nearer end: the start for a negative offset,
    // the end otherwise.
    if (!ResolveSeekTarget(base, SeekOffset(low, high), target)) target = SeekOffset(low, high) < 0 ? 0 : size_;
    position_ = std::min(target, size_);
    return kSeekDone;
}

// Parses and checks into locals first and changes the members only after the last failure return,
// leadOutPastTracks_ excepted. `stream` is likewise taken over only when no return false can
// follow; if the layout names a data path, that file is opened and `stream` is not touched.
bool CorvinRAWImage::OpenTrackFiles(std::span<const uint8_t> layout, CorvinRAWFile* stream) {
    Close();
    TrackLayoutView view;
    if (!ParseTrackLayout(layout, view)) return false;
    uint32_t session = 0, lastTrack = 0, leadOut = 0, track1 = 0;
    bool anyTrack = false;
    for (auto& e : view.entries) {
        // Sessions must not go backwards, and neither may track numbers below. PregapHeld relies
        // on this order when it looks back for the previous track.
        if (e.session < session) return false;
        session = e.session;
        e.start = kUnknownStart;
        if (e.Adr() != 1) continue;
        if (e.point == kPointLeadOut) {
            // With several sessions each lead-out overwrites the one before, so the last one sets
            // the size of the stream.
            e.start = leadOut = TocEntryFrames(e);
        } else if (e.IsTrack()) {
            if (e.point < lastTrack) return false;
            e.start = TocEntryFrames(e);
            lastTrack = e.point;
            anyTrack = true;
            if (e.point == 1) track1 = e.start;
        }
    }
    // A stream that ends before it begins would have no size.
    if (session == 0 || !anyTrack || leadOut < track1) return false;
    if (!LeadOutAfterTracks(view.entries, leadOut)) {
        // Set after Close() cleared it, so the caller can tell this failure from the others.
        leadOutPastTracks_ = true;
        return false;
    }

    std::unique_ptr<CorvinRAWFile> data;
    if (!view.dataPath.empty()) {
        data.reset(OpenRegularFile(view.dataPath));
        if (!data) return false;
    } else {
        if (!stream) return false;
        data.reset(stream);
    }
    layout_.assign(layout.begin(), layout.begin() + view.size);
    // Writes the resolved starts into the copied records, so Layout() agrees with Entries(). This
    // must come before the entries are moved away below.
    const uint32_t first = ReadLe32(layout_.data() + kLayoutFirstRecord);
    for (size_t i = 0; i < view.entries.size(); ++i)
        PutLe32(layout_.data() + first + i * kTrackRecordSize + 64, view.entries[i].start);
    entries_ = std::move(view.entries);
    data_ = std::move(data);
    data_->Seek(0, 0, 2);
    dataSize_ = data_->Tell();
    data_->Seek(0, 0, 0);
    leadOut_ = leadOut;
    track1Start_ = track1;
    lastTrack_ = lastTrack;
    lastSession_ = session;
    // Track 1 at frame 150 and a lead-out at 450 give 300 sectors, or 705600 bytes.
    size_ = uint64_t{leadOut - track1} * kRaw;
    position_ = 0;
    return true;
}

// Finds what a stream sector belongs to and how far that answer holds. With track 1 at frame 150,
// a track at 1000 with length 500 and pregap 150 has d = 850: sectors 700 to 849 are its pregap
// and 850 to 1349 the track.
CorvinRAWImage::Location CorvinRAWImage::Locate(uint32_t lba) const {
    Location loc;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (!e.IsTrack() || e.start == kUnknownStart) continue;
        const int64_t d = int64_t{e.start} - track1Start_;
        const int64_t at = lba;
        if (at >= d && at < d + e.length) {
            loc = {Where::Track, static_cast<int>(i), d, d + e.length};
            return loc;
        }
        // The run ends at d, so a caller looks up again at the first track sector, which may be
        // stored differently.
        if (at >= d - e.pregap && at < d) {
            loc = {Where::Pregap, static_cast<int>(i), d, d};
            return loc;
        }
        // The sector lies before this track and in none of the earlier ones. Stopping here is
        // right only while entries come in rising order of start.
        if (at < d - e.pregap) {
            loc.where = Where::Gap;
            return loc;
        }
    }
    return loc;
}

uint32_t CorvinRAWImage::GapEnd(uint32_t lba, uint32_t limit) const {
    // Takes the nearest pregap start after lba, and `limit` when no track begins sooner.
    int64_t end = limit;
    for (const auto& e : entries_) {
        if (!e.IsTrack() || e.start == kUnknownStart) continue;
        const int64_t begin = int64_t{e.start} - track1Start_ - e.pregap;
        if (begin > lba && begin < end) end = begin;
    }
    return static_cast<uint32_t>(end);
}

bool CorvinRAWImage::PregapHeld(int index, int64_t position, uint32_t bytes) const {
    // The pregap is in the file when it lies between the previous track's
    // stored sectors and this track's; the first track of a later session
    // has none stored, and its backward positions reach the session before.
    uint64_t floor = 0;
    // Walks back over entries that are not tracks, such as lead-outs, to the nearest real track.
    for (int i = index - 1; i >= 0; --i) {
        const auto& prev = entries_[static_cast<size_t>(i)];
        if (!prev.IsTrack()) continue;
        if (prev.session != entries_[static_cast<size_t>(index)].session) return false;
        // First byte after the previous track's sectors: offset 0, 100 sectors and a stride of
        // 2352 give 235200. A pregap position below that would read the previous track's data.
        floor = prev.fileOffset + uint64_t{prev.length} * prev.stride;
        break;
    }
    return position >= 0 && static_cast<uint64_t>(position) >= floor &&
           static_cast<uint64_t>(position) + bytes <= dataSize_;
}

bool CorvinRAWImage::ReadData(int64_t position, uint8_t* out, uint32_t bytes) {
    if (position < 0) return false;
    const auto at = static_cast<uint64_t>(position);
    // The first test keeps the unsigned subtraction from wrapping when the position lies before
    // the window.
    auto inWindow = [&] { return at >= windowStart_ && at - windowStart_ + bytes <= window_.size(); };
    if (!inWindow() && bytes < kDataWindowBytes && at < dataSize_) {
        // A window that cannot be read whole is dropped, and the bytes asked
        // for are read on their own, so a read error stays with its sector.
        window_.resize(static_cast<size_t>(std::min<uint64_t>(kDataWindowBytes, dataSize_ - at)));
        // The window starts at the byte asked for, not at an aligned offset, so it helps reads
        // that move forward.
        windowStart_ = at;
        if (data_->Seek(SeekLow(position), SeekHigh(position), 0) != 0 ||
            data_->Read(window_.data(), 1, window_.size()) != window_.size())
            window_.clear();
    }
    if (inWindow()) {
        std::memcpy(out, window_.data() + (at - windowStart_), bytes);
        return true;
    }
    return data_->Seek(SeekLow(position), SeekHigh(position), 0) == 0 && data_->Read(out, 1, bytes) == bytes;
}

bool CorvinRAWImage::BuildDataSector(const _CORVIN_TRACK_STRUCTURE& e, int64_t filePosition, uint32_t lba,
                                     uint8_t flags, uint8_t* s) {
    // Parts that are neither stored nor rebuilt must read as zeros, and the scratch buffer still
    // holds the previous sector.
    std::memset(s, 0, kRaw);
    if (e.mainSize > kRaw || !ReadData(filePosition, s + StoredPartAt(e), e.mainSize)) return false;
    if (e.syncPresent != 1) std::memcpy(s, kDataSync, kSyncSize);
    if (e.headerPresent != 1) {
        FramesToBcdMsf(s + kHeaderAt, lba + kLbaZeroFrames);
        s[kHeaderAt + 3] = e.headerTemplate[3];
    }
    // The mode comes from the sector's own header byte, not from the track entry, so a stored
    // header decides the shape of its sector.
    const bool mode2 = s[kHeaderAt + 3] == 2;
    if (mode2 && e.subheaderPresent != 1) std::memcpy(s + kMode2SubheaderOffset, e.subheaderTemplate, 8);
    // EDC and ECC come last because they are computed over the bytes placed above. They are left
    // out when the caller does not ask for them or the file already stores them.
    if (!(flags & kReadCdEdcEcc) || e.edcPresent == 1) return true;
    if (!mode2) {
        FinishMode1Sector(s);
    } else if (s[kMode2SubheaderOffset + 2] & kForm2Submode) {
        std::memset(s + kForm2EdcAt, 0, 4);  // Form 2 EDC is optional; none is made
    } else {
        FinishMode2Form1Sector(s);
    }
    return true;
}

bool CorvinRAWImage::ReadSector(const _CORVIN_TRACK_STRUCTURE& e, const Location& loc, uint32_t lba, uint8_t flags,
                                uint8_t sectorType, std::vector<uint8_t>& out, uint8_t* s) {
    out.clear();
    SectorParts parts;
    // Negative steps reach the pregap: track start 850, file offset 352800 and stride 2352 put
    // sector 849 at 350448. The result may fall below 0, which PregapHeld turns down.
    const int64_t filePosition = static_cast<int64_t>(e.fileOffset) + (int64_t{lba} - loc.trackStart) * e.stride;
    const bool held = loc.where == Where::Track || PregapHeld(loc.index, filePosition, e.mainSize);
    if (!e.IsData()) {
        // Audio has no separate parts, so the whole sector is given whichever part flags are set.
        if (!held) parts.PutZeros(kRaw);
        else if (e.mainSize != kRaw || !ReadData(filePosition, parts.Take(kRaw), kRaw)) return false;
    } else if (!held) {
        // A pregap the file does not hold: zeros in the track's shape.
        const bool mode2 = e.mode == 2;
        // Only Modes 1 and 2 have a known size for these parts.
        if (e.mode != 1 && !mode2 && (flags & (kReadCdUserData | kReadCdEdcEcc))) return false;
        if (flags & kReadCdSync) parts.PutZeros(12);
        if (flags & kReadCdHeader) parts.PutZeros(4);
        if ((flags & kReadCdSubheader) && mode2) parts.PutZeros(8);
        // The sizes make a full request come to 2352 bytes: 12 + 4 + 2048 + 288 for Mode 1, 12 + 4
        // + 8 + 2328 for Mode 2.
        if (flags & kReadCdUserData) parts.PutZeros(mode2 ? 2328 : kUserDataSize);
        if ((flags & kReadCdEdcEcc) && !mode2) parts.PutZeros(288);
    } else {
        if (!BuildDataSector(e, filePosition, lba, flags, s)) return false;
        const bool mode2 = s[kHeaderAt + 3] == 2;
        const bool form2 = mode2 && (s[kMode2SubheaderOffset + 2] & kForm2Submode);
        if (!mode2 && sectorType != kSectorAny && sectorType != kSectorMode1) return false;
        // Formless accepts a Mode 2 sector of either form; the other types must match the form bit
        // in the subheader.
        if (mode2 && sectorType != kSectorAny && sectorType != kSectorMode2Formless &&
            sectorType != (form2 ? kSectorMode2Form2 : kSectorMode2Form1))
            return false;
        const uint32_t userAt = mode2 ? 24 : 16;
        const uint32_t edcAt = !mode2 ? kMode1EdcAt : form2 ? kForm2EdcAt : kForm1EdcAt;
        if (flags & kReadCdSync) parts.Put(s, 12);
        if (flags & kReadCdHeader) parts.Put(s + kHeaderAt, 4);
        if ((flags & kReadCdSubheader) && mode2) parts.Put(s + kMode2SubheaderOffset, 8);
        if (flags & kReadCdUserData) parts.Put(s + userAt, (form2 ? kRaw : edcAt) - userAt);
        // For Form 2 the user data above already runs to the end of the sector, 2328 bytes
        // including the EDC, so adding the EDC again would give 2356 bytes in a full request.
        if ((flags & kReadCdEdcEcc) && !(form2 && (flags & kReadCdUserData))) parts.Put(s + edcAt, kRaw - edcAt);
    }
    // All zero bits report no C2 errors.
    if (WantsC2(flags)) parts.PutZeros(kC2ErrorBytes);
    parts.CopyTo(out);
    return true;
}

// Works one run at a time, and the out counts are updated after each sector, so after a failure
// they still tell how much of the buffer is valid. FillRun depends on that. A sector in a gap or
// past the last track is a failure here.
bool CorvinRAWImage::ReadCD(uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t bufferSize,
                            uint32_t* sectorsDone, uint32_t* bytesDone, uint8_t flags, uint8_t sectorType) {
    if (sectorsDone) *sectorsDone = 0;
    if (bytesDone) *bytesDone = 0;
    if (flags == 0 || !data_) return false;
    std::vector<uint8_t> scratch(kRaw);
    std::vector<uint8_t> sector;
    uint32_t done = 0, used = 0;
    while (done < count) {
        const uint32_t at = lba + done;
        if (at < lba) return false;  // past the 32-bit address space
        const Location loc = Locate(at);
        if (loc.where != Where::Track && loc.where != Where::Pregap) return false;
        const auto& e = entries_[static_cast<size_t>(loc.index)];
        if (sectorType != kSectorAny && (e.IsData() ? sectorType == kSectorAudio : sectorType != kSectorAudio))
            return false;
        const auto run = static_cast<uint32_t>(std::min<int64_t>(loc.runEnd - at, count - done));
        for (uint32_t i = 0; i < run; ++i) {
            if (!ReadSector(e, loc, at + i, flags, sectorType, sector, scratch.data())) return false;
            // `used` never exceeds bufferSize, so the subtraction cannot wrap.
            if (sector.size() > bufferSize - used) return true;  // no room: stop, not a failure
            // A sector may give no bytes, as when only the subheader of a Mode 1 sector is asked
            // for; it still counts as done.
            if (!sector.empty()) std::memcpy(buffer + used, sector.data(), sector.size());
            used += static_cast<uint32_t>(sector.size());
            ++done;
            if (sectorsDone) *sectorsDone = done;
            if (bytesDone) *bytesDone = used;
        }
    }
    return true;
}

uint32_t CorvinRAWImage::FillRun(uint32_t first, uint32_t count, uint8_t* out) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = first + done;
        const Location loc = Locate(at);
        if (loc.where == Where::Gap || loc.where == Where::Beyond) {
            // Past the last track nothing more can follow, so the rest of the request is zeroed at
            // once.
            const uint32_t end = loc.where == Where::Gap ? GapEnd(at, first + count) : first + count;
            std::memset(out + uint64_t{done} * kRaw, 0, uint64_t{end - at} * kRaw);
            done += end - at;
            continue;
        }
        const auto run = static_cast<uint32_t>(std::min<int64_t>(loc.runEnd - at, count - done));
        uint32_t got = 0;
        // The whole-sector flags give exactly 2352 bytes per sector, with no C2 bits, which keeps
        // `out` in step with the sector count.
        const bool ok = ReadCD(at, run, out + uint64_t{done} * kRaw, run * kRaw, &got, nullptr, kReadCdWholeSector,
                               kSectorAny);
        done += got;
        if (!ok || got < run) break;
    }
    return done;
}

// Returns bytes, not items of `size`, and moves the position by the same number.
size_t CorvinRAWImage::Read(void* buffer, size_t size, size_t count) {
    size_t wanted;
    if (!data_ || position_ >= size_ || __builtin_mul_overflow(size, count, &wanted) || wanted == 0) return 0;
    wanted = static_cast<size_t>(std::min<uint64_t>(wanted, size_ - position_));
    // Position 5000 and 3000 bytes wanted give first 2, last 3 and inSector 296.
    const uint32_t first = static_cast<uint32_t>(position_ / kRaw);
    const uint32_t last = static_cast<uint32_t>((position_ + wanted - 1) / kRaw);
    const uint32_t inSector = static_cast<uint32_t>(position_ % kRaw);
    auto* out = static_cast<uint8_t*>(buffer);
    if (const auto* hit = cache_.Find(first, last)) {
        std::memcpy(out, hit->data.data() + uint64_t{first - hit->first} * kRaw + inSector, wanted);
        position_ += wanted;
        return wanted;
    }
    uint32_t runSectors = last - first + 1;
    const uint64_t sectors = size_ / kRaw;
    // Short requests are widened to 16 sectors unless that would pass the end of the image.
    if (runSectors < kMinRunSectors && uint64_t{first} + kMinRunSectors <= sectors) runSectors = kMinRunSectors;
    CorvinCacheArray::Block block;
    block.first = first;
    block.last = first + runSectors - 1;
    block.data.resize(uint64_t{runSectors} * kRaw);
    const uint32_t got = FillRun(first, runSectors, block.data.data());
    // When the first sector fails, got is 0 and the subtraction would wrap. A failure only in the
    // sectors read ahead does not shorten the result.
    const uint64_t available = uint64_t{got} * kRaw > inSector ? uint64_t{got} * kRaw - inSector : 0;
    const size_t copied = static_cast<size_t>(std::min<uint64_t>(wanted, available));
    std::memcpy(out, block.data.data() + inSector, copied);
    position_ += copied;
    // Only a complete run is cached, since Find trusts the block's last sector to be filled.
    if (got == runSectors) cache_.Insert(std::move(block));
    return copied;
}

// --- wrapper ---

bool CorvinWrapFile::Attach(CorvinRAWFile* file) {
    if (!file) return false;
    raw = file;
    // The size is measured by seeking to the end, and the file is left at its start whatever its
    // position was before.
    file->Seek(0, 0, 2);
    size = file->Tell();
    file->Seek(0, 0, 0);
    return true;
}

bool CorvinWrapFile::Open(const char*, const char*) { return false; }

bool CorvinWrapFile::Create(const char*) { return false; }

void CorvinWrapFile::Close() {
    raw = nullptr;
    size = 0;
}
