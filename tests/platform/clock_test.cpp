/*
 * Checks the conversions between Unix seconds, broken-down UTC time and file times against fixed
 * dates, against gmtime_r and at the ends of the file-time range. The fixed dates go both ways,
 * while the sweep compares one direction under a time zone that must have no effect. Two tests
 * also read the real clock and allow a few seconds to pass between readings.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace platform;

TEST(Clock, KnownDatesBothWays) {
    // Weekdays count from Sunday as 0 and days of the year from 0, so second 0, a Thursday, has 4
    // and 0. Second -1 must fall on the day before, which needs division that rounds down and not
    // towards zero.
    struct Case { int64_t seconds; int year, month, day, hour, minute, second, weekday, yearDay; };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},       // leap day of a 400-year
        {4107542399, 2100, 2, 28, 23, 59, 59, 0, 58},   // 2100 is not a leap year
        {4107542400, 2100, 3, 1, 0, 0, 0, 1, 59},
        {2147483648, 2038, 1, 19, 3, 14, 8, 2, 18},     // past 32-bit time_t
        {-11644473600, 1601, 1, 1, 0, 0, 0, 1, 0},
        {253402300799, 9999, 12, 31, 23, 59, 59, 5, 364},
    };
    for (const auto& c : cases) {
        const UtcTime t = UnixTimeToUtc(c.seconds);
        EXPECT_EQ(t.year, c.year) << c.seconds;
        EXPECT_EQ(t.month, c.month) << c.seconds;
        EXPECT_EQ(t.day, c.day) << c.seconds;
        EXPECT_EQ(t.hour, c.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.minute) << c.seconds;
        EXPECT_EQ(t.second, c.second) << c.seconds;
        EXPECT_EQ(t.weekday, c.weekday) << c.seconds;
        EXPECT_EQ(t.yearDay, c.yearDay) << c.seconds;
        EXPECT_EQ(UtcToUnixTime(t), c.seconds);
    }
    // Out-of-range fields carry like timegm.
    EXPECT_EQ(UtcToUnixTime({2023, 13, 1, 0, 0, 0}), UtcToUnixTime({2024, 1, 1, 0, 0, 0}));
    // Day 0 of March is the last day of February, the 29th in 2024, and 60 seconds become one
    // minute.
    EXPECT_EQ(UtcToUnixTime({2024, 3, 0, 0, 0, 60}), UtcToUnixTime({2024, 2, 29, 0, 1, 0}));
    EXPECT_EQ(UtcToUnixTime({2024, 0, 1, 0, 0, 0}), UtcToUnixTime({2023, 12, 1, 0, 0, 0}));
}

TEST(Clock, AgreesWithTheCLibraryAndIgnoresTimeZone) {
    setenv("TZ", "Pacific/Chatham", 1);  // an odd offset would show up at once
    tzset();
    // The step isn't a whole number of days, so the samples from 1906 to 2096 fall at different
    // times of day.
    for (int64_t s = -2000000000; s < 4000000000; s += 123456789) {
        const time_t raw = static_cast<time_t>(s);
        std::tm ref{};
        ASSERT_NE(gmtime_r(&raw, &ref), nullptr);
        const UtcTime t = UnixTimeToUtc(s);
        EXPECT_EQ(t.year, ref.tm_year + 1900);
        EXPECT_EQ(t.month, ref.tm_mon + 1);
        EXPECT_EQ(t.day, ref.tm_mday);
        EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, ref.tm_hour * 3600 + ref.tm_min * 60 + ref.tm_sec);
        EXPECT_EQ(t.weekday, ref.tm_wday);
        EXPECT_EQ(t.yearDay, ref.tm_yday);
    }
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const int64_t now = CurrentUnixTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now - before, 5);
    EXPECT_EQ(CurrentUtcTime().year >= 2024, true);
    // The zone is dropped and tzset called again so that later tests don't inherit it.
    unsetenv("TZ");
    tzset();
}

TEST(Clock, FileTime) {
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000ull);
    // File times count units of 100 ns, so 999 ns add 9 units and the remainder is dropped.
    EXPECT_EQ(UnixTimeToFileTime(1, 999), 116444736010000009ull);
    EXPECT_EQ(FileTimeToUnixTime(116444736010000009ull), 1);
    EXPECT_EQ(UnixTimeToFileTime(-11644473600), 0u);
    EXPECT_EQ(UnixTimeToFileTime(-11644473601), 0u);  // before 1601 clamps
    // A result too large for 64 bits stays at the maximum instead of wrapping round.
    EXPECT_EQ(UnixTimeToFileTime(INT64_MAX - 1), UINT64_MAX);
    EXPECT_EQ(FileTimeToUnixTime(0), -11644473600);
    struct timespec ts {1700000000, 123456789};
    EXPECT_EQ(TimespecToFileTime(ts), UnixTimeToFileTime(1700000000) + 1234567);
    const int64_t now = CurrentUnixTime();
    EXPECT_LE(FileTimeToUnixTime(CurrentFileTime()) - now, 2);
}
