// Field readers over the bytes of on-disc records. Callers check that the
// whole field lies inside the record before they read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volumefs {

inline uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint16_t ReadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// ISO 9660 "both-byte-order" numbers: the little-endian half is the one read,
// as most readers do; the big-endian half is often wrong on home-made images.
inline uint32_t ReadBoth32(const uint8_t* p) { return ReadLe32(p); }
inline uint16_t ReadBoth16(const uint8_t* p) { return ReadLe16(p); }

}  // namespace volumefs
