#include "fields/Date.h"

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

Date StepBackDays(const Date& d, long n) { return StepDays(d, -n); }
Date StepDays(const Date& d, long) { return d; }
long DaysBetween(const Date&, const Date&) { return 0; }
int Weekday(const Date&) { return 0; }
Date PrevMonth(const Date& d) { return d; }
Date NextMonth(const Date& d) { return d; }
Date PrevYear(const Date& d) { return d; }
Date NextYear(const Date& d) { return d; }
Date Today(Clock& clock) {
    LocalTime t = clock.Now();
    return Date{static_cast<std::uint8_t>(t.day), static_cast<std::uint8_t>(t.month),
                static_cast<std::uint16_t>(t.year)};
}

}  // namespace tarvix::fields
