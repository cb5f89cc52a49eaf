// A UIF file of a CD image (version 9) read as a track image: its "blms"
// record holds the source's track table, and the UIF's own image (the
// source's data file) is the stream the tracks lie in.
#pragma once

#include <memory>

#include "containers/track_image_file.h"
#include "containers/uif_file.h"
#include "byteio/raw_file.h"

// Presents an opened UIF file as a raw stream, so it can be the data stream
// of a track layout. Owns the UIF file it holds; read-only.
class CorvinUIFIO : public CorvinRAWFile {
public:
    ~CorvinUIFIO() override;

    // Opens the path as a UIF file (the two arguments of its Open).
    bool Open(const char* path, const char* mode) override;
    void Close() override;
    int Seek(uint32_t low, int32_t high, int origin) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;  // 0
    uint64_t Tell() override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));  // 0
    bool IsOpen() override;
    int VPrintf(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));  // 0

    // Takes the file (owned from then on); false for none.
    bool AttachUIF(CorvinUIFFile* file);
    // The UIF file read, or nullptr.
    CorvinUIFFile* Uif() const { return file_.get(); }

private:
    std::unique_ptr<CorvinUIFFile> file_;
};

class CorvinUIFImageFile : public CorvinImageFile {
public:
    bool Open(const char* path, const char* mode) override;
};

// The UIF file an opened image reads: the image itself (a UIF of a plain
// image), or the stream under a UIF's CD image; nullptr for any other image.
CorvinUIFFile* UifFileOf(CorvinFile* image);

// The TrackLayout of a decoded "blms" block (u32 record count at 8, offset of
// the first 68-byte record at 12), its tracks checked against the stream of
// `streamSize` bytes they must lie in. Empty when the block is unsound.
std::vector<uint8_t> UifTrackLayout(std::span<const uint8_t> block, uint64_t streamSize);
