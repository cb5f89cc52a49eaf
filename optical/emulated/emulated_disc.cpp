/*
 * Presents an ISO file, a cue sheet's files or a recorder's store as one disc addressed by block.
 * The Open functions gather descriptors in sources_ and describe the disc twice: tracks_ and
 * sessions_ for whoever asks about its layout, extents_ for finding the bytes. A read looks up its
 * extent with ExtentAt, fetches bytes through ReadStored, then strips or builds the 2352-byte
 * framing as the stored sector size requires. The read methods are const and change no member, so
 * the layout stays as the Open function left it.
 */
#include "optical/emulated/emulated_disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "byteio/edc_ecc.h"
#include "byteio/sector_geometry.h"

namespace emulated {
namespace {

constexpr uint32_t kRawUserOffset = 16;  // sync and header come first
constexpr uint32_t kRawMode2UserOffset = 24;  // and the sub-header in Mode 2
constexpr uint32_t kSubheaderBytes = 8;
constexpr uint32_t kSubmodeByte = 2;
constexpr uint8_t kSubmodeForm2 = 0x20;

// Packs two decimal digits into one byte: 59 becomes 5 * 16 + 9 = 0x59. Only 0 to 99 give valid
// BCD, which kLargestCdAddress ensures for the minutes.
uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) * 16 + value % 10); }

bool ReadSmallFile(const std::string& path, size_t limit, std::string& text, std::string& error) {
    // Only a regular file: opening a FIFO for reading would wait for a writer.
    struct stat info {};
    // A failing stat is let through on purpose: the open below then fails too and reports the
    // path.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // One byte more than the limit is asked for, so a file of exactly limit bytes passes while a
    // longer one shows itself by filling the extra byte.
    text.assign(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit + 1));
    // Reaching the end early sets eof and fail but not bad, so a file shorter than the buffer is
    // not taken for an error here.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    const size_t got = static_cast<size_t>(in.gcount());
    if (got > limit) {
        error = path + " is too large for a cue sheet";
        return false;
    }
    text.resize(got);
    return true;
}

}  // namespace

// The caller provides 2048 bytes in userData and room for 2352 in raw.
void BuildMode1Sector(uint32_t block, const uint8_t* userData, uint8_t* raw) {
    std::memset(raw, 0, kRawSectorSize);
    // The sync pattern is 00, ten times FF, 00; both zero bytes come from the memset before.
    std::memset(raw + 1, 0xFF, 10);
    // Header times run 150 frames ahead of block addresses: block 16 gives 166 frames, which is
    // 00:02:16.
    const uint32_t frames = block + 150;
    raw[12] = Bcd(frames / 4500);
    raw[13] = Bcd(frames / 75 % 60);
    raw[14] = Bcd(frames % 75);
    raw[15] = 1;
    std::memcpy(raw + kRawUserOffset, userData, kUserDataSize);
    // Has to come last, since the check codes are computed over the bytes set above.
    FinishMode1Sector(raw);
}

EmulatedDisc::~EmulatedDisc() {
    for (int fd : sources_) close(fd);
}

// Appends to sources_ and sourceSizes_ together, so one index serves both. A descriptor that is
// refused is closed here because the destructor only knows those in sources_.
bool EmulatedDisc::AddSource(const std::string& path, std::string& error) {
    // Non-blocking: a FIFO in the disc's place must not stall every program
    // that looks at the drives; fstat then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = path + " is not a regular file";
        return false;
    }
    sources_.push_back(fd);
    sourceSizes_.push_back(static_cast<uint64_t>(info.st_size));
    return true;
}

// Callers add extents in rising block order without overlap, which the binary search in ExtentAt
// depends on. Empty runs are dropped, so callers need not test for a missing pregap.
void EmulatedDisc::AddExtent(uint32_t start, uint32_t count, int source, uint64_t offset, uint32_t stride,
                             TrackKind kind) {
    if (count != 0) extents_.push_back(Extent{start, count, source, offset, stride, kind});
}

