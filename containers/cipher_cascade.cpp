/*
 * Enciphers and deciphers a buffer in place with up to eight ciphers, chosen by the bits of a
 * selection byte. Init copies the variant and builds the key schedules of the chosen ciphers in
 * one State object; Encrypt then runs them in a fixed order and Decrypt in exactly the opposite
 * order, both only reading that state. Before Init, and after Wipe, the selection is zero and both
 * leave the buffer as it is. A buffer must be deciphered from the same start and with the same
 * length as it was enciphered, because the keystreams and the 12-byte blocks are counted from the
 * start of each call.
 */
#include "containers/cipher_cascade.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "containers/cascade_pi_words.h"
#include "containers/des.h"
#include "containers/des_tables.h"

namespace {

using cascadetables::kPiWords;

// The count is taken modulo 32, so RC5 can pass a whole data word as the count. Zero is handled
// apart because shifting a 32-bit value by 32 is undefined in C++.
inline uint32_t Rotl(uint32_t x, uint32_t n) {
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t Rotr(uint32_t x, uint32_t n) {
    n &= 31;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

uint32_t Load32(const uint8_t* p, bool little) { return little ? ReadLe32(p) : ReadBe32(p); }
void Store32(uint8_t* p, uint32_t v, bool little) {
    if (little) PutLe32(p, v);
    else PutBe32(p, v);
}

// ---- 3-Way: 96-bit blocks, 11 rounds ----
constexpr int kThreeWayRounds = 11;

// The linear mixing step. Each new word depends on all three old ones, so the results are gathered
// in b and stored only when the loop is done.
void ThreeWayTheta(uint32_t a[3]) {
    uint32_t b[3];
    for (int i = 0; i < 3; ++i) {
        const uint32_t x = a[i], y = a[(i + 1) % 3], z = a[(i + 2) % 3];
        b[i] = x ^ (x >> 16) ^ (y << 16) ^ (y >> 16) ^ (z << 16) ^ (y >> 24) ^ (z << 8) ^ (z >> 8) ^ (x << 24) ^
               (z >> 16) ^ (x << 16) ^ (z >> 24) ^ (x << 8);
    }
    a[0] = b[0];
    a[1] = b[1];
    a[2] = b[2];
}

// The nonlinear step. The three results are computed before any is stored, since each formula
// needs the old values of the other two words. Three zero words become three words of all ones.
void ThreeWayGamma(uint32_t a[3]) {
    const uint32_t b0 = a[0] ^ (a[1] | ~a[2]), b1 = a[1] ^ (a[2] | ~a[0]), b2 = a[2] ^ (a[0] | ~a[1]);
    a[0] = b0;
    a[1] = b1;
    a[2] = b2;
}

uint32_t ReverseBits(uint32_t x) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

// Reverses the block as one 96-bit string: the outer words change places and the bits of each word
// are turned round. Applying it twice restores the block, which Decrypt relies on.
void ThreeWayMu(uint32_t a[3]) {
    const uint32_t b0 = ReverseBits(a[2]), b1 = ReverseBits(a[1]), b2 = ReverseBits(a[0]);
    a[0] = b0;
    a[1] = b1;
    a[2] = b2;
}

// One round without its key: theta, a rotation of the outer words, gamma, and a second rotation of
// them. The middle word is not rotated.
void ThreeWayRho(uint32_t a[3]) {
    ThreeWayTheta(a);
    a[0] = Rotr(a[0], 10);
    a[2] = Rotl(a[2], 1);
    ThreeWayGamma(a);
    a[0] = Rotl(a[0], 1);
    a[2] = Rotr(a[2], 10);
}

// Produces one constant per round and one for the closing key addition. The value doubles each
// time and is reduced as soon as bit 16 appears, so it stays within 16 bits: 0xB0B0 doubles to
// 0x16160, and the XOR with 0x11011 leaves 0x7171.
void ThreeWayConstants(uint32_t start, uint32_t out[kThreeWayRounds + 1]) {
    for (int i = 0; i <= kThreeWayRounds; ++i) {
        out[i] = start;
        start <<= 1;
        if (start & 0x10000) start ^= 0x11011;
    }
}

struct ThreeWay {
    uint32_t key[3], inverseKey[3];
    uint32_t encConst[kThreeWayRounds + 1], decConst[kThreeWayRounds + 1];

    void Init(const uint8_t* k) {
        for (int i = 0; i < 3; ++i) key[i] = inverseKey[i] = ReadLe32(k + 4 * i);
        // The decryption key is the key passed through theta and then mu. With it and the second
        // constant sequence, Decrypt can use the same forward Rounds as Encrypt.
        ThreeWayTheta(inverseKey);
        ThreeWayMu(inverseKey);
        ThreeWayConstants(0x0B0B, encConst);
        ThreeWayConstants(0xB1B1, decConst);
    }

    // Runs the eleven keyed rounds, then adds the key once more and ends with theta alone. The
    // 16-bit constant enters the high half of word 0 and the low half of word 2, and mu maps these
    // two places onto each other.
    static void Rounds(uint32_t a[3], const uint32_t k[3], const uint32_t c[]) {
        for (int i = 0; i < kThreeWayRounds; ++i) {
            a[0] ^= k[0] ^ (c[i] << 16);
            a[1] ^= k[1];
            a[2] ^= k[2] ^ c[i];
            ThreeWayRho(a);
        }
        a[0] ^= k[0] ^ (c[kThreeWayRounds] << 16);
        a[1] ^= k[1];
        a[2] ^= k[2] ^ c[kThreeWayRounds];
        ThreeWayTheta(a);
    }

    void Encrypt(uint32_t a[3], const CascadeVariant& v) const {
        Rounds(a, key, encConst);
        if (v.threeWayMix) {
            a[1] ^= v.threeWayMixConstant;
            a[0] ^= a[1];
            a[2] ^= a[0];
        }
    }

    void Decrypt(uint32_t a[3], const CascadeVariant& v) const {
        // Undoes the extra mixing from its last step to its first: a[2] was changed with the final
        // a[0], and a[0] with the final a[1], so both must be restored while those values are
        // still in place.
        if (v.threeWayMix) {
            a[2] ^= a[0];
            a[0] ^= a[1];
            a[1] ^= v.threeWayMixConstant;
        }
        // Turning the block round before and after the forward rounds makes them act as the
        // inverse cipher when they are given inverseKey and decConst.
        ThreeWayMu(a);
        Rounds(a, inverseKey, decConst);
        ThreeWayMu(a);
    }
};

// ---- A5/1-style generator: three registers with majority clocking ----
constexpr uint8_t kA51Lengths[3] = {19, 22, 23};

// Holds the registers as they stand after keying. Apply works on a copy, so each call yields the
// same keystream from its beginning and a second call over the same bytes restores them.
struct A51 {
    uint32_t loaded[3];

    void Init(const uint8_t* k) {
        // The key bytes are packed as signed values: a byte of 0x80 or more
        // sets every bit above it in the value being built.
        uint64_t value = 0;
        // After the bytes 0x01 and 0x80 the value is 0xFFFFFFFFFFFFFF80, so the 0x01 has no effect
        // any more. Using unsigned bytes here would give other registers for such a key.
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(k[i])));
        // The 64 bits are shared out without overlap: the top 19 to the first register, the next
        // 22 to the second and the low 23 to the third.
        loaded[0] = static_cast<uint32_t>(value >> 45) & ((1u << 19) - 1);
        loaded[1] = static_cast<uint32_t>(value >> 23) & ((1u << 22) - 1);
        loaded[2] = static_cast<uint32_t>(value) & ((1u << 23) - 1);
    }

    static uint32_t Parity(uint32_t x) { return __builtin_parity(x); }

    void Apply(uint8_t* data, size_t bytes, const CascadeVariant& v) const {
        uint32_t r[3] = {loaded[0], loaded[1], loaded[2]};
        for (size_t i = 0; i < bytes; ++i) {
            uint32_t keystream = 0;
            for (int bit = 0; bit < 8; ++bit) {
                uint32_t c[3];
                // The three clocking bits are read before any register moves, since a shift would
                // change the bit that the majority is taken from.
                for (int j = 0; j < 3; ++j) c[j] = (r[j] >> v.a51Clock[j]) & 1;
                const uint32_t majority = (c[0] & c[1]) | (c[0] & c[2]) | (c[1] & c[2]);
                uint32_t out = 0;
                for (int j = 0; j < 3; ++j) {
                    const uint32_t mask = (1u << kA51Lengths[j]) - 1;
                    // Only registers whose clocking bit agrees with the majority step, so at least
                    // two move for each output bit. With bits 1, 0, 1 the majority is 1 and the
                    // second register stands still. The output bit is taken after this step, from
                    // all three registers.
                    if (c[j] == majority) r[j] = ((r[j] << 1) | Parity(r[j] & v.a51Taps[j])) & mask;
                    out ^= (r[j] >> v.a51Out[j]) & 1;
                }
                keystream = (keystream << 1) | out;
            }
            // The index begins after the 18 P-array words, so the mask comes from the unkeyed
            // start of the first Blowfish S-box. It depends on the byte's place in the buffer and
            // repeats after 64 bytes.
            if (v.a51SBoxMask) keystream ^= kPiWords[18 + i % 64] & 0xFF;
            data[i] ^= static_cast<uint8_t>(keystream);
        }
    }
};

// ---- Blowfish: 16 rounds ----
struct Blowfish {
    uint32_t s[4][256];
    uint32_t p[18];

