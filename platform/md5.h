// MD5 (RFC 1321): the digest a UIF file carries over its own bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bytes added, low and high words
    uint32_t buffered;  // bytes waiting in buffer
    uint8_t buffer[128];
};

void Md5Init(Md5Context& context);
void Md5Update(const void* bytes, size_t length, Md5Context& context);
// Whole 64-byte blocks straight into the state; only while nothing is buffered.
void Md5ProcessBlocks(const void* bytes, size_t length, Md5Context& context);
void Md5Finish(Md5Context& context, uint8_t digest[16]);
