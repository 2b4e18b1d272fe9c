#pragma once
// Dates as the D field keeps them: one 32-bit word year × 65536 + month × 256 + day, so that
// comparing the words compares the dates; 0 means no date.
//
// The calendar is the Gregorian one: February has 29 days in years divisible by 4, except
// century years not divisible by 400 (1900 and 2100 have 28). Every operation takes a date of
// valid parts (IsValidDate) and returns one; results are kept within years 1 .. 65535.
//
// Threads: pure functions, any thread.
#include <cstdint>

namespace tarvix {
class Clock;
}

namespace tarvix::fields {

struct Date {
    std::uint8_t day = 0;     // 1..31
    std::uint8_t month = 0;   // 1..12
    std::uint16_t year = 0;

    constexpr bool operator==(const Date&) const = default;
};

// D value of a date, and back (0 ↔ all parts 0).
constexpr std::uint32_t PackDate(const Date& d) {
    return static_cast<std::uint32_t>(d.year) * 65536u + static_cast<std::uint32_t>(d.month) * 256u +
           d.day;
}
constexpr Date UnpackDate(std::uint32_t value) {
    return Date{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                static_cast<std::uint16_t>(value >> 16)};
}

bool IsLeapYear(int year);
// 30 for April, June, September, November; February 28 or 29; 31 for the others; 0 for a
// month outside 1..12.
int MonthLength(int month, int year);
// Month 1..12, day 1..its length, year 1..65535.
bool IsValidDate(const Date& d);

// n days earlier (n >= 0; a negative n steps forward).
Date StepBackDays(const Date& d, long n);
// n days later (n may be negative).
Date StepDays(const Date& d, long n);
// Signed days from b to a: positive when a is later.
long DaysBetween(const Date& a, const Date& b);
// 0 Sunday, 1 Monday … 6 Saturday.
int Weekday(const Date& d);

// Month and year steps (January ↔ December change the year); the day is lowered to the new
// month's length when it is larger.
Date PrevMonth(const Date& d);
Date NextMonth(const Date& d);
Date PrevYear(const Date& d);
Date NextYear(const Date& d);

// Today's local date from the clock. The program takes it once, when the database opens,
// and keeps it for the rest of the run.
Date Today(Clock& clock);

}  // namespace tarvix::fields
