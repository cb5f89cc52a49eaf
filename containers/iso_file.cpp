/*
 * Serves an ISO image whose stored data may start anywhere in the first MiB as if sector 16 sat at
 * byte 32,768. Open finds the host offset of that sector and keeps it in dataOffset; image offsets
 * past the system area are then shifted by dataOffset minus 32,768. When the two are equal the
 * image is plain and calls go to the base class or straight to the host file. Otherwise position
 * holds the image offset, and PlaceHost turns it into the host file's own offset.
 */
#include "containers/iso_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/descriptor_scan.h"
#include "byteio/raw_file.h"

namespace {

// The first descriptor is looked for no further than this into the file.
constexpr uint64_t kScanLimit = 1 << 20;
constexpr size_t kNextBlock = 2042;
// An Xbox volume needs no descriptor at sector 16: its header at sector 32
// (both signatures) marks a plain image.
constexpr uint64_t kXboxHeaderByte = 32 * kUserDataSize;
constexpr char kXboxSignature[] = "MICROSOFT*XBOX*MEDIA";
// 2028 plus the 20 signature characters is 2048, so the second copy ends exactly with the sector.
constexpr size_t kXboxTrailingSignature = 2028;

bool HoldsXboxHeader(CorvinRAWFile* raw, uint64_t size) {
    const size_t signature = sizeof kXboxSignature - 1;
    // The whole header sector must fit: 65,536 + 2048, so a file under 67,584 bytes is turned down
    // before any seek.
    if (size < kXboxHeaderByte + kUserDataSize) return false;
    std::vector<uint8_t> header(kUserDataSize);
    if (RawFileSeek(raw, SeekLow(static_cast<int64_t>(kXboxHeaderByte)), SeekHigh(static_cast<int64_t>(kXboxHeaderByte)),
                    0) != 0 ||
        RawFileRead(header.data(), 1, header.size(), raw) != header.size())
        return false;
    return std::memcmp(header.data(), kXboxSignature, signature) == 0 &&
           std::memcmp(header.data() + kXboxTrailingSignature, kXboxSignature, signature) == 0;
}

}  // namespace

QuarnellFile::~QuarnellFile() {
    // Inside a destructor this call resolves to this class's Close, not to an override in a
    // derived class.
    if (IsOpen()) Close();
}

bool QuarnellFile::Open(const char* path, const char* mode) {
    if (IsOpen()) Close();
    if (!CorvinFile::Open(path, mode)) return false;
    if (HoldsXboxHeader(raw, size)) {
        dataOffset = kSystemAreaBytes;
    } else {
        RawFileSeek(raw, 0, 0, 0);
        DescriptorScanner scanner(raw, size, kUserDataSize, kNextBlock);
        DescriptorSignature first;
        if (!scanner.Next(first, kScanLimit) || !IsAcceptableFirstDescriptor(first) ||
            !NextDescriptorFitsPitch(scanner, first, kUserDataSize)) {
            CorvinFile::Close();
            return false;
        }
        // The scan limit of 1 MiB keeps the offset well within 32 bits.
        dataOffset = static_cast<uint32_t>(first.offset);
    }
    position = 0;
    RawFileSeek(raw, 0, 0, 0);
    return true;
}

void QuarnellFile::PlaceHost() {
    // With dataOffset 0, image position 34,816 maps to host byte 2048. Positions inside the system
    // area have no host byte of their own and park at 0.
    const uint64_t host = position < kSystemAreaBytes ? 0 : position - kSystemAreaBytes + dataOffset;
    RawFileSeek(raw, SeekLow(static_cast<int64_t>(host)), SeekHigh(static_cast<int64_t>(host)), 0);
}

uint32_t QuarnellFile::Read(void* buffer, uint32_t bytes) {
    if (IsPlain() || !raw) return CorvinFile::Read(buffer, bytes);
    const uint32_t done = ReadAt(position, buffer, bytes);
    position += done;
    PlaceHost();
    return done;
}

uint32_t QuarnellFile::ReadAt(uint64_t offset, void* buffer, uint32_t bytes) {
    if (!raw) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (IsPlain()) return static_cast<uint32_t>(raw->ReadAt(offset, out, bytes));
    const uint32_t zeros = ReadUnstoredSystemArea(out, bytes, offset);
    if (zeros == bytes) return zeros;
    uint64_t host;
    // An offset near the top of the 64-bit range would wrap round to a low host offset and return
    // unrelated bytes, so the read ends here instead.
    if (__builtin_add_overflow(offset - kSystemAreaBytes, uint64_t{dataOffset}, &host)) return zeros;
    return zeros + static_cast<uint32_t>(raw->ReadAt(host, out + zeros, bytes - zeros));
}

uint32_t QuarnellFile::Write(const void* buffer, uint32_t bytes) {
    if (IsPlain() || !raw) return CorvinFile::Write(buffer, bytes);
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    if (position < kSystemAreaBytes) {
        // Bytes aimed at the system area count as done but are not stored, and the host must be
        // placed again before the remainder is written.
        done = SkipUnstoredSystemArea(bytes, position);
        PlaceHost();
    }
    if (done < bytes) {
        // Writes at the host file's current offset, which is why Seek and Read finish by calling
        // PlaceHost.
        const uint32_t put = static_cast<uint32_t>(RawFileWrite(in + done, 1, bytes - done, raw));
        done += put;
        position += put;
    }
    PlaceHost();
    return done;
}

int QuarnellFile::Seek(uint32_t low, int32_t high, int origin) {
    if (IsPlain() || !raw) return CorvinFile::Seek(low, high, origin);
    const int64_t offset = SeekOffset(low, high);
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(position); break;
    case 2: {
        RawFileSeek(raw, 0, 0, 2);
        const uint64_t hostSize = RawFileTell(raw);
        // The end is measured in image bytes: a host file of 1,000,000 bytes with dataOffset 0
        // ends at 1,032,768.
        base = static_cast<int64_t>(hostSize) - static_cast<int64_t>(dataOffset) + kSystemAreaBytes;
        break;
    }
    // An unknown origin moves nothing, yet reports success.
    default: return kSeekDone;
    }
    if (!ResolveSeekTarget(base, offset, position)) return kSeekFailed;
    PlaceHost();
    return kSeekDone;
}

uint64_t QuarnellFile::Tell() {
    if (IsPlain() || !raw) return CorvinFile::Tell();
    return position;
}

void QuarnellFile::Close() {
    CorvinFile::Close();
    dataOffset = 0;
    position = 0;
}

bool QuarnellFile::Create(const char* path) {
    if (!CorvinFile::Create(path)) return false;
    // Storing a full system area makes image and host offsets equal, so the new image is plain and
    // later writes take the base class path.
    const std::vector<uint8_t> zeros(kSystemAreaBytes, 0);
    if (RawFileWrite(zeros.data(), 1, zeros.size(), raw) != zeros.size()) {
        Close();
        return false;
    }
    dataOffset = kSystemAreaBytes;
    size = 0;
    position = 0;
    RawFileSeek(raw, 0, 0, 0);
    return true;
}