    uint32_t F(uint32_t x, const CascadeVariant& v) const {
        const uint32_t f = ((s[0][x >> 24] + s[1][(x >> 16) & 255]) ^ s[2][(x >> 8) & 255]) + s[3][x & 255];
        return f ^ v.blowfishFMix;
    }

    // The halves change places after each round. The swap after the loop cancels the last of
    // these, so that p[16] and p[17] are added to the proper halves.
    void EncryptWords(uint32_t& l, uint32_t& r, const CascadeVariant& v) const {
        for (int i = 0; i < 16; ++i) {
            l ^= p[i];
            r ^= F(l, v) ^ v.blowfishRoundMix;
            std::swap(l, r);
        }
        std::swap(l, r);
        r ^= p[16];
        l ^= p[17];
    }

    // The same network with the P-array read from its end to its start. The two mix constants need
    // no inverse, as they are only part of the value XORed into the other half.
    void DecryptWords(uint32_t& l, uint32_t& r, const CascadeVariant& v) const {
        for (int i = 17; i > 1; --i) {
            l ^= p[i];
            r ^= F(l, v) ^ v.blowfishRoundMix;
            std::swap(l, r);
        }
        std::swap(l, r);
        r ^= p[1];
        l ^= p[0];
    }

    void Init(const uint8_t* key, size_t keyBytes, const CascadeVariant& v) {
        for (int i = 0; i < 18; ++i) p[i] = v.blowfishZeroP ? 0 : kPiWords[i];
        // Copies the 1024 words that follow the first 18 entries of the table, which are the
        // starting P-array.
        std::memcpy(s, kPiWords + 18, sizeof s);
        size_t j = 0;
        for (int i = 0; i < 18; ++i) {
            uint32_t word = 0;
            // The key is used in a circle, so keyBytes must not be zero. With 16 bytes, p[4] takes
            // the same key word as p[0], and p[17] ends halfway through the fifth pass.
            for (int b = 0; b < 4; ++b, j = (j + 1) % keyBytes) {
                const uint32_t byte = v.blowfishSignedKey
                                          ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(key[j])))
                                          : key[j];
                // A signed byte of 0x80 or more turns the bits above it to ones: the bytes 12 34
                // 80 56 (hex) pack to 0xFFFF8056, not 0x12348056.
                word = (word << 8) | byte;
            }
            p[i] ^= word;
        }
        // The pair l, r is carried on from one encryption to the next, and each encryption already
        // uses the entries replaced before it. The P-array must therefore be filled first, then
        // the boxes in order; this takes 9 + 512 encryptions.
        uint32_t l = 0, r = 0;
        for (int i = 0; i < 18; i += 2) {
            EncryptWords(l, r, v);
            p[i] = l;
            p[i + 1] = r;
        }
        for (auto& box : s)
            for (int i = 0; i < 256; i += 2) {
                EncryptWords(l, r, v);
                box[i] = l;
                box[i + 1] = r;
            }
    }
};

