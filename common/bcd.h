// Packed-BCD counter step for the minute, second and frame bytes of CD sector
// headers.
#pragma once

#include <cstdint>

// The byte plus one in packed BCD: a carry out of the low digit clears it and
// adds one to the high digit; when that carry takes the high digit past 9 the
// result is 0x00 (0x09 -> 0x10, 0x59 -> 0x60, 0x99 -> 0x00).
uint8_t IncrementBCD(uint8_t value);
