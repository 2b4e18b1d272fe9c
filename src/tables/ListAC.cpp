/*
 * Holds the window-independent behaviour of a list: its columns and cell texts, opening and
 * choosing, and deletion under record locks. PrepareShow resets the choice, Activate or
 * SystemClose settles it, and ListClosed finally passes the chosen row to the calling editor or
 * remembers the current row for the next browse. The chosen record is a single process-wide value,
 * while the chosen row belongs to each list. Classes registered by name replace the plain ListAC
 * when a list is made.
 */
#include "tables/ListAC.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "tables/EdForm.h"
#include "tables/TabDesc.h"

namespace tarvix::tables {

namespace {
// Shared by all lists: the next PrepareShow of any list resets it, so a caller must read it before
// another list opens.
std::int64_t g_chosen = -1;

std::map<std::string, ListMaker>& Classes() {
    // Built on first use, so a registration made from another file's static initialiser finds the
    // map ready.
    static std::map<std::string, ListMaker> m;
    return m;
}
}  // namespace

void RegisterListClass(const std::string& acName, ListMaker make) { Classes()[acName] = std::move(make); }

std::unique_ptr<ListAC> MakeListAc(Database& db, const std::string& name) {
    const auto it = Classes().find(name);
    // An empty maker counts as not registered and falls through to the plain ListAC.
    if (it != Classes().end() && it->second) return it->second(db, name);
    return std::make_unique<ListAC>(db, name);
}

ListAC& GetListAc(Database& db, const std::string& acName) {
    AC& ac = db.GetAc(acName);
    auto* l = dynamic_cast<ListAC*>(&ac);
    if (!l) db.Fatal("Не создал AC " + cp1251::ToUtf8(acName));
    return *l;
}

ListAC::ListAC(Database& db, std::string name) : AC(db, std::move(name)) {
    if (const ListDef* d = db.FindList(Name())) resource_ = d->resource;
}

ListAC::~ListAC() {
    // The window is told first; then the editors drop their pointer to this list, which would
    // otherwise dangle. The AC base is still whole at this point because its destructor runs
    // afterwards.
    if (onDestroy) onDestroy();
    for (EdForm* e : editors) e->Detach();
}

std::string ListAC::ViewNameUtf8() const { return cp1251::ToUtf8(Name()); }

const std::vector<ListColumn>& ListAC::Columns() {
    // The definition is copied once, so the returned reference keeps the same columns for the life
    // of the list.
    if (!columnsDone_) {
        const ListDef* d = Db().FindList(Name());
        if (!d) Db().Fatal("No Lat descr\n" + ViewNameUtf8());
        columns_ = d->columns;
        // Titles are CP1251, so bytes equal characters: a title of 5 letters without a width gets
        // 60 pixels, an empty one 0.
        for (ListColumn& c : columns_)
            if (c.width <= 0) c.width = 12 * static_cast<int>(cp1251::ToUtf8(c.title).size() ? c.title.size() : 0);
        columnsDone_ = true;
    }
    return columns_;
}

Cell ListAC::CellText(int row, int column, bool fetch) {
    Cell c;
    const auto& cols = Columns();
    if (row < 0 || row >= KnownRowCount() || column < 0 || column >= static_cast<int>(cols.size())) return c;
    if (IsProtectedRow(row)) return c;
    ReadRow(row, fetch);
    const std::string& title = cols[static_cast<std::size_t>(column)].title;
    // There is no break on purpose of the rule that the last field with a matching title wins, for
    // both text and alignment.
    for (const ACField& f : Fields()) {
        if (f.title.empty() || f.title != title) continue;
        const std::uint8_t* v = CurrentRow() + f.offset;
        if (f.type.Letter() == 'R') {
            std::uint32_t r = 0;
            // Copied bytewise because the field's offset in the row need not be aligned for a
            // 32-bit read.
            std::memcpy(&r, v, 4);
            c.text = std::to_string(r);
        } else {
            c.text = f.type.Format(v, 0);
        }
        c.align = f.align;
    }
    return c;
}

int ListAC::PrepareShow(bool chooseMode, int startRow, int callerControl, int resource, int rowsPerPage) {
    g_chosen = -1;
    chooseMode_ = chooseMode;
    callerControl_ = callerControl;
    autoDelete = !chooseMode;
    SetResource(resource);
    const int rows = KnownRowCount();
    int start = startRow;
    // In browse mode a start row of 0 means "where the user left off"; choose mode takes 0
    // literally.
    if (!chooseMode && start == 0) start = lastShown;
    if (start < 0 || start >= rows) start = 0;
    // Centres the cached window on the middle of the visible page. With 20 rows per page, start
    // 100 and a window of 64 rows, fetching begins at 10 + 100 - 32 = 78; near the top it is held
    // at 0.
    if (rows > 0) FetchWindow(std::max(0, rowsPerPage / 2 + start - WindowSize() / 2));
    chosenRecord = -1;
    // Start row 0 is also the fallback for a value that was not located, so it leaves chosenRecord
    // at -1.
    if (chooseMode && start > 0) {
        ReadRow(start, true);
        chosenRecord = GetTabRec();
    }
    chosenRow_ = -1;
    return start;
}

std::int64_t ListAC::Chosen() { return g_chosen; }

ListAC::Activation ListAC::Activate(int row) {
    if (chooseMode_) {
        chosenRow_ = row;
        if (row >= 0 && row < KnownRowCount() && !IsProtectedRow(row)) {
            // The row must be current before its record number and the text for outPath are taken.
            ReadRow(row, true);
            g_chosen = GetTabRec();
            if (outText && !outPath.empty()) *outText = RowText(outPath);
        } else if (row >= 0) {
            // The protected row, or a row beyond the known ones, chooses the blank record: record
            // 0, row 0 and an empty text.
            g_chosen = 0;
            chosenRow_ = 0;
            if (outText) outText->clear();
        } else {
            g_chosen = -1;
            // Cancelling normally chooses nothing, but if the list was opened on record 0 the
            // blank record is chosen again.
            if (chosenRecord == 0) {
                g_chosen = 0;
                chosenRow_ = 0;
            }
        }
        return Activation::Close;
    }
    if (row < 0) {
        g_chosen = -1;
        return Activation::Close;
    }
    if (IsProtectedRow(row)) return Activation::Nothing;
    RowActivated(row);
    return Activation::RowActivated;
}

void ListAC::SystemClose() {
    g_chosen = -1;
    // Same rule as cancelling in Activate, for a close that does not pass through it.
    if (chooseMode_ && chosenRecord == 0) {
        g_chosen = 0;
        chosenRow_ = 0;
    }
}

void ListAC::ListClosed(int currentRow) {
    hasWindow = false;
    if (!chooseMode_) {
        lastShown = currentRow < 0 ? 0 : currentRow;
        return;
    }
    EdForm* ed = callerEditor;
    // Both pointers are cleared before the callback, so a later opening of this list cannot reach
    // an old editor or write into an old string.
    callerEditor = nullptr;
    outText = nullptr;
    // The editor may have been closed while the list was open, so it is looked up before use. A
    // chosenRow_ of -1 tells it that nothing was picked.
    if (ed && EdForm::IsAlive(ed)) ed->PickReturned(*this, callerControl_, chosenRow_);
}

bool ListAC::CanEditRow(int row) {
    if (!IsProtectedRow(row)) return true;
    if (Prompter* p = Db().GetPrompter()) p->Message(kBlankEditMessage, MsgIcon::Warning, ViewNameUtf8(), true);
    return false;
}

bool ListAC::DeleteRow(int row, std::uint32_t record) {
    if (IsProtectedRow(row)) {
        if (Prompter* p = Db().GetPrompter()) p->Message(kBlankDeleteMessage, MsgIcon::Warning, ViewNameUtf8(), true);
        return false;
    }
    return Db().DeleteRec(Table(), record);
}

namespace {
// Releases a lock taken for a deletion; the record may be gone by now, which is no error.
void Release(Database& db, TabDesc& t, std::uint32_t record) {
    // The earlier setting is put back rather than false, since the caller may already have
    // silenced errors.
    const bool q = t.quietError;
    t.quietError = true;
    db.UnlockRec(t, record);
    t.quietError = q;
}
}  // namespace

int ListAC::DeleteCommand(std::vector<int> selected, int currentRow) {
    const int rows = KnownRowCount();
    if (rows <= 0) return 0;
    Prompter* p = Db().GetPrompter();
    const std::string caption = ViewNameUtf8();
    const int n = static_cast<int>(selected.size());
    TabDesc& t = Table();
    if (n < 2) {
        // A single selected row takes precedence over the current one.
        const int row = n == 1 ? selected[0] : currentRow;
        if (row < 0 || row >= rows) return 0;
        ReadRow(row, true);
        const std::uint32_t rec = GetTabRec();
        // The lock is taken before the question, so the record stays locked while the user
        // decides. From here on Release must run, whatever the answer or the result.
        if (!Db().ReadRec(t, rec, true)) return 0;
        int deleted = 0;
        if (p && p->AskOkCancel("Стереть запись?", caption)) deleted = DeleteRow(row, rec) ? 1 : 0;
        Release(Db(), t, rec);
        rowsDeleted = true;
        return deleted;
    }
    if (!p || !p->AskOkCancel("Стереть " + std::to_string(n) + " зап.?", caption)) return 0;
    if (n > kMaxDeleteRows) {
        p->Message("Слишком много (10000)", MsgIcon::Error, caption);
        return 0;
    }
    std::sort(selected.begin(), selected.end());
    // Record numbers are collected before the first deletion, because row numbers shift afterwards
    // and only the record still identifies what was selected.
    std::vector<std::pair<int, std::uint32_t>> pairs;
    for (int r : selected) {
        if (r < 0 || r >= KnownRowCount()) continue;
        ReadRow(r, true);
        pairs.emplace_back(r, GetTabRec());
    }
    int deleted = 0;
    auto report = [&] {
        // Silent when everything selected was deleted. Rows skipped as out of range or gone still
        // count in n, so they show up as a difference.
        if (deleted != n)
            p->Message("Удалено " + std::to_string(deleted) + " зап. из " + std::to_string(n), MsgIcon::Information,
                       caption);
    };
    for (const auto& [row, rec] : pairs) {
        // Rows before this one that were deleted moved it up; one that left the list by
        // another session's hand is found by its record, or skipped.
        int r = row - deleted;
        // With rows 3, 5 and 8 selected, 5 is looked for at 4 and 8 at 6 once the earlier ones are
        // gone. The record number confirms the guess before anything is deleted.
        bool found = false;
        if (r >= 0 && r < KnownRowCount()) {
            ReadRow(r, true);
            found = GetTabRec() == rec;
        }
        if (!found) {
            r = LocateRecord(rec);
            found = r >= 0 && r < KnownRowCount();
        }
        if (!found) continue;
        // Locked like a single row: a record open in an editor is not deleted under it.
        if (!Db().ReadRec(t, rec, true)) {
            // A refused lock ends the whole command. Deletions already made stay, and are reported
            // if there were any.
            if (deleted > 0) report();
            rowsDeleted = true;
            return deleted;
        }
        const bool ok = DeleteRow(r, rec);
        // Released before the result is tested, so a failed deletion leaves no lock behind.
        Release(Db(), t, rec);
        if (!ok) {
            if (deleted > 0) report();
            rowsDeleted = true;
            return deleted;
        }
        ++deleted;
    }
    report();
    rowsDeleted = true;
    return deleted;
}

int ListAC::FocusAfterRemoval(int r, int rows, bool own) {
    if (rows <= 0) return -1;
    if (!own) return 0;
    // The row that moved up into the gap gets the focus; after removing row 9 of 10, nine rows
    // remain and row 8 gets it.
    return std::min(r, rows - 1);
}

}  // namespace tarvix::tables
