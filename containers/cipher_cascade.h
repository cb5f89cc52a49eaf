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

// The departures from the published designs, and the sizes the cascade
// uses. Default: ours. PublishedCascadeVariant() gives the published values
// (block words big-endian where the design says so).
struct CascadeVariant {
    bool littleEndian = true;            // block words of Blowfish, IDEA and LOKI91 read little-endian
    bool threeWayMix = true;             // extra mixing step after the last theta
    uint32_t threeWayMixConstant = 0x5A1C93E7;
    uint32_t a51Taps[3] = {0x064001, 0x280005, 0x640201};  // feedback taps of the 19-, 22- and 23-bit registers
    uint8_t a51Clock[3] = {7, 11, 12};   // clocking bit of each register
    uint8_t a51Out[3] = {17, 20, 21};    // output bit of each register
    bool a51SBoxMask = true;             // keystream bytes also take the low byte of an S-box word
    bool blowfishZeroP = true;           // the P-array starts at zero, not at the digits of pi
    bool blowfishSignedKey = true;       // key bytes packed into words as signed values
    uint32_t blowfishFMix = 0x3C6EF372;  // XORed into the F output
    uint32_t blowfishRoundMix = 0xA54FF53A;  // XORed into each round's result
    uint8_t gostRounds = 28;
    uint8_t gostOrder[32] = {0, 5, 2, 7, 4, 1, 6, 3, 1, 6, 3, 0, 5, 2, 7, 4, 2, 7, 4, 1, 6, 3, 0, 5, 3, 0, 5, 2};
    uint16_t ideaSubkeyMix = 0x9E37;     // XORed into derived sub-keys 9 to 52
    uint32_t rc5Mix = 0x510E527F;        // XORed in the first word's half-round
    uint8_t rc5Rounds = 10;
    uint8_t rc5KeyBytes = 5;
    uint32_t sealG[4] = {0x1F83D9AB, 0x5BE0CD19, 0x9B05688C, 0x6A09E667};  // step constants of G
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
