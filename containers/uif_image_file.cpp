#include "containers/uif_image_file.h"

#include <algorithm>

#include "byteio/engine_error.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "containers/uif_format.h"

namespace {

constexpr uint32_t kBlockRecordCount = 8;
constexpr uint32_t kBlockFirstRecord = 12;
constexpr uint32_t kBlockHeaderBytes = 16;
// The widest sector a data file stores: 2352 bytes and 96 of sub-channel.
constexpr uint32_t kMaxStride = kRawSubchannelSectorSize;

// A stored track must be one a descriptor reader could have made: a sector
// shape that exists, and every sector inside the stream.
bool TrackIsSound(const _CORVIN_TRACK_STRUCTURE& e, uint64_t streamSize) {
    _CORVIN_TRACK_STRUCTURE shape = e;
    if (!DescribeTrackSectors(shape) || e.stride < e.mainSize || e.stride > kMaxStride) return false;
    if (e.fileOffset > streamSize) return false;
    return uint64_t{e.length} * e.stride <= streamSize - e.fileOffset;
}

}  // namespace

// --- CorvinUIFIO ---

CorvinUIFIO::~CorvinUIFIO() { Close(); }

bool CorvinUIFIO::Open(const char* path, const char* mode) {
    Close();
    auto file = std::make_unique<CorvinUIFFile>();
    if (!file->Open(path, mode)) return false;
    file_ = std::move(file);
    return true;
}

void CorvinUIFIO::Close() { file_.reset(); }

int CorvinUIFIO::Seek(uint32_t low, int32_t high, int origin) { return file_ ? file_->Seek(low, high, origin) : kSeekDone; }

size_t CorvinUIFIO::Read(void* buffer, size_t size, size_t count) {
    if (!file_ || size == 0 || count > SIZE_MAX / size) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t left = size * count, done = 0;
    while (left > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(left, 1u << 30));
        const uint32_t got = file_->Read(out + done, piece);
        done += got;
        left -= got;
        if (got != piece) break;
    }
    return done;
}

size_t CorvinUIFIO::Write(const void*, size_t, size_t) { return 0; }

uint64_t CorvinUIFIO::Tell() { return file_ ? file_->Tell() : 0; }

int CorvinUIFIO::Printf(const char*, ...) { return 0; }

bool CorvinUIFIO::IsOpen() { return file_ != nullptr; }

int CorvinUIFIO::VPrintf(const char*, va_list) { return 0; }

bool CorvinUIFIO::AttachUIF(CorvinUIFFile* file) {
    if (!file) return false;
    Close();
    file_.reset(file);
    return true;
}

CorvinUIFFile* UifFileOf(CorvinFile* image) {
    if (auto* uif = dynamic_cast<CorvinUIFFile*>(image)) return uif;
    const auto* tracks = dynamic_cast<CorvinImageFile*>(image);
    if (tracks == nullptr || tracks->rawImage == nullptr) return nullptr;
    const auto* stream = dynamic_cast<CorvinUIFIO*>(tracks->rawImage->DataStream());
    return stream != nullptr ? stream->Uif() : nullptr;
}

// --- CorvinUIFImageFile ---

std::vector<uint8_t> UifTrackLayout(std::span<const uint8_t> block, uint64_t streamSize) {
    if (block.size() < kBlockHeaderBytes) return {};
    const uint32_t count = ReadLe32(block.data() + kBlockRecordCount);
    const uint32_t first = ReadLe32(block.data() + kBlockFirstRecord);
    if (count == 0 || count > kMaxLayoutRecords || first < kBlockHeaderBytes ||
        uint64_t{first} + uint64_t{count} * kMountTrackRecordSize > block.size())
        return {};
    std::vector<_CORVIN_TRACK_STRUCTURE> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        entries.push_back(GetTrackRecord(block.data() + first + i * kMountTrackRecordSize, kMountTrackRecordSize));
        if (entries.back().IsTrack() && !TrackIsSound(entries.back(), streamSize)) return {};
        // The stored record has no pregap: each track runs up to the next
        // one's start, so its gap is already data of the track before.
        entries.back().pregap = kPregapUnstated;
    }
    SettlePregaps(entries);
    return BuildTrackLayout({}, {}, entries);
}

bool CorvinUIFImageFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    openError = 0;
    if (!path) return false;
    auto uif = std::make_unique<CorvinUIFFile>();
    uif->queryCallback = queryCallback;
    uif->queryUser = queryUser;
    if (!uif->Open(path, mode)) {
        if (uif->openError) openError = uif->openError;
        cancelled = uif->cancelled;
        return false;
    }
    // The track table of a CD image lies in the file's own records: one
    // that cannot be read is damage.
    _bufferPtr<char> record(0);
    if (!uif->ReadSideRecord(kUifDescriptorTag, record) || record.Capacity() <= 0) {
        openError = kErrUifDamaged;
        return false;
    }
    const auto layout = UifTrackLayout(
        {reinterpret_cast<const uint8_t*>(record.Data()), static_cast<size_t>(record.Capacity())}, uif->size);
    if (layout.empty()) {
        openError = kErrUifDamaged;
        return false;
    }
    auto* stream = new CorvinUIFIO();
    stream->AttachUIF(uif.release());
    const bool ok = BuildTrackTable(layout, stream);
    // The image owns the stream once the raw stream opened over it.
    if (!rawImage) delete stream;
    return ok;
}