// ---- GOST 28147-89, simple substitution ----
struct Gost {
    uint32_t key[8];
    // Each table joins two neighbouring 4-bit boxes, so F can replace a whole byte with one
    // lookup.
    uint8_t k87[256], k65[256], k43[256], k21[256];

    void Init(const uint8_t* k) {
        for (int i = 0; i < 8; ++i) key[i] = ReadLe32(k + 4 * i);
        // The sample arrangement: box 8 (high nibble) is the first row of DES
        // S1, box 7 of S2, down to box 1 (low nibble) from S8.
        const auto row = [](int des, int x) { return destables::kSBoxes[des][x]; };
        // For i = 0x3A the high nibble 3 goes through the first box of the pair and the low nibble
        // 10 through the second, and the results are put together in the same order.
        for (int i = 0; i < 256; ++i) {
            k87[i] = static_cast<uint8_t>(row(0, i >> 4) << 4 | row(1, i & 15));
            k65[i] = static_cast<uint8_t>(row(2, i >> 4) << 4 | row(3, i & 15));
            k43[i] = static_cast<uint8_t>(row(4, i >> 4) << 4 | row(5, i & 15));
            k21[i] = static_cast<uint8_t>(row(6, i >> 4) << 4 | row(7, i & 15));
        }
    }

    uint32_t F(uint32_t x) const {
        x = uint32_t{k87[x >> 24 & 255]} << 24 | uint32_t{k65[x >> 16 & 255]} << 16 |
            uint32_t{k43[x >> 8 & 255]} << 8 | k21[x & 255];
        return Rotl(x, 11);
    }

    // The final swap lets the same code undo itself when the sub-keys are taken in reverse. This
    // holds only for an even number of rounds, as the last round must have changed n1; gostOrder
    // also limits the number to 32.
    void Run(uint32_t& n1, uint32_t& n2, const CascadeVariant& v, bool reverse) const {
        const int rounds = v.gostRounds;
        for (int i = 0; i < rounds; ++i) {
            // In reverse with 28 rounds the first index is 27, where our order names key word 2,
            // the one used last when enciphering.
            const uint32_t k = key[v.gostOrder[reverse ? rounds - 1 - i : i] & 7];
            if (i % 2 == 0) n2 ^= F(n1 + k);
            else n1 ^= F(n2 + k);
        }
        std::swap(n1, n2);
    }
};

// ---- IDEA: 8 rounds and the output transformation ----
uint16_t IdeaMul(uint32_t a, uint32_t b) {
    if (a == 0) a = 0x10000;
    if (b == 0) b = 0x10000;
    const uint64_t product = uint64_t{a} * b % 0x10001;
    return static_cast<uint16_t>(product == 0x10000 ? 0 : product);
}

