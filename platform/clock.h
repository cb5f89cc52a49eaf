// UTC clock helpers. Every conversion here is pure arithmetic on the civil
// calendar, so the local time zone and the TZ variable never enter.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Broken-down UTC time with the fields the engine stores in its records.
struct UtcTime {
    int year = 1970;  // full year, e.g. 2024
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;   // 0..59
    int second = 0;   // 0..59 (a leap second is folded into the next minute)
    int weekday = 4;  // 0 = Sunday
    int yearDay = 0;  // 0..365
};

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t CurrentUnixTime();

// Test seam: the current time stands still at seconds until released, so
// two writes made apart can be compared byte for byte.
void FixCurrentTime(int64_t seconds);
void ReleaseCurrentTime();
UtcTime CurrentUtcTime();

UtcTime UnixTimeToUtc(int64_t seconds);

// Inverse of UnixTimeToUtc; fields outside their range are carried as
// timegm would (month 13 is January of the next year, second 60 the next
// minute); weekday and yearDay are ignored.
int64_t UtcToUnixTime(const UtcTime& time);

// 64-bit file time: 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;
inline constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600;  // 1601 -> 1970

uint64_t UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds = 0);
// Whole seconds, rounded down.
int64_t FileTimeToUnixTime(uint64_t fileTime);
uint64_t TimespecToFileTime(const struct timespec& time);
uint64_t CurrentFileTime();

}  // namespace platform
