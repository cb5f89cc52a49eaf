// The packed local date and time of FAT and exFAT entries as a FILETIME,
// taken as it stands (no time-zone change).
#pragma once

#include <cstdint>

// date: day bits 0-4, month 5-8, year - 1980 from bit 9; time: seconds / 2
// bits 0-4, minutes 5-10, hours 11-15. A date without day or month is none (0).
inline uint64_t DosDateTimeToFileTime(uint16_t date, uint16_t time) {
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = 1980 + (date >> 9);
    if (day == 0 || month == 0 || month > 12) return 0;
    const int seconds = (time & 0x1F) * 2;
    const int minutes = (time >> 5) & 0x3F;
    const int hours = time >> 11;
    // Days from 1970-01-01 of a proleptic Gregorian date.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    const int64_t unixSeconds = days * 86400 + hours * 3600 + minutes * 60 + seconds;
    constexpr int64_t kEpochDelta = 11644473600LL;
    constexpr int64_t kTicksPerSecond = 10000000LL;
    return static_cast<uint64_t>(unixSeconds + kEpochDelta) * kTicksPerSecond;
}

// exFAT's 32-bit timestamp: the time in the low half, the date in the high.
inline uint64_t PackedDateTimeToFileTime(uint32_t stamp) {
    return DosDateTimeToFileTime(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp));
}