// Raises x to the power 65535 by repeated squaring, which gives the inverse because 65537 is
// prime. For 2 the result is 32769, as 2 * 32769 = 65538 leaves 1.
uint16_t IdeaInverse(uint16_t x) {
    // x^(p-2) mod p, 0 standing for 2^16 (its own inverse).
    uint32_t base = x == 0 ? 0x10000 : x, result = 1, exponent = 0x10001 - 2;
    while (exponent) {
        if (exponent & 1) result = static_cast<uint32_t>(uint64_t{result} * base % 0x10001);
        base = static_cast<uint32_t>(uint64_t{base} * base % 0x10001);
        exponent >>= 1;
    }
    return static_cast<uint16_t>(result == 0x10000 ? 0 : result);
}

// Each direction has six sub-keys for each of the eight rounds and four for the output
// transformation, 52 together. Run is the same for both directions; only the array differs.
struct Idea {
    uint16_t enc[52], dec[52];

    void Init(const uint8_t* k, const CascadeVariant& v) {
        uint16_t word[8];
        for (int i = 0; i < 8; ++i) word[i] = ReadBe16(k + 2 * i);
        for (int n = 0; n < 52; ++n) {
            if (n > 0 && n % 8 == 0) {
                // The 128-bit key turns left by 25 bits for every further eight.
                uint16_t turned[8];
                // A turn by 25 bits is one whole word and 9 bits more, so each new word is made of
                // the low 7 bits of the next word and the high 9 bits of the one after it.
                for (int i = 0; i < 8; ++i)
                    turned[i] = static_cast<uint16_t>(word[(i + 1) % 8] << 9 | word[(i + 2) % 8] >> 7);
                std::memcpy(word, turned, sizeof word);
            }
            enc[n] = word[n % 8];
            // The mix goes into the stored sub-key but not into word, so the later turns still
            // work on the plain key. It has to be in place before dec is derived from enc below.
            if (n >= 8) enc[n] ^= v.ideaSubkeyMix;
        }
        auto neg = [](uint16_t x) { return static_cast<uint16_t>(0x10000 - x); };
        dec[0] = IdeaInverse(enc[48]);
        dec[1] = neg(enc[49]);
        dec[2] = neg(enc[50]);
        dec[3] = IdeaInverse(enc[51]);
        // Walks the encryption rounds backwards, inverting the multiplied keys and negating the
        // added ones. For r = 1 base is 42, so dec[6] to dec[9] come from enc[42], enc[44],
        // enc[43] and enc[45]. The two added keys change places here because a round swaps its
        // middle words; the first and last groups of dec keep their order.
        for (int r = 1; r < 8; ++r) {
            const int base = 48 - 6 * r;
            dec[6 * r - 2] = enc[base + 4];
            dec[6 * r - 1] = enc[base + 5];
            dec[6 * r] = IdeaInverse(enc[base]);
            dec[6 * r + 1] = neg(enc[base + 2]);
            dec[6 * r + 2] = neg(enc[base + 1]);
            dec[6 * r + 3] = IdeaInverse(enc[base + 3]);
        }
        dec[46] = enc[4];
        dec[47] = enc[5];
        dec[48] = IdeaInverse(enc[0]);
        dec[49] = neg(enc[1]);
        dec[50] = neg(enc[2]);
        dec[51] = IdeaInverse(enc[3]);
    }

    static void Run(uint16_t x[4], const uint16_t z[52]) {
        uint16_t a = x[0], b = x[1], c = x[2], d = x[3];
        for (int r = 0; r < 8; ++r) {
            const uint16_t* k = z + 6 * r;
            a = IdeaMul(a, k[0]);
            b = static_cast<uint16_t>(b + k[1]);
            c = static_cast<uint16_t>(c + k[2]);
            d = IdeaMul(d, k[3]);
            // The two sums a ^ c and b ^ d are unchanged when e and f are later XORed into the
            // words, so the deciphering run computes the same e and f and removes them.
            uint16_t e = IdeaMul(a ^ c, k[4]);
            const uint16_t f = IdeaMul(static_cast<uint16_t>(e + (b ^ d)), k[5]);
            e = static_cast<uint16_t>(e + f);
            a ^= f;
            d ^= e;
            const uint16_t t = static_cast<uint16_t>(b ^ e);
            b = c ^ f;
            c = t;
        }
        x[0] = IdeaMul(a, z[48]);
        // The middle words are taken crosswise, which cancels the swap made at the end of the
        // eighth round.
        x[1] = static_cast<uint16_t>(c + z[49]);
        x[2] = static_cast<uint16_t>(b + z[50]);
        x[3] = IdeaMul(d, z[51]);
    }
};

// ---- LOKI91: 16 rounds ----
constexpr uint16_t kLokiGenerators[16] = {375, 379, 391, 395, 397, 415, 419, 425,
                                          433, 445, 451, 463, 471, 477, 487, 499};

