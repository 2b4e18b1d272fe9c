#pragma once
// Buffers: the matching records of one table in sort order, shared by every session that
// asks for the same definition, and kept current by every change of the base.
//
// A row is the record number (−1 for a working-copy row not yet in the table), the sort key
// area, and for working copies the record data. Rows live in memory in row order; the
// blank row 0 of a table with a blank record stays first and is never sorted.
//
// Buffer states: free → built (filled and sorted, full maps of its tables held) → destroyed
// when the last handle closes. Kinds: 0 shared view; 1 private and 2 exclusive working
// copies, whose rows carry whole records and whose changes reach the table only at commit.
//
// Change propagation: every successful record change of the base arrives here through the
// base's change listener. Buffers on the changed table move, add or drop the record's row
// and tell each handle how its row window was affected; buffers whose filters, sort fields
// or columns pass through the changed table are rebuilt, re-sorted or told to reread. Only
// the buffer set as the origin (a working copy committing its own rows) is skipped.
// Threads: the engine's thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/Filter.h"
#include "db/Session.h"
#include "net/Protocol.h"

namespace tarvix::db {

inline constexpr int kMaxBuffers = 256;
inline constexpr std::uint32_t kLocalBufferBase = 1000;
inline constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;

struct Buffer {
    bool used = false;
    int slot = -1;
    int table = -1;
    std::uint8_t kind = 0;
    std::uint32_t tableType = 0;
    FilterSet filter;
    std::uint32_t keyLength = 4;
    std::uint32_t dataLength = 0;  // record data carried by working-copy rows
    std::uint32_t rowSize = 4;
    std::vector<std::uint8_t> rows;
    std::uint32_t count = 0;
    int refs = 0;
    std::vector<int> mapped;  // tables held in a full map while the buffer lives
    // Working copies: records whose rows the session removed or changed. Another session's
    // update of such a record does not bring the row back or overwrite the session's work.
    std::set<std::uint32_t> removed, edited;
    // A rebuild failed (its handles were told kind 1); the rows are those before it.
    bool broken = false;
    bool presorted = false;  // the fill already left the rows in order

    bool IsCopy() const { return kind == 1 || kind == 2; }
    bool HasBlankRow() const { return HasBlankRecord(tableType); }
    std::uint32_t FirstSortable() const { return HasBlankRow() && count > 0 ? 1 : 0; }
    std::uint8_t* Row(std::uint32_t i) { return rows.data() + std::size_t(i) * rowSize; }
    const std::uint8_t* Row(std::uint32_t i) const { return rows.data() + std::size_t(i) * rowSize; }
    std::uint32_t Record(std::uint32_t i) const { return Get32(Row(i)); }
    std::uint8_t* Data(std::uint32_t i) { return Row(i) + keyLength; }
};

// Where a change comes from: the session that made it and the buffer that must not see it
// again (a committing working copy), or −1.
struct ChangeOrigin {
    int session = 0;
    int skipBuffer = -1;
};

class BufferTable final : public ChangeListener {
public:
    BufferTable(BaseFile& base, SessionTable& sessions);
    ~BufferTable() override;
    BufferTable(const BufferTable&) = delete;
    BufferTable& operator=(const BufferTable&) = delete;

    // The number clients see for a slot, and back. FromNumber gives −1 for a number that
    // names no buffer of this engine.
    std::uint32_t Number(int slot) const;
    int SlotOf(std::uint32_t number) const;
    // Handle index of the session on buffer number, or −1.
    int HandleOf(const Session& s, std::uint32_t number) const;

    Buffer* Get(int slot) { return (slot >= 0 && slot < kMaxBuffers && buffers_[slot].used) ? &buffers_[slot] : nullptr; }
    int Count() const;

    // Command 4. lockOwner gets the user name on 24.
    DbStatus Open(Session& s, int table, std::uint32_t windowRows, std::uint8_t kind, FilterSet filter,
                  ColumnSet columns, std::uint32_t* number, std::uint32_t* rows, std::string* lockOwner);
    // Command 5 and the end of a session: detaches handle h, committing first when asked.
    // On 13 from the commit, referencing names the table that keeps a removed record.
    DbStatus Close(Session& s, int h, bool writeBack, std::string* referencing = nullptr);

