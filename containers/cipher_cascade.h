// The cipher cascade of UIF files of scheme 2: up to eight ciphers, chosen by
// one selection byte and keyed from one 32-byte key, applied one after the
// other to a buffer of whole 8-byte units. The block ciphers run on each
// block alone (no chaining) and the two keystreams restart at every call, so
// equal bytes at any place of a file encipher alike. The ciphers follow their
// published designs with departures of our own (constants, order, taps);
// every departure is a field of CascadeVariant, so a test can set it to the
// published value and check the design against its published vectors.
#pragma once

#include <cstddef>
#include <cstdint>

enum CascadeCipher : uint32_t {
    kCascadeThreeWay = 0x01,
    kCascadeA51 = 0x02,
    kCascadeBlowfish = 0x04,
    kCascadeGost = 0x08,
    kCascadeIdea = 0x10,
    kCascadeLoki91 = 0x20,
    kCascadeRc5 = 0x40,
    kCascadeSeal = 0x80,
};

inline constexpr size_t kCascadeKeySize = 32;

// The departures from the published designs. Default: ours.
struct CascadeVariant {
    uint32_t threeWayMix = 0x5A1C93E7;   // 3-Way: extra mixing step after the last theta (0: none)
    bool threeWayMixStep = true;
    uint32_t a51Taps[3] = {0x072000, 0x300000 | 0x000003, 0x700080};  // feedback taps of the three registers
    uint32_t a51Clock[3] = {8, 10, 10};  // clocking bit of each register
    bool a51SBoxMask = true;             // keystream bytes also XOR the first Blowfish S-box
    bool blowfishZeroP = true;           // P-array starts at zero (else the published digits)
    bool blowfishSignedKey = true;       // key bytes packed as signed values
    uint32_t blowfishFMix = 0x3C6EF372;  // XORed into the F output
    uint32_t blowfishRoundMix = 0xA54FF53A;  // XORed into each round's result
    uint8_t gostRounds = 28;             // with our key order; 32 is the published schedule
    uint16_t ideaSubkeyMix = 0x9E37;     // XORed into derived sub-keys 9 to 52
    uint32_t rc5Mix = 0x510E527F;        // XORed in the first word's half-round
    uint32_t sealG[4] = {0x1F83D9AB, 0x5BE0CD19, 0x9B05688C, 0x6A09E667};  // round constants of G
    bool littleEndian = true;            // block words read little-endian (published: big-endian)
};

const CascadeVariant& OurCascadeVariant();
CascadeVariant PublishedCascadeVariant();

class CipherCascade {
public:
    CipherCascade();
    ~CipherCascade();
    CipherCascade(const CipherCascade&) = delete;
    CipherCascade& operator=(const CipherCascade&) = delete;

    // Clears everything, stores the selection and keys every chosen cipher.
    void Init(uint32_t selection, const uint8_t key[kCascadeKeySize],
              const CascadeVariant& variant = OurCascadeVariant());
    // The first 8n bytes of buffer in place; the bytes after them are untouched.
    void Encrypt(uint8_t* buffer, size_t n) const;
    void Decrypt(uint8_t* buffer, size_t n) const;
    // Clears all key material (every cipher's state) and the selection.
    void Wipe();

    uint32_t Selection() const;

    struct State;

private:
    State* state_;
};