// Multiplies two bytes as polynomials over GF(2). Whenever a reaches bit 8 the generator, which
// has that bit set, brings it back to eight bits: 0x80 times 2 with generator 375 (0x177) gives
// 0x77.
uint8_t GfMul(uint32_t a, uint32_t b, uint32_t generator) {
    uint32_t result = 0;
    while (b) {
        if (b & 1) result ^= a;
        a <<= 1;
        if (a & 0x100) a ^= generator;
        b >>= 1;
    }
    return static_cast<uint8_t>(result);
}

// The two highest and two lowest of the 12 input bits choose the row, and the eight between them
// the column. Input 0xC01 gives row 13 and column 0, so base is (13 * 17) ^ 0xFF = 34.
uint8_t LokiSBox(uint32_t input) {
    const uint32_t row = ((input >> 8) & 0xC) | (input & 0x3), column = (input >> 2) & 0xFF;
    const uint32_t base = (column + ((row * 17) ^ 0xFF)) & 0xFF;
    // base to the 31st power in GF(2^8) modulo the row's generator.
    uint32_t result = 1, square = base;
    for (uint32_t e = 31; e; e >>= 1) {
        if (e & 1) result = GfMul(result, square, kLokiGenerators[row]);
        square = GfMul(square, square, kLokiGenerators[row]);
    }
    return static_cast<uint8_t>(result);
}

struct Loki91 {
    uint32_t subkeys[16];
    uint8_t sbox[4096];

    void Init(const uint8_t* k, const CascadeVariant& v) {
        uint32_t kl = Load32(k, v.littleEndian), kr = Load32(k + 4, v.littleEndian);
        // Each pass takes two sub-keys from each key half and turns that half by 25 bits in all,
        // so four passes fill the 16 sub-keys.
        for (int i = 0; i < 16; i += 4) {
            subkeys[i] = kl;
            kl = Rotl(kl, 12);
            subkeys[i + 1] = kl;
            kl = Rotl(kl, 13);
            subkeys[i + 2] = kr;
            kr = Rotl(kr, 12);
            subkeys[i + 3] = kr;
            kr = Rotl(kr, 13);
        }
        // The table does not depend on the key, but it lives in State and is cleared by Wipe, so
        // it is built again at each keying.
        for (uint32_t i = 0; i < 4096; ++i) sbox[i] = LokiSBox(i);
    }

    uint32_t F(uint32_t r, uint32_t k) const {
        const uint32_t x = r ^ k;
        // The 32 bits are read as four 12-bit windows that overlap by four bits. The top window
        // wraps round: its upper four bits are the lowest four of x.
        const uint32_t s = uint32_t{sbox[((x & 0xF) << 8) | (x >> 24)]} << 24 | uint32_t{sbox[(x >> 16) & 0xFFF]} << 16 |
                           uint32_t{sbox[(x >> 8) & 0xFFF]} << 8 | sbox[x & 0xFFF];
        // The permutation gathers bit b of every output byte into one byte.
        uint32_t out = 0;
        // Output bits 31 to 28 come from bits 31, 23, 15 and 7 of s, the next four from the bits
        // just below those, and so on. An s of 0x80808080 becomes 0xF0000000.
        for (int i = 0; i < 32; ++i) out = (out << 1) | ((s >> (31 - i / 4 - 8 * (i % 4))) & 1);
        return out;
    }

    // The halves are updated in turn, so no swap is needed inside the loop. The closing swap lets
    // Decrypt begin with l as the half that was changed last.
    void Encrypt(uint32_t& l, uint32_t& r) const {
        for (int i = 0; i < 16; i += 2) {
            l ^= F(r, subkeys[i]);
            r ^= F(l, subkeys[i + 1]);
        }
        std::swap(l, r);
    }

    void Decrypt(uint32_t& l, uint32_t& r) const {
        for (int i = 16; i > 0; i -= 2) {
            l ^= F(r, subkeys[i - 1]);
            r ^= F(l, subkeys[i - 2]);
        }
        std::swap(l, r);
    }
};

// ---- RC5-32 ----
constexpr uint32_t kRc5P = 0xB7E15163, kRc5Q = 0x9E3779B9;
constexpr int kRc5MaxRounds = 16;

struct Rc5 {
    uint32_t s[2 * kRc5MaxRounds + 2];
    int rounds;

    void Init(const uint8_t* k, const CascadeVariant& v) {
        // The limits keep the expanded key within s and the key words within l, and keep c at one
        // or more for the modulo below.
        rounds = std::min<int>(v.rc5Rounds, kRc5MaxRounds);
        const int keyBytes = std::clamp<int>(v.rc5KeyBytes, 1, 32);
        const int c = (keyBytes + 3) / 4, t = 2 * rounds + 2;
        uint32_t l[8] = {};
        // Going from the last byte to the first leaves the words little-endian: with five key
        // bytes, l[1] holds k[4] and l[0] holds k[3] to k[0], with k[0] lowest.
        for (int i = keyBytes - 1; i >= 0; --i) l[i / 4] = (l[i / 4] << 8) + k[i];
        s[0] = kRc5P;
        for (int i = 1; i < t; ++i) s[i] = s[i - 1] + kRc5Q;
        uint32_t a = 0, b = 0;
        // Goes three times over the longer of the two arrays while the shorter one repeats. With
        // 10 rounds and 5 key bytes, t is 22 and c is 2, which makes 66 steps.
        for (int n = 0, i = 0, j = 0; n < 3 * std::max(t, c); ++n, i = (i + 1) % t, j = (j + 1) % c) {
            a = s[i] = Rotl(s[i] + a + b, 3);
            b = l[j] = Rotl(l[j] + a + b, a + b);
        }
        WipeSecret(l, sizeof l);
    }

