#include "containers/raw_data_track.h"

#include <algorithm>
#include <cstring>

#include "byteio/edc_ecc.h"
#include "byteio/raw_file.h"
#include "byteio/sector_geometry.h"
#include "common/bcd.h"
#include "common/byte_order.h"
#include "containers/track_layout.h"

namespace {

// Units read, checked and written back per host access.
constexpr uint64_t kUnitsPerBatch = 64;
constexpr uint32_t kHeaderAddress = 12;
constexpr uint32_t kHeaderMode = 15;
constexpr uint32_t kMode1Edc = 2064;
constexpr uint32_t kMode2Form1Edc = 2072;
constexpr uint32_t kMode2Form2Edc = 2348;
// Bytes the EDC covers: Mode 1 from the sync on, Mode 2 from the subheader on.
constexpr uint32_t kMode1EdcSpan = kMode1Edc;
constexpr uint32_t kMode2Form1EdcSpan = kMode2Form1Edc - kMode2SubheaderOffset;
constexpr uint32_t kMode2Form2EdcSpan = kMode2Form2Edc - kMode2SubheaderOffset;
// Sub-mode bit of a Mode 2 subheader that marks Form 2.
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint8_t kSubmodeByte = 2;
constexpr uint8_t kMode2Form1Subheader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};

bool HasSync(const uint8_t* sector) { return std::memcmp(sector, kDataSync, kSyncSize) == 0; }

// A subheader written twice alike, as every Mode 2 sector carries it.
bool SubheaderCopiesAgree(const uint8_t* sector) {
    const uint8_t* sub = sector + kMode2SubheaderOffset;
    return std::memcmp(sub, sub + 4, 4) == 0;
}

bool IsForm2(const uint8_t* sector) {
    return SubheaderCopiesAgree(sector) && (sector[kMode2SubheaderOffset + kSubmodeByte] & kSubmodeForm2) != 0;
}

// A Form 1 subheader another program set (file, channel, end-of-record and
// end-of-file marks) is kept when the sector is framed again.
bool KeepsSubheader(const uint8_t* sector) {
    if (!SubheaderCopiesAgree(sector) || IsForm2(sector)) return false;
    const uint8_t* sub = sector + kMode2SubheaderOffset;
    return sub[0] != 0 || sub[1] != 0 || sub[2] != 0 || sub[3] != 0;
}

// The absolute frame a sector header names, or false when it names none.
bool HeaderFrame(const uint8_t* sector, uint64_t& frame) {
    const uint8_t* msf = sector + kHeaderAddress;
    if (!IsValidBcd(msf[0]) || !IsValidBcd(msf[1]) || !IsValidBcd(msf[2])) return false;
    const uint32_t second = BcdToBinary(msf[1]), fraction = BcdToBinary(msf[2]);
    if (second >= 60 || fraction >= kFramesPerSecond) return false;
    frame = uint64_t{BcdToBinary(msf[0])} * kFramesPerMinute + second * kFramesPerSecond + fraction;
    return true;
}

// The Q channel of a sector's sub-channel: 12 bytes of control and ADR,
// track, index, relative M:S:F, zero, absolute M:S:F and a CRC over the ten
// before it, stored inverted.
constexpr size_t kQBytes = 12;
constexpr size_t kQRelative = 3;
constexpr size_t kQAbsolute = 7;
constexpr size_t kQCrc = 10;
constexpr uint8_t kQAdrPosition = 1;
constexpr uint32_t kSubchannelUnits = 96;
// Sectors looked back over for a Q of the current position (others carry
// the catalogue number or an ISRC now and then).
constexpr uint64_t kQLookBack = 16;

