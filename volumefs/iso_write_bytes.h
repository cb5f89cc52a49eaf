// Field writers for the on-disc records the ISO 9660 writers build: every
// number goes through one of these, little-endian, big-endian or both ("both"
// is the little-endian value followed by the big-endian one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

namespace isowrite {

inline void PutBoth16(uint8_t* p, uint16_t v) {
    PutLe16(p, v);
    PutBe16(p + 2, v);
}

inline void PutBoth32(uint8_t* p, uint32_t v) {
    PutLe32(p, v);
    PutBe32(p + 4, v);
}

}  // namespace isowrite