    void Encrypt(uint32_t& a, uint32_t& b, const CascadeVariant& v) const {
        a += s[0];
        b += s[1];
        for (int i = 1; i <= rounds; ++i) {
            a = (Rotl(a ^ b, b) ^ v.rc5Mix) + s[2 * i];
            b = Rotl(b ^ a, a) + s[2 * i + 1];
        }
    }

    void Decrypt(uint32_t& a, uint32_t& b, const CascadeVariant& v) const {
        for (int i = rounds; i >= 1; --i) {
            // b is restored first, because its rotation used the final a of the round; the
            // restored b then gives the count for a. The mix is removed between the subtraction
            // and the rotation, opposite to Encrypt.
            b = Rotr(b - s[2 * i + 1], a) ^ a;
            a = Rotr((a - s[2 * i]) ^ v.rc5Mix, b) ^ b;
        }
        b -= s[1];
        a -= s[0];
    }
};

// ---- SEAL 3.0-style keystream ----
constexpr int kSealWordsPerCounter = 1024;

// Three tables made from the key. Generate reads them with a block counter and changes none of
// them, so any block can be produced without the ones before it.
struct Seal {
    uint32_t t[512], s[256], r[16];

    // The compression function of SHA-1 with our step constants: the key
    // words as the chaining value, the index as the first message word.
    static void G(const uint32_t key[5], uint32_t index, const CascadeVariant& v, uint32_t out[5]) {
        // The initialiser also sets the other words to zero; the message expansion needs words 1
        // to 15 to be so.
        uint32_t w[80] = {index};
        for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = key[0], b = key[1], c = key[2], d = key[3], e = key[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f;
            if (i < 20) f = (b & c) | (~b & d);
            else if (i < 40 || i >= 60) f = b ^ c ^ d;
            else f = (b & c) | (b & d) | (c & d);
            const uint32_t temp = Rotl(a, 5) + f + e + w[i] + v.sealG[i / 20];
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = temp;
        }
        out[0] = key[0] + a;
        out[1] = key[1] + b;
        out[2] = key[2] + c;
        out[3] = key[3] + d;
        out[4] = key[4] + e;
    }

    static void Fill(uint32_t* table, int count, uint32_t base, const uint32_t key[5], const CascadeVariant& v) {
        uint32_t h[5];
        for (int i = 0; i < count; ++i) {
            // One call of G gives five table words. The 512 words of t use indexes 0 to 102, the
            // last call giving just two, and the bases 0x1000 and 0x2000 keep the indexes of s and
            // r apart from these.
            if (i % 5 == 0) G(key, base + i / 5, v, h);
            table[i] = h[i % 5];
        }
    }

    void Init(const uint8_t* k, const CascadeVariant& v) {
        uint32_t key[5];
        for (int i = 0; i < 5; ++i) key[i] = ReadBe32(k + 4 * i);
        Fill(t, 512, 0, key, v);
        Fill(s, 256, 0x1000, key, v);
        Fill(r, 16, 0x2000, key, v);
        WipeSecret(key, sizeof key);
    }

    // 1024 keystream words for one counter value.
    void Generate(uint32_t n, uint32_t* out) const {
        for (int l = 0; l < 4; ++l) {
            // Each of the four passes mixes the counter with its own four words of r and writes
            // 256 of the 1024 words.
            uint32_t a = n ^ r[4 * l], b = Rotr(n, 8) ^ r[4 * l + 1], c = Rotr(n, 16) ^ r[4 * l + 2],
                     d = Rotr(n, 24) ^ r[4 * l + 3];
            uint32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0, p, q;
            for (int j = 0; j < 2; ++j) {
                // The mask leaves a multiple of 4 up to 2044, a byte offset into t, so dividing by
                // 4 gives an index from 0 to 511.
                p = a & 0x7FC; b += t[p / 4]; a = Rotr(a, 9);
                p = b & 0x7FC; c += t[p / 4]; b = Rotr(b, 9);
                p = c & 0x7FC; d += t[p / 4]; c = Rotr(c, 9);
                p = d & 0x7FC; a += t[p / 4]; d = Rotr(d, 9);
                // The registers are saved after the first of the two mixing rounds. The main loop
                // adds them back by turns, n1 and n2 after even steps, n3 and n4 after odd ones.
                if (j == 0) {
                    n1 = d;
                    n2 = b;
                    n3 = a;
                    n4 = c;
                }
            }
            for (int i = 0; i < 64; ++i) {
                p = a & 0x7FC; b += t[p / 4]; a = Rotr(a, 9); b ^= a;
                q = b & 0x7FC; c ^= t[q / 4]; b = Rotr(b, 9); c += b;
                // From here on p and q carry their former values into the next offset, so the
                // order of these eight lines is part of the result.
                p = (p + c) & 0x7FC; d += t[p / 4]; c = Rotr(c, 9); d ^= c;
                q = (q + d) & 0x7FC; a ^= t[q / 4]; d = Rotr(d, 9); a += d;
                p = (p + a) & 0x7FC; b ^= t[p / 4]; a = Rotr(a, 9);
                q = (q + b) & 0x7FC; c += t[q / 4]; b = Rotr(b, 9);
                p = (p + c) & 0x7FC; d ^= t[p / 4]; c = Rotr(c, 9);
                q = (q + d) & 0x7FC; a += t[q / 4]; d = Rotr(d, 9);
                uint32_t* y = out + 256 * l + 4 * i;
                y[0] = b + s[4 * i];
                y[1] = c ^ s[4 * i + 1];
                y[2] = d + s[4 * i + 2];
                y[3] = a ^ s[4 * i + 3];
                if (i % 2 == 0) {
                    a += n1;
                    c += n2;
                } else {
                    a += n3;
                    c += n4;
                }
            }
        }
    }

