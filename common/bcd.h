// Packed-BCD helpers for the minute, second and frame bytes of CD sector
// headers and TOC entries.
#pragma once

#include <cstdint>

// The byte plus one in packed BCD: a carry out of the low digit clears it and
// adds one to the high digit; when that carry takes the high digit past 9 the
// result is 0x00 (0x09 -> 0x10, 0x59 -> 0x60, 0x99 -> 0x00).
uint8_t IncrementBCD(uint8_t value);

// The packed-BCD byte of a value 0..99: (value / 10) * 16 + value mod 10.
uint8_t CdcToBcd(uint8_t value);

// The plain value of a packed-BCD byte: (b >> 4) * 10 + (b & 15).
inline uint32_t BcdToBinary(uint8_t b) { return (b >> 4) * 10u + (b & 15u); }

// Both digits of the byte are 0..9.
inline bool IsValidBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 15) <= 9; }
