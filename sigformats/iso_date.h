#pragma once
// Calendar dates in UTC (Gregorian) and seconds since 1970-01-01 00:00.
#include <cstdint>

struct IsoDate {
    int year;
    int month;   // 1-12
    int day;     // 1-31
    int hour;
    int minute;
    int second;
};

bool isLeapYear(int year);
int secondsToDate(IsoDate* date, uint32_t seconds);
// -1 for a bad date (hours 0-23, minutes and seconds 0-59, years 1582 to
// 5883515, real days) and for results that are negative or do not fit 32
// bits unsigned.
int dateToSeconds(uint32_t* seconds, const IsoDate& date);
// The same, refusing also results of 2^31 or more, as the readers do.
bool dateToTimestamp(uint32_t* seconds, const IsoDate& date);
