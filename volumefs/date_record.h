// The 6-byte date of a node: the first six bytes of an ISO 9660 directory
// record date, in UTC.
#pragma once

#include <cstdint>

struct DateRecord {
    uint8_t year = 0;  // years since 1900
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;

    bool operator==(const DateRecord&) const = default;
};
static_assert(sizeof(DateRecord) == 6);

// The six date bytes (years since 1900, month, day, hour, minute, second) as
// seconds since 1970 UTC; false for a calendar time that does not exist.
bool DateBytesToUnixTime(const uint8_t date[6], int64_t* seconds);

// The reverse; false when the year does not fit the single year byte.
bool UnixTimeToDateBytes(int64_t seconds, uint8_t date[6]);
