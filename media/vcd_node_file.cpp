/*
 * Turns a Video-CD track node into an MPEG file on the host. Extract guards the target path and
 * opens the output, then hands CopyOwnData a sink that writes to it; CopyOwnData picks a plain
 * copy for a source backed by a file, or raw track sectors behind a RIFF/CDXA header for a track
 * read from an image. Both copies share the source's file position, so they save it first and put
 * it back at the end. Progress and cancel go through one helper, and error codes become Extract's
 * 0, 1 or 5 only at the end.
 */
#include "media/vcd_node_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "common/byte_order.h"
#include "imagemodel/host_target.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/safe_name.h"
#include "media/mpeg_source.h"
#include "media/riff_cdxa.h"
#include "media/track_mpeg_file.h"

namespace {

constexpr uint32_t kCdxaHeaderBytes = 44;
// A copy stopped by the owner's cancel, told apart from a failure.
constexpr int kExtractStopped = 5;
constexpr uint32_t kExtractProgressSectors = 32;

// Only the last extension is replaced: "AVSEQ01.DAT" gives "AVSEQ01.mpg" and "a.b.dat" gives
// "a.b.mpg". A name without a dot just gains ".mpg", and null gives ".mpg" alone.
std::string MpgNameOf(const char* name) {
    std::string text = name ? name : "";
    const size_t dot = text.find_last_of('.');
    if (dot != std::string::npos) text.resize(dot);
    return text + ".mpg";
}

bool SeekTo(CorvinRAWFile* raw, uint64_t at) {
    return RawFileSeek(raw, SeekLow(static_cast<int64_t>(at)), SeekHigh(static_cast<int64_t>(at)), 0) == 0;
}

bool UserDataIsZero(const uint8_t* sector) {
    // If the first byte is zero and each byte equals the one after it, all of them are zero, so no
    // second buffer is needed.
    const uint8_t* data = sector + kForm2UserOffset;
    return data[0] == 0 && std::memcmp(data, data + 1, kForm2UserBytes - 1) == 0;
}

// Reports bytes given so far; true when the owner was asked to stop.
bool Stopped(QuarnellVCDNodeFile* node, ExtractProgressCallback progress, void* user, uint64_t given) {
    // Progress comes before the cancel test, so a cancel requested inside the callback takes
    // effect at once.
    if (progress) progress(user, node, given);
    return node->owner && node->owner->CancelRequested();
}

bool ReadTrackSector(CorvinRAWFile* raw, const TCorvinMPEGSource& s, uint32_t index, uint8_t* sector) {
    // The index is widened before the multiplication, as a byte offset far into a track would
    // overflow 32 bits. A short read counts as failure.
    return SeekTo(raw, s.trackDataOffset + uint64_t{index} * kRawSectorBytes) &&
           RawFileRead(sector, 1, kRawSectorBytes, raw) == kRawSectorBytes;
}

// The track's sectors from its first one that holds data, behind a RIFF/CDXA
// header. The leading empty sectors are counted first, so the header's
// sizes are known before any byte goes out.
int CopyCdxaTrack(QuarnellVCDNodeFile* node, const TCorvinMPEGSource& s, const NodeDataSink& sink,
                  ExtractProgressCallback progress, void* user) {
    CorvinRAWFile* raw = s.trackRawFile;
    // Errors below leave the loops with break instead of returning, so that the position is
    // restored on every path.
    const uint64_t before = RawFileTell(raw);
    std::vector<uint8_t> sector(kRawSectorBytes);
    int rc = kErrSuccess;
    uint32_t first = 0;
    for (; first < s.trackSectorCount; ++first) {
        if (!ReadTrackSector(raw, s, first, sector.data())) {
            rc = kErrReadImageFile;
            break;
        }
        // Leaving here keeps the first data sector in the buffer and its index in first; the copy
        // loop relies on both.
        if (!UserDataIsZero(sector.data())) break;
        if (first % kExtractProgressSectors == 0 && Stopped(node, progress, user, 0)) {
            rc = kErrCancelled;
            break;
        }
    }
    // With 1000 sectors and the first 150 empty, 850 sectors are announced. A track with no data
    // at all gives zero and ends up as a bare header.
    const uint64_t dataBytes = uint64_t{s.trackSectorCount - std::min(first, s.trackSectorCount)} * kRawSectorBytes;
    // The header stores dataBytes + 36 in 32 bits, so anything larger would wrap.
    if (rc == kErrSuccess && dataBytes > UINT32_MAX - 36) rc = kErrReadImageFile;
    uint8_t header[kCdxaHeaderBytes];
    BuildCdxaHeader(static_cast<uint32_t>(rc == kErrSuccess ? dataBytes : 0), header);
    if (rc == kErrSuccess && !sink(header, sizeof header)) rc = kErrWriteFile;
    uint64_t given = 0;
    // The first data sector is in the buffer already.
    for (uint32_t i = first; rc == kErrSuccess && i < s.trackSectorCount; ++i) {
        if (i != first && !ReadTrackSector(raw, s, i, sector.data())) {
            rc = kErrReadImageFile;
            break;
        }
        if (!sink(sector.data(), kRawSectorBytes)) {
            rc = kErrWriteFile;
            break;
        }
        given += kRawSectorBytes;
        // The interval follows the sector's index in the track, not the number of sectors copied.
        if (i % kExtractProgressSectors == 0 && Stopped(node, progress, user, given)) rc = kErrCancelled;
    }
    // Reports the final total, which the interval above may have missed, and lets a late cancel
    // still count.
    if (rc == kErrSuccess && Stopped(node, progress, user, given)) rc = kErrCancelled;
    SeekTo(raw, before);
    return rc;
}

int CopySourceFile(QuarnellVCDNodeFile* node, const TCorvinMPEGSource& s, const NodeDataSink& sink,
                   ExtractProgressCallback progress, void* user) {
    CorvinRAWFile* from = s.file;
    const uint64_t before = RawFileTell(from);
    std::vector<uint8_t> buffer(1 << 16);
    int rc = SeekTo(from, 0) ? kErrSuccess : kErrLoadFile;
    uint64_t given = 0;
    while (rc == kErrSuccess) {
        const size_t got = RawFileRead(buffer.data(), 1, buffer.size(), from);
        if (got == 0) break;
        if (!sink(buffer.data(), got)) rc = kErrWriteFile;
        given += got;
        if (rc == kErrSuccess && Stopped(node, progress, user, given)) rc = kErrCancelled;
    }
    SeekTo(from, before);
    return rc;
}

}  // namespace

