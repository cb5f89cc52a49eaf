// An independent checker of CD-ROM EDC and ECC, built from a plain reading
// of the standard: the EDC as a bit-serial CRC from the polynomial's
// exponents, the P and Q parity through the syndromes of the two check
// matrices with GF(2^8) arithmetic done bit by bit. It calls none of the
// engine's tables, so the engine's sectors can be checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace edccheck {

// --- independent EDC: one bit at a time, least significant bit first ---
inline uint32_t BitSerialEdc(const uint8_t* data, size_t length) {
    constexpr int kExponents[] = {32, 31, 16, 15, 4, 3, 1, 0};
    uint32_t reflected = 0;
    for (int e : kExponents)
        if (e < 32) reflected |= 1u << (31 - e);
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = (data[i] >> bit) & 1u;
            const uint32_t feedback = (crc ^ in) & 1u;
            crc >>= 1;
            if (feedback) crc ^= reflected;
        }
    }
    return crc;
}

// --- independent GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 ---
inline uint8_t GfMul(uint8_t a, uint8_t b) {
    unsigned product = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (b & (1u << bit)) product ^= static_cast<unsigned>(a) << bit;
    for (int bit = 15; bit >= 8; --bit)
        if (product & (1u << bit)) product ^= 0x11Du << (bit - 8);
    return static_cast<uint8_t>(product);
}

inline uint8_t AlphaPower(int n) {
    uint8_t value = 1;
    for (int i = 0; i < n; ++i) value = GfMul(value, 2);
    return value;
}

// Syndromes of one codeword v[0..n-1]: sum v_i and sum alpha^(n-1-i) v_i.
inline bool IsCodeword(const std::vector<uint8_t>& v) {
    uint8_t s0 = 0, s1 = 0;
    const int n = static_cast<int>(v.size());
    for (int i = 0; i < n; ++i) {
        s0 ^= v[i];
        s1 ^= GfMul(AlphaPower(n - 1 - i), v[i]);
    }
    return s0 == 0 && s1 == 0;
}

// The parity area seen as 16-bit words from the header on (1170 words): byte
// b (0 or 1) of word w is at header offset 2w + b.
inline uint8_t WordByte(const uint8_t* header, int word, int b) { return header[2 * word + b]; }

// Every P vector (43 columns of 26 words) and Q vector (26 diagonals of 45
// words) of both byte planes is a codeword.
inline bool ParityHolds(const uint8_t* header) {
    for (int b = 0; b < 2; ++b) {
        for (int np = 0; np < 43; ++np) {
            std::vector<uint8_t> v;
            for (int mp = 0; mp < 26; ++mp) v.push_back(WordByte(header, 43 * mp + np, b));
            if (!IsCodeword(v)) return false;
        }
        for (int nq = 0; nq < 26; ++nq) {
            std::vector<uint8_t> v;
            for (int mq = 0; mq < 43; ++mq) v.push_back(WordByte(header, (44 * mq + 43 * nq) % 1118, b));
            v.push_back(WordByte(header, 43 * 26 + nq, b));
            v.push_back(WordByte(header, 44 * 26 + nq, b));
            if (!IsCodeword(v)) return false;
        }
    }
    return true;
}

// A whole raw data sector is sound: Mode 1 EDC and parity, Mode 2 Form 1
// EDC and parity (header taken as zero), or Mode 2 Form 2 EDC (or none).
inline bool SectorIsSound(const uint8_t* s) {
    auto le32 = [](const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); };
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (std::memcmp(s, sync, 12) != 0) return false;
    if (s[15] == 1) return le32(s + 2064) == BitSerialEdc(s, 2064) && ParityHolds(s + 12);
    if (s[15] != 2) return false;
    if (s[18] & 0x20) return le32(s + 2348) == 0 || le32(s + 2348) == BitSerialEdc(s + 16, 2332);
    std::vector<uint8_t> zeroed(s, s + 2352);
    std::memset(zeroed.data() + 12, 0, 4);
    return le32(s + 2072) == BitSerialEdc(s + 16, 2056) && ParityHolds(zeroed.data() + 12);
}

}  // namespace edccheck
