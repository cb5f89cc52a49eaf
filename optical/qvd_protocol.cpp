/*
 * Decodes and checks the little-endian byte records of a protocol for mounting discs on drives,
 * and writes its request header. ParseQvdRequestHeader judges a header by its kind, input length
 * and output capacity; the mount, drive-info and drive-list parsers each take a complete record
 * and hold its stated sizes and offsets against the bytes present. Nothing here does I/O or keeps
 * state between calls. ParseMountRecord never compares a track table with the file it describes:
 * TracksFitFile does that, once the caller knows the file's size.
 */
#include "optical/qvd_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/byte_order.h"

namespace {

// The length of the zero-terminated text at offset inside bytes, or -1 when
// it has no terminator there.
long TextLength(std::span<const uint8_t> bytes, size_t offset) {
    // An offset taken from a record may lie past its end; refusing it first keeps the subtraction
    // below from wrapping.
    if (offset >= bytes.size()) return -1;
    const void* end = std::memchr(bytes.data() + offset, 0, bytes.size() - offset);
    return end ? static_cast<const uint8_t*>(end) - (bytes.data() + offset) : -1;
}

bool AllZero(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (b != 0) return false;
    return true;
}

bool IsAbsolutePath(std::span<const uint8_t> bytes, size_t offset, long length) {
    // The length is tested first: after a -1 from TextLength the offset may lie outside the bytes.
    return length > 0 && bytes[offset] == '/';
}

// Each kind fixes which direction carries data. The 12 bytes List asks for are the least
// ParseDriveList accepts: two words and room for one id.
bool InputSuits(QvdRequestKind kind, uint32_t input, uint32_t capacity) {
    switch (kind) {
    case QvdRequestKind::List: return input == 0 && capacity >= 12;
    case QvdRequestKind::SetCount: return input == 4 && capacity >= 4;
    case QvdRequestKind::Query: return input == 4 && capacity >= kDriveInfoMinimum;
    case QvdRequestKind::Mount: return input >= kMountBody + 4 && capacity == 0;
    case QvdRequestKind::Unmount: return input == 4 && capacity == 0;
    case QvdRequestKind::SetInfo: return input >= kDriveInfoMinimum && input <= kQvdMaxOutput && capacity == 0;
    }
    // Reached only by a value outside the enum, since each case returns.
    return false;
}

bool ParsePathRecord(std::span<const uint8_t> record, QvdMount& mount) {
    const long pathLength = TextLength(record, kMountBody);
    if (!IsAbsolutePath(record, kMountBody, pathLength)) return false;
    mount.path.assign(reinterpret_cast<const char*>(record.data() + kMountBody), static_cast<size_t>(pathLength));
    const size_t after = kMountBody + static_cast<size_t>(pathLength) + 1;
    const size_t rest = record.size() - after;
    // Path only: three zero bytes close the record.
    if (rest == kMountTail) return AllZero(record.subspan(after));
    // A second text must fill the record exactly up to the tail. With a three-byte tail, a path
    // alone leaves 3 bytes, an empty password 4 and "abc" 7, so the two forms cannot be confused.
    const long passwordLength = TextLength(record, after);
    if (passwordLength < 0 || rest != static_cast<size_t>(passwordLength) + 1 + kMountTail) return false;
    // Starts at the password's own terminator, so that byte and the tail are checked together.
    if (!AllZero(record.subspan(after + static_cast<size_t>(passwordLength)))) return false;
    mount.hasPassword = true;
    mount.password = record.subspan(after, static_cast<size_t>(passwordLength));
    return true;
}

bool ParseTrackTable(std::span<const uint8_t> record, QvdMount& mount) {
    const std::span<const uint8_t> block = record.subspan(kMountBody, record.size() - kMountBody - kMountTail);
    if (block.size() < kTableHeader || !AllZero(record.last(kMountTail))) return false;
    // The table's own size must equal the record less its fixed front and tail; later offsets
    // count from the start of this block.
    if (ReadLe32(block.data() + kTableSize) != block.size()) return false;
    if (ReadLe32(block.data() + kTableDataPath) != kTableHeader) return false;
    const uint32_t count = ReadLe32(block.data() + kTableCount);
    const uint32_t tracksAt = ReadLe32(block.data() + kTableTracks);
    const uint32_t descriptorAt = ReadLe32(block.data() + kTableDescriptorPath);
    if (count > kQvdMaxTracks || !AllZero(block.subspan(20, kTableHeader - 20))) return false;

    const long dataLength = TextLength(block, kTableHeader);
    if (!IsAbsolutePath(block, kTableHeader, dataLength)) return false;
    // Summed in 64 bits so that an offset near 2^32 cannot wrap. A gap between the texts is
    // allowed, an overlap is not.
    if (descriptorAt < kTableHeader + static_cast<uint64_t>(dataLength) + 1) return false;
    const long descriptorLength = TextLength(block, descriptorAt);
    if (!IsAbsolutePath(block, descriptorAt, descriptorLength)) return false;
    // The texts end before the track records, which end the block.
    if (tracksAt < descriptorAt + static_cast<uint64_t>(descriptorLength) + 1) return false;
    // This equality keeps each record read in the loop below inside the block. With no tracks,
    // tracksAt must equal the block's size.
    if (tracksAt + uint64_t{count} * kTrackRecordBytes != block.size()) return false;

    mount.dataPath.assign(reinterpret_cast<const char*>(block.data() + kTableHeader), static_cast<size_t>(dataLength));
    mount.path.assign(reinterpret_cast<const char*>(block.data() + descriptorAt), static_cast<size_t>(descriptorLength));
    mount.tracks.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = block.data() + tracksAt + size_t{i} * kTrackRecordBytes;
        mount.tracks.push_back({t[kTrackPoint], ReadLe32(t + kTrackLength), ReadLe64(t + kTrackFileOffset),
                                ReadLe32(t + kTrackStride)});
    }
    return true;
}

}  // namespace

