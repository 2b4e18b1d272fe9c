/*
 * Lays one month out over 42 cells and turns clicks and arrow moves back into dates. The
 * constructor fills the cells once; DateAtCell and DateAfterMove then pick the month from the
 * cell's position and the day from days_.
 */
#include "fields/MonthGrid.h"

#include <algorithm>

namespace tarvix::fields {

MonthGrid::MonthGrid(const Date& date) : date_(date) {
    const Date first{1, date.month, date.year};
    const int weekday = Weekday(first);
    // Weekday gives 0 for Sunday while column 0 is Monday, so a month starting on Wednesday (3)
    // gets lead_ 2; after a 31-day month those two cells hold 30 and 31.
    lead_ = weekday == 0 ? 6 : weekday - 1;
    length_ = MonthLength(date.month, date.year);
    const Date prev = PrevMonth(first);
    const int prevLength = MonthLength(prev.month, prev.year);
    for (int i = 0; i < lead_; ++i) days_[i] = prevLength - lead_ + 1 + i;
    for (int d = 1; d <= length_; ++d) days_[lead_ + d - 1] = d;
    for (int i = EndCell(), d = 1; i < kCells; ++i, ++d) days_[i] = d;
}

namespace {
Date WithDay(Date d, int day) {
    d.day = static_cast<std::uint8_t>(std::min(day, MonthLength(d.month, d.year)));
    return d;
}
}  // namespace

Date MonthGrid::DateAtCell(int cell) const {
    cell = std::clamp(cell, 0, kCells - 1);
    Date d = date_;
    if (cell < lead_) d = PrevMonth(d);
    else if (cell >= EndCell()) d = NextMonth(d);
    return WithDay(d, days_[cell]);
}

Date MonthGrid::DateAfterMove(int delta) const {
    int target = SelectedCell() + delta;
    Date d = date_;
    if (target < lead_) d = PrevMonth(d);
    else if (target >= EndCell()) d = NextMonth(d);
    target = std::clamp(target, 0, kCells - 1);
    return WithDay(d, days_[target]);
}

}  // namespace tarvix::fields
