/*
 * Converts between seconds since 1970 and calendar dates with integer arithmetic on 400-year eras
 * of 146097 days. Years are counted from 1 March, which puts the leap day last and gives the month
 * lengths a regular pattern; 719468 is the number of days from 1 March of year 0 to 1970-01-01.
 * dateToTimestamp narrows the range of dateToSeconds, and both write their result only on success.
 */
#include "sigformats/iso_date.h"

namespace {
const int64_t kSecondsPerDay = 86400;

int monthLength(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a Gregorian date (proleptic), by eras of 400 years.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2024-03-15 era is 5, yoe 24 and doy 14, so doe is 8780 and the result 19797.
    return era * 146097 + doe - 719468;
}
}  // namespace

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int secondsToDate(IsoDate* date, uint32_t seconds)
{
    int64_t z = seconds / kSecondsPerDay + 719468;
    int64_t rest = seconds % kSecondsPerDay;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    date->year = static_cast<int>(yoe + era * 400 + (month <= 2));
    date->month = static_cast<int>(month);
    date->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    date->hour = static_cast<int>(rest / 3600);
    date->minute = static_cast<int>(rest / 60 % 60);
    date->second = static_cast<int>(rest % 60);
    return 0;
}

int dateToSeconds(uint32_t* seconds, const IsoDate& date)
{
    // The month is tested before monthLength is called, which would otherwise index outside its
    // table.
    if (date.hour < 0 || date.hour > 23 || date.minute < 0 || date.minute > 59 || date.second < 0
        || date.second > 59 || date.year < 1582 || date.year > 5883515 || date.month < 1
        || date.month > 12 || date.day < 1 || date.day > monthLength(date.year, date.month)) {
        return -1;
    }
    int64_t total = daysFromCivil(date.year, date.month, date.day) * kSecondsPerDay
                    + date.hour * 3600 + date.minute * 60 + date.second;
    if (total < 0 || total > UINT32_MAX) {
        return -1;
    }
    *seconds = static_cast<uint32_t>(total);
    return 0;
}

bool dateToTimestamp(uint32_t* seconds, const IsoDate& date)
{
    uint32_t value = 0;
    if (dateToSeconds(&value, date) != 0 || value >= 0x80000000u) {
        return false;
    }
    *seconds = value;
    return true;
}
