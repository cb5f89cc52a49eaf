/*
 * Builds and parses the journal's header, computes the CRC-32s that tell whole records from torn
 * ones, and moves complete buffers to or from a file offset. BuildHeader and ParseHeader mirror
 * each other through the kHdr offsets and share HeaderCrc, so a change to one needs the same
 * change in the other. No state is kept between calls.
 */
#include "volumefs/update_journal_format.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "common/byte_order.h"

namespace updatejournal {

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t length) {
    // zlib answers 0 for a null buffer whatever the running CRC: a record
    // with no body (a cut-away run of zeros) would check differently where
    // its empty body has no address, as an empty vector's has none.
    if (length == 0) return crc;
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(length)));
}

namespace {

// The sum runs over bytes 0 to 39 and continues into the path. Bytes 44 to 63 of the fixed part,
// zeros from BuildHeader, stay outside it.
uint32_t HeaderCrc(const uint8_t* fixed, const uint8_t* path, size_t pathLength) {
    return Crc(Crc(0, fixed, kHdrCrc), path, pathLength);
}

}  // namespace

uint32_t RecordCrc(const uint8_t* header, const uint8_t* rest, size_t restLength) {
    // Bytes 0 to 15, then 20 to 23: the CRC field between them is skipped, so the result is the
    // same before and after that field is filled.
    uint32_t crc = Crc(0, header, kPieceCrc);
    crc = Crc(crc, header + kPieceFlags, kPieceHeaderSize - kPieceFlags);
    return Crc(crc, rest, restLength);
}

std::string BuildHeader(const Header& h) {
    std::string out(kFixedHeaderSize + h.path.size(), '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(p + kHdrMagic, kMagic, sizeof kMagic);
    PutLe32(p + kHdrSize, static_cast<uint32_t>(out.size()));
    PutLe32(p + kHdrPathLength, static_cast<uint32_t>(h.path.size()));
    PutLe64(p + kHdrHostLength, h.hostLength);
    PutLe64(p + kHdrDevice, h.device);
    PutLe64(p + kHdrInode, h.inode);
    std::memcpy(p + kFixedHeaderSize, h.path.data(), h.path.size());
    // Comes last, because the sum covers the fields and magic set above.
    PutLe32(p + kHdrCrc, HeaderCrc(p, p + kFixedHeaderSize, h.path.size()));
    return out;
}

HeaderState ParseHeader(const uint8_t* in, size_t have, Header& h) {
    // Too short for a whole magic: "QJO" is a torn start, "QJX" is foreign. Testing for 0 first
    // keeps memcmp off an empty buffer.
    if (have < sizeof kMagic)
        return have == 0 || std::memcmp(in, kMagic, have) == 0 ? HeaderState::kTorn : HeaderState::kForeign;
    if (std::memcmp(in + kHdrMagic, kMagicV2, sizeof kMagicV2) == 0) return HeaderState::kOldLayout;
    if (std::memcmp(in + kHdrMagic, kMagic, sizeof kMagic) != 0) return HeaderState::kForeign;
    if (have < kFixedHeaderSize) return HeaderState::kTorn;
    const uint32_t pathLength = ReadLe32(in + kHdrPathLength);
    // Bounding the length first keeps the 32-bit sum from wrapping; a path of 10 bytes needs a
    // stored size of 74.
    if (pathLength > kMaxPathLength || ReadLe32(in + kHdrSize) != kFixedHeaderSize + pathLength)
        return HeaderState::kTorn;
    // The length test must precede HeaderCrc, which reads the whole path from the buffer.
    if (have < kFixedHeaderSize + pathLength ||
        ReadLe32(in + kHdrCrc) != HeaderCrc(in, in + kFixedHeaderSize, pathLength))
        return HeaderState::kTorn;
    // Filled only once the CRC matches; every other state leaves h untouched.
    h.hostLength = ReadLe64(in + kHdrHostLength);
    h.device = ReadLe64(in + kHdrDevice);
    h.inode = ReadLe64(in + kHdrInode);
    h.path.assign(reinterpret_cast<const char*>(in + kFixedHeaderSize), pathLength);
    return HeaderState::kValid;
}

bool WriteAll(int fd, const uint8_t* data, size_t length, uint64_t at) {
    while (length > 0) {
        const ssize_t put = ::pwrite(fd, data, length, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, or the loop might never end.
        if (put <= 0) return false;
        data += put;
        length -= static_cast<size_t>(put);
        at += static_cast<uint64_t>(put);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t length, uint64_t at) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, data, length, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // 0 means the file ended early: the call fails, though data may already be partly filled.
        if (got <= 0) return false;
        data += got;
        length -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

void SyncFolder(int folder) {
    // fsync refuses an O_PATH descriptor, so the folder is opened again for reading through its
    // own "." entry.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace updatejournal
