/*
 * Does calendar arithmetic by turning a date into a running day number, adding or subtracting
 * there, and turning the result back. Day steps, day differences and weekdays go through that
 * number, while month and year steps change the parts directly and then shorten the day. Both
 * routes clamp to the first and last representable dates, so a step past the end stops there.
 */
#include "fields/Date.h"

#include <algorithm>

#include "platform/Clock.h"

namespace tarvix::fields {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int month, int year) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: return IsLeapYear(year) ? 29 : 28;
        default: return month >= 1 && month <= 12 ? 31 : 0;
    }
}

bool IsValidDate(const Date& d) {
    return d.year >= 1 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= MonthLength(d.month, d.year);
}

namespace {

// Days since 1 March of year 0 of the proleptic Gregorian calendar, and back.
long DayNumber(const Date& d) {
    long y = d.year - (d.month <= 2 ? 1 : 0);
    // Years start in March, so the leap day falls last and needs no special case. (153 * m + 2) /
    // 5 is then the days before month m: 31 for April (m = 1), 61 for May.
    long m = d.month <= 2 ? d.month + 9 : d.month - 3;  // March = 0
    long era = y / 400, yoe = y % 400;
    long doy = (153 * m + 2) / 5 + d.day - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
}

constexpr Date kFirst{1, 1, 1};
constexpr Date kLast{31, 12, 65535};

Date FromDayNumber(long n) {
    if (n < DayNumber(kFirst)) return kFirst;
    if (n > DayNumber(kLast)) return kLast;
    long era = n / 146097, doe = n % 146097;
    // The corrections take out leap days before dividing by 365. Day 1460, 29 February of year 4,
    // becomes 1459 / 365 = 3, still the fourth March-based year.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = era * 400 + yoe + (month <= 2 ? 1 : 0);
    return Date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                static_cast<std::uint16_t>(year)};
}

Date WithDayLimited(int day, int month, int year) {
    // The year is checked while still an int, because the cast to 16 bits would wrap it.
    if (year < 1) return kFirst;
    if (year > 65535) return kLast;
    day = std::min(day, MonthLength(month, year));
    return Date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                static_cast<std::uint16_t>(year)};
}

constexpr Date kKnownSunday{2, 2, 1997};

}  // namespace

Date StepBackDays(const Date& d, long n) { return StepDays(d, -n); }

Date StepDays(const Date& d, long n) {
    // Steps far beyond the calendar's range end at its first or last day.
    constexpr long kSpan = 65536L * 366;
    n = std::clamp(n, -kSpan, kSpan);
    return FromDayNumber(DayNumber(d) + n);
}

long DaysBetween(const Date& a, const Date& b) { return DayNumber(a) - DayNumber(b); }

int Weekday(const Date& d) {
    // The remainder takes the sign of the dividend: 1 February 1997 gives -1, which becomes 6,
    // Saturday.
    long w = DaysBetween(d, kKnownSunday) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

Date PrevMonth(const Date& d) {
    return d.month == 1 ? WithDayLimited(d.day, 12, d.year - 1) : WithDayLimited(d.day, d.month - 1, d.year);
}

Date NextMonth(const Date& d) {
    return d.month == 12 ? WithDayLimited(d.day, 1, d.year + 1) : WithDayLimited(d.day, d.month + 1, d.year);
}

Date PrevYear(const Date& d) { return WithDayLimited(d.day, d.month, d.year - 1); }
Date NextYear(const Date& d) { return WithDayLimited(d.day, d.month, d.year + 1); }

Date Today(Clock& clock) {
    LocalTime t = clock.Now();
    return Date{static_cast<std::uint8_t>(t.day), static_cast<std::uint8_t>(t.month),
                static_cast<std::uint16_t>(t.year)};
}

}  // namespace tarvix::fields
