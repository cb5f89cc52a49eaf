/*
 * Computes an MD5 digest over data that may arrive in pieces of any size. Md5Init must come first;
 * Md5Update then passes whole 64-byte blocks to Transform and keeps the remainder in the context's
 * buffer for the next call. Md5Finish adds the padding and the length through that same path and
 * writes out the state. The context's count holds only the bytes already transformed, so the full
 * length is count plus buffered.
 */
#include "platform/md5.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// MD5 words are little-endian; platform/ sits below the tree's byte-order helpers.
uint32_t WordAt(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the lowest bytes of v, least significant first; bytes may be at most 8, the width of v.
void PutWords(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr size_t kBlock = 64;

// T[i] = floor(2^32 * |sin(i + 1)|).
const std::array<uint32_t, 64>& SineTable() {
    // Built on first use and then shared; the initialisation of a local static is thread-safe.
    static const std::array<uint32_t, 64> table = [] {
        std::array<uint32_t, 64> t{};
        for (int i = 0; i < 64; ++i) t[i] = static_cast<uint32_t>(std::fabs(std::sin(i + 1.0)) * 4294967296.0);
        return t;
    }();
    return table;
}

constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since a shift by 32 is undefined; the amounts in kShift run from 4
// to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t Step(uint32_t a, uint32_t b, uint32_t f, uint32_t x, uint32_t t, int shift) {
    return b + Rotl(a + f + x + t, shift);
}

void Transform(uint32_t state[4], const uint8_t* block) {
    const auto& t = SineTable();
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = WordAt(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each step makes a new b from the others; the four words then turn by one.
#define MD5_TURN(f, g, round)                                                  \
    {                                                                          \
        const uint32_t next = Step(a, b, f, x[g], t[i], kShift[round][i % 4]); \
        a = d;                                                                 \
        d = c;                                                                 \
        c = b;                                                                 \
        b = next;                                                              \
    }
#pragma GCC unroll 16
    // Each round reads all 16 words once, in its own order: the second starts with words 1, 6 and
    // 11.
    for (int i = 0; i < 16; ++i) MD5_TURN((b & c) | (~b & d), i, 0)
#pragma GCC unroll 16
    for (int i = 16; i < 32; ++i) MD5_TURN((b & d) | (c & ~d), (5 * i + 1) % 16, 1)
#pragma GCC unroll 16
    for (int i = 32; i < 48; ++i) MD5_TURN(b ^ c ^ d, (3 * i + 5) % 16, 2)
#pragma GCC unroll 16
    for (int i = 48; i < 64; ++i) MD5_TURN(c ^ (b | ~d), (7 * i) % 16, 3)
#undef MD5_TURN
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void AddCount(Md5Context& context, size_t length) {
    // Adding in 64 bits carries between the halves: a low word of 0xFFFFFFC0 plus 64 becomes 0 and
    // the high word grows by one.
    const uint64_t total = (static_cast<uint64_t>(context.count[1]) << 32 | context.count[0]) + length;
    context.count[0] = static_cast<uint32_t>(total);
    context.count[1] = static_cast<uint32_t>(total >> 32);
}

}  // namespace

void Md5Init(Md5Context& context) {
    std::memset(&context, 0, sizeof context);
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void Md5ProcessBlocks(const void* bytes, size_t length, Md5Context& context) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // A tail shorter than a block is neither hashed nor counted; Md5Update keeps it back itself.
    const size_t whole = length - length % kBlock;
    for (size_t at = 0; at < whole; at += kBlock) Transform(context.state, p + at);
    AddCount(context, whole);
}

void Md5Update(const void* bytes, size_t length, Md5Context& context) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Older bytes must be hashed first. With 60 buffered and 100 arriving, 4 complete the block,
    // 64 go straight to the state and 32 are left in the buffer.
    if (context.buffered) {
        const size_t take = std::min(length, kBlock - context.buffered);
        std::memcpy(context.buffer + context.buffered, p, take);
        context.buffered += static_cast<uint32_t>(take);
        p += take;
        length -= take;
        if (context.buffered < kBlock) return;
        Md5ProcessBlocks(context.buffer, kBlock, context);
        context.buffered = 0;
    }
    const size_t whole = length - length % kBlock;
    if (whole) Md5ProcessBlocks(p, whole, context);
    std::memcpy(context.buffer, p + whole, length - whole);
    context.buffered = static_cast<uint32_t>(length - whole);
}

void Md5Finish(Md5Context& context, uint8_t digest[16]) {
    // Must be taken before the padding goes through Md5Update, which changes both count and
    // buffered.
    const uint64_t bits = ((static_cast<uint64_t>(context.count[1]) << 32 | context.count[0]) + context.buffered) * 8;
    uint8_t pad[2 * kBlock] = {0x80};
    // Leaves exactly 8 bytes for the length at the end of a block. With 3 bytes buffered the
    // padding is 53 (3 + 53 + 8 = 64); with 60 it is 60 and fills a second block (128).
    const size_t padLength = (context.buffered < 56 ? 56 : 120) - context.buffered;
    PutWords(pad + padLength, bits, 8);
    Md5Update(pad, padLength + 8, context);
    for (int i = 0; i < 4; ++i) PutWords(digest + 4 * i, context.state[i], 4);
}
