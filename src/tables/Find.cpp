/*
 * Searches a list by its first sort field and turns the result into a row to select or a "not
 * found" flag. PlanFind says which form to show; FindRow then runs either a positional or a
 * substring search and leaves the text and mode in the AC. FindAgain works from that stored state
 * alone.
 */
#include "tables/Find.h"

#include "tables/AC.h"
#include "tables/Database.h"

namespace tarvix::tables {

FindPlan PlanFind(const AC& ac) {
    FindPlan p;
    p.enabled = ac.CanFind();
    p.type = ac.SortType();
    const std::string& path = ac.SortPathText();
    const auto tilde = path.rfind('~');
    // Only the part after the last tilde is shown: "A~B" gives "B", and a path without a tilde is
    // used whole.
    p.label = tilde == std::string::npos ? path : path.substr(tilde + 1);
    const char l = p.type.Letter();
    p.form = l == 'D' ? kFindFormDate : l == 'S' ? kFindFormText : kFindFormOther;
    return p;
}

namespace {
// A position past the end selects the last row: row 10 of 10 becomes 9.
int Clamp(AC& ac, int row) {
    const int rows = ac.KnownRowCount();
    if (rows <= 0) return -1;  // nothing to select in a list without rows
    return row >= rows ? rows - 1 : row;
}

// Wraps to the top: after row 9 of 10, or with no current row, the search starts at 0.
int StartAfter(AC& ac, int currentRow) {
    int start = currentRow + 1;
    if (currentRow < 0 || start >= ac.KnownRowCount()) start = 0;
    return start;
}
}  // namespace

FindOutcome FindRow(AC& ac, const void* value, const std::string& text, bool inside, int currentRow) {
    FindOutcome out;
    const bool substring = inside && ac.SortType().Letter() == 'S';
    int row = -1;
    const std::uint16_t st =
        substring ? ac.FindFrom(StartAfter(ac, currentRow), text, row) : ac.Find(value, row);
    if (st != 0) ac.Db().FatalCode("Find error", st);
    // Stored even when nothing matches, so the search can be repeated. A positional find stores
    // false and thereby turns FindAgain off.
    ac.findText = text;
    ac.findInside = substring;
    if (row >= 0) {
        out.row = Clamp(ac, row);
        return out;
    }
    if (substring) {
        out.notFound = true;
        return out;
    }
    // A positional find is never reported as a miss; without a position it selects the first row,
    // or nothing in an empty list.
    out.row = Clamp(ac, 0);
    return out;
}

FindOutcome FindAgain(AC& ac, int currentRow) {
    FindOutcome out;
    if (!ac.findInside || ac.findText.empty() || ac.SortType().Letter() != 'S') return out;
    int row = -1;
    const std::uint16_t st = ac.FindFrom(StartAfter(ac, currentRow), ac.findText, row);
    if (st != 0) ac.Db().FatalCode("Find error", st);
    if (row < 0) {
        out.notFound = true;
        return out;
    }
    out.row = Clamp(ac, row);
    return out;
}

}  // namespace tarvix::tables