    // The length counts 4-byte words. The counter starts at zero in each call, so applying it
    // again to the same buffer restores it; a short last block uses just the beginning of its 1024
    // words.
    void Apply(uint8_t* data, size_t words) const {
        std::vector<uint32_t> stream(kSealWordsPerCounter);
        for (size_t at = 0, counter = 0; at < words; at += kSealWordsPerCounter, ++counter) {
            Generate(static_cast<uint32_t>(counter), stream.data());
            const size_t n = std::min<size_t>(kSealWordsPerCounter, words - at);
            for (size_t i = 0; i < n; ++i) PutLe32(data + 4 * (at + i), ReadLe32(data + 4 * (at + i)) ^ stream[i]);
        }
        WipeSecret(stream.data(), stream.size() * sizeof(uint32_t));
    }
};

}  // namespace

struct CipherCascade::State {
    uint32_t selection;
    CascadeVariant variant;
    ThreeWay threeWay;
    A51 a51;
    Blowfish blowfish;
    Gost gost;
    Idea idea;
    Loki91 loki;
    Rc5 rc5;
    Seal seal;
};

const CascadeVariant& OurCascadeVariant() {
    static const CascadeVariant variant{};
    return variant;
}

// Starts from our values and replaces those that differ. The RC5 round count and key length stay
// at ours, so a caller who needs other sizes sets them in the returned copy.
CascadeVariant PublishedCascadeVariant() {
    CascadeVariant v;
    v.littleEndian = false;
    v.threeWayMix = false;
    const uint32_t taps[3] = {0x072000, 0x300000, 0x700080};
    const uint8_t clocks[3] = {8, 10, 10}, outs[3] = {18, 21, 22};
    for (int i = 0; i < 3; ++i) {
        v.a51Taps[i] = taps[i];
        v.a51Clock[i] = clocks[i];
        v.a51Out[i] = outs[i];
    }
    v.a51SBoxMask = false;
    v.blowfishZeroP = false;
    v.blowfishSignedKey = false;
    v.blowfishFMix = v.blowfishRoundMix = 0;
    v.gostRounds = 32;
    // The key words run upwards three times and then once downwards: entry 23 is 7, entry 24 is
    // again 7, and entry 31 is 0.
    for (int i = 0; i < 32; ++i) v.gostOrder[i] = static_cast<uint8_t>(i < 24 ? i % 8 : 7 - i % 8);
    v.ideaSubkeyMix = 0;
    v.rc5Mix = 0;
    const uint32_t sha1[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    std::memcpy(v.sealG, sha1, sizeof sha1);
    return v;
}

// The parentheses value-initialise State, so the selection starts at zero rather than undefined.
CipherCascade::CipherCascade() : state_(new State()) {}

CipherCascade::~CipherCascade() {
    Wipe();
    delete state_;
}

// Wiping first removes the schedules of ciphers that the new selection leaves out. The variant is
// copied, so the caller's object need not outlive the call, and selection bits above the low eight
// are dropped.
void CipherCascade::Init(uint32_t selection, const uint8_t key[kCascadeKeySize], const CascadeVariant& variant) {
    Wipe();
    State& s = *state_;
    s.selection = selection & 0xFF;
    s.variant = variant;
    // The ciphers all read from the start of the same key, not from separate parts: 3-Way takes 12
    // bytes, A5/1 and LOKI91 8, Blowfish and IDEA 16, SEAL 20, GOST all 32, and RC5 as many as the
    // variant says.
    if (s.selection & kCascadeThreeWay) s.threeWay.Init(key);
    if (s.selection & kCascadeA51) s.a51.Init(key);
    if (s.selection & kCascadeBlowfish) s.blowfish.Init(key, 16, variant);
    if (s.selection & kCascadeGost) s.gost.Init(key);
    if (s.selection & kCascadeIdea) s.idea.Init(key, variant);
    if (s.selection & kCascadeLoki91) s.loki.Init(key, variant);
    if (s.selection & kCascadeRc5) s.rc5.Init(key, variant);
    if (s.selection & kCascadeSeal) s.seal.Init(key, variant);
}

namespace {

// Runs a cipher over each 8-byte block as two 32-bit words.
template <typename Op>
void EachPair(uint8_t* buffer, size_t n, bool little, Op op) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = buffer + 8 * i;
        uint32_t a = Load32(p, little), b = Load32(p + 4, little);
        op(a, b);
        Store32(p, a, little);
        Store32(p + 4, b, little);
    }
}

