/*
 * Runs DES over 8-byte blocks using lookup tables worked out from the cipher's permutations and
 * S-boxes. The tables depend on no key and are only read once built, while key-dependent state
 * stays in the caller's DesKey or on the stack. A key is set first, from raw bytes or from text
 * folded down to 8 bytes, which fills two schedules holding the same round keys in opposite order.
 * Enciphering and deciphering then share one block routine and differ only in the schedule they
 * hand it.
 */
#include "containers/des.h"

#include <array>
#include <cstring>
#include <string.h>

#include "common/byte_order.h"
#include "containers/des_tables.h"

namespace {

using namespace destables;

// Bit p (1 = most significant) of an m-bit value.
constexpr uint64_t Bit(uint64_t value, int m, int p) { return (value >> (m - p)) & 1; }

template <size_t N>
constexpr uint64_t Permute(uint64_t in, int inBits, const std::array<uint8_t, N>& table) {
    // Table entries count from 1 at the most significant input bit, and the first entry ends up as
    // the top bit of the N-bit result. With 64 input bits, entry 58 picks the bit at shift 6.
    uint64_t out = 0;
    for (size_t i = 0; i < N; ++i) out = (out << 1) | Bit(in, inBits, table[i]);
    return out;
}

using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

// A 64-bit permutation as eight byte lookups.
constexpr ByteTables MakeByteTables(const std::array<uint8_t, 64>& table) {
    ByteTables t{};
    // A permutation moves each bit independently, so the result for a word is the OR of the
    // results for its bytes. Byte 0 is the most significant one, hence the shift of 56.
    for (int byte = 0; byte < 8; ++byte)
        for (int v = 0; v < 256; ++v) t[byte][v] = Permute(static_cast<uint64_t>(v) << (56 - 8 * byte), 64, table);
    return t;
}

constexpr std::array<uint8_t, 64> Inverse(const std::array<uint8_t, 64>& table) {
    std::array<uint8_t, 64> inv{};
    // Output bit i + 1 came from input bit table[i], so the way back swaps the two: a table[0] of
    // 58 sets inv[57] to 1.
    for (int i = 0; i < 64; ++i) inv[table[i] - 1] = static_cast<uint8_t>(i + 1);
    return inv;
}

// S-box i on a 6-bit group, followed by P: the round function's output bits.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSpTables() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int i = 0; i < 8; ++i)
        for (int g = 0; g < 64; ++g) {
            // The outer two bits of the group choose the row, the inner four the column. Group 37
            // (100101) gives row 3, column 2, so entry 50 of the box.
            const int row = ((g >> 4) & 2) | (g & 1), col = (g >> 1) & 15;
            const uint64_t s = static_cast<uint64_t>(kSBoxes[i][row * 16 + col]) << (28 - 4 * i);
            sp[i][g] = static_cast<uint32_t>(Permute(s, 32, kP));
        }
    return sp;
}

// Built once on first use (constant tables only; no key material).
const ByteTables& IpTables() {
    static const ByteTables tables = MakeByteTables(kIP);
    return tables;
}
const ByteTables& FpTables() {
    static const ByteTables tables = MakeByteTables(Inverse(kIP));
    return tables;
}
constexpr auto kSp = MakeSpTables();

uint64_t ApplyByteTables(const ByteTables& t, uint64_t x) {
    uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte) out |= t[byte][(x >> (56 - 8 * byte)) & 0xFF];
    return out;
}

// E expansion, key mixing, S-boxes and P. The expansion's eight 6-bit groups
// are windows on R with its last bit before its first and its first after
// its last.
uint32_t RoundFunction(uint32_t r, uint32_t keyHigh, uint32_t keyLow) {
    // 34 bits: R's last bit, R, R's first bit. Successive 6-bit windows start 4 bits apart and so
    // share two bits; group 0 is bits 33 to 28, group 4 is bits 17 to 12.
    const uint64_t ext = (static_cast<uint64_t>(r & 1) << 33) | (static_cast<uint64_t>(r) << 1) | (r >> 31);
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        out |= kSp[i][((ext >> (28 - 4 * i)) ^ (keyHigh >> (18 - 6 * i))) & 63];
        out |= kSp[i + 4][((ext >> (12 - 4 * i)) ^ (keyLow >> (18 - 6 * i))) & 63];
    }
    return out;
}

void CryptBlocks(const uint32_t* schedule, uint8_t* buffer, size_t n) {
    const ByteTables& ip = IpTables();
    const ByteTables& fp = FpTables();
    for (size_t b = 0; b < n; ++b, buffer += 8) {
        const uint64_t x = ApplyByteTables(ip, ReadBe64(buffer));
        uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
        for (int round = 0; round < 16; ++round) {
            const uint32_t next = l ^ RoundFunction(r, schedule[2 * round], schedule[2 * round + 1]);
            l = r;
            r = next;
        }
        // The halves are not swapped after the last round.
        PutBe64(buffer, ApplyByteTables(fp, (static_cast<uint64_t>(r) << 32) | l));
    }
}

}  // namespace

void DesSetKey(DesKey& out, const uint8_t* key) {
    const uint64_t cd = Permute(ReadBe64(key), 64, kPC1);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xFFFFFFF);
    constexpr uint32_t kMask28 = 0xFFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[round];
        // A rotation within 28 bits; the mask drops what moves past bit 27. The halves carry over
        // from round to round, so the rounds must be built in order.
        c = ((c << s) | (c >> (28 - s))) & kMask28;
        d = ((d << s) | (d >> (28 - s))) & kMask28;
        const uint64_t sub = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2);
        out.encrypt[2 * round] = static_cast<uint32_t>(sub >> 24);
        out.encrypt[2 * round + 1] = static_cast<uint32_t>(sub & 0xFFFFFF);
        // Round 0 lands in the last pair, entries 30 and 31, which undoes the rounds from the last
        // to the first.
        out.decrypt[2 * (15 - round)] = out.encrypt[2 * round];
        out.decrypt[2 * (15 - round) + 1] = out.encrypt[2 * round + 1];
    }
}

void DesEncryptBlocks(const DesKey& key, uint8_t* buffer, size_t n) { CryptBlocks(key.encrypt, buffer, n); }

void DesDecryptBlocks(const DesKey& key, uint8_t* buffer, size_t n) { CryptBlocks(key.decrypt, buffer, n); }

void DesKeyFromPassPhrase(DesKey& out, const char* text, size_t maxChars) {
    uint8_t buffer[kPassPhraseBufferSize] = {};
    // A null text counts as empty. A text that fills all 32 bytes needs no terminator, since only
    // the counted bytes are copied.
    const size_t length = text ? strnlen(text, std::min(maxChars, kPassPhraseBufferSize)) : 0;
    if (length) std::memcpy(buffer, text, length);
    uint64_t sum = ReadLe64(buffer);
    // The sum wraps modulo 2^64. A text of up to 8 bytes leaves words 2 to 4 at zero and is its
    // own key block.
    for (size_t word = 1; word < 4; ++word) sum += ReadLe64(buffer + 8 * word);
    PutLe64(buffer, sum);
    DesSetKey(out, buffer);
    WipeSecret(buffer, sizeof buffer);
    WipeSecret(&sum, sizeof sum);
}

void WipeSecret(void* data, size_t size) {
    if (data && size) explicit_bzero(data, size);
}
