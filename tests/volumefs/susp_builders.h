// Small byte builders for the hand-made records of the volumefs tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbytes {

using Bytes = std::vector<uint8_t>;

// Writes v twice into eight bytes that must already exist, low byte first, then high byte first:
// 0x01020304 becomes 04 03 02 01 01 02 03 04.
inline void PutBoth32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        b[at + 7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

inline Bytes Entry(const char* sig, const Bytes& body) {
    // The length byte counts the four header bytes too, so CeEntry's 24-byte body gives 28; a body
    // over 251 bytes would wrap it.
    Bytes e = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), static_cast<uint8_t>(4 + body.size()), 1};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

inline Bytes TextBody(uint8_t flags, const std::string& text) {
    Bytes b = {flags};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

inline Bytes CeEntry(uint32_t sector, uint32_t offset, uint32_t length) {
    Bytes body(24, 0);
    PutBoth32(body, 0, sector);
    PutBoth32(body, 8, offset);
    PutBoth32(body, 16, length);
    return Entry("CE", body);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A directory record: identifier, flags, extent, size and system use.
inline Bytes Record(const std::string& id, uint8_t flags, uint32_t extent, uint32_t size, const Bytes& systemUse = {}) {
    // An identifier of even length gets one pad byte, so system use starts at an even offset:
    // "ABCD" gives 33 + 4 + 1 = 38.
    size_t length = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0) + systemUse.size();
    Bytes r(length, 0);
    r[0] = static_cast<uint8_t>(length);
    PutBoth32(r, 2, extent);
    PutBoth32(r, 10, size);
    r[18] = 126;  // 2026
    r[19] = 12;
    r[20] = 13;
    r[21] = 7;
    r[22] = 30;
    r[23] = 40;
    r[25] = flags;
    // Volume sequence number 1 in both byte orders.
    r[28] = 1;
    r[31] = 1;
    r[32] = static_cast<uint8_t>(id.size());
    std::copy(id.begin(), id.end(), r.begin() + 33);
    // Placed back from the end, which leaves the pad byte zero.
    std::copy(systemUse.begin(), systemUse.end(), r.end() - static_cast<std::ptrdiff_t>(systemUse.size()));
    return r;
}

}  // namespace testbytes
