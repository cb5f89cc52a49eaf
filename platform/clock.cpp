/*
 * Converts between Unix seconds, broken-down UTC dates and 64-bit file times, and supplies the
 * current time in each form. Dates pass through a day count in 400-year eras whose years start in
 * March, which puts the leap day last. The current time comes from the real-time clock unless a
 * fixed value has been set.
 */
#include "platform/clock.h"

#include <atomic>

namespace platform {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Plain division rounds toward zero, which would put times before 1970 on the wrong day: -1 /
// 86400 is 0, while this gives -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    // Months count from March as 0, so January is 10 and its first day is (1530 + 2) / 5 = 306.
    // For 1970-01-01 that makes era 4, year 369 and dayOfEra 135080; 584388 + 135080 - 719468 = 0.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Keeps every year of a conversion inside int (about 4 million years each way).
constexpr int64_t kMaxAbsSeconds = int64_t(1) << 47;

}  // namespace

namespace {
std::atomic<bool> g_timeFixed{false};
std::atomic<int64_t> g_fixedTime{0};
}  // namespace

void FixCurrentTime(int64_t seconds) {
    // The value is stored before the flag, so a thread that sees the flag set also sees this time.
    g_fixedTime = seconds;
    g_timeFixed = true;
}

void ReleaseCurrentTime() { g_timeFixed = false; }

int64_t CurrentUnixTime() {
    if (g_timeFixed) return g_fixedTime;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

UtcTime CurrentUtcTime() { return UnixTimeToUtc(CurrentUnixTime()); }

UtcTime UnixTimeToUtc(int64_t seconds) {
    // Times beyond the limit are pinned to it, not rejected.
    if (seconds > kMaxAbsSeconds) seconds = kMaxAbsSeconds;
    if (seconds < -kMaxAbsSeconds) seconds = -kMaxAbsSeconds;
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t secondOfDay = seconds - days * kSecondsPerDay;
    const int64_t shifted = days + 719468;
    const int64_t era = FloorDiv(shifted, 146097);
    const int64_t dayOfEra = shifted - era * 146097;
    // The divisions take out leap days before dividing by 365. On the era's last day, 146096 - 100
    // + 4 - 1 = 145999 still gives year 399; without the last term it would be 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    UtcTime out;
    out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    out.year = static_cast<int>(yearOfEra + era * 400 + (out.month <= 2));
    out.hour = static_cast<int>(secondOfDay / 3600);
    out.minute = static_cast<int>(secondOfDay / 60 % 60);
    out.second = static_cast<int>(secondOfDay % 60);
    out.weekday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    out.yearDay = static_cast<int>(days - DaysFromCivil(out.year, 1, 1));
    return out;
}

int64_t UtcToUnixTime(const UtcTime& time) {
    // Counting months from 0 lets FloorDiv carry both ways: month 0 becomes -1, which is December
    // of the year before.
    const int64_t monthZero = static_cast<int64_t>(time.month) - 1;
    const int64_t year = time.year + FloorDiv(monthZero, 12);
    const int month = static_cast<int>(monthZero - FloorDiv(monthZero, 12) * 12) + 1;
    const int64_t days = DaysFromCivil(year, month, 1) + time.day - 1;
    return days * kSecondsPerDay + static_cast<int64_t>(time.hour) * 3600 +
           static_cast<int64_t>(time.minute) * 60 + time.second;
}

uint64_t UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds) {
    if (seconds < -kFileTimeUnixEpochSeconds) return 0;  // before 1601: the earliest file time
    // Unsigned from here on: seconds + epoch is at most 2^63 - 1 + 2^34.
    const uint64_t since1601 = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kFileTimeUnixEpochSeconds);
    // The - 1 leaves room for the fraction: at most 1844674407369 seconds pass, and their ticks
    // plus 9999999 still fit in 64 bits.
    if (since1601 > UINT64_MAX / kFileTimeTicksPerSecond - 1) return UINT64_MAX;
    // Whole seconds within nanoseconds are dropped, not carried: 1500000000 adds 5000000 ticks.
    return since1601 * kFileTimeTicksPerSecond + nanoseconds % 1000000000u / 100;
}

int64_t FileTimeToUnixTime(uint64_t fileTime) {
    return static_cast<int64_t>(fileTime / kFileTimeTicksPerSecond) - kFileTimeUnixEpochSeconds;
}

uint64_t TimespecToFileTime(const struct timespec& time) {
    const uint32_t ns = time.tv_nsec >= 0 && time.tv_nsec < 1000000000 ? static_cast<uint32_t>(time.tv_nsec) : 0;
    return UnixTimeToFileTime(time.tv_sec, ns);
}

uint64_t CurrentFileTime() {
    // A fixed time has no fraction, so repeated calls give identical ticks.
    if (g_timeFixed) return UnixTimeToFileTime(g_fixedTime);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return TimespecToFileTime(now);
}

}  // namespace platform
