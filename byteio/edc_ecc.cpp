#include "byteio/edc_ecc.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUARNELL_EDC_CLMUL 1
#endif

namespace {

// Bit-reversed form of x^32+x^31+x^16+x^15+x^4+x^3+x+1.
constexpr uint32_t kEdcPolyReflected = 0xD8018001u;

// Low byte of the field polynomial x^8+x^4+x^3+x^2+1.
constexpr uint8_t kFieldPolyLow = 0x1D;

// Layout of the parity product code, in bytes from the sector header.
constexpr size_t kPDataBytes = 2064;   // 24 rows of 86 bytes
constexpr size_t kPColumns = 86;
constexpr size_t kPColumnLength = 24;
constexpr size_t kQDataBytes = 2236;   // 26 rows of 86 bytes (data plus P)
constexpr size_t kQDiagonals = 52;
constexpr size_t kQDiagonalLength = 43;
constexpr size_t kQStep = 88;

constexpr std::array<uint32_t, 256> MakeEdcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? kEdcPolyReflected : 0u);
        table[i] = crc;
    }
    return table;
}

constexpr auto kEdcTable = MakeEdcTable();

// Sixteen bytes a step (slicing by sixteen): table k gives the remainder of
// a byte followed by k zero bytes. Every sector written as raw needs its EDC.
constexpr size_t kEdcSliceBytes = 16;

constexpr std::array<std::array<uint32_t, 256>, kEdcSliceBytes> MakeEdcSlices() {
    std::array<std::array<uint32_t, 256>, kEdcSliceBytes> slices{};
    slices[0] = MakeEdcTable();
    for (size_t k = 1; k < slices.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFFu];
    return slices;
}

constexpr auto kEdcSlices = MakeEdcSlices();

uint32_t LoadLe32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr uint8_t TimesAlpha(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? kFieldPolyLow : 0));
}

constexpr uint8_t GfMultiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = TimesAlpha(a);
        b >>= 1;
    }
    return product;
}

// Two parity symbols p0, p1 for a codeword d[0..k-1], p0, p1 such that the sum
// of all symbols and the sum of symbol i times alpha^(n-1-i) are both zero.
// ParityLanes below gathers the two sums for sixteen codewords at once, one
// in each byte of a vector; the compiler turns these into plain SSE2 (or
// wider) byte operations.
constexpr size_t kLanes = 16;
using Lanes = uint8_t __attribute__((vector_size(kLanes)));
using SignedLanes = int8_t __attribute__((vector_size(kLanes)));

Lanes LoadLanes(const uint8_t* bytes) {
    Lanes lanes;
    std::memcpy(&lanes, bytes, sizeof lanes);
    return lanes;
}

Lanes TimesAlphaLanes(Lanes x) {
    // A lane whose top bit is set wraps into the field polynomial.
    const Lanes carries = reinterpret_cast<Lanes>(reinterpret_cast<SignedLanes>(x) < 0);
    return (x + x) ^ (carries & kFieldPolyLow);
}

// Division by (alpha + 1), the one division the two-symbol parity needs, is
// multiplication by its inverse.
constexpr uint8_t InverseOfAlphaPlusOne() {
    for (int y = 1; y < 256; ++y)
        if (GfMultiply(3, static_cast<uint8_t>(y)) == 1) return static_cast<uint8_t>(y);
    return 0;
}

constexpr uint8_t kInverseOfAlphaPlusOne = InverseOfAlphaPlusOne();

// Each lane times a constant: Horner over the constant's bits, top first.
template <uint8_t factor>
Lanes MultiplyLanes(Lanes x) {
    Lanes product{};
    for (int bit = 7; bit >= 0; --bit) {
        product = TimesAlphaLanes(product);
        if ((factor >> bit) & 1) product ^= x;
    }
    return product;
}

struct ParityLanes {
    Lanes sum{};       // plain sum of the data symbols
    Lanes weighted{};  // Horner sum: data symbol i times alpha^(k-1-i)

    void Add(Lanes symbols) {
        sum ^= symbols;
        weighted = TimesAlphaLanes(weighted) ^ symbols;
    }

    // The parity pairs of the first `count` lanes.
    void Finish(size_t count, uint8_t* p0, uint8_t* p1) const {
        // Times alpha^2, the weights become alpha^(n-1-i).
        const Lanes first = MultiplyLanes<kInverseOfAlphaPlusOne>(sum ^ TimesAlphaLanes(TimesAlphaLanes(weighted)));
        const Lanes second = sum ^ first;
        std::memcpy(p0, &first, count);
        std::memcpy(p1, &second, count);
    }
};

