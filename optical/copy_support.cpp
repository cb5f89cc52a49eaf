#include "optical/copy_support.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "common/byte_order.h"
#include "optical/cdc_burn_commands.h"
#include "volumefs/el_torito.h"

namespace copyjob {
namespace {

constexpr uint32_t kFullTocHeaderLength = 4;
constexpr uint8_t kHighestTrack = 99;
constexpr uint32_t kZeroChunk = 65536;

bool IsTrackPoint(uint8_t point) { return point >= 1 && point <= kHighestTrack; }

}  // namespace

bool DecodeFullToc(const uint8_t* answer, uint32_t length, FullToc& toc) {
    if (answer == nullptr || length < kFullTocHeaderLength) return false;
    const uint32_t field = ReadBe16(answer);
    if (field < 2) return false;
    const uint32_t available = std::min<uint32_t>(length, field + 2);
    FullToc decoded;
    decoded.lastSession = answer[3];
    for (uint32_t at = kFullTocHeaderLength; at + kFullTocEntryLength <= available; at += kFullTocEntryLength) {
        const uint8_t* d = answer + at;
        decoded.entries.push_back({d[0], d[1], d[3], d[8], d[9], d[10]});
    }
    toc = std::move(decoded);
    return true;
}

bool ReadFullToc(_CDC_HANDLE1* drive, FullToc& toc) {
    const _bufferPtr<char> full = CdcReadFullToc(drive, 1);
    return DecodeFullToc(reinterpret_cast<const uint8_t*>(full.Data()), static_cast<uint32_t>(full.Capacity()), toc);
}

int64_t PTimeBlock(const FullTocEntry& entry) {
    return int64_t{entry.pmin} * 4500 + int64_t{entry.psec} * 75 + entry.pframe -
           static_cast<int64_t>(kFramesBeforeBlockZero);
}

DiscMap::DiscMap(const _Array<_CDC_TOC_DESC>& toc, const FullToc& fullToc, uint32_t discEnd, bool runOut)
    : runOut_(runOut) {
    for (int i = 0; i < toc.Count(); ++i) {
        const _CDC_TOC_DESC& track = toc[i];
        uint32_t end = i + 1 < toc.Count() ? toc[i + 1].start : discEnd;
        // The session's lead-out cuts the span: what lies between it and the
        // next session's first track is no one's data.
        uint8_t session = 0;
        for (const FullTocEntry& e : fullToc.entries)
            if (IsTrackPoint(e.point) && e.point == track.track) session = e.session;
        for (const FullTocEntry& e : fullToc.entries) {
            if (session == 0 || e.session != session || e.point != kPointLeadOut) continue;
            const int64_t leadOut = PTimeBlock(e);
            if (leadOut > track.start && leadOut < end) end = static_cast<uint32_t>(leadOut);
        }
        spans_.push_back({track.start, std::max(end, track.start), (track.control & kControlData) != 0});
    }
}

bool DiscMap::DataExpected(int64_t block) const {
    for (const TrackSpan& s : spans_) {
        if (block < s.start || block >= s.dataEnd) continue;
        const uint32_t length = s.dataEnd - s.start;
        if (runOut_ && s.data && length > kRunOutBlocks && block >= int64_t{s.dataEnd} - kRunOutBlocks) return false;
        return true;
    }
    return false;
}

bool BlockReader::ReadOnce(int64_t block, uint32_t count, uint8_t* out) {
    const uint32_t address = static_cast<uint32_t>(block);  // a negative block goes as its two's complement
    const uint32_t length = count * BlockSize();
    return raw_ ? CdcReadCdRaw(drive_, address, count, out, length) : CdcRead10(drive_, address, count, out, length);
}

bool BlockReader::Read(int64_t block, uint32_t count, uint8_t* out, int64_t& failedBlock) {
    if (count == 0 || ReadOnce(block, count, out)) return true;
    const uint32_t size = BlockSize();
    bool anyExpected = false;
    for (uint32_t i = 0; i < count && !anyExpected; ++i) anyExpected = map_.DataExpected(block + i);
    if (!anyExpected) {  // a gap: nothing to read one block at a time
        std::memset(out, 0, size_t{count} * size);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* sector = out + size_t{i} * size;
        if (ReadOnce(block + i, 1, sector)) continue;
        if (map_.DataExpected(block + i)) {
            failedBlock = block + i;
            return false;
        }
        std::memset(sector, 0, size);
    }
    return true;
}

bool RecordableCdInDrive(_CDC_HANDLE1* drive) {
    constexpr uint16_t kProfileCdR = 0x09, kProfileCdRw = 0x0A;
    uint16_t profile = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles;
    return CdcGetProfiles(drive, profiles, &profile) && (profile == kProfileCdR || profile == kProfileCdRw);
}

uint32_t BlocksPerRead(uint32_t maxTransfer, uint32_t blockSize) { return std::max(1u, maxTransfer / blockSize); }

CopyOutput::~CopyOutput() {
    if (file_ != nullptr) RawFileClose(file_);
}

bool CopyOutput::Create() {
    if (!staged_.Prepare()) return false;
    file_ = RawFileOpenDescriptor(staged_.Descriptor());
    return file_ != nullptr;
}

bool CopyOutput::Write(const void* data, size_t length) {
    if (file_ == nullptr) return false;
    if (length != 0 && RawFileWrite(data, 1, length, file_) != length) return false;
    position_ += length;
    return true;
}

bool CopyOutput::WriteZeros(uint64_t length) {
    static const uint8_t kZeros[kZeroChunk] = {};
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, kZeroChunk));
        if (!Write(kZeros, n)) return false;
        length -= n;
    }
    return true;
}

