#pragma once
// The month grid of the calendar: six weeks of seven days, Monday first, cells 0..41 row by
// row. The window draws it and routes clicks and arrow keys here; every date it produces is
// decided by this model.
//
// Threads: a plain value, any thread.
#include <array>

#include "fields/Date.h"

namespace tarvix::fields {

class MonthGrid {
public:
    static constexpr int kCells = 42;

    // Shows the month of a valid date with that date selected.
    explicit MonthGrid(const Date& date);

    const Date& Selected() const { return date_; }
    int Lead() const { return lead_; }             // cells before the 1st, 0..6
    int EndCell() const { return lead_ + length_; } // first cell after the month
    int SelectedCell() const { return lead_ + date_.day - 1; }
    int DayInCell(int cell) const { return days_[cell]; }  // cell 0..41
    // Cells before Lead() and from EndCell() on belong to the neighbouring months.
    bool InShownMonth(int cell) const { return cell >= lead_ && cell < EndCell(); }
    // Saturday and Sunday columns.
    static bool IsWeekendColumn(int cell) { return cell % 7 >= 5; }

    // The date a click on the cell chooses: a cell of the previous or next month moves to
    // that month, then the day becomes the number shown in the cell.
    Date DateAtCell(int cell) const;
    // The date an arrow key chooses: delta −1, −7, +1 or +7 from the selected cell; leaving
    // the month moves to the neighbouring one, the target is limited to the grid, and the day
    // becomes the number shown there.
    Date DateAfterMove(int delta) const;

private:
    Date date_;
    int lead_ = 0;
    int length_ = 0;
    std::array<int, kCells> days_{};
};

}  // namespace tarvix::fields
