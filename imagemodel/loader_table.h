// The boot information table of a no-emulation loader lying in the opened
// image: found by what it holds, so that a write that moves the loader can
// tell it its new place.
#pragma once

#include <cstdint>
#include <span>

class QuarnellControl;

// Whether the loader whose first sector `first` was read from `sector` of
// the opened image carries a boot information table true for that place:
// the primary descriptor's sector, `sector` itself, a length inside
// `roomBytes` and the checksum of that many bytes. `length` is what the
// table records when it is one, else 0. A read error is returned as such.
[[nodiscard]] int FindImageLoaderTable(QuarnellControl& control, uint32_t sector, std::span<const uint8_t> first,
                                       uint64_t roomBytes, uint32_t& length);
