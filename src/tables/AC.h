#pragma once
// An access cursor (AC): the program's handle on an engine buffer — the filtered, sorted,
// numbered rows of one table — with a cached window of consecutive rows that follows the
// engine's change notifications, so every open list of a table stays current while other
// sessions change it.
//
// Row image: u32 record number, then the AC fields' values in field order (each its
// FieldType size), rounded up to a multiple of 4. Texts are CP1251.
//
// States: created (registered, definition empty) → opened (buffer number, window allocated,
// nothing cached) → rows cached on demand → reopened any number of times → closed and
// destroyed. Cache invariant: when cachedFirst ≥ 0 the cache holds rows
// [cachedFirst, cachedFirst + cachedCount) exactly as the engine would return them now,
// and cachedFirst is the first row of the engine's row window for this handle.
//
// Programming errors and inconsistent engine replies are the fatal error. Threads: the
// user-interface thread only; notifications arrive between operations.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/FieldType.h"
#include "net/Protocol.h"
#include "tables/ListDef.h"

namespace tarvix::tables {

class Database;
class TabDesc;

inline constexpr int kMaxAcFilters = 16;
inline constexpr int kMaxAcSteps = 16;
inline constexpr int kMaxAcSorts = 6;
inline constexpr int kMaxAcFields = 80;
inline constexpr int kDefaultWindow = 40;

// What the list window of an AC does when its rows change; every
// hook is optional.
class ACListener {
public:
    virtual ~ACListener() = default;
    virtual int RowsPerPage() const { return 0; }
    // The row when exactly one row is selected, else −1.
    virtual int SelectedRow() const { return -1; }
    virtual void CountChanged(int /*rows*/) {}
    virtual void RowRemoved(int /*row*/) {}
    virtual void RowInserted(int /*row*/, bool /*own*/) {}
    virtual void RowMoved(int /*from*/, int /*to*/, bool /*own*/) {}
    virtual void Repaint() {}
};

struct ACField {
    fields::FieldPath path;
    std::string title;  // empty: not drawn
    int align = kAlignLeft;
    fields::FieldType type;
    std::uint32_t offset = 0;  // inside the row image
};

class AC {
public:
    using Hook = std::function<void(AC&)>;

    AC(Database& db, std::string name);
    virtual ~AC();
    AC(const AC&) = delete;
    AC& operator=(const AC&) = delete;

    const std::string& Name() const { return name_; }
    int Slot() const { return slot_; }

    // Definition virtuals: Define fills the table, window size, editor form, field list and
    // default sort fields (from the list definition of the AC name unless overridden);
    // DefineFilters adds the AC's own filters.
    virtual void Define();
    virtual void DefineFilters() {}

    // Opens the buffer; false only when the engine reports the table locked.
    bool OpenAc(const Hook& sortHook = {}, const Hook& filterHook = {});
    bool ReopenAc(const Hook& sortHook = {}, const Hook& filterHook = {}, bool closeFirst = true);
    // Closes the buffer (nothing cached afterwards).
    void Close();
    bool IsOpen() const { return open_; }

    // Definition building.
    void SetTable(int id);
    void SetWindow(int rows) { window_ = rows; }
    void SetEditor(int form) { if (editor_ == 0) editor_ = form; }
    void AddField(std::string_view path, std::string title = {}, int align = kAlignLeft);
    int AddFilter(const void* low, const void* high, std::string_view path, int slot, int mask);
    int AddFilterStep(int dest, int first, int op, int second);
    void AddSortField(bool ascending, std::string_view path);
    void ClearSorts() { sorts_.clear(); }
    void ClearFilters() { filters_.clear(); steps_.clear(); }

