// DES (FIPS 46) in ECB mode, and the key the UIF format derives from a pass
// phrase. Key set-up works only in the caller's key: no shared state, so any
// number of threads may build keys at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Both key schedules of one key: sixteen 48-bit round keys, each kept as two
// 24-bit halves, in round order for enciphering and in reverse for
// deciphering. 256 bytes.
struct DesKey {
    uint32_t encrypt[32];
    uint32_t decrypt[32];
};
static_assert(sizeof(DesKey) == 256);

// Builds both schedules from the first 8 bytes of key (parity bits unused).
void DesSetKey(DesKey& out, const uint8_t* key);
// n 8-byte blocks in place, each on its own, most significant byte first.
void DesEncryptBlocks(const DesKey& key, uint8_t* buffer, size_t n);
void DesDecryptBlocks(const DesKey& key, uint8_t* buffer, size_t n);

inline constexpr size_t kPassPhraseBufferSize = 32;

// The pass phrase's key: the text (at most `maxChars` bytes of it) in a
// zero-filled 32-byte buffer read as four little-endian 64-bit words, words
// 2 to 4 added to word 1; its 8 bytes in memory order key DES. Every copy of
// the text is wiped before returning.
void DesKeyFromPassPhrase(DesKey& out, const char* text, size_t maxChars);

// Clears memory that held a secret in a way the compiler does not drop.
void WipeSecret(void* data, size_t size);
