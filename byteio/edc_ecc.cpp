#include "byteio/edc_ecc.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Division by (alpha + 1), the one division the two-symbol parity needs.
constexpr std::array<uint8_t, 256> MakeDivideByAlphaPlusOne() {
    uint8_t inverse = 0;
    for (int y = 1; y < 256; ++y)
        if (GfMultiply(3, static_cast<uint8_t>(y)) == 1) inverse = static_cast<uint8_t>(y);
    std::array<uint8_t, 256> table{};
    for (int x = 0; x < 256; ++x) table[x] = GfMultiply(static_cast<uint8_t>(x), inverse);
    return table;
}

constexpr auto kDivideByAlphaPlusOne = MakeDivideByAlphaPlusOne();

// Two parity symbols p0, p1 for a codeword d[0..k-1], p0, p1 such that the sum
// of all symbols and the sum of symbol i times alpha^(n-1-i) are both zero.
// ParityLanes below gathers the two sums, eight codewords at a time.
struct ParityPair {
    uint8_t sum = 0;       // plain sum of the data symbols
    uint8_t weighted = 0;  // Horner sum: data symbol i times alpha^(k-1-i)

    void Finish(uint8_t& p0, uint8_t& p1) const {
        const uint8_t s1 = TimesAlpha(TimesAlpha(weighted));  // now weighted by alpha^(n-1-i)
        p0 = kDivideByAlphaPlusOne[sum ^ s1];
        p1 = static_cast<uint8_t>(sum ^ p0);
    }
};

// ParityPair for sixteen codewords at once, one in each byte of a vector.
// The compiler turns these into plain SSE2 (or wider) byte operations.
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

struct ParityLanes {
    Lanes sum{};
    Lanes weighted{};

    void Add(Lanes symbols) {
        sum ^= symbols;
        weighted = TimesAlphaLanes(weighted) ^ symbols;
    }

    // The parity pairs of the first `count` lanes.
    void Finish(size_t count, uint8_t* p0, uint8_t* p1) const {
        uint8_t sums[kLanes], weights[kLanes];
        std::memcpy(sums, &sum, sizeof sums);
        std::memcpy(weights, &weighted, sizeof weights);
        for (size_t i = 0; i < count; ++i) ParityPair{sums[i], weights[i]}.Finish(p0[i], p1[i]);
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

uint32_t ComputeEdc(const uint8_t* data, size_t length) {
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

void ComputeEccP(uint8_t* header) {
    uint8_t* parity = header + kPDataBytes;
    std::memset(parity, 0, 2 * kPColumns);
    // Sixteen columns at once. The last group's lanes past column 85 read
    // bytes of the next row (or the parity area) and are dropped.
    for (size_t first = 0; first < kPColumns; first += kLanes) {
        ParityLanes lanes;
        for (size_t row = 0; row < kPColumnLength; ++row) lanes.Add(LoadLanes(header + first + row * kPColumns));
        lanes.Finish(std::min(kLanes, kPColumns - first), parity + first, parity + kPColumns + first);
    }
}

void ComputeEccQ(uint8_t* header) {
    uint8_t* parity = header + kQDataBytes;
    std::memset(parity, 0, 2 * kQDiagonals);
    // Gather every diagonal first and add the lanes afterwards: a vector load
    // of bytes stored just before it would wait for each of those stores.
    uint8_t gathered[kQDiagonalLength][kQGathered];
    for (size_t step = 0; step < kQDiagonalLength; ++step) {
        const uint16_t* at = kQOffsets.at[step];
        for (size_t pair = 0; pair < kQPairs; ++pair) std::memcpy(gathered[step] + 2 * pair, header + at[pair], 2);
        std::memset(gathered[step] + kQDiagonals, 0, kQGathered - kQDiagonals);
    }
    ParityLanes lanes[kQGroups];
    for (size_t step = 0; step < kQDiagonalLength; ++step)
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