bool ParseQvdRequestHeader(std::span<const uint8_t> header, QvdRequest& request) {
    if (header.size() < kQvdRequestHeader || ReadLe32(header.data()) != kQvdMagic) return false;
    const uint32_t kind = ReadLe32(header.data() + 4);
    const uint32_t input = ReadLe32(header.data() + 8);
    const uint32_t capacity = ReadLe32(header.data() + 12);
    // The range is checked on the raw number, before it is cast to the enum.
    if (kind < static_cast<uint32_t>(QvdRequestKind::List) || kind > static_cast<uint32_t>(QvdRequestKind::SetInfo))
        return false;
    if (input > kQvdMaxInput || capacity > kQvdMaxOutput) return false;
    if (!InputSuits(static_cast<QvdRequestKind>(kind), input, capacity)) return false;
    request = {static_cast<QvdRequestKind>(kind), input, capacity};
    return true;
}

// Writes 16 bytes at the offsets ParseQvdRequestHeader reads. Nothing is checked here, so out
// needs the room and the values must already suit their kind.
void PutQvdRequestHeader(uint8_t* out, const QvdRequest& request) {
    PutLe32(out, kQvdMagic);
    PutLe32(out + 4, static_cast<uint32_t>(request.kind));
    PutLe32(out + 8, request.inputLength);
    PutLe32(out + 12, request.outputCapacity);
}

bool ParseMountRecord(std::span<const uint8_t> record, QvdMount& mount, int& reason) {
    mount = {};
    // Set before the first check, so each refusal carries it; it stays EINVAL on success too,
    // where only the return value counts.
    reason = EINVAL;
    if (record.size() < kMountBody + 4 || ReadLe32(record.data() + kMountTotal) != record.size()) return false;
    mount.driveId = ReadLe32(record.data() + kMountDriveId);
    mount.kind = record[kMountKind];
    bool ok = false;
    if (mount.kind == 0) ok = ParsePathRecord(record, mount);
    else if (mount.kind == 1) ok = ParseTrackTable(record, mount);
    // A parser can fail after filling some fields, such as the path before a malformed password;
    // the caller gets an empty mount instead.
    if (!ok) mount = {};
    return ok;
}

bool TracksFitFile(const std::vector<QvdTrack>& tracks, uint64_t fileSize) {
    for (const QvdTrack& t : tracks) {
        // Entries whose point is not a track number from 1 to 99 are not measured against the
        // file.
        if (t.point < 1 || t.point > 99) continue;
        // Ruling out an offset past the end keeps the subtraction below from wrapping. For a file
        // of 235200 bytes and a stride of 2352, 100 blocks from offset 0 just fit, while the same
        // 100 from offset 2352 do not.
        if (t.stride == 0 || t.fileOffset > fileSize) return false;
        // length × stride stays far below 2^64 (both are 32-bit).
        if (uint64_t{t.length} * t.stride > fileSize - t.fileOffset) return false;
    }
    return true;
}

bool ParseDriveInfo(std::span<const uint8_t> record, uint32_t& driveId, uint8_t& letter) {
    if (record.size() < kDriveInfoMinimum || ReadLe32(record.data() + kDriveInfoSize) != record.size()) return false;
    driveId = ReadLe32(record.data() + kDriveInfoId);
    uint8_t asked = record[kDriveInfoLetter];
    if (asked >= 'a' && asked <= 'z') asked = static_cast<uint8_t>(asked - 'a' + 'A');
    // Zero passes as no letter. 'e' has become 'E' and is accepted; 'b' has become 'B' and is
    // refused, as letters start at D. On refusal driveId is already set but letter is untouched.
    if (asked != 0 && (asked < 'D' || asked > 'Z')) return false;
    letter = asked;
    return true;
}

bool ParseDriveList(std::span<const uint8_t> answer, uint32_t& firstWord, std::vector<uint32_t>& ids) {
    if (answer.size() < 12) return false;
    firstWord = ReadLe32(answer.data());
    // A count beyond what the answer holds is cut to the ids that are there.
    const size_t count = std::min<size_t>(ReadLe32(answer.data() + 4), (answer.size() - 8) / 4);
    // Reached only with a long enough answer, so a short one leaves the caller's list as it was. A
    // 20-byte answer claiming 5 ids yields the 3 it holds.
    ids.clear();
    for (size_t i = 0; i < count; ++i) ids.push_back(ReadLe32(answer.data() + 8 + 4 * i));
    return true;
}