bool CopyOutput::WriteAt(uint64_t offset, const void* data, size_t length) {
    if (file_ == nullptr || offset + length > position_) return false;
    auto seek = [this](uint64_t to) {
        return RawFileSeek(file_, static_cast<uint32_t>(to), static_cast<int32_t>(to >> 32), SEEK_SET) == 0;
    };
    if (!seek(offset)) return false;
    const bool written = RawFileWrite(data, 1, length, file_) == length;
    return seek(position_) && written;
}

bool CopyOutput::Close() {
    if (file_ == nullptr) return false;
    RawFileClose(file_);
    file_ = nullptr;
    return true;
}

bool CopyOutput::Commit() { return (file_ == nullptr || Close()) && staged_.Commit() == 0; }

}  // namespace copyjob

namespace copyjob {
namespace {

constexpr char kStandardId[] = "CD001";
constexpr uint32_t kBootSystemIdOffset = 7;
constexpr uint32_t kBootSystemIdLength = 32;
constexpr uint32_t kBootCatalogPointer = 71;
constexpr uint8_t kValidationHeaderId = 1;
constexpr uint32_t kInitialEntry = 32;
constexpr uint8_t kBootable = 0x88;
constexpr uint8_t kNotBootable = 0x00;
constexpr uint32_t kInitialMediaType = kInitialEntry + 1;
constexpr uint32_t kInitialSectorCount = kInitialEntry + 6;
constexpr uint32_t kInitialLoadBlock = kInitialEntry + 8;
constexpr uint32_t kVirtualSectorBytes = 512;
constexpr uint32_t kFloppySizes[] = {1228800, 1474560, 2949120};  // media types 1, 2, 3

}  // namespace

bool IsVolumeDescriptor(const uint8_t* sector, uint8_t type) {
    return sector[0] == type && std::memcmp(sector + 1, kStandardId, 5) == 0;
}

void SessionStart(const uint8_t* answer, uint32_t length, uint32_t tocCount, uint32_t& start, uint32_t& track) {
    start = kVolumeDescriptorBlock;
    track = 1;
    if (answer == nullptr || length < 12 || ReadBe16(answer) < 10) return;
    const uint32_t named = answer[6];
    if (named == 0 || named > tocCount) return;
    start = ReadBe32(answer + 8) + kVolumeDescriptorBlock;
    track = named;
}

bool VolumeEnd(const uint8_t* sector, uint32_t descriptorBlock, uint32_t discEnd, uint32_t& end) {
    if (!IsVolumeDescriptor(sector, kPrimaryDescriptor) || descriptorBlock < kVolumeDescriptorBlock) return false;
    const uint64_t wanted = uint64_t{descriptorBlock} - kVolumeDescriptorBlock +
                            ReadLe32(sector + kVolumeSpaceSizeOffset);
    end = static_cast<uint32_t>(std::min<uint64_t>(wanted, discEnd));
    return true;
}

bool ReadVolumeEnd(_CDC_HANDLE1* drive, uint32_t descriptorBlock, uint32_t discEnd, uint32_t& end) {
    std::vector<uint8_t> sector(kRawSectorSize);
    if (!CdcRead10(drive, descriptorBlock, 1, sector.data(), kRawSectorSize)) return false;
    if (VolumeEnd(sector.data(), descriptorBlock, discEnd, end)) return true;
    if (discEnd == UINT32_MAX) return false;
    end = discEnd;
    return true;
}

void FitDescriptorToImage(uint8_t* sector, uint32_t imageBlocks) {
    if (!IsVolumeDescriptor(sector, kPrimaryDescriptor) && !IsVolumeDescriptor(sector, kSupplementaryDescriptor))
        return;
    PutLe32(sector + kVolumeSpaceSizeOffset, imageBlocks);
    PutBe32(sector + kVolumeSpaceSizeOffset + 4, imageBlocks);
}

int CheckBootRecord(const uint8_t* record, BootImagePlan& plan) {
    if (!IsVolumeDescriptor(record, kBootRecordDescriptor)) return 6;
    // The system id is compared up to its first zero byte, without regard to
    // case: an id padded with blanks after the text is not taken for El Torito.
    char id[kBootSystemIdLength + 1] = {};
    std::memcpy(id, record + kBootSystemIdOffset, kBootSystemIdLength);
    if (strcasecmp(id, volumefs::kElToritoSystemId) != 0) return 7;
    plan.catalogBlock = ReadLe32(record + kBootCatalogPointer);
    return 0;
}

int CheckBootCatalog(const uint8_t* catalog, BootImagePlan& plan) {
    if (catalog[0] != kValidationHeaderId) return 7;
    if (catalog[kInitialEntry] != kBootable && catalog[kInitialEntry] != kNotBootable) return 7;
    plan.loadBlock = ReadLe32(catalog + kInitialLoadBlock);
    const uint8_t media = catalog[kInitialMediaType] & 0x0F;
    if (media == 0) {
        const uint32_t count = ReadLe16(catalog + kInitialSectorCount);
        plan.size = count == 0 ? kUserDataSize : count * kVirtualSectorBytes;
    } else if (media <= 3) {
        plan.size = kFloppySizes[media - 1];
    } else {
        return 7;
    }
    return 0;
}

}  // namespace copyjob