std::unique_ptr<EmulatedDisc> EmulatedDisc::OpenIso(const std::string& path, MediaChoice media, std::string& error) {
    std::unique_ptr<EmulatedDisc> disc(new EmulatedDisc());
    if (!disc->AddSource(path, error)) return nullptr;
    const uint64_t size = disc->sourceSizes_[0];
    if (size == 0 || size % kUserDataSize != 0) {
        error = path + " does not hold a whole number of 2048-byte blocks";
        return nullptr;
    }
    const uint64_t blocks = size / kUserDataSize;
    // Only BySize is decided here: 405000 blocks still make a CD, 405001 a DVD. An explicit choice
    // of CD may go beyond that, up to the address limit checked next.
    if (media == MediaChoice::BySize) media = blocks > kLargestCdBlocks ? MediaChoice::Dvd : MediaChoice::Cd;
    disc->media_ = media == MediaChoice::Dvd ? MediaKind::DvdRom : MediaKind::CdRom;
    // kLargestCdAddress is the last usable block, 449849, so the number of blocks may be one
    // higher.
    const uint64_t largest = disc->media_ == MediaKind::DvdRom ? kLargestDvdBlocks : kLargestCdAddress + 1;
    if (blocks > largest) {
        error = path + " is too large for the chosen disc";
        return nullptr;
    }
    // The limit just checked is far below 2^32, so the cast loses nothing.
    const uint32_t count = static_cast<uint32_t>(blocks);
    disc->AddExtent(0, count, 0, 0, kUserDataSize, TrackKind::Mode1);
    disc->tracks_.push_back(DiscTrack{1, 1, TrackKind::Mode1, 0, 0, count});
    disc->sessions_.push_back(DiscSession{1, 1, 1, count});
    return disc;
}

std::unique_ptr<EmulatedDisc> EmulatedDisc::OpenCue(const std::string& path, std::string& error) {
    std::string text;
    if (!ReadSmallFile(path, kCueMaxBytes, text, error)) return nullptr;
    CueSheet sheet;
    if (!ParseCueSheet(text, sheet, error)) return nullptr;
    std::unique_ptr<EmulatedDisc> disc(new EmulatedDisc());
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // Files are opened in the sheet's order, because LayOutCue uses a track's file number directly
    // as an index into sources_. On a failure the files already opened are closed as disc is
    // destroyed.
    for (const std::string& name : sheet.files) {
        // Only the plain name counts: a sheet cannot reach outside its folder.
        const std::filesystem::path plain = std::filesystem::path(name).filename();
        if (plain.empty() || plain == "." || plain == "..") {
            error = "cue sheet names no usable file: " + name;
            return nullptr;
        }
        if (!disc->AddSource((folder / plain).string(), error)) return nullptr;
    }
    if (!disc->LayOutCue(sheet, error)) return nullptr;
    return disc;
}

// From here on the disc owns fd and closes it when destroyed. The layout needs one offset per
// track, and its tracks must come in rising block order.
std::unique_ptr<EmulatedDisc> EmulatedDisc::OpenRecorded(int fd, const RecordedLayout& layout) {
    std::unique_ptr<EmulatedDisc> disc(new EmulatedDisc());
    disc->sources_.push_back(fd);
    // A placeholder that keeps the two vectors parallel; reads do not consult the size.
    disc->sourceSizes_.push_back(0);
    disc->media_ = layout.media;
    for (size_t i = 0; i < layout.tracks.size(); ++i) {
        const DiscTrack& t = layout.tracks[i];
        disc->AddExtent(t.pregapStart, t.end - t.pregapStart, 0, layout.offsets[i], layout.stride, t.kind);
    }
    disc->tracks_ = layout.tracks;
    disc->sessions_ = layout.sessions;
    disc->nextSessionStart_ = layout.nextSessionStart;
    disc->lastPossibleLeadOut_ = layout.lastPossibleLeadOut;
    return disc;
}