template <typename Op>
void EachIdeaBlock(uint8_t* buffer, size_t n, bool little, Op op) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = buffer + 8 * i;
        uint16_t x[4];
        for (int j = 0; j < 4; ++j) x[j] = little ? ReadLe16(p + 2 * j) : ReadBe16(p + 2 * j);
        op(x);
        for (int j = 0; j < 4; ++j) {
            if (little) PutLe16(p + 2 * j, x[j]);
            else PutBe16(p + 2 * j, x[j]);
        }
    }
}

template <typename Op>
void EachThreeWayBlock(uint8_t* buffer, size_t n, Op op) {
    // Blocks here are 12 bytes, so 4 or 8 bytes at the end stay untouched by this cipher when n is
    // not a multiple of 3. For n = 2, one block is done and 4 of the 16 bytes are left.
    for (size_t i = 0; i < 8 * n / 12; ++i) {
        uint8_t* p = buffer + 12 * i;
        uint32_t a[3] = {ReadLe32(p), ReadLe32(p + 4), ReadLe32(p + 8)};
        op(a);
        for (int j = 0; j < 3; ++j) PutLe32(p + 4 * j, a[j]);
    }
}

}  // namespace

// The order of these lines is part of the format, and a change here needs the mirrored change in
// Decrypt. GOST and RC5 read their words little-endian whatever the variant says.
void CipherCascade::Encrypt(uint8_t* buffer, size_t n) const {
    const State& s = *state_;
    const CascadeVariant& v = s.variant;
    const bool le = v.littleEndian;
    if (s.selection & kCascadeA51) s.a51.Apply(buffer, 8 * n, v);
    if (s.selection & kCascadeBlowfish) EachPair(buffer, n, le, [&](uint32_t& a, uint32_t& b) { s.blowfish.EncryptWords(a, b, v); });
    if (s.selection & kCascadeGost) EachPair(buffer, n, true, [&](uint32_t& a, uint32_t& b) { s.gost.Run(a, b, v, false); });
    if (s.selection & kCascadeIdea) EachIdeaBlock(buffer, n, le, [&](uint16_t* x) { Idea::Run(x, s.idea.enc); });
    if (s.selection & kCascadeLoki91) EachPair(buffer, n, le, [&](uint32_t& a, uint32_t& b) { s.loki.Encrypt(a, b); });
    if (s.selection & kCascadeRc5) EachPair(buffer, n, true, [&](uint32_t& a, uint32_t& b) { s.rc5.Encrypt(a, b, v); });
    if (s.selection & kCascadeSeal) s.seal.Apply(buffer, 2 * n);
    if (s.selection & kCascadeThreeWay) EachThreeWayBlock(buffer, n, [&](uint32_t* a) { s.threeWay.Encrypt(a, v); });
}

void CipherCascade::Decrypt(uint8_t* buffer, size_t n) const {
    const State& s = *state_;
    const CascadeVariant& v = s.variant;
    const bool le = v.littleEndian;
    if (s.selection & kCascadeThreeWay) EachThreeWayBlock(buffer, n, [&](uint32_t* a) { s.threeWay.Decrypt(a, v); });
    // The two keystream ciphers use the same Apply in both directions, as XORing the same stream
    // again removes it; they still have to keep their mirrored place among the block ciphers.
    if (s.selection & kCascadeSeal) s.seal.Apply(buffer, 2 * n);
    if (s.selection & kCascadeRc5) EachPair(buffer, n, true, [&](uint32_t& a, uint32_t& b) { s.rc5.Decrypt(a, b, v); });
    if (s.selection & kCascadeLoki91) EachPair(buffer, n, le, [&](uint32_t& a, uint32_t& b) { s.loki.Decrypt(a, b); });
    if (s.selection & kCascadeIdea) EachIdeaBlock(buffer, n, le, [&](uint16_t* x) { Idea::Run(x, s.idea.dec); });
    if (s.selection & kCascadeGost) EachPair(buffer, n, true, [&](uint32_t& a, uint32_t& b) { s.gost.Run(a, b, v, true); });
    if (s.selection & kCascadeBlowfish) EachPair(buffer, n, le, [&](uint32_t& a, uint32_t& b) { s.blowfish.DecryptWords(a, b, v); });
    if (s.selection & kCascadeA51) s.a51.Apply(buffer, 8 * n, v);
}

void CipherCascade::Wipe() {
    // Clears the raw bytes, then builds a new State in the same memory, so the variant has its
    // defaults again and the object stays usable for Init, or for the destructor's delete.
    WipeSecret(state_, sizeof *state_);
    new (state_) State();
}

uint32_t CipherCascade::Selection() const { return state_->selection; }
