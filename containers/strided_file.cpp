/*
 * Presents a host file of evenly spaced sectors as one run of 2048-byte sectors by turning logical
 * positions into host offsets. Read, Write and Seek share one logical position and move the host
 * file along with it, while ReadAt takes its own offset. Reads treat the system area apart from
 * the sectors from 16 on. Writes stop where the learned data track ends and note the sectors they
 * touch, which a framed layout needs when its writes are completed, so the track must be learned
 * before writing. A separate scan splits raw CD sectors into data and audio.
 */
#include "containers/strided_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cstring>
#include <vector>
#include <sys/stat.h>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "common/byte_order.h"
#include "containers/image_factory.h"

namespace {

// The primary volume descriptor and its volume space size (both-endian; the
// little-endian half is read).
constexpr uint8_t kPrimaryDescriptorType = 1;
constexpr char kStandardIdentifier[] = "CD001";
constexpr size_t kVolumeSpaceSizeField = 80;
// The mode byte of a raw sector's header.
constexpr size_t kRawModeByte = 15;

bool SeekAbsolute(CorvinRAWFile* raw, uint64_t offset) {
    return RawFileSeek(raw, SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) == 0;
}

}  // namespace

bool StridedImageFile::NamesOpenFile(const std::string& path, const CorvinRAWFile* raw) {
    struct stat named{}, open{};
    return raw != nullptr && ::stat(path.c_str(), &named) == 0 && ::fstat(raw->Descriptor(), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::vector<std::string> StridedImageFile::CompanionCandidates(const std::string& path) {
    std::vector<std::string> names;
    if (std::string name = CompanionDescriptorName(path); !name.empty()) names.push_back(name);
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (!error)
        if (std::string name = CompanionDescriptorName(target.string()); !name.empty()) names.push_back(name);
    return names;
}

uint64_t StridedImageFile::LogicalSize(uint64_t fileLength) const {
    if (fileLength < firstDescriptorOffset + userDataSize || stride == 0) return kSystemAreaBytes;
    // The + 1 counts sector 16 itself, whose data the check above has found whole. With a stride
    // of 2352, that data at 37648 and a file of 47040 bytes, (47040 - 37648 - 2048) / 2352 + 1
    // gives 4 sectors, so the size is 32768 + 4 * 2048 = 40960.
    const uint64_t sectors = (fileLength - firstDescriptorOffset - userDataSize) / stride + 1;
    return std::min(kSystemAreaBytes + sectors * userDataSize, WritableSize());
}

uint64_t StridedImageFile::WritableSize() const {
    const uint64_t end = track_.End();
    return end == RawDataTrack::kOpenEnd || end > UINT64_MAX / userDataSize ? UINT64_MAX : end * userDataSize;
}

uint64_t StridedImageFile::VolumeSectors() {
    uint8_t descriptor[kUserDataSize];
    if (ReadAt(kSystemAreaBytes, descriptor, kUserDataSize) != kUserDataSize) return 0;
    if (descriptor[0] != kPrimaryDescriptorType || std::memcmp(descriptor + 1, kStandardIdentifier, 5) != 0) return 0;
    return ReadLe32(descriptor + kVolumeSpaceSizeField);
}

void StridedImageFile::LearnDataTrack(uint64_t hostLength, uint8_t fallbackMode, bool created) {
    track_.Learn(raw, firstDescriptorOffset, stride, hostLength, fallbackMode, created);
    uint64_t end = 0;
    if (created) return;
    // A sheet's end comes first, and the size in the volume descriptor is read only when no sheet
    // gives one.
    if (DataTrackEndFromSheet(end))
        track_.EndAt(end);
    else
        track_.FindEnd(raw, VolumeSectors());
}

bool StridedImageFile::CompleteWrites() {
    return track_.Framed() ? track_.Frame(raw, written_) : PadToMultiple(stride);
}

bool StridedImageFile::HostLength(uint64_t& length) {
    const uint64_t keep = RawFileTell(raw);
    if (RawFileSeek(raw, 0, 0, 2) != 0) return false;
    length = RawFileTell(raw);
    return SeekAbsolute(raw, keep);
}

bool StridedImageFile::PadToMultiple(uint64_t unit) {
    uint64_t length;
    if (unit == 0 || !HostLength(length)) return false;
    // The outer remainder turns a full unit into 0: 5000 bytes with a unit of 2048 lack 1144, and
    // 6144 bytes lack nothing.
    const uint64_t missing = (unit - length % unit) % unit;
    if (missing == 0) return true;
    const std::vector<uint8_t> zeros(missing, 0);
    return SeekAbsolute(raw, length) && RawFileWrite(zeros.data(), 1, zeros.size(), raw) == zeros.size();
}

bool StridedImageFile::MapPosition(uint64_t logical, uint64_t& host) const {
    // logical must be at least 32768, since a smaller value would wrap this subtraction. With a
    // stride of 2352 and sector 16's data at 37648, position 34916 is byte 100 of sector 17 and
    // maps to 2352 + 37648 + 100 = 40100.
    const uint64_t sector = logical / userDataSize - 16;
    uint64_t start;
    if (__builtin_mul_overflow(sector, static_cast<uint64_t>(stride), &start)) return false;
    if (__builtin_add_overflow(start, firstDescriptorOffset + logical % userDataSize, &host)) return false;
    return host <= static_cast<uint64_t>(INT64_MAX);
}

void StridedImageFile::PlaceHost() {
    uint64_t host = 0;
    // A position in the system area parks the host at 0, and one that cannot be mapped leaves the
    // host where it was.
    if (position >= kSystemAreaBytes && !MapPosition(position, host)) return;
    SeekAbsolute(raw, host);
}

void StridedImageFile::ResetLayout() {
    firstDescriptorOffset = 0;
    position = 0;
    changed = false;
    track_ = RawDataTrack{};
    written_.Clear();
}

uint32_t StridedImageFile::Read(void* buffer, uint32_t bytes) {
    if (!raw) return 0;
    const uint32_t done = ReadAt(position, buffer, bytes);
    position += done;
    PlaceHost();
    return done;
}

uint32_t StridedImageFile::ReadSystemArea(uint64_t offset, uint8_t* out, uint32_t bytes) {
    if (offset >= kSystemAreaBytes) return 0;
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(bytes, kSystemAreaBytes - offset));
    // Sectors 0-15 lie in the strides before sector 16 when the file holds
    // them (a raw image from its first sector, a plain image, one behind a
    // header); a file that begins later has none of them.
    const uint64_t before = uint64_t{kFirstDescriptorSector} * stride;
    if (firstDescriptorOffset < before) {
        uint64_t at = offset;
        return ReadUnstoredSystemArea(out, want, at);
    }
    uint32_t done = 0;
    while (done < want) {
        const uint64_t at = offset + done;
        const uint32_t piece = std::min<uint32_t>(want - done, userDataSize - at % userDataSize);
        // The difference in front is the host offset of sector 0's data: 37648 - 16 * 2352 = 16 in
        // a raw image, so logical offset 2048 is read from 16 + 2352 = 2368.
        const uint64_t host = firstDescriptorOffset - before + (at / userDataSize) * stride + at % userDataSize;
        const auto got = static_cast<uint32_t>(raw->ReadAt(host, out + done, piece));
        done += got;
        if (got < piece) break;
    }
    return done;
}

uint32_t StridedImageFile::ReadAt(uint64_t offset, void* buffer, uint32_t bytes) {
    if (!raw) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = ReadSystemArea(offset, out, bytes);
    // A short read here must end the call: offset would still lie below sector 16, where
    // MapPosition's subtraction wraps.
    if (offset < kSystemAreaBytes && done < std::min<uint64_t>(bytes, kSystemAreaBytes - offset)) return done;
    offset += done;
    while (done < bytes) {
        const uint32_t piece = stride == userDataSize
                                   ? bytes - done
                                   : std::min<uint32_t>(bytes - done, userDataSize - offset % userDataSize);
        uint64_t host;
        if (!MapPosition(offset, host)) break;
        const auto got = static_cast<uint32_t>(raw->ReadAt(host, out + done, piece));
        done += got;
        offset += got;
        if (got < piece) break;
    }
    return done;
}

uint32_t StridedImageFile::Write(const void* buffer, uint32_t bytes) {
    if (!raw) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Bytes meant for the system area count as written although they are dropped, so a caller
    // copying a whole image from sector 0 sees no short write for them.
    uint32_t done = SkipUnstoredSystemArea(bytes, position);
    const uint64_t writable = WritableSize();
    while (done < bytes) {
        // Bytes stored before the track's end was reached stay counted in done, so the caller gets
        // a short count along with the error.
        if (position >= writable) {
            writeError = kErrDataTrackFull;
            break;
        }
        // Sectors stored back to back go down in one write.
        uint32_t piece = stride == userDataSize
                             ? bytes - done
                             : std::min<uint32_t>(bytes - done, userDataSize - position % userDataSize);
        piece = static_cast<uint32_t>(std::min<uint64_t>(piece, writable - position));
        uint64_t host;
        if (!MapPosition(position, host) || !SeekAbsolute(raw, host)) break;
        const uint32_t put = static_cast<uint32_t>(RawFileWrite(in + done, 1, piece, raw));
        // A partial write is noted too, since it changed the sector. The end is rounded up to one
        // past the last sector touched: 3000 bytes at 34816 give 17 to 19, meaning sectors 17 and
        // 18.
        if (put > 0) {
            changed = true;
            written_.Add(position / userDataSize, (position + put + userDataSize - 1) / userDataSize);
        }
        done += put;
        position += put;
        if (put < piece) break;
    }
    PlaceHost();
    return done;
}

int StridedImageFile::Seek(uint32_t low, int32_t high, int origin) {
    if (!raw) return kSeekFailed;
    const int64_t offset = SeekOffset(low, high);
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    case 2: {
        uint64_t length;
        if (!HostLength(length)) return kSeekFailed;
        base = static_cast<int64_t>(LogicalSize(length));
        break;
    }
    default: return kSeekDone;
    }
    if (!ResolveSeekTarget(base, offset, position)) return kSeekFailed;
    PlaceHost();
    return kSeekDone;
}