    // Rows.
    int RowCount();
    void FetchWindow(int first);
    // Makes row n available before it is drawn (the window rule of the list view).
    void PrepareRow(int n);
    void ReadRow(int n, bool fetch);
    std::uint32_t GetTabRec() const;
    const std::uint8_t* CurrentRow() const { return current_.data(); }
    // Field of the current row by path (CP1251, "~"); fatal when the AC has no such field.
    const std::uint8_t* RowField(std::string_view path, fields::FieldType* type = nullptr) const;
    std::string RowText(std::string_view path) const;
    int LocateRecord(std::uint32_t record);
    // Position of a value (stored form of the first sort field) among the sorted rows, in
    // row. Returns the engine status: a failed request is not a miss (row is −1 then).
    std::uint16_t Find(const void* value, int& row);
    // First row from start (wrapping) whose sort key contains the text, in row; −1 when
    // none. Returns the engine status.
    std::uint16_t FindFrom(int start, std::string_view text, int& row);
    // Whether the first sort field can be searched by a typed value (R, B, Y and no sort
    // field cannot).
    bool CanFind() const;
    const fields::FieldType& SortType() const { return sortType_; }

    // Writes through the buffer, from the table descriptor's record buffer.
    bool Insert(std::uint32_t* record = nullptr);
    bool Update(std::uint32_t record);
    // The engine status of the last Insert or Update.
    std::uint16_t LastWriteStatus() const { return lastWrite_; }
    // The editor record: field values with each R field's display values after it.
    bool ReadForEdit(std::uint32_t record, bool lock = true);
    const std::vector<std::uint8_t>& EdRec() const { return edRec_; }

    void OnNotification(const net::Notification& n, bool own);

    // State.
    Database& Db() const { return db_; }
    TabDesc& Table() const { return *tab_; }
    std::uint32_t BufferNumber() const { return buffer_; }
    int WindowSize() const { return window_; }
    int KnownRowCount() const { return rows_; }
    int CachedFirst() const { return cachedFirst_; }
    int CachedCount() const { return cachedCount_; }
    // The cached image of row n, or null.
    const std::uint8_t* CachedRow(int n) const;
    std::uint32_t RowImageSize() const { return imageSize_; }
    const std::vector<ACField>& Fields() const { return fields_; }
    const std::string& SortPathText() const { return sortPath_; }
    int Editor() const { return editor_; }
    std::uint8_t TableType() const { return tableType_; }
    std::int64_t reselectRecord = -1;
    std::int64_t chosenRecord = -1;  // choose-mode lists: the record chosen at opening
    std::string findText;
    bool findInside = false;
    ACListener* listener = nullptr;
    bool lastOwn = false;  // whether the notification being handled is this client's own change
    int fetches = 0;  // read-block requests sent

    // Parses one row of the wire into an image; false when the bytes end early.
    bool ParseRow(const std::uint8_t*& cur, const std::uint8_t* end, std::uint8_t* image) const;

private:
    friend class Database;
    net::AcDefinition BuildDefinition() const;
    void ResolveFields();
    void SetCount(int rows);
    void Removed(int r, std::uint32_t kind, const std::uint8_t* image, bool imageForRemoval);
    void Added(int r, std::uint32_t kind, const std::uint8_t* image);
    [[noreturn]] void Fatal(const std::string& text) const;

    Database& db_;
    std::string name_;
    int slot_ = -1;
    TabDesc* tab_ = nullptr;
    int window_ = 0;
    int editor_ = 0;
    std::uint8_t tableType_ = 0;
    std::vector<ACField> fields_;
    std::vector<net::AcFilter> filters_;
    std::vector<net::AcStep> steps_;
    std::vector<net::AcSort> sorts_;
    fields::FieldType sortType_;
    std::string sortPath_;
    bool open_ = false;
    std::uint32_t buffer_ = 0;
    int rows_ = 0;
    std::uint32_t imageSize_ = 4;
    std::vector<std::uint8_t> cache_;
    int cachedFirst_ = -1;
    int cachedCount_ = 0;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> edRec_;
    std::uint16_t lastWrite_ = 0;
};

}  // namespace tarvix::tables
