/*
 * Builds the member images of a Linux md set in memory and writes one file per slot. WriteMembers
 * loads the image, checks that it divides into whole chunks, has MemberData spread it over the
 * slots, then places each slot's bytes and a superblock at the offsets of the chosen format. Both
 * superblock builders fill a zeroed 4096-byte buffer through the little-endian Put helpers and
 * store the checksum last, since it covers the fields set before it.
 */
#include "tests/marlow/storage/md_members.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace mdtest {
namespace {

constexpr uint32_t kMagic = 0xA92B4EFC;
constexpr size_t kChunk = 64 << 10;
constexpr size_t kSbBytes = 4096;
constexpr uint64_t kV90Align = 64 << 10;
constexpr uint64_t kV12SbAt = 4096;
constexpr uint64_t kV12DataAt = 1 << 20;
constexpr uint32_t kLeftSymmetric = 2;
constexpr uint32_t kDiskActiveSync = 6;
constexpr uint32_t kDiskFaultyRemoved = 9;
constexpr uint16_t kRoleFaulty = 0xFFFE;
constexpr uint32_t kUuid[4] = {0x5EEDF00D, 0x12345678, 0x9ABCDEF0, 0x0BADCAFE};

// Stores the low byte first whatever the host's byte order. The index is not checked, so the
// buffer must already reach at + 4.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) { Put32(b, at, static_cast<uint32_t>(v)), Put32(b, at + 4, static_cast<uint32_t>(v >> 32)); }
void Put16(Bytes& b, size_t at, uint16_t v) { b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8); }
uint32_t Get32(const Bytes& b, size_t at) {
    // The top byte is widened to unsigned before the shift, because a promoted int could not hold
    // a value of 0x80 or more shifted by 24.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool IsOut(const MdSet& set, int slot) { return std::find(set.out.begin(), set.out.end(), slot) != set.out.end(); }

// md's checksum: 32-bit words summed in 64 bits, the field itself as 0, folded.
uint32_t Checksum(Bytes sb, size_t bytes, size_t field) {
    // sb is a by-value copy, so clearing the field here leaves the caller's buffer as it was.
    Put32(sb, field, 0);
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) sum += Get32(sb, i);
    // Two bytes remain when a 1.2 role table has an odd number of slots: 3 disks give 262 bytes,
    // which is 65 words and one 16-bit role. The 4096 bytes of a 0.90 superblock leave no rest.
    if (i < bytes) sum += sb[i] | sb[i + 1] << 8;
    return static_cast<uint32_t>((sum & 0xFFFFFFFF) + (sum >> 32));
}

Bytes Superblock90(const MdSet& set, int own, uint64_t dataBytes) {
    Bytes sb(kSbBytes, 0);
    const auto outCount = static_cast<uint32_t>(set.out.size());
    const auto disks = static_cast<uint32_t>(set.disks);
    Put32(sb, 0, kMagic);
    Put32(sb, 8, 90);
    Put32(sb, 20, kUuid[0]);
    Put32(sb, 24, 1700000000);  // made
    Put32(sb, 28, static_cast<uint32_t>(set.level));
    // Size per member in KiB, not of the whole set: an 8 MiB image on a three-disk RAID 5 gives
    // 4096.
    Put32(sb, 32, static_cast<uint32_t>(dataBytes / 1024));
    Put32(sb, 36, disks - outCount);
    Put32(sb, 40, disks);
    // The UUID is split in this format: word 0 sits at 20, words 1 to 3 at 52, 56 and 60.
    for (int i = 1; i < 4; ++i) Put32(sb, 48 + 4 * static_cast<size_t>(i), kUuid[i]);
    Put32(sb, 128, 1700000000 + static_cast<uint32_t>(set.events));  // written
    Put32(sb, 132, 1);                                                // clean
    Put32(sb, 136, disks - outCount);
    Put32(sb, 140, disks - outCount);
    Put32(sb, 144, outCount);
    const bool behind = std::find(set.behind.begin(), set.behind.end(), own) != set.behind.end();
    Put64(sb, 156, set.events - (behind ? 1 : 0));  // low word first, as md writes it on this machine
    if (set.level == 5) Put32(sb, 256, kLeftSymmetric);
    // The chunk size is in bytes here, while the 1.2 superblock counts it in 512-byte sectors.
    if (set.level != 1) Put32(sb, 260, kChunk);
    for (int i = 0; i < set.disks; ++i) {
        // One 128-byte descriptor per slot, so slot 2 starts at 768. Slot 27 would start at 3968,
        // where the member's own copy goes, which limits a set to 27 disks.
        const size_t d = 512 + 128 * static_cast<size_t>(i);
        const bool out = IsOut(set, i);
        Put32(sb, d, static_cast<uint32_t>(i));
        // md keeps no device numbers for a slot it took out; an older boot
        // saw the disks as 8:1, 8:17 ... where this one sees 7:0, 7:1 ...
        const bool renamed = behind && set.behindRenamed;
        Put32(sb, d + 4, out ? 0 : renamed ? 8 : 7);
        Put32(sb, d + 8, out ? 0 : static_cast<uint32_t>(renamed ? 16 * i + 1 : i));
        Put32(sb, d + 12, static_cast<uint32_t>(i));
        Put32(sb, d + 16, out ? kDiskFaultyRemoved : kDiskActiveSync);
    }
    // The last 128 bytes repeat the descriptor of the member that carries this superblock, so the
    // loop must have filled it first and own must be a valid slot.
    std::copy_n(sb.begin() + 512 + 128 * own, 128, sb.begin() + 3968);
    Put32(sb, 152, Checksum(sb, kSbBytes, 152));
    return sb;
}

