/*
 * Checks packing, month lengths, weekdays and day, month and year steps on hand-picked dates, then
 * compares the day arithmetic with a plain day-by-day walk from the year 1000 to the end of 2200.
 * The walk takes its starting weekday from the function it tests, so the fixed dates of the
 * weekday test are what anchor it to the real calendar. The last test drives a virtual clock over
 * midnight, so no result depends on the day of the run.
 */
#include <gtest/gtest.h>

#include "fields/Date.h"
#include "platform/Clock.h"

namespace tarvix::fields {
namespace {

// The casts narrow without a range check, so callers must pass a day and month within 255 and a
// year within 65535.
constexpr Date D(int day, int month, int year) {
    return Date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                static_cast<std::uint16_t>(year)};
}

TEST(Date, PacksIntoOneOrderedWord) {
    // The year sits in the high 16 bits, then the month, then the day, so comparing two packed
    // words as integers compares the dates.
    EXPECT_EQ(PackDate(D(5, 3, 2003)), 2003u * 65536 + 3 * 256 + 5);
    EXPECT_EQ(UnpackDate(PackDate(D(31, 12, 2200))), D(31, 12, 2200));
    EXPECT_LT(PackDate(D(31, 12, 2002)), PackDate(D(1, 1, 2003)));
    EXPECT_EQ(UnpackDate(0), Date{});
}

TEST(Date, MonthLengthsFollowTheGregorianCalendar) {
    struct Case { int month, year, length; } cases[] = {
        {1, 2003, 31}, {4, 2003, 30}, {6, 2003, 30}, {9, 2003, 30}, {11, 2003, 30}, {12, 2003, 31},
        {2, 2003, 28}, {2, 2004, 29}, {2, 2000, 29},
        // Century years not divisible by 400 have no 29 February.
        {2, 1900, 28}, {2, 2100, 28}, {2, 2200, 28},
        {0, 2003, 0}, {13, 2003, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MonthLength(c.month, c.year), c.length) << c.month << "/" << c.year;
}

// Sunday is 0. 1 February 1997 lies one day before the anchor and must give 6, so a negative day
// difference has to wrap upwards.
TEST(Date, WeekdayIsCountedFromAKnownSunday) {
    struct Case { Date d; int weekday; } cases[] = {
        {D(2, 2, 1997), 0}, {D(1, 3, 2003), 6}, {D(5, 3, 2003), 3}, {D(1, 2, 1997), 6},
        {D(1, 1, 2000), 6}, {D(1, 3, 2100), 1}, {D(22, 12, 2026), 2}, {D(1, 1, 1000), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Weekday(c.d), c.weekday) << int(c.d.day) << "." << int(c.d.month) << "." << c.d.year;
}

TEST(Date, StepBackCrossesMonthsYearsAndLeapDays) {
    struct Case { Date from; long n; Date to; } cases[] = {
        {D(5, 3, 2003), 5, D(28, 2, 2003)}, {D(5, 3, 2004), 5, D(29, 2, 2004)},
        {D(1, 1, 2003), 1, D(31, 12, 2002)}, {D(1, 3, 2100), 1, D(28, 2, 2100)},
        {D(1, 3, 2000), 1, D(29, 2, 2000)}, {D(10, 1, 2003), 365, D(10, 1, 2002)},
        {D(7, 7, 2007), 0, D(7, 7, 2007)}, {D(31, 12, 2002), -1, D(1, 1, 2003)},
    };
    for (const auto& c : cases) EXPECT_EQ(StepBackDays(c.from, c.n), c.to) << c.n;
}

// 2 to the power 40 has only zeros in its low 32 bits: a count cut to 32 bits would become 0 and
// leave the date unmoved.
TEST(Date, SteppingPastTheCalendarEndsStopsAtItsEdge) {
    EXPECT_EQ(StepBackDays(D(1, 1, 1), 10), D(1, 1, 1));
    EXPECT_EQ(StepDays(D(31, 12, 65535), 10), D(31, 12, 65535));
    EXPECT_EQ(StepDays(D(1, 1, 2000), 1L << 40), D(31, 12, 65535));
}

// The result is the first date minus the second.
TEST(Date, DaysBetweenIsSignedAndSkipsNonexistentLeapDays) {
    EXPECT_EQ(DaysBetween(D(1, 3, 2003), D(28, 2, 2003)), 1);
    EXPECT_EQ(DaysBetween(D(28, 2, 2003), D(1, 3, 2003)), -1);
    EXPECT_EQ(DaysBetween(D(1, 3, 2100), D(28, 2, 2100)), 1);
    EXPECT_EQ(DaysBetween(D(1, 3, 2000), D(28, 2, 2000)), 2);
    EXPECT_EQ(DaysBetween(D(1, 1, 2004), D(1, 1, 2003)), 365);
    EXPECT_EQ(DaysBetween(D(1, 1, 2005), D(1, 1, 2004)), 366);
}

// Walks the whole range of D values one day at a time with the plainest possible successor
// and checks that the day arithmetic never disagrees with it.
TEST(Date, ArithmeticAgreesWithSingleDayStepsOverTheWholeDateRange) {
    Date d = D(1, 1, 1000);
    long index = 0;
    int weekday = Weekday(d);
    while (d.year <= 2200) {
        Date next = d;
        if (next.day < MonthLength(next.month, next.year)) {
            ++next.day;
        } else {
            next.day = 1;
            if (++next.month == 13) { next.month = 1; ++next.year; }
        }
        // ASSERT ends the walk at the first mismatch, since each later day builds on this one.
        ASSERT_EQ(StepDays(d, 1), next) << index;
        ASSERT_EQ(StepBackDays(next, 1), d) << index;
        ASSERT_EQ(DaysBetween(next, D(1, 1, 1000)), index + 1);
        weekday = (weekday + 1) % 7;
        ASSERT_EQ(Weekday(next), weekday) << index;
        d = next;
        ++index;
    }
}

// 31 January plus a month gives 28 February 2003; the surplus days do not spill into March.
TEST(Date, MonthAndYearStepsLowerTheDayToTheMonthLength) {
    struct Case { Date (*step)(const Date&); Date from, to; } cases[] = {
        {NextMonth, D(31, 1, 2003), D(28, 2, 2003)}, {NextYear, D(29, 2, 2004), D(28, 2, 2005)},
        {PrevYear, D(29, 2, 2004), D(28, 2, 2003)}, {PrevMonth, D(31, 3, 2003), D(28, 2, 2003)},
        {PrevMonth, D(15, 1, 2003), D(15, 12, 2002)}, {NextMonth, D(15, 12, 2003), D(15, 1, 2004)},
        {NextMonth, D(31, 3, 2003), D(30, 4, 2003)}, {NextYear, D(29, 2, 2096), D(28, 2, 2097)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.step(c.from), c.to);
}

TEST(Date, TodayIsTheClocksLocalDate) {
    VirtualClock clock;
    clock.SetNow(LocalTime{2003, 3, 5, 23, 59, 59, 900, 3});
    EXPECT_EQ(Today(clock), D(5, 3, 2003));
    // 900 ms plus 200 ms passes midnight, so the date must change.
    clock.Advance(200);
    EXPECT_EQ(Today(clock), D(6, 3, 2003));
}

}  // namespace
}  // namespace tarvix::fields