// Where each pair of Q diagonals takes its two symbols at each step:
// diagonals 2k and 2k+1 take neighbouring bytes, 86 bytes on from the previous
// pair, wrapping at the end of the area. Made once, so the hot loop has no
// division and no branch, and moves the pair as one 16-bit word.
constexpr size_t kQPairs = kQDiagonals / 2;
constexpr size_t kQGroups = (kQDiagonals + kLanes - 1) / kLanes;
constexpr size_t kQGathered = kQGroups * kLanes;

struct QOffsets {
    uint16_t at[kQDiagonalLength][kQPairs];
};

constexpr QOffsets MakeQOffsets() {
    QOffsets offsets{};
    for (size_t step = 0; step < kQDiagonalLength; ++step) {
        size_t at = step * kQStep % kQDataBytes;
        for (size_t pair = 0; pair < kQPairs; ++pair) {
            offsets.at[step][pair] = static_cast<uint16_t>(at);  // even, so the pair's second byte is inside too
            at = (at + kPColumns) % kQDataBytes;
        }
    }
    return offsets;
}

constexpr QOffsets kQOffsets = MakeQOffsets();

}  // namespace

namespace {

uint32_t TableEdc(const uint8_t* data, size_t length) {
    uint32_t crc = 0;
    const auto& t = kEdcSlices;
    size_t i = 0;
    for (; i + kEdcSliceBytes <= length; i += kEdcSliceBytes) {
        const uint32_t a = crc ^ LoadLe32(data + i);
        const uint32_t b = LoadLe32(data + i + 4);
        const uint32_t c = LoadLe32(data + i + 8);
        const uint32_t d = LoadLe32(data + i + 12);
        crc = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^ t[12][a >> 24] ^
              t[11][b & 0xFFu] ^ t[10][(b >> 8) & 0xFFu] ^ t[9][(b >> 16) & 0xFFu] ^ t[8][b >> 24] ^
              t[7][c & 0xFFu] ^ t[6][(c >> 8) & 0xFFu] ^ t[5][(c >> 16) & 0xFFu] ^ t[4][c >> 24] ^
              t[3][d & 0xFFu] ^ t[2][(d >> 8) & 0xFFu] ^ t[1][(d >> 16) & 0xFFu] ^ t[0][d >> 24];
    }
    for (; i < length; ++i) crc = (crc >> 8) ^ kEdcTable[(crc ^ data[i]) & 0xFFu];
    return crc;
}

#ifdef QUARNELL_EDC_CLMUL

// Folding by carry-less multiplication. With a start of zero and no final
// inversion the EDC of a message depends only on the message modulo the
// polynomial, so the bytes can be folded, 16 at a time, into a 16-byte
// remainder of the same residue, whose EDC the table then takes. Leading
// zero bytes change nothing, which lets a length that is no multiple of 16
// start with a zero-padded block.

// The polynomial with its x^32 term, most significant coefficient first.
constexpr uint64_t kEdcPolyFull = 0x18001801Bull;

// x^n modulo the polynomial, most significant coefficient first.
constexpr uint32_t PowerOfXMod(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= kEdcPolyFull;
    }
    return static_cast<uint32_t>(r);
}

constexpr uint64_t Reflect32To64(uint32_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i)) r |= 1ull << (63 - i);
    return r;
}

// Loaded little-endian, a block's first bit is the top coefficient, so a
// carry-less product of two such 64-bit halves comes out one place short of
// the 128-bit form; taking x^(n-1) in place of x^n makes up for it.
// Moving a block on by `bits`: its first half by x^(bits+64), its second by x^bits.
struct FoldConstants {
    uint64_t firstHalf, secondHalf;
};

constexpr FoldConstants FoldBy(unsigned bits) {
    return {Reflect32To64(PowerOfXMod(bits + 64 - 1)), Reflect32To64(PowerOfXMod(bits - 1))};
}

