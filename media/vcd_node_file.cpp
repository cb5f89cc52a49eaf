#include "media/vcd_node_file.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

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
    const uint8_t* data = sector + kForm2UserOffset;
    return data[0] == 0 && std::memcmp(data, data + 1, kForm2UserBytes - 1) == 0;
}

// Reports bytes written so far; true when the owner was asked to stop.
bool Stopped(QuarnellVCDNodeFile* node, ExtractProgressCallback progress, void* user, uint64_t written) {
    if (progress) progress(user, node, written);
    return node->owner && node->owner->CancelRequested();
}

// The track's sectors from its first one that holds data, behind a RIFF/CDXA
// header whose sizes are set once the copy is whole.
int WriteCdxaTrack(QuarnellVCDNodeFile* node, const TCorvinMPEGSource& s, int fd, ExtractProgressCallback progress,
                   void* user) {
    uint8_t header[kCdxaHeaderBytes];
    BuildCdxaHeader(0, header);
    if (!WriteAllBytes(fd, header, sizeof header)) return 1;
    CorvinRAWFile* raw = s.trackRawFile;
    const uint64_t before = RawFileTell(raw);
    std::vector<uint8_t> sector(kRawSectorBytes);
    uint64_t written = 0;
    int rc = 0;
    for (uint32_t i = 0; i < s.trackSectorCount; ++i) {
        if (!SeekTo(raw, s.trackDataOffset + uint64_t{i} * kRawSectorBytes) ||
            RawFileRead(sector.data(), 1, kRawSectorBytes, raw) != kRawSectorBytes) {
            rc = 1;
            break;
        }
        if (written == 0 && UserDataIsZero(sector.data())) continue;
        if (!WriteAllBytes(fd, sector.data(), kRawSectorBytes)) {
            rc = 1;
            break;
        }
        written += kRawSectorBytes;
        if (i % kExtractProgressSectors == 0 && Stopped(node, progress, user, written)) {
            rc = kExtractStopped;
            break;
        }
    }
    if (rc == 0 && Stopped(node, progress, user, written)) rc = kExtractStopped;
    SeekTo(raw, before);
    if (rc != 0) return rc;
    if (written > UINT32_MAX - 36) return 1;
    BuildCdxaHeader(static_cast<uint32_t>(written), header);
    return ::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) ? 0 : 1;
}

int CopySourceFile(QuarnellVCDNodeFile* node, const TCorvinMPEGSource& s, int fd, ExtractProgressCallback progress,
                   void* user) {
    CorvinRAWFile* from = s.file;
    const uint64_t before = RawFileTell(from);
    std::vector<uint8_t> buffer(1 << 16);
    int rc = SeekTo(from, 0) ? 0 : 1;
    uint64_t written = 0;
    while (rc == 0) {
        const size_t got = RawFileRead(buffer.data(), 1, buffer.size(), from);
        if (got == 0) break;
        if (!WriteAllBytes(fd, buffer.data(), got)) rc = 1;
        written += got;
        if (rc == 0 && Stopped(node, progress, user, written)) rc = kExtractStopped;
    }
    SeekTo(from, before);
    return rc;
}

}  // namespace

void BuildCdxaHeader(uint32_t dataBytes, uint8_t header[44]) {
    std::memset(header, 0, kCdxaHeaderBytes);
    std::memcpy(header, kRiffId, 4);
    PutLe32(header + 4, dataBytes ? dataBytes + 36 : 0);
    std::memcpy(header + 8, kCdxaFormId, 8);
    PutLe32(header + 16, kCdxaFmtBytes);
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

int QuarnellVCDNodeFile::Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) {
    TCorvinMPEGSource* s = Source();
    if (!s || !folder) return 1;
    if (callback) callback(user, this, 0);
    HostFolder target;
    if (target.OpenRoot(folder) != 0) return 1;
    // The node's name comes from an image: it reaches the host only made safe.
    const std::string hostName = MakeHostFileName(MpgNameOf(name.Text()));
    if (s->IsFileSource()) {
        // Copying a file over itself would empty it.
        const std::string targetPath = std::string(folder) + "/" + hostName;
        char* real = ::realpath(targetPath.c_str(), nullptr);
        char* sourceReal = ::realpath(s->path.Text(), nullptr);
        const bool same = real && sourceReal && std::strcmp(real, sourceReal) == 0;
        std::free(real);
        std::free(sourceReal);
        if (same) return 0;
    } else if (!s->trackRawFile) {
        return 1;
    }
    int fd = -1;
    HostFileState state;
    if (CreateHostFile(target, hostName, overwrite != 0, fd, state) != 0) return 1;
    if (state == HostFileState::KeptExisting) return 0;
    const int rc = s->IsFileSource() ? CopySourceFile(this, *s, fd, callback, user)
                                     : WriteCdxaTrack(this, *s, fd, callback, user);
    const bool closed = ::close(fd) == 0;
    if (rc == 0 && closed) return 0;
    // A stopped or failed copy leaves no partial track behind.
    ::unlinkat(target.fd(), hostName.c_str(), 0);
    return rc == kExtractStopped ? kExtractStopped : 1;
}
