// The data a preview reads: a file of a read volume or the sectors of a
// whole storage, behind one small interface that the preview client's
// request handler reads and seeks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct TFileRecord;
class TDeviceManager;
class TStorage;

class TPreviewSource {
public:
    virtual ~TPreviewSource() = default;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Origin 0 from the start, 1 from the position, 2 from the end.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t Size() const = 0;
};

// Over any stream of the device manager's shape (Read, Seek, GetSize).
template <class Stream>
class TPreviewSourceOf : public TPreviewSource {
public:
    explicit TPreviewSourceOf(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
    int64_t Read(void* buffer, int64_t count) override { return stream_->Read(buffer, count); }
    int64_t Seek(int64_t offset, int origin) override { return stream_->Seek(offset, origin); }
    int64_t Size() const override { return stream_->GetSize(); }

private:
    std::unique_ptr<Stream> stream_;
};

// Bytes held in memory (tests, and pictures already at hand).
class TMemoryPreviewSource : public TPreviewSource {
public:
    explicit TMemoryPreviewSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

// A stream over a copy of the record through the manager (a deleted FAT
// file as its one run); null when it does not open.
std::unique_ptr<TPreviewSource> OpenPreviewStream(const TFileRecord& record, TDeviceManager& manager);
// All sectors of an opened storage; null when it has no size.
std::unique_ptr<TPreviewSource> OpenRawDiskStream(TStorage* storage);