    // One row with a handle's columns appended to out.
    DbStatus AppendRow(Buffer& b, std::uint32_t row, const ColumnSet& columns, net::Bytes& out);
    // The record data of a row: a working copy's own bytes, or the table's record.
    DbStatus RowData(Buffer& b, std::uint32_t row, std::vector<std::uint8_t>& data);

    // Working copies (commands 7, 8, 9 on kinds 1 and 2); data is parsed record data.
    DbStatus CopyInsert(Session& s, Buffer& b, const std::uint8_t* data, bool checkKey);
    DbStatus CopyUpdate(Session& s, Buffer& b, std::uint32_t row, const std::uint8_t* data, bool checkKey);
    DbStatus CopyDelete(Session& s, Buffer& b, std::uint32_t row, std::string* referencing);

    // Finding (commands 11, 22, 24).
    std::int32_t FindRecordRow(const Buffer& b, std::uint32_t record) const;
    std::uint32_t FindKeyPosition(Buffer& b, const std::uint8_t* value, std::size_t size);
    std::int32_t SearchText(Buffer& b, std::uint32_t start, const std::string& text);

    // Cuts a buffer back to its blank row (or to no rows) and tells its handles to reread.
    void CutToBlank(Buffer& b, int originSession);
    // Every buffer on table (−1: every buffer) is rebuilt and its handles reread.
    void RebuildAll(int table, int originSession);

    // While set, changes arrive without row propagation (bulk deletes); see EndBulk.
    void BeginBulk() { bulk_ = true; bulkTables_.clear(); }
    void EndBulk(int originSession);

    void SetOrigin(ChangeOrigin o) { origin_ = o; }
    ChangeOrigin Origin() const { return origin_; }

    void OnRecordChange(const RecordChange& change) override;

    std::uint32_t Position(const Buffer& b, const std::uint8_t* key) const;

private:
    DbStatus Fill(Buffer& b);
    void OrderByRelatedKey(Buffer& b, const std::unordered_map<std::uint32_t, std::vector<std::uint8_t>>& parts,
                           const std::vector<std::uint32_t>& related);
    // Fill and sort again; on failure the rows stay as they were and the buffer is marked.
    DbStatus Rebuild(Buffer& b);
    void Sort(Buffer& b);
    DbStatus BuildRow(Buffer& b, std::uint32_t record, const std::uint8_t* data, std::vector<std::uint8_t>& row);
    void InsertRowAt(Buffer& b, std::uint32_t at, const std::uint8_t* row);
    void RemoveRowAt(Buffer& b, std::uint32_t at);
    std::int32_t FindRowFor(Buffer& b, std::uint32_t record, const std::uint8_t* oldData);
    DbStatus Commit(Session& s, Buffer& b, std::string* referencing);
    void Destroy(Buffer& b);
    void BeginMaps(Buffer& b, int table);

    template <class Each>
    void ForEachListener(const Buffer& b, Each each);
    void NotifyRemoved(Buffer& b, std::uint32_t r, int originSession);
    void NotifyAdded(Buffer& b, std::uint32_t r, int originSession);
    void NotifyMoved(Buffer& b, std::int32_t r1, std::int32_t r2, int originSession);
    void NotifyReread(Buffer& b, int originSession, std::uint16_t kind = 0);
    void Send(Session& s, std::uint16_t kind, int originSession, const Buffer& b, std::int32_t row,
              const net::Bytes& payload);

    void PropagateOwnTable(Buffer& b, const RecordChange& c);
    void PropagateRelated(Buffer& b, const RecordChange& c);
    void PropagateColumns(const RecordChange& c);

    BaseFile& base_;
    SessionTable& sessions_;
    std::array<Buffer, kMaxBuffers> buffers_{};
    ChangeOrigin origin_;
    std::vector<std::uint8_t> scratch_;  // sort output, kept for its capacity
    bool bulk_ = false;
    std::vector<int> bulkTables_;
};

}  // namespace tarvix::db