// Walks the tracks with two counts: frames within a file, and position, the next free block on the
// disc. Take one file of 5000 frames, with track 1 at index 1 = 0 and track 2 at index 0 = 1000,
// index 1 = 1150. Track 1 gets blocks 0 to 999, track 2 a pregap from 1000, its start at 1150 and
// its end at 5000. The sheet must have at least one track.
bool EmulatedDisc::LayOutCue(const CueSheet& sheet, std::string& error) {
    const std::vector<CueTrack>& cue = sheet.tracks;
    uint32_t position = 0;
    for (size_t i = 0; i < cue.size(); ++i) {
        const CueTrack& t = cue[i];
        const std::string label = "track " + std::to_string(t.number);
        const uint64_t fileSize = sourceSizes_[t.file];
        if (fileSize % t.stride != 0) {
            error = sheet.files[t.file] + " does not hold whole sectors of " + label;
            return false;
        }
        const uint64_t fileFrames = fileSize / t.stride;
        const bool nextInFile = i + 1 < cue.size() && cue[i + 1].file == t.file;
        // Indexes count frames of the track's own sector size, so the next track's index could not
        // be turned into this track's length if the sizes differed.
        if (nextInFile && cue[i + 1].stride != t.stride) {
            error = "tracks of one file must have the same sector size";
            return false;
        }
        // A pregap stored in the file belongs to the track after it, so this track stops at the
        // next one's index 0 when there is one, and otherwise at its index 1 or the end of the
        // file.
        const uint64_t nextStart =
            nextInFile ? (cue[i + 1].hasIndex0 ? cue[i + 1].index0 : cue[i + 1].index1) : fileFrames;
        // Also keeps the subtraction that gives body from wrapping below zero.
        if (t.index1 >= nextStart || nextStart > fileFrames) {
            error = label + " is empty or lies outside its file";
            return false;
        }
        uint32_t generated = t.pregap;
        uint32_t filePregap = t.hasIndex0 ? t.index1 - t.index0 : 0;
        if (i > 0 && t.session != cue[i - 1].session) {
            // The lead-out address must be taken before position jumps over the gap. If session 1
            // ends at 5000, its lead-out is 5000 and the next pregap begins at 5000 + 6750 + 4500
            // = 16250; with the default 150 blocks of pregap, the track starts at 16400.
            sessions_.back().leadOut = position;
            position += (sessions_.size() == 1 ? kFirstLeadOutBlocks : kLaterLeadOutBlocks) + kLeadInBlocks;
            if (generated == 0 && filePregap == 0) generated = kSessionPregapBlocks;
        }
        if (i == 0) generated = filePregap = 0;  // the first pregap lies before block 0
        const uint64_t body = nextStart - t.index1;
        // Summed in 64 bits so that a huge file cannot wrap past the limit; once this passes, body
        // fits the 32-bit casts below.
        if (uint64_t{position} + generated + filePregap + body > kLargestCdAddress + 1) {
            error = "the cue sheet describes more than a CD holds";
            return false;
        }
        DiscTrack track{t.number, t.session, t.kind, position, 0, 0};
        // A track takes up to three extents in disc order: generated zeros, the pregap stored in
        // the file, and the body. Its start is recorded only after both pregaps.
        AddExtent(position, generated, -1, 0, t.stride, t.kind);
        position += generated;
        AddExtent(position, filePregap, static_cast<int>(t.file), uint64_t{t.index1 - filePregap} * t.stride,
                  t.stride, t.kind);
        position += filePregap;
        track.start = position;
        AddExtent(position, static_cast<uint32_t>(body), static_cast<int>(t.file), uint64_t{t.index1} * t.stride,
                  t.stride, t.kind);
        position += static_cast<uint32_t>(body);
        track.end = position;
        tracks_.push_back(track);
        // The lead-out of a new session stays 0 until the next session begins or the loop ends.
        if (sessions_.empty() || sessions_.back().number != t.session)
            sessions_.push_back(DiscSession{t.session, t.number, t.number, 0});
        sessions_.back().lastTrack = t.number;
    }
    sessions_.back().leadOut = position;
    media_ = MediaKind::CdRom;
    return true;
}

// Finds the first extent that starts after block and steps back one, the only one that can contain
// it. The count is then checked because sessions leave gaps: with extents 0 to 4999 and from 16250
// on, block 5000 lands on the first, 5000 < 5000 fails, and the result is null.
const EmulatedDisc::Extent* EmulatedDisc::ExtentAt(uint32_t block) const {
    auto it = std::upper_bound(extents_.begin(), extents_.end(), block,
                               [](uint32_t b, const Extent& e) { return b < e.start; });
    if (it == extents_.begin()) return nullptr;
    --it;
    return block - it->start < it->count ? &*it : nullptr;
}

const DiscTrack* EmulatedDisc::TrackAt(uint32_t block) const {
    for (const DiscTrack& track : tracks_)
        if (block >= track.pregapStart && block < track.end) return &track;
    return nullptr;
}

// Reads length bytes from skip bytes into the block's stored sector. The length may span several
// blocks, since an extent is contiguous in its file, but the caller must keep it within the
// extent. After a failure out may be partly filled.
bool EmulatedDisc::ReadStored(const Extent& extent, uint32_t block, size_t skip, size_t length, uint8_t* out) const {
    if (extent.source < 0) {
        std::memset(out, 0, length);
        return true;
    }
    const int fd = sources_[static_cast<size_t>(extent.source)];
    uint64_t offset = extent.offset + uint64_t{block - extent.start} * extent.stride + skip;
    size_t done = 0;
    while (done < length) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads do not
        // depend on each other. It may return fewer bytes than asked, hence the loop.
        const ssize_t got = pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file shrank under us
        done += static_cast<size_t>(got);
    }
    return true;
}

SectorResult EmulatedDisc::ReadUserData(uint32_t block, uint8_t* out) const {
    const Extent* extent = ExtentAt(block);
    if (extent == nullptr || extent->kind == TrackKind::Audio) return SectorResult::OutOfRange;
    const size_t rawSkip = extent->kind == TrackKind::Mode2 ? kRawMode2UserOffset : kRawUserOffset;
    // A sector not stored as a full 2352-byte frame has its user data at the very front.
    const size_t skip = extent->stride == kRawSectorSize ? rawSkip : 0;
    // The form can differ from sector to sector, so the sub-header is read before each block. In a
    // generated extent it reads as zeros and passes as Form 1.
    if (extent->kind == TrackKind::Mode2 && extent->stride == kRawSectorSize) {
        uint8_t subheader[kSubheaderBytes];
        if (!ReadStored(*extent, block, kRawUserOffset, kSubheaderBytes, subheader)) return SectorResult::IoError;
        if ((subheader[kSubmodeByte] & kSubmodeForm2) != 0) return SectorResult::WrongMode;
    }
    return ReadStored(*extent, block, skip, kUserDataSize, out) ? SectorResult::Ok : SectorResult::IoError;
}