constexpr FoldConstants kFold128 = FoldBy(128);
constexpr FoldConstants kFold512 = FoldBy(512);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i constants, __m128i next) {
    const __m128i first = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i second = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t FoldedEdc(const uint8_t* data, size_t length) {
    // The first block takes the bytes beyond a multiple of 16, behind zeros.
    const size_t head = length % 16 == 0 ? 16 : length % 16;
    alignas(16) uint8_t first[16] = {};
    std::memcpy(first + 16 - head, data, head);
    const uint8_t* at = data + head;
    const uint8_t* end = data + length;
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i acc = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128.secondHalf),
                                         static_cast<long long>(kFold128.firstHalf));
    if (end - at >= 64) {
        // Four independent lanes, 64 bytes apart, so the multiplier's
        // latency overlaps; then folded into one.
        const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kFold512.secondHalf),
                                             static_cast<long long>(kFold512.firstHalf));
        __m128i a = Fold(acc, by128, load(at));
        __m128i b = load(at + 16), c = load(at + 32), d = load(at + 48);
        at += 64;
        for (; end - at >= 64; at += 64) {
            a = Fold(a, by512, load(at));
            b = Fold(b, by512, load(at + 16));
            c = Fold(c, by512, load(at + 32));
            d = Fold(d, by512, load(at + 48));
        }
        acc = Fold(Fold(Fold(a, by128, b), by128, c), by128, d);
    }
    for (; at != end; at += 16) acc = Fold(acc, by128, load(at));
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), acc);
    return TableEdc(rest, sizeof rest);
}

bool HasClmul() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

#endif

}  // namespace

uint32_t ComputeEdc(const uint8_t* data, size_t length) {
#ifdef QUARNELL_EDC_CLMUL
    // Below a few blocks the table is as quick.
    if (length >= 64 && HasClmul()) return FoldedEdc(data, length);
#endif
    return TableEdc(data, length);
}

void ComputeEccP(uint8_t* header) {
    uint8_t* parity = header + kPDataBytes;
    std::memset(parity, 0, 2 * kPColumns);
    // Sixteen columns a group, and all groups a row at a time, so the
    // groups' Horner chains run side by side. The last group's lanes past
    // column 85 read bytes of the next row (or the parity area) and are dropped.
    constexpr size_t kPGroups = (kPColumns + kLanes - 1) / kLanes;
    ParityLanes lanes[kPGroups];
    // Unrolled over the groups, the lanes stay in registers from row to row
    // instead of going through memory at every step (Q below likewise).
    for (size_t row = 0; row < kPColumnLength; ++row)
#pragma GCC unroll 6
        for (size_t g = 0; g < kPGroups; ++g) lanes[g].Add(LoadLanes(header + g * kLanes + row * kPColumns));
    for (size_t g = 0; g < kPGroups; ++g)
        lanes[g].Finish(std::min(kLanes, kPColumns - g * kLanes), parity + g * kLanes, parity + kPColumns + g * kLanes);
}

void ComputeEccQ(uint8_t* header) {
    uint8_t* parity = header + kQDataBytes;
    std::memset(parity, 0, 2 * kQDiagonals);
    // Gather every diagonal first and add the lanes afterwards: a vector load
    // of bytes stored just before it would wait for each of those stores.
    uint8_t gathered[kQDiagonalLength][kQGathered];
    for (size_t step = 0; step < kQDiagonalLength; ++step) {
        const uint16_t* at = kQOffsets.at[step];
#pragma GCC unroll 26
        for (size_t pair = 0; pair < kQPairs; ++pair) std::memcpy(gathered[step] + 2 * pair, header + at[pair], 2);
        std::memset(gathered[step] + kQDiagonals, 0, kQGathered - kQDiagonals);
    }
    ParityLanes lanes[kQGroups];
    for (size_t step = 0; step < kQDiagonalLength; ++step)
#pragma GCC unroll 4
        for (size_t g = 0; g < kQGroups; ++g) lanes[g].Add(LoadLanes(gathered[step] + g * kLanes));
    for (size_t g = 0; g < kQGroups; ++g)
        lanes[g].Finish(std::min(kLanes, kQDiagonals - g * kLanes), parity + g * kLanes,
                        parity + kQDiagonals + g * kLanes);
}

namespace {

void StoreLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void FinishMode1Sector(uint8_t* sector) {
    StoreLe32(sector + 2064, ComputeEdc(sector, 2064));
    std::memset(sector + 2068, 0, 8);
    ComputeEccP(sector + 12);
    ComputeEccQ(sector + 12);
}

void FinishMode2Form1Sector(uint8_t* sector) {
    StoreLe32(sector + 2072, ComputeEdc(sector + 16, 2056));
    uint8_t header[4];
    std::memcpy(header, sector + 12, 4);
    std::memset(sector + 12, 0, 4);
    ComputeEccP(sector + 12);
    ComputeEccQ(sector + 12);
    std::memcpy(sector + 12, header, 4);
}