void BuildCdxaHeader(uint32_t dataBytes, uint8_t header[44]) {
    std::memset(header, 0, kCdxaHeaderBytes);
    std::memcpy(header, kRiffId, 4);
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 header bytes plus the data, so
    // 4704 data bytes give 4740. Without data it stays zero.
    PutLe32(header + 4, dataBytes ? dataBytes + 36 : 0);
    std::memcpy(header + 8, kCdxaFormId, 8);
    PutLe32(header + 16, kCdxaFmtBytes);
    // Offsets from 20 are relative to the format chunk's payload, which ends where the data chunk
    // starts at 36. These two bytes are stored one by one, 0x15 first, not through the
    // little-endian helper.
    header[20 + kCdxaAttributesHigh] = 0x15;
    header[20 + kCdxaAttributesHigh + 1] = 0x55;
    header[20 + kCdxaSignature] = 'X';
    header[20 + kCdxaSignature + 1] = 'A';
    header[20 + 8] = 1;
    std::memcpy(header + 36, kRiffDataId, 4);
    PutLe32(header + 40, dataBytes);
}

QuarnellVCDNodeFile::QuarnellVCDNodeFile(QuarnellControl* control, QuarnellNodeTree* parentFolder,
                                         const char* nodeName)
    : QuarnellNodeFile(control, parentFolder, nodeName) {}

QuarnellVCDNodeFile::~QuarnellVCDNodeFile() = default;

bool QuarnellVCDNodeFile::GivesOwnData() const {
    const TCorvinMPEGSource* s = Source();
    return s && (s->IsFileSource() || s->trackRawFile);
}

int QuarnellVCDNodeFile::CopyOwnData(const NodeDataSink& sink, ExtractProgressCallback callback, void* user) {
    TCorvinMPEGSource* s = Source();
    if (!s || !GivesOwnData()) return kErrFailed;
    // Announces the start with zero bytes; a cancel is first noticed inside the copy.
    if (callback) callback(user, this, 0);
    return s->IsFileSource() ? CopySourceFile(this, *s, sink, callback, user)
                             : CopyCdxaTrack(this, *s, sink, callback, user);
}

int QuarnellVCDNodeFile::Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) {
    if (!GivesOwnData() || !folder) return 1;
    HostFolder target;
    if (target.OpenRoot(folder) != 0) return 1;
    // The node's name comes from an image: it reaches the host only made safe.
    const std::string hostName = MakeHostFileName(MpgNameOf(name.Text()));
    // Copying a file over itself would empty it.
    const TCorvinMPEGSource* s = Source();
    if (s->IsFileSource()) {
        const std::string targetPath = std::string(folder) + "/" + hostName;
        // Resolving both paths also catches links to the same file. A target that doesn't exist
        // yet resolves to null and so never matches.
        char* real = ::realpath(targetPath.c_str(), nullptr);
        char* sourceReal = ::realpath(s->path.Text(), nullptr);
        const bool same = real && sourceReal && std::strcmp(real, sourceReal) == 0;
        std::free(real);
        std::free(sourceReal);
        if (same) return 0;
    }
    // A stopped or failed copy leaves no partial track under the name, and
    // the file it replaces stays until the track is whole.
    HostFileOutput out;
    if (out.Create(target, hostName, overwrite != 0) != 0) return 1;
    if (out.Kept()) return 0;
    const int fd = out.fd();
    const int rc = CopyOwnData([fd](const uint8_t* data, size_t size) { return WriteAllBytes(fd, data, size); },
                               callback, user);
    if (rc == kErrSuccess) return out.Commit() == 0 ? 0 : 1;
    return rc == kErrCancelled ? kExtractStopped : 1;
}
