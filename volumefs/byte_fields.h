// Field readers over the bytes of ISO 9660 records. Callers check that the
// whole field lies inside the record before they read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

namespace volumefs {

// ISO 9660 "both-byte-order" numbers: the little-endian half is the one read,
// as most readers do; the big-endian half is often wrong on home-made images.
inline uint32_t ReadBoth32(const uint8_t* p) { return ReadLe32(p); }
inline uint16_t ReadBoth16(const uint8_t* p) { return ReadLe16(p); }

}  // namespace volumefs
