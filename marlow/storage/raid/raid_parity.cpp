/*
 * Reads sets that keep one XOR parity chunk per row, and rebuilds the data of one member from the
 * others. ReadRaw splits a request into runs that stay inside one chunk, has MapSector place each
 * run on a member, and turns to Reconstruct when that member cannot deliver. The layouts differ
 * only in ParityPosition, which gives the parity member p and the data index d counted without the
 * parity member.
 */
#include <algorithm>
#include <cstring>

#include "marlow/storage/raid/raid_layout.h"

namespace {

// Sector sizes are multiples of 8: whole 64-bit words, then any rest.
void XorInto(uint8_t* target, const uint8_t* source, size_t bytes) {
    size_t k = 0;
    for (; k + 8 <= bytes; k += 8) {
        // Going through memcpy allows buffers that are not aligned to 8 bytes.
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, target + k, 8);
        std::memcpy(&b, source + k, 8);
        a ^= b;
        std::memcpy(target + k, &a, 8);
    }
    for (; k < bytes; ++k) target[k] ^= source[k];
}

}  // namespace

bool TRaidStorage_RaidXor_Abstract::ReadRaw(void* buffer, int32_t count, int64_t first) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t current = first;
    int64_t rest = count;
    while (rest > 0) {
        size_t member = 0;
        int64_t memberSector = 0;
        int32_t length = 0;
        MapSector(rest, current, member, memberSector, length);
        // Reconstruction also covers a member that is present but fails to read this run, not just
        // a missing one.
        if (!ReadMember(member, out, length, memberSector) && !Reconstruct(member, out, length, memberSector))
            return false;
        out += ByteCount(length);
        current += length;
        rest -= length;
    }
    return true;
}

TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5(const TRaidInfo& info) : TRaidStorage_RaidXor_Abstract(info) {
    // True with at most one member missing, the limit of what a single parity can restore.
    Recoverable = CountPresentMembers(Info) + 1 >= static_cast<int32_t>(Info.Members.size());
}

void TRaidStorage_RaidXor_4_5::MapSector(int64_t rest, int64_t current, size_t& member, int64_t& memberSector,
                                         int32_t& length) const {
    const int64_t s = Info.StripeSize;
    const int64_t n = static_cast<int64_t>(Info.Members.size());
    const int64_t chunk = current / s;
    const int64_t offset = current % s;
    // A row holds n - 1 data chunks, so the set needs at least two members and a nonzero stripe
    // size.
    const int64_t row = chunk / (n - 1);
    int64_t p = 0;
    int64_t d = 0;
    ParityPosition(n, chunk, row, p, d);
    // Data indexes at or above the parity member move up by one to step over it. With RAID 5, n =
    // 4 and a stripe of 128, sector 1000 is chunk 7 at offset 104 in row 2; p = 1 and d = 1 give
    // member 2, sector 360, and at most 24 sectors.
    member = static_cast<size_t>(d >= p ? d + 1 : d);
    memberSector = row * s + offset;
    length = static_cast<int32_t>(std::min(rest, s - offset));
}

bool TRaidStorage_RaidXor_4_5::Reconstruct(size_t missing, uint8_t* buffer, int32_t count, int64_t memberSector) {
    if (!Recoverable) return false;
    // One absent source makes the XOR meaningless, so this is checked before the buffer is
    // touched.
    for (size_t i = 0; i < Info.Members.size(); ++i)
        if (i != missing && !MemberPresent(i)) return false;
    const size_t bytes = ByteCount(count);
    if (Scratch.size() < bytes) Scratch.resize(bytes);
    bool firstSource = true;
    for (size_t i = 0; i < Info.Members.size(); ++i) {
        if (i == missing) continue;
        // The first source is read straight into the caller's buffer, which saves clearing it; the
        // others are XORed in through Scratch.
        if (firstSource) {
            if (!ReadMember(i, buffer, count, memberSector)) return false;
            firstSource = false;
            continue;
        }
        if (!ReadMember(i, Scratch.data(), count, memberSector)) return false;
        XorInto(buffer, Scratch.data(), bytes);
    }
    return !firstSource;
}

void TRaidStorage_Raid4::ParityPosition(int64_t n, int64_t chunk, int64_t, int64_t& p, int64_t& d) const {
    p = n - 1;
    d = chunk % (n - 1);
}

void TRaidStorage_Raid4_Parity0::ParityPosition(int64_t n, int64_t chunk, int64_t, int64_t& p, int64_t& d) const {
    p = 0;
    d = chunk % (n - 1);
}

void TRaidStorage_Raid5::ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p, int64_t& d) const {
    // Parity starts on the last member and moves down one each row (3, 2, 1, 0, 3 for n = 4),
    // while data fills the remaining members from the lowest up.
    p = n - (row % n) - 1;
    d = chunk % (n - 1);
}

void TRaidStorage_Raid5_Restart::ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p,
                                                int64_t& d) const {
    p = (n - 1) - (row % n);
    // Data starts on the member after the parity and wraps round. With n = 4, row 1 has p = 2, so
    // chunks 3, 4 and 5 go to members 3, 0 and 1.
    d = ((chunk % (n - 1)) + p) % (n - 1);
}

void TRaidStorage_Raid5_Restart_Parity0::ParityPosition(int64_t n, int64_t chunk, int64_t row, int64_t& p,
                                                        int64_t& d) const {
    // Parity starts on member 0 and moves up one each row.
    p = row % n;
    d = chunk % (n - 1);
}