RawTracksFound StridedImageFile::FindRawTracks(RawTrackSplit& split) {
    split = {};
    if (!raw) return RawTracksFound::kNotRaw;
    // Bytes of the raw sector in front of each unit that the file does not keep.
    uint32_t missing = 0;
    if (stride == kMode2SectorSize) missing = kMode2SubheaderOffset;
    else if (stride != kRawSectorSize && stride != kRawSubchannelSectorSize) return RawTracksFound::kNotRaw;
    // The place of the user data is worked out as in a full raw sector: in a 2336-byte unit it
    // starts at byte 8, and the 16 bytes not kept make that 24, the Mode 2 Form 1 offset.
    const uint64_t inSector = firstDescriptorOffset % stride + missing;
    // Without the test of missing, a 2336-byte unit with data at its byte 0 would also come to 16
    // and pass for Mode 1.
    if (inSector == kMode1DataOffset && missing == 0) split.mode = 1;
    else if (inSector == kMode2Form1DataOffset) split.mode = 2;
    else return RawTracksFound::kNotRaw;
    // The unit that holds logical sector 16. With 150 pregap sectors in the file it is 166, which
    // leaves a pregap of 150.
    const uint64_t sixteen = firstDescriptorOffset / stride;
    if (sixteen < kFirstDescriptorSector) return RawTracksFound::kNotRaw;
    split.unit = stride;
    split.pregap = sixteen - kFirstDescriptorSector;
    uint64_t length = 0;
    if (!HostLength(length)) return RawTracksFound::kUnknown;
    split.sectors = length / stride;
    if (split.sectors <= sixteen) return RawTracksFound::kUnknown;
    // Mode 2 sectors without their sync and header: all of one data track.
    if (missing != 0) {
        split.dataSectors = split.sectors;
        return RawTracksFound::kFound;
    }
    constexpr uint64_t kBatch = 64;
    std::vector<uint8_t> batch(kBatch * stride);
    bool inData = true;
    for (uint64_t n = 0; n < split.sectors;) {
        const uint64_t count = std::min(kBatch, split.sectors - n);
        const size_t want = count * stride;
        if (raw->ReadAt(n * stride, batch.data(), want) != want) return RawTracksFound::kUnknown;
        for (uint64_t i = 0; i < count; ++i, ++n) {
            const uint8_t* sector = batch.data() + i * stride;
            const bool synced = std::memcmp(sector, kDataSync, kSyncSize) == 0;
            if (!inData) {
                // Audio does not carry a data sector's sync: one there is a
                // further data track no sheet places.
                if (synced) return RawTracksFound::kUnknown;
                continue;
            }
            // Matching data sectors leave the scan as it is; the first sector without a sync at or
            // after the pregap's end closes the data track for good.
            if (synced && sector[kRawModeByte] == split.mode) continue;
            if (synced) return RawTracksFound::kUnknown;
            // The pregap before the data track holds its sectors or nothing;
            // sound there is a track before it that no sheet places.
            if (n < split.pregap) {
                // Only the 2352 sector bytes have to be zero, as sub-channel bytes behind them may
                // be set in a silent sector. The scan stays in the data track.
                if (std::any_of(sector, sector + kRawSectorSize, [](uint8_t b) { return b != 0; }))
                    return RawTracksFound::kUnknown;
                continue;
            }
            split.dataSectors = n;
            inData = false;
        }
    }
    if (inData) split.dataSectors = split.sectors;
    // Sector 16 must lie within the data track, so without a pregap at least 17 data sectors are
    // needed.
    return split.dataSectors > sixteen ? RawTracksFound::kFound : RawTracksFound::kUnknown;
}

uint64_t StridedImageFile::Tell() { return raw ? position : 0; }
