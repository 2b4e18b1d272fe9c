/*
 * Checks how MonthGrid maps dates to the cells of a calendar page whose weeks start on Monday.
 * Each grid is built from a selected date, whose month fills the middle cells while neighbouring
 * months fill the rest. The last test moves dates by days and weeks across month ends.
 */
#include <gtest/gtest.h>

#include "fields/MonthGrid.h"

namespace tarvix::fields {
namespace {

// The casts are needed because brace initialisation rejects narrowing from int parameters.
constexpr Date D(int day, int month, int year) {
    return Date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                static_cast<std::uint16_t>(year)};
}

TEST(MonthGrid, March2003StartsOnASaturdayAfterFiveDaysOfFebruary) {
    MonthGrid g(D(5, 3, 2003));
    EXPECT_EQ(g.Lead(), 5);
    for (int cell = 0; cell < 5; ++cell) {
        // February 2003 has 28 days, so five leading cells start at 28 - 5 + 1 = 24.
        EXPECT_EQ(g.DayInCell(cell), 24 + cell);
        EXPECT_FALSE(g.InShownMonth(cell));
    }
    EXPECT_EQ(g.DayInCell(5), 1);
    EXPECT_TRUE(MonthGrid::IsWeekendColumn(5));
    EXPECT_EQ(g.DayInCell(35), 31);
    // One past the last day's cell: 5 + 31 = 36, already 1 April.
    EXPECT_EQ(g.EndCell(), 36);
    EXPECT_EQ(g.DayInCell(36), 1);
    EXPECT_EQ(g.DayInCell(41), 6);
    // Lead plus day minus one: 5 + 5 - 1.
    EXPECT_EQ(g.SelectedCell(), 9);
    EXPECT_EQ(g.DateAtCell(36), D(1, 4, 2003));
    EXPECT_EQ(g.DateAtCell(0), D(24, 2, 2003));
    EXPECT_EQ(g.DateAtCell(20), D(16, 3, 2003));
}

TEST(MonthGrid, AMonthStartingOnMondayHasNoLeadingDays) {
    MonthGrid g(D(10, 9, 2003));  // 1 September 2003 is a Monday
    EXPECT_EQ(g.Lead(), 0);
    EXPECT_EQ(g.DayInCell(0), 1);
    EXPECT_TRUE(g.InShownMonth(0));
}

TEST(MonthGrid, ASundayFirstLeavesSixLeadingDays) {
    MonthGrid g(D(1, 6, 2003));  // 1 June 2003 is a Sunday
    EXPECT_EQ(g.Lead(), 6);
    EXPECT_EQ(g.DayInCell(0), 26);  // May has 31 days
    EXPECT_EQ(g.SelectedCell(), 6);
}

TEST(MonthGrid, ArrowsCrossIntoNeighbouringMonths) {
    // 31 March sits in cell 35, so +7 would reach 42; the last cell, 41, gives 6 April instead of
    // 7 April.
    struct Case { Date from; int delta; Date to; } cases[] = {
        {D(5, 3, 2003), +1, D(6, 3, 2003)},   {D(5, 3, 2003), +7, D(12, 3, 2003)},
        {D(1, 3, 2003), -1, D(28, 2, 2003)},  {D(3, 3, 2003), -7, D(24, 2, 2003)},
        {D(31, 3, 2003), +1, D(1, 4, 2003)},  {D(31, 3, 2003), +7, D(6, 4, 2003)},
        // The target is limited to the grid: from the Monday first, up stays in cell 0.
        {D(1, 9, 2003), -7, D(1, 8, 2003)},
    };
    for (const auto& c : cases) EXPECT_EQ(MonthGrid(c.from).DateAfterMove(c.delta), c.to) << c.delta;
}

}  // namespace
}  // namespace tarvix::fields