SectorResult EmulatedDisc::ReadUserDataRun(uint32_t block, uint32_t count, uint8_t* out, uint32_t& done) const {
    done = 0;
    std::vector<uint8_t> frames;
    while (done < count) {
        const uint32_t at = block + done;
        const Extent* extent = ExtentAt(at);
        if (extent == nullptr || extent->kind == TrackKind::Audio) return SectorResult::OutOfRange;
        // Cuts the batch at the end of the extent: 100 blocks from 990, in an extent ending at
        // 1000, give min(100, 10, 64) = 10, and the next pass looks up the extent at 1000.
        const uint32_t n = std::min({count - done, extent->start + extent->count - at, kRunReadBlocks});
        uint8_t* user = out + size_t{done} * kUserDataSize;
        // These blocks have no framing to strip, so they go straight into the caller's buffer.
        if (extent->stride != kRawSectorSize || extent->source < 0) {
            if (!ReadStored(*extent, at, 0, size_t{n} * kUserDataSize, user)) return SectorResult::IoError;
            done += n;
            continue;
        }
        frames.resize(size_t{n} * kRawSectorSize);
        // If this fails, none of the batch is counted, even where its first frames could be read.
        if (!ReadStored(*extent, at, 0, frames.size(), frames.data())) return SectorResult::IoError;
        const bool mode2 = extent->kind == TrackKind::Mode2;
        // done advances frame by frame, so when a Form 2 sector stops the run, it counts exactly
        // the blocks copied before it.
        for (uint32_t i = 0; i < n; ++i, ++done) {
            const uint8_t* frame = frames.data() + size_t{i} * kRawSectorSize;
            if (mode2 && (frame[kRawUserOffset + kSubmodeByte] & kSubmodeForm2) != 0) return SectorResult::WrongMode;
            std::memcpy(out + size_t{done} * kUserDataSize, frame + (mode2 ? kRawMode2UserOffset : kRawUserOffset),
                        kUserDataSize);
        }
    }
    return SectorResult::Ok;
}

SectorResult EmulatedDisc::ReadRaw(uint32_t block, uint8_t* out) const {
    const Extent* extent = ExtentAt(block);
    if (extent == nullptr || media_ != MediaKind::CdRom) return SectorResult::OutOfRange;
    // Generated data blocks are excluded although their stride may be 2352: their zeros have no
    // sync or header, so a frame is built for them below. Generated audio is plain silence and
    // passes as it is.
    if (extent->kind == TrackKind::Audio || (extent->stride == kRawSectorSize && extent->source >= 0))
        return ReadStored(*extent, block, 0, kRawSectorSize, out) ? SectorResult::Ok : SectorResult::IoError;
    uint8_t user[kUserDataSize];
    if (!ReadStored(*extent, block, 0, kUserDataSize, user)) return SectorResult::IoError;
    BuildMode1Sector(block, user, out);
    return SectorResult::Ok;
}

SectorResult EmulatedDisc::ReadRawRun(uint32_t block, uint32_t count, uint8_t* out, uint32_t& done) const {
    done = 0;
    if (media_ != MediaKind::CdRom) return SectorResult::OutOfRange;
    std::vector<uint8_t> user;
    while (done < count) {
        const uint32_t at = block + done;
        const Extent* extent = ExtentAt(at);
        if (extent == nullptr) return SectorResult::OutOfRange;
        const uint32_t n = std::min({count - done, extent->start + extent->count - at, kRunReadBlocks});
        uint8_t* raw = out + size_t{done} * kRawSectorSize;
        if (extent->kind == TrackKind::Audio || (extent->stride == kRawSectorSize && extent->source >= 0)) {
            if (!ReadStored(*extent, at, 0, size_t{n} * kRawSectorSize, raw)) return SectorResult::IoError;
            done += n;
            continue;
        }
        // User data stored alone: the frames are built around it.
        user.resize(size_t{n} * kUserDataSize);
        if (!ReadStored(*extent, at, 0, user.size(), user.data())) return SectorResult::IoError;
        // at stays fixed during this loop while done moves on, so the address is counted with i
        // and the output place with done.
        for (uint32_t i = 0; i < n; ++i, ++done)
            BuildMode1Sector(at + i, user.data() + size_t{i} * kUserDataSize, out + size_t{done} * kRawSectorSize);
    }
    return SectorResult::Ok;
}

}  // namespace emulated
