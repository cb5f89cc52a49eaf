/*
 * Steps and encodes packed-BCD bytes by arithmetic on their two digits.
 */
#include "common/bcd.h"

uint8_t IncrementBCD(uint8_t value) {
    uint8_t sum = static_cast<uint8_t>(value + 1);
    if ((sum & 0x0F) < 10) return sum;
    const unsigned high = (sum >> 4) + 1u;
    if (high > 9) return 0x00;
    return static_cast<uint8_t>(high << 4);
}

// 59 gives 9 + 80 = 89, which is 0x59.
uint8_t CdcToBcd(uint8_t value) { return static_cast<uint8_t>(value % 10 + value / 10 * 16); }