Bytes Superblock12(const MdSet& set, int own, uint64_t dataBytes) {
    Bytes sb(kSbBytes, 0);
    Put32(sb, 0, kMagic);
    Put32(sb, 4, 1);
    for (int i = 0; i < 4; ++i) Put32(sb, 16 + 4 * static_cast<size_t>(i), kUuid[i]);
    // A name longer than 32 bytes is cut; a shorter one is padded by the zeros already in the
    // buffer.
    std::memcpy(sb.data() + 32, set.name.data(), std::min<size_t>(set.name.size(), 32));
    Put64(sb, 64, 1700000000);
    Put32(sb, 72, static_cast<uint32_t>(set.level));
    if (set.level == 5) {
        Put32(sb, 76, kLeftSymmetric);
        Put32(sb, 88, kChunk / 512);
    }
    Put64(sb, 80, dataBytes / 512);
    Put32(sb, 92, static_cast<uint32_t>(set.disks));
    // Offsets and sizes are in 512-byte sectors: the data starts at sector 2048, the superblock at
    // sector 8.
    Put64(sb, 128, kV12DataAt / 512);
    Put64(sb, 136, dataBytes / 512);
    Put64(sb, 144, kV12SbAt / 512);
    Put32(sb, 160, static_cast<uint32_t>(own));
    Put32(sb, 168, 0xD15C0000u + static_cast<uint32_t>(own));
    Put64(sb, 192, 1700000000 + set.events);
    Put64(sb, 200, set.events);
    Put64(sb, 208, ~uint64_t{0});  // in sync
    Put32(sb, 220, static_cast<uint32_t>(set.disks));
    for (int i = 0; i < set.disks; ++i)
        Put16(sb, 256 + 2 * static_cast<size_t>(i), IsOut(set, i) ? kRoleFaulty : static_cast<uint16_t>(i));
    // Only the header and the role entries in use are summed, so the length must match the disk
    // count stored at 220.
    Put32(sb, 216, Checksum(sb, 256 + 2 * static_cast<size_t>(set.disks), 216));
    return sb;
}

// Each member's data: the image itself for a mirror, md's left-symmetric
// chunks with their parity for RAID 5.
std::vector<Bytes> MemberData(const Bytes& image, const MdSet& set) {
    const auto n = static_cast<size_t>(set.disks);
    if (set.level == 1) return std::vector<Bytes>(n, image);
    if (set.level == 0) {
        std::vector<Bytes> data(n, Bytes(image.size() / n, 0));
        // Chunk k goes to disk k % n at row k / n: with four disks, chunk 6 lands on disk 2 at
        // offset 64 KiB. Each copy takes a full chunk, so the image must be a whole number of
        // them.
        for (size_t k = 0; k * kChunk < image.size(); ++k)
            std::copy_n(image.data() + k * kChunk, kChunk, data[k % n].begin() + static_cast<std::ptrdiff_t>(k / n * kChunk));
        return data;
    }
    const size_t stripes = image.size() / (kChunk * (n - 1));
    std::vector<Bytes> data(n, Bytes(stripes * kChunk, 0));
    for (size_t s = 0; s < stripes; ++s) {
        // Parity starts on the last disk and moves down one per stripe: with three disks it is on
        // 2, 1, 0, then 2 again.
        const size_t parity = (n - 1) - s % n;
        for (size_t k = 0; k + 1 < n; ++k) {
            // Data begins on the disk after the parity and wraps around: in stripe 1 of three
            // disks, parity is on 1 and the two chunks go to disks 2 and 0.
            const size_t disk = (parity + 1 + k) % n;
            const uint8_t* from = image.data() + (s * (n - 1) + k) * kChunk;
            std::copy_n(from, kChunk, data[disk].begin() + static_cast<std::ptrdiff_t>(s * kChunk));
            // XOR accumulates over the stripe's data chunks, which relies on the parity chunk
            // starting as zeros.
            for (size_t b = 0; b < kChunk; ++b) data[parity][s * kChunk + b] ^= from[b];
        }
    }
    return data;
}

}  // namespace

std::vector<fs::path> WriteMembers(const fs::path& image, const fs::path& dir, const std::string& prefix,
                                   const MdSet& set) {
    std::ifstream in(image, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t dataDisks = set.level == 1 ? 1 : static_cast<size_t>(set.level == 0 ? set.disks : set.disks - 1);
    // The disk count is tested first, as a RAID 5 of one disk would make the divisor zero. An
    // image that cannot be read arrives here as empty bytes.
    if (set.disks < 2 || bytes.empty() || bytes.size() % (kChunk * dataDisks) != 0) return {};
    const std::vector<Bytes> data = MemberData(bytes, set);
    std::vector<fs::path> files;
    for (int i = 0; i < set.disks; ++i) {
        const Bytes& own = data[static_cast<size_t>(i)];
        const fs::path file = dir / (prefix + "-" + std::to_string(i) + ".img");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const auto write = [&out](uint64_t at, const Bytes& b) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        };
        if (set.v12) {
            write(kV12SbAt, Superblock12(set, i, own.size()));
            write(kV12DataAt, own);
        } else {
            write(0, own);
            // The 0.90 superblock fills the last 64 KiB-aligned 64 KiB.
            write(own.size(), Superblock90(set, i, own.size()));
            // A single zero byte stretches the file to a full 64 KiB past the data. With 8 MiB of
            // data the file ends at 8 MiB + 64 KiB, which puts the superblock at the start of its
            // last aligned block.
            write(own.size() + kV90Align - 1, Bytes(1, 0));
        }
        // A failed write gives an empty result, but files written for earlier slots stay on disk.
        if (!out.good()) return {};
        files.push_back(file);
    }
    return files;
}

}  // namespace mdtest
