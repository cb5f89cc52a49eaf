/*
 * Converts between six date bytes and Unix seconds in both directions, with a range check before
 * each conversion result is stored; on false the output is left unwritten.
 */
#include "volumefs/date_record.h"

#include "platform/clock.h"

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool DateBytesToUnixTime(const uint8_t date[6], int64_t* seconds) {
    platform::UtcTime time;
    time.year = 1900 + date[0];
    time.month = date[1];
    time.day = date[2];
    time.hour = date[3];
    time.minute = date[4];
    time.second = date[5];
    // The month test has to come before DaysInMonth, which indexes its table with month - 1. 29
    // February passes for year byte 124 (2024) and fails for year byte 0 (1900).
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > DaysInMonth(time.year, time.month) ||
        time.hour > 23 || time.minute > 59 || time.second > 59)
        return false;
    *seconds = platform::UtcToUnixTime(time);
    return true;
}

bool UnixTimeToDateBytes(int64_t seconds, uint8_t date[6]) {
    const platform::UtcTime time = platform::UnixTimeToUtc(seconds);
    // Without this test 2156 would become 256, wrap to 0 in the byte and read back as 1900.
    if (time.year < 1900 || time.year > 1900 + 255) return false;
    date[0] = static_cast<uint8_t>(time.year - 1900);
    date[1] = static_cast<uint8_t>(time.month);
    date[2] = static_cast<uint8_t>(time.day);
    date[3] = static_cast<uint8_t>(time.hour);
    date[4] = static_cast<uint8_t>(time.minute);
    date[5] = static_cast<uint8_t>(time.second);
    return true;
}