uint16_t QCrc(const uint8_t* q) {
    uint16_t crc = 0;
    for (size_t i = 0; i < kQCrc; ++i) {
        crc ^= static_cast<uint16_t>(q[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// Q from sub-channel bytes: interleaved (bit 6 of each byte) or the second
// twelve bytes of channels stored one after another.
void GetQ(const uint8_t* sub, bool interleaved, uint8_t* q) {
    if (!interleaved) {
        std::memcpy(q, sub + kQBytes, kQBytes);
        return;
    }
    std::memset(q, 0, kQBytes);
    for (uint32_t i = 0; i < kSubchannelUnits; ++i)
        if (sub[i] & 0x40) q[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
}

void PutQ(uint8_t* sub, bool interleaved, const uint8_t* q) {
    if (!interleaved) {
        std::memcpy(sub + kQBytes, q, kQBytes);
        return;
    }
    for (uint32_t i = 0; i < kSubchannelUnits; ++i) {
        const bool set = (q[i / 8] & (0x80 >> (i % 8))) != 0;
        sub[i] = static_cast<uint8_t>((sub[i] & ~0x40) | (set ? 0x40 : 0));
    }
}

bool QOfPosition(const uint8_t* q) {
    return (q[0] & 0x0F) == kQAdrPosition && ReadBe16(q + kQCrc) == QCrc(q);
}

// A BCD M:S:F moved on by frames; false when it is no address.
bool AdvanceMsf(uint8_t* msf, uint64_t frames) {
    if (!IsValidBcd(msf[0]) || !IsValidBcd(msf[1]) || !IsValidBcd(msf[2])) return false;
    const uint64_t at = uint64_t{BcdToBinary(msf[0])} * kFramesPerMinute + BcdToBinary(msf[1]) * kFramesPerSecond +
                        BcdToBinary(msf[2]) + frames;
    if (at >= 100 * kFramesPerMinute) return false;
    FramesToBcdMsf(msf, static_cast<uint32_t>(at));
    return true;
}

bool HostFileLength(CorvinRAWFile* raw, uint64_t& length) {
    if (RawFileSeek(raw, 0, 0, 2) != 0) return false;
    length = RawFileTell(raw);
    return true;
}

bool WriteUnits(CorvinRAWFile* raw, uint64_t offset, const uint8_t* data, size_t bytes) {
    const auto at = static_cast<int64_t>(offset);
    return RawFileSeek(raw, static_cast<uint32_t>(at), static_cast<int32_t>(at >> 32), 0) == 0 &&
           RawFileWrite(data, 1, bytes, raw) == bytes;
}

}  // namespace

void WrittenSectors::Add(uint64_t first, uint64_t end) {
    if (first >= end) return;
    // Saves write mostly forward: a range that continues the last one grows it.
    if (!ranges_.empty() && first >= ranges_.back().first && first <= ranges_.back().second) {
        ranges_.back().second = std::max(ranges_.back().second, end);
        return;
    }
    ranges_.emplace_back(first, end);
}

std::vector<std::pair<uint64_t, uint64_t>> WrittenSectors::Merged() const {
    std::vector<std::pair<uint64_t, uint64_t>> sorted = ranges_;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& range : sorted) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}

void RawDataTrack::Learn(CorvinRAWFile* raw, uint64_t firstDescriptorOffset, uint32_t stride, uint64_t hostLength,
                         uint8_t fallbackMode, bool created) {
    *this = RawDataTrack{};
    hostLengthAtOpen_ = hostLength;
    uint8_t sector[kRawSectorSize] = {};
    if (stride >= kRawSectorSize) {
        // Sync and header in front of the user data tell the mode.
        for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
            const uint32_t dataOffset = mode == 1 ? kMode1DataOffset : kMode2Form1DataOffset;
            if (firstDescriptorOffset < dataOffset) continue;
            if (raw->ReadAt(firstDescriptorOffset - dataOffset, sector, dataOffset) != dataOffset) continue;
            if (!HasSync(sector) || sector[kHeaderMode] != mode) continue;
            mode_ = mode;
            unitBase_ = firstDescriptorOffset - dataOffset;
            break;
        }
        const uint32_t fallbackOffset = fallbackMode == 1 ? kMode1DataOffset : kMode2Form1DataOffset;
        if (mode_ == 0 && fallbackMode != 0 && firstDescriptorOffset >= fallbackOffset) {
            mode_ = fallbackMode;
            unitBase_ = firstDescriptorOffset - fallbackOffset;
            std::memset(sector, 0, sizeof sector);
        }
    } else if (stride == kMode2SectorSize && firstDescriptorOffset >= kMode2Form1DataOffset - kMode2SubheaderOffset) {
        // Mode 2 stored without sync and header: the subheader leads each unit.
        unitBase_ = firstDescriptorOffset - (kMode2Form1DataOffset - kMode2SubheaderOffset);
        if (raw->ReadAt(unitBase_, sector + kMode2SubheaderOffset, 8) == 8 && SubheaderCopiesAgree(sector)) {
            mode_ = 2;
            skip_ = kMode2SubheaderOffset;
        }
    }
    if (mode_ == 0) return;
    stride_ = stride;
    uint64_t frame = 0;
    frameBase_ = skip_ == 0 && HasSync(sector) && HeaderFrame(sector, frame) && frame >= kFirstSector
                     ? frame - kFirstSector
                     : kLbaZeroFrames;
    firstNew_ = created ? kFirstSector - std::min<uint64_t>(kFirstSector, unitBase_ / stride_) : StoredEnd(hostLength);
    if (skip_ == 0 && stride_ >= kRawSectorSize + kSubchannelUnits) LearnSubchannel(raw);
}

void RawDataTrack::LearnSubchannel(CorvinRAWFile* raw) {
    subchannel_.assign(kSubchannelUnits, 0);
    continues_ = false;
    uint8_t q[kQBytes];
    for (uint64_t back = 1; back <= kQLookBack && firstNew_ >= kFirstSector + back; ++back) {
        const uint64_t n = firstNew_ - back;
        if (raw->ReadAt(UnitOffset(n) + kRawSectorSize, subchannel_.data(), kSubchannelUnits) != kSubchannelUnits) return;
        for (bool interleaved : {true, false}) {
            GetQ(subchannel_.data(), interleaved, q);
            if (!QOfPosition(q)) continue;
            continues_ = true;
            interleaved_ = interleaved;
            subchannelSector_ = n;
            return;
        }
    }
}

void RawDataTrack::ContinueSubchannel(uint8_t* out, uint64_t n) const {
    std::memcpy(out, subchannel_.data(), kSubchannelUnits);
    uint8_t q[kQBytes];
    GetQ(out, interleaved_, q);
    const uint64_t step = n - subchannelSector_;
    if (!AdvanceMsf(q + kQRelative, step) || !AdvanceMsf(q + kQAbsolute, step)) return;
    PutBe16(q + kQCrc, QCrc(q));
    PutQ(out, interleaved_, q);
}

bool RawDataTrack::FirstSectorIndex(uint64_t& index) const {
    if (!Framed() || skip_ != 0 || unitBase_ % stride_ != 0) return false;
    index = unitBase_ / stride_;
    return true;
}

uint64_t RawDataTrack::StoredEnd(uint64_t hostLength) const {
    if (hostLength < unitBase_) return kFirstSector;
    return kFirstSector + (hostLength - unitBase_) / stride_;
}

void RawDataTrack::FindEnd(CorvinRAWFile* raw, uint64_t volumeSectors) {
    end_ = kOpenEnd;
    // Only sectors that carry their sync tell a data track from what follows it.
    if (!Framed() || skip_ != 0) return;
    uint64_t from = std::max<uint64_t>(volumeSectors, kFirstSector);
    // A volume whose last stored sector is no data sector of the track was
    // measured wrongly by its descriptor: the track is found from its start.
    const uint64_t last = std::min(from, firstNew_) - 1;
    uint8_t head[kMode1DataOffset];
    if (last >= kFirstSector && (raw->ReadAt(UnitOffset(last), head, sizeof head) != sizeof head ||
                                 !IsTrackSector(head)))
        from = kFirstSector;
    std::vector<uint8_t> batch(kUnitsPerBatch * stride_);
    for (uint64_t n = from; n < firstNew_;) {
        const uint64_t count = std::min<uint64_t>(kUnitsPerBatch, firstNew_ - n);
        const size_t bytes = count * stride_;
        // A part that cannot be read is not known to be the track's.
        if (raw->ReadAt(UnitOffset(n), batch.data(), bytes) != bytes) {
            end_ = n;
            return;
        }
        for (uint64_t i = 0; i < count; ++i, ++n) {
            const uint8_t* unit = batch.data() + i * stride_;
            if (!IsTrackSector(unit)) {
                end_ = n;
                return;
            }
        }
    }
}

bool RawDataTrack::IsTrackSector(const uint8_t* sector) const {
    return HasSync(sector) && sector[kHeaderMode] == mode_;
}

bool RawDataTrack::NeedsFrame(const uint8_t* sector) const {
    if (!IsTrackSector(sector)) return true;
    if (mode_ == 1) return ReadLe32(sector + kMode1Edc) != ComputeEdc(sector, kMode1EdcSpan);
    const uint8_t* covered = sector + kMode2SubheaderOffset;
    if (IsForm2(sector)) {
        // A Form 2 EDC of zero says none was computed, so it cannot tell
        // whether the sector was written: written with 2048 bytes of data, it
        // becomes the Form 1 sector those data need.
        const uint32_t edc = ReadLe32(sector + kMode2Form2Edc);
        return edc == 0 || edc != ComputeEdc(covered, kMode2Form2EdcSpan);
    }
    return ReadLe32(sector + kMode2Form1Edc) != ComputeEdc(covered, kMode2Form1EdcSpan);
}

void RawDataTrack::FrameSector(uint8_t* sector, uint64_t n) const {
    std::memcpy(sector, kDataSync, kSyncSize);
    FramesToBcdMsf(sector + kHeaderAddress, static_cast<uint32_t>(frameBase_ + n));
    sector[kHeaderMode] = mode_;
    if (mode_ == 1) {
        FinishMode1Sector(sector);
        return;
    }
    if (!KeepsSubheader(sector))
        std::memcpy(sector + kMode2SubheaderOffset, kMode2Form1Subheader, sizeof kMode2Form1Subheader);
    FinishMode2Form1Sector(sector);
}

bool RawDataTrack::FrameRange(CorvinRAWFile* raw, uint64_t first, uint64_t end, bool always) const {
    const uint32_t kept = std::min(stride_, kRawSectorSize - skip_);
    std::vector<uint8_t> batch(kUnitsPerBatch * stride_);
    uint8_t sector[kRawSectorSize];
    for (uint64_t n = first; n < end;) {
        const uint64_t count = std::min<uint64_t>(kUnitsPerBatch, end - n);
        const size_t bytes = count * stride_;
        std::fill(batch.begin(), batch.end(), 0);
        // Sectors the file gained may end short of their unit; any other is whole.
        const size_t got = raw->ReadAt(UnitOffset(n), batch.data(), bytes);
        if (got != bytes && !always) return false;
        bool changed = false;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* unit = batch.data() + i * stride_;
            std::memset(sector, 0, sizeof sector);
            std::memcpy(sector + skip_, unit, kept);
            if (skip_ != 0) {
                std::memcpy(sector, kDataSync, kSyncSize);
                sector[kHeaderMode] = mode_;
            }
            if (!always && !NeedsFrame(sector)) continue;
            FrameSector(sector, n + i);
            std::memcpy(unit, sector + skip_, kept);
            // A gained unit's sub-channel continues the track's.
            if (always && continues_ && n + i >= firstNew_ && stride_ >= kept + kSubchannelUnits)
                ContinueSubchannel(unit + kept, n + i);
            changed = true;
        }
        if (changed && !WriteUnits(raw, UnitOffset(n), batch.data(), bytes)) return false;
        n += count;
    }
    return true;
}

bool RawDataTrack::Frame(CorvinRAWFile* raw, const WrittenSectors& written) const {
    if (!Framed()) return true;
    const uint64_t stored = std::min(firstNew_, end_);
    for (const auto& [first, end] : written.Merged()) {
        const uint64_t from = std::max(first, kFirstSector), to = std::min(end, stored);
        if (from < to && !FrameRange(raw, from, to, false)) return false;
    }
    // Sectors the file gained are new data sectors of the track, the ones no
    // write reached included.
    uint64_t length = 0;
    if (!HostFileLength(raw, length)) return false;
    if (length <= hostLengthAtOpen_ && firstNew_ >= kFirstSector) return true;
    const uint64_t last = length > unitBase_ ? kFirstSector + (length - unitBase_ + stride_ - 1) / stride_ : kFirstSector;
    const uint64_t to = std::min(last, end_);
    return firstNew_ >= to || FrameRange(raw, firstNew_, to, true);
}
