/*
 * Presents the user data of consecutive raw sectors as one seekable, read-only stream.
 * OpenAtSector turns a sector number into a byte offset for OpenAtOffset, which checks the run and
 * sets the fields the reads depend on. Read and ReadAt share ReadUserBytes, which maps stream
 * offsets to raw offsets; Read moves the reader's own position, while ReadAt works on the
 * caller's.
 */
#include "media/track_mpeg_file.h"

#include <algorithm>

#include "byteio/raw_file.h"

CorvinTrackMpegFile::~CorvinTrackMpegFile() { Close(); }

bool CorvinTrackMpegFile::Open(const char*, const char*) { return false; }

uint32_t CorvinTrackMpegFile::Write(const void*, uint32_t) { return 0; }

uint64_t CorvinTrackMpegFile::Tell() { return position; }


void CorvinTrackMpegFile::Close() {
    // The raw file is the caller's: only forgotten here.
    raw = nullptr;
    size = 0;
    dataOffset = 0;
    position = 0;
    sectorCount = 0;
}

bool CorvinTrackMpegFile::OpenAtOffset(CorvinRAWFile* rawFile, uint64_t offset, uint32_t count) {
    // Closing first means a refused open leaves the reader empty instead of on its former track.
    Close();
    if (!rawFile || RawFileSeek(rawFile, 0, 0, 2) != 0) return false;
    const uint64_t rawSize = RawFileTell(rawFile);
    const uint64_t end = offset + uint64_t{count} * kRawSectorBytes;
    // The first test catches a sum that wrapped past 64 bits.
    if (end < offset || end > rawSize) return false;
    raw = rawFile;
    dataOffset = offset + kForm2UserOffset;
    userBytesPerSector = kForm2UserBytes;
    sectorCount = count;
    size = uint64_t{count} * kForm2UserBytes;
    position = 0;
    return true;
}

bool CorvinTrackMpegFile::OpenAtSector(CorvinRAWFile* rawFile, uint32_t first, uint32_t count) {
    return OpenAtOffset(rawFile, uint64_t{first} * kRawSectorBytes, count);
}

int CorvinTrackMpegFile::Seek(uint32_t low, int32_t high, int origin) {
    int64_t base;
    if (origin == 0) base = 0;
    else if (origin == 1) base = static_cast<int64_t>(position);
    else if (origin == 2) base = static_cast<int64_t>(size);
    else return 1;
    return ResolveSeekTarget(base, SeekOffset(low, high), position) ? 0 : 1;
}

// Each pass reads up to the end of one sector at most, because headers and trailing bytes separate
// the user data. With a run at raw offset 0, stream offset 2,400 is byte 76 of sector 1, read at
// 24 + 2,352 + 76 = 2,452.
uint32_t CorvinTrackMpegFile::ReadUserBytes(uint64_t at, uint8_t* out, uint32_t length) {
    if (!raw || userBytesPerSector == 0) return 0;
    uint32_t done = 0;
    while (done < length) {
        const uint64_t sector = (at + done) / userBytesPerSector;
        const uint32_t within = static_cast<uint32_t>((at + done) % userBytesPerSector);
        if (sector >= sectorCount) break;
        const uint32_t piece = std::min(userBytesPerSector - within, length - done);
        const uint64_t rawAt = dataOffset + sector * kRawSectorBytes + within;
        if (RawFileSeek(raw, SeekLow(static_cast<int64_t>(rawAt)), SeekHigh(static_cast<int64_t>(rawAt)), 0) != 0)
            break;
        const uint32_t got = static_cast<uint32_t>(RawFileRead(out + done, 1, piece, raw));
        // A short read still counts the bytes that arrived.
        done += got;
        if (got != piece) break;
    }
    return done;
}

uint32_t CorvinTrackMpegFile::Read(void* buffer, uint32_t bytes) {
    const uint32_t got = ReadUserBytes(position, static_cast<uint8_t*>(buffer), bytes);
    position += got;
    return got;
}

int CorvinTrackMpegFile::ReadAt(uint64_t& at, void* buffer, int length) {
    if (!raw || length <= 0) return 0;
    const uint64_t rawPosition = RawFileTell(raw);
    const uint32_t got = ReadUserBytes(at, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(length));
    RawFileSeek(raw, SeekLow(static_cast<int64_t>(rawPosition)), SeekHigh(static_cast<int64_t>(rawPosition)), 0);
    at += got;
    return static_cast<int>(got);
}
