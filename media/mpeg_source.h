// One track of a Video CD: an MPEG-1/2 program stream from a host file (plain
// or RIFF/CDXA) or from a track file of an opened image, scanned once for
// what the disc's structure files need and then read pack by pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/array.h"
#include "common/buffer_ptr.h"
#include "media/mpeg_pack_scan.h"
#include "media/vcd_object.h"

class CorvinRAWFile;
class CorvinTrackMpegFile;
class QuarnellNodeObject;
class TCorvinVCDControl;

// Sources are scanned with 32-bit byte counts.
inline constexpr uint64_t kMaxSourceBytes = 0xFFFFFFFFull;
// Packs between two progress events of a scan.
inline constexpr uint32_t kScanProgressPacks = 256;
// Unreadable chunks a track scan steps over before it gives up.
inline constexpr uint32_t kMaxSkippedTrackChunks = 4095;

class TCorvinMPEGSource : public TCorvinVCDObject {
public:
    TCorvinMPEGSource();
    ~TCorvinMPEGSource();
    TCorvinMPEGSource(const TCorvinMPEGSource&) = delete;
    TCorvinMPEGSource& operator=(const TCorvinMPEGSource&) = delete;

    // 0, or 2 when the file cannot be opened or is 4 GiB or larger.
    int OpenFile(const char* filePath);
    // A track of raw sectors inside an opened image's raw file (not owned):
    // sectors sectors from sector first on. 0, or 2 when there are none or
    // they do not lie inside the file.
    int OpenTrackAt(CorvinRAWFile* raw, uint32_t first, uint32_t sectors, const char* name);
    // The track file node of an opened Video-CD BIN/CUE image: a Form 2 file
    // whose data still lie in the image. 0, or 2.
    int OpenTrack(QuarnellNodeObject* node);
    // 0 (also when already scanned), 1 nothing open, 2 a read failed, 3 not a
    // program stream (a pack longer than a sector, or no video stream in it:
    // an empty file too), 5 stopped.
    int Scan();
    // 0 found, -1 otherwise (file sources only).
    int LocatePack(unsigned index, uint64_t& offset, int& length, _VCD_PACK_INFO& info);
    // 0, -1 when there is no raw file or the sector cannot be read.
    int LocateTrackSector(int index, uint64_t& offset, int& length, uint8_t subheader[8]);
    int Close();
    // "mm:ss.pp" into out (capacity bytes); returns its length.
    int FormatDuration(char* out, size_t capacity) const;

    bool IsFileSource() const { return file != nullptr; }
    // length bytes of a file source's host file at offset, read ahead in
    // large pieces; false on a short read.
    bool ReadFileBytes(uint64_t offset, uint8_t* out, uint32_t length);
    bool IsTrackSource() const { return file == nullptr && trackRawFile != nullptr; }

    bool scanned = false;
    uint32_t cachedPackOffset = 0, cachedPackIndex = 0;
    uint32_t width = 0, height = 0;
    double aspectRatio = 0;
    double frameRate = 0;
    uint32_t bitRate = 0;
    uint32_t vbvBufferSize = 0;
    bool constrainedParameters = false;
    bool hasAudio0 = false, hasAudio1 = false, hasAudio2 = false;
    uint8_t audioLayout = 0;
    uint8_t mpegVersion = 0;
    uint8_t videoFormat = 0;
    uint32_t startSector = 0;
    double duration = 0;
    uint32_t packCount = 0;
    _Array<_MPEG_ACCESS_POINT> accessPoints{128};
    CorvinRAWFile* file = nullptr;
    _bufferPtr<char> path;
    TCorvinVCDControl* document = nullptr;
    uint32_t trackFirstSector = 0;
    uint32_t trackSectorCount = 0;
    CorvinRAWFile* trackRawFile = nullptr;
    CorvinTrackMpegFile* trackReader = nullptr;
    uint64_t trackDataOffset = 0;
    CorvinRAWFile* cdxaFile = nullptr;
    // Bytes of the stream the scan read.
    uint64_t streamBytes = 0;

private:
    // Bytes read ahead from the host file, and where they start.
    static constexpr size_t kReadAheadBytes = 256 * 1024;
    std::vector<uint8_t> readAhead_;
    uint64_t readAheadAt_ = 0;

    bool OpenCdxa(uint64_t fileSize);
    // Reads length bytes of the stream at position; false on a short read.
    bool ReadStream(uint64_t position, uint8_t* out, uint32_t length);
    void StoreResults(const _MPEG_SCAN_STATE& state);
};

// 0 none, 1 stream 0 only, 2 streams 0 and 1, 3 streams 0 and 2.
uint8_t AudioLayoutOf(bool audio0, bool audio1, bool audio2);
