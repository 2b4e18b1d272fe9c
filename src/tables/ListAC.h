#pragma once
// ListAC: the access cursor of a list window, with everything about the list that does not
// draw: its columns, the cell-text provider (the one source of a cell's text for the screen,
// the export and the printout), choose mode and activation, the row-0 guards, the delete
// command and the hooks the record editor calls. The window (CAcView) only asks it.
//
// Extending a list (the users' "*" passwords, the clients' type names, red names):
//   class UsersAC : public ListAC {
//       using ListAC::ListAC;
//       Cell CellText(int row, int column, bool fetch) override;   // what the column shows
//       bool EditorValidate(EdForm&, int* control) override;        // the form's own checks
//   };
//   RegisterListClass("Пользователи", [](Database& db, const std::string& n) {
//       return std::make_unique<UsersAC>(db, n); });
// RegisterListClass is process-wide; a Database without a factory of its own makes the
// registered class of a name, and a plain ListAC for any other listed name.
//
// Texts: names, paths and cell texts CP1251; messages UTF-8 (through the Prompter).
// Threads: the user-interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/AC.h"
#include "tables/ListDef.h"

namespace tarvix::tables {

class EdForm;

// One cell as every reader of a list sees it.
struct Cell {
    std::string text;            // CP1251, the full text before any shortening
    int align = kAlignLeft;      // the alignment code of DrawCellText
    std::uint32_t colour = 0;    // 0 = the list's own text colour, else 0x01RRGGBB
};
inline constexpr std::uint32_t kRed = 0x01FF0000;

// Messages of the list logic.
inline constexpr const char* kBlankEditMessage =
    "Пустая запись\n нужна для работы базы.\nЕе содержимое изменять нельзя.";
inline constexpr const char* kBlankDeleteMessage = "Пустая запись\n нужна для работы базы.\nЕе нельзя удалять.";
inline constexpr const char* kChooseSuffix = ": выберите запись";
inline constexpr int kMaxDeleteRows = 10000;

class ListAC : public AC {
public:
    ListAC(Database& db, std::string name);
    ~ListAC() override;

    // The window's columns, chosen by the view name; "No Lat descr\n%s" without a list
    // definition. A width of 0 or less is 12 pixels per title character.
    const std::vector<ListColumn>& Columns();
    int ColumnCount() { return static_cast<int>(Columns().size()); }
    // Resource number of the frame's menu, accelerators and toolbar.
    int Resource() const { return resource_; }
    void SetResource(int r) { if (r != 0) resource_ = r; }
    std::string ViewNameUtf8() const;

    // The protected row: row 0 of a table of type 0 or 1 (its blank record).
    bool IsProtectedRow(int row) const { return row == 0 && (TableType() == 0 || TableType() == 1); }

    // The cell-text provider. Base: nothing beyond the rows and for the protected row; else
    // the row is read (fetch: with fetching; without, it must be cached or is read singly)
    // and every AC field whose title is the column's title is formatted with kind 0 (an R
    // field shows its record number), the last one found winning, with its alignment.
    virtual Cell CellText(int row, int column, bool fetch);

    // ---- opening, choose mode and activation ----
    // Show list: reset the chosen record, store the mode and caller, and return the start
    // row the window makes current (the row last shown replaces 0 in browse mode; outside
    // the rows: 0). Fetches the window around it.
    int PrepareShow(bool chooseMode, int startRow, int callerControl, int resource, int rowsPerPage);
    bool ChooseMode() const { return chooseMode_; }
    int CallerControl() const { return callerControl_; }
    void RetargetCaller(int control) { callerControl_ = control; }
    // Told when the AC dies (its window must not outlive it).
    std::function<void()> onDestroy;
    EdForm* callerEditor = nullptr;  // choose mode: the editor the pick goes to
    std::string outPath;            // choose mode: the field path copied out
    std::string* outText = nullptr;  // ... and its destination
    bool autoDelete = true;         // the AC dies with its window (browse mode)
    int lastShown = 0;              // browse mode: the row last shown
    bool rowsDeleted = false;

    enum class Activation { Nothing, Close, RowActivated };
    // Activate row r (−1 = cancel); the chosen row and record follow the rules of choose
    // and browse mode.
    Activation Activate(int row);
    // The frame's system close.
    void SystemClose();
    int ChosenRow() const { return chosenRow_; }
    // The process-wide chosen record (−1 none chosen, 0 the blank record).
    static std::int64_t Chosen();
    // The window is being destroyed: browse mode remembers the current row; choose mode
    // hands the chosen row to the caller editor when it still exists.
    void ListClosed(int currentRow);
    // A window of this list exists.
    bool hasWindow = false;

    // Browse mode: a real row was activated. Base: nothing (the window beeps).
    virtual bool RowActivated(int /*row*/) { return false; }

    // ---- records ----
    // Edit guard: false (with the blank-record warning) for the protected row.
    bool CanEditRow(int row);
    // The delete command over the selected rows (ascending; current when fewer than two).
    // Returns the number deleted. Every record is locked before it is deleted; a record that
    // left the list meanwhile is skipped and counted not deleted.
    int DeleteCommand(std::vector<int> selected, int currentRow);
    // Delete row (row, record): the protected row refuses; else DeleteRec.
    virtual bool DeleteRow(int row, std::uint32_t record);
    // Where the focus goes after row r was removed from a list now of `rows` rows: min(r,
    // rows − 1) for an own change, else 0; −1 when no rows remain.
    static int FocusAfterRemoval(int r, int rows, bool own);

    // ---- hooks of the record editor ----
    virtual void EditorOpened(EdForm&) {}
    // false refuses the OK; *control names the control to focus.
    virtual bool EditorValidate(EdForm&, int* /*control*/) { return true; }
    virtual bool EditorCommand(EdForm&, int /*control*/, int /*notification*/) { return false; }
    virtual void RelationChosen(EdForm&, AC& /*picker*/, int /*control*/, std::uint32_t /*record*/) {}
    virtual bool AfterInsert(EdForm&, std::uint32_t /*record*/) { return true; }
    virtual bool AfterUpdate(EdForm&, std::uint32_t /*record*/) { return true; }

    // Editors open on this list (closed first when the list closes).
    std::vector<EdForm*> editors;

private:
    std::vector<ListColumn> columns_;
    bool columnsDone_ = false;
    int resource_ = 0;
    bool chooseMode_ = false;
    int callerControl_ = 0;
    int chosenRow_ = -1;
};

using ListMaker = std::function<std::unique_ptr<ListAC>(Database& db, const std::string& name)>;
// Registers the class of a list by AC name (CP1251). Process-wide; the last one wins.
void RegisterListClass(const std::string& acName, ListMaker make);
// The registered class of a name, else a plain ListAC (what a Database without a factory of
// its own makes for every list definition).
std::unique_ptr<ListAC> MakeListAc(Database& db, const std::string& name);
// The list AC of a name (GetAc) as a ListAC; fatal "Не создал AC %s" when it is not one.
ListAC& GetListAc(Database& db, const std::string& acName);

}  // namespace tarvix::tables
