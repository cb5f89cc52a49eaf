/*
 * Supplies the bytes a preview reads, from memory, a file record or a whole storage. The two open
 * functions answer null when there is nothing to read, so callers need only test the pointer.
 */
#include "marlow/app/preview_stream.h"

#include <algorithm>
#include <cstring>

#include "marlow/devices/device_streams.h"

int64_t TMemoryPreviewSource::Read(void* buffer, int64_t count) {
    const int64_t size = Size();
    if (count <= 0 || position_ >= size) return 0;
    // With 100 bytes and position 90, a read of 32 gives 10, and the next gives 0.
    const int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryPreviewSource::Seek(int64_t offset, int origin) {
    const int64_t base = origin == 1 ? position_ : origin == 2 ? Size() : 0;
    // Clamped at the start only; past the end, Read answers 0.
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

std::unique_ptr<TPreviewSource> OpenPreviewStream(const TFileRecord& record, TDeviceManager& manager) {
    std::unique_ptr<TBlockFileStream> stream(TBlockFileStream::CreateFromItem(record, manager));
    if (!stream || !stream->Opened) return nullptr;
    return std::make_unique<TPreviewSourceOf<TBlockFileStream>>(std::move(stream));
}

std::unique_ptr<TPreviewSource> OpenRawDiskStream(TStorage* storage) {
    if (!storage) return nullptr;
    auto stream = std::make_unique<TRawDiskStream>(storage);
    if (stream->GetSize() <= 0) return nullptr;
    return std::make_unique<TPreviewSourceOf<TRawDiskStream>>(std::move(stream));
}
