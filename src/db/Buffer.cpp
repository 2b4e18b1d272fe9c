/*
 * Keeps sorted, filtered lists of a table's records for the sessions and keeps them in step with
 * every reported change. A row is four bytes of record number, a sort key that memcmp can order
 * and, in a working copy, the record data; keyLength includes the four bytes. Open fills and sorts
 * a list or shares one, and gives the session a handle with a window of rows. OnRecordChange
 * adjusts the lists first, then queues notifications in the new row numbers. Working copies
 * collect edits until Commit writes them, with origin_ set so its own changes do not come back.
 */
#include "db/Buffer.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <unordered_map>

namespace tarvix::db {

namespace {

using net::Bytes;

bool ServerMode(const BaseFile& base) { return base.Options().mode == BaseMode::Server; }

// The part of a path from the first step that reads the given table.
bool Suffix(const ValuePath& p, int table, ValuePath& out) {
    // Step 0 reads the buffer's own record: only later steps pass through another table.
    for (std::size_t k = 1; k < p.steps.size(); ++k) {
        // The first match ends the search, and the rest of the path then starts at the changed
        // record itself. For steps over tables 5, 7, 9 and a change in 7, out reads 7 and then 9,
        // so it can be resolved from the change's old or new data.
        if (p.steps[k].table == table) {
            out = p;
            out.steps.assign(p.steps.begin() + static_cast<std::ptrdiff_t>(k), p.steps.end());
            return true;
        }
    }
    return false;
}

// Resolves the path once from the old and once from the new data of the change, so it needs an
// update: an insert has no old data and a delete no new data.
bool ValuesDiffer(BaseFile& base, const ValuePath& sub, const RecordChange& c) {
    std::vector<std::uint8_t> a(sub.type.Size() + 1), b(sub.type.Size() + 1);
    const DbStatus sa = ResolveValue(base, c.oldData, sub, a.data());
    const DbStatus sb = ResolveValue(base, c.newData, sub, b.data());
    // Once either side has failed this is true in every case, so the caller refreshes rather than
    // trusting a value it could not read.
    if (sa != DbStatus::DB_OK || sb != DbStatus::DB_OK) return sa != sb || sa != DbStatus::DB_OK;
    // Bytes are compared as well as values, because two values the type treats as equal may still
    // be stored differently.
    return sub.type.Compare(a.data(), b.data()) != 0 ||
           std::memcmp(a.data(), b.data(), sub.type.Size()) != 0;
}

// Whether two records of a table are equal on every unique field.
bool SameKey(Table& t, const std::uint8_t* a, const std::uint8_t* b) {
    // Stays false when the table has no unique field, so records without a key do not count as
    // duplicates of each other.
    bool any = false;
    for (std::uint32_t i = 0; i < t.FieldCount(); ++i) {
        if (!t.Field(static_cast<int>(i)).unique) continue;
        any = true;
        // FieldOffset counts from the start of the slot, while a and b point at the record data
        // four bytes further on.
        const std::uint32_t off = t.FieldOffset(static_cast<int>(i)) - 4;
        fields::FieldType ft(t.FieldLetter(static_cast<int>(i)), t.FieldSize(static_cast<int>(i)));
        if (ft.Compare(a + off, b + off) != 0) return false;
    }
    return any;
}

}  // namespace

BufferTable::BufferTable(BaseFile& base, SessionTable& sessions) : base_(base), sessions_(sessions) {
    base_.AddChangeListener(this);
}

// The listener goes first, so no change can arrive while the buffers are being taken down. Destroy
// walks the sessions, so the SessionTable must outlive this object.
BufferTable::~BufferTable() {
    base_.RemoveChangeListener(this);
    for (Buffer& b : buffers_)
        if (b.used && base_.IsOpen()) Destroy(b);
}

std::uint32_t BufferTable::Number(int slot) const {
    // Outside server mode the numbers are shifted by kLocalBufferBase, so slot 3 becomes
    // kLocalBufferBase + 3. SlotOf reverses this and must be changed together with it.
    return ServerMode(base_) ? static_cast<std::uint32_t>(slot) : static_cast<std::uint32_t>(slot) + kLocalBufferBase;
}

int BufferTable::SlotOf(std::uint32_t number) const {
    std::uint32_t slot = number;
    if (!ServerMode(base_)) {
        // Tested before the subtraction, which would wrap around on an unsigned number.
        if (number < kLocalBufferBase) return -1;
        slot = number - kLocalBufferBase;
    }
    if (slot >= static_cast<std::uint32_t>(kMaxBuffers) || !buffers_[slot].used) return -1;
    return static_cast<int>(slot);
}

// Finds the session's own handle on a buffer number; −1 covers both an unknown buffer and one that
// this session has not opened.
int BufferTable::HandleOf(const Session& s, std::uint32_t number) const {
    const int slot = SlotOf(number);
    if (slot < 0) return -1;
    for (int h = 0; h < kMaxHandles; ++h)
        if (s.handles[h].slot == slot) return h;
    return -1;
}

int BufferTable::Count() const {
    int n = 0;
    for (const Buffer& b : buffers_) n += b.used ? 1 : 0;
    return n;
}

void BufferTable::BeginMaps(Buffer& b, int table) {
    for (int t : TablesReachedFrom(base_, table)) {
        Table* tab = base_.GetTable(t);
        // Notes just the tables whose map did begin, since Destroy calls EndFullMap once for each
        // noted table and the calls must balance.
        if (tab && tab->BeginFullMap() == DbStatus::DB_OK) b.mapped.push_back(t);
    }
}

// Looks for a buffer to share or a conflicting one, otherwise builds a new one, and then ties it
// to a free handle of the session. A kind other than 1 or 2 is treated as 0. The number and row
// count are set on success only.
DbStatus BufferTable::Open(Session& s, int table, std::uint32_t windowRows, std::uint8_t kind, FilterSet filter,
                           ColumnSet columns, std::uint32_t* number, std::uint32_t* rowCount,
                           std::string* lockOwner) {
    if (kind != 1 && kind != 2) kind = 0;
    int handle = -1;
    for (int h = 0; h < kMaxHandles && handle < 0; ++h)
        if (!s.handles[h].Used()) handle = h;

    int slot = -1;
    // Kind 1 skips the search and gets a buffer of its own each time.
    if (kind != 1) {
        for (Buffer& b : buffers_) {
            if (!b.used || b.table != table || b.filter.filterBytes != filter.filterBytes) continue;
            // Two kind 2 buffers on the same table and filter bytes exclude each other even if
            // their sort orders differ. The first user found holding the buffer is reported in
            // lockOwner.
            if (kind == 2 && b.kind == 2) {
                for (Session& o : sessions_.All())
                    for (const BufferHandle& bh : o.handles)
                        if (o.used && bh.slot == b.slot && lockOwner && lockOwner->empty()) *lockOwner = o.user;
                return DbStatus::DB_LOCKED;
            }
            // A view never shares a working copy: its rows hold another session's uncommitted work.
            if (kind == 0 && b.kind == 0 && b.filter.sortBytes == filter.sortBytes) {
                // One session may not hold the same shared buffer twice; HandleOf could then not
                // tell the two handles apart by buffer number.
                for (const BufferHandle& bh : s.handles)
                    if (bh.slot == b.slot) return DbStatus::DB_DOUBLEBUFFER;
                slot = b.slot;
                break;
            }
        }
    }
    // Tested after the search, so a lock or a double opening is reported even to a session with no
    // free handle, and before a slot is taken, so there is nothing to undo.
    if (handle < 0) return DbStatus::DB_CREATEBUFFAIL;
    if (slot < 0) {
        for (int i = 0; i < kMaxBuffers && slot < 0; ++i)
            if (!buffers_[i].used) slot = i;
        if (slot < 0) return DbStatus::DB_CREATEBUFFAIL;
        Table* t = base_.GetTable(table);
        Buffer& b = buffers_[slot];
        b = Buffer{};
        b.used = true;
        b.slot = slot;
        b.table = table;
        b.kind = kind;
        b.tableType = t->Type();
        b.keyLength = filter.keyLength;
        b.filter = std::move(filter);
        b.dataLength = b.IsCopy() ? t->DataLength() : 0;
        // Rounds the row up to a multiple of four bytes: a key of 13 and data of 20 make 33, and
        // (33 + 3) & ~3 gives 36.
        b.rowSize = (b.keyLength + b.dataLength + 3) & ~3u;
        BeginMaps(b, table);
        // On failure Destroy ends the maps begun just above and frees the slot. No handle refers
        // to it yet.
        if (DbStatus st = Fill(b); st != DbStatus::DB_OK) {
            Destroy(b);
            return st;
        }
        Sort(b);
    }
    Buffer& b = buffers_[slot];
    // Counts handles, not sessions. Close takes one off and destroys the buffer when none is left.
    ++b.refs;
    BufferHandle& h = s.handles[handle];
    h = BufferHandle{};
    h.slot = slot;
    h.columns = std::move(columns);
    h.first = 0;
    h.size = windowRows;
    h.notify = true;
    *number = Number(slot);
    *rowCount = b.count;
    return DbStatus::DB_OK;
}

// Releases a handle, first writing the working copy back if asked. An unused or out-of-range
// handle is not an error.
DbStatus BufferTable::Close(Session& s, int h, bool writeBack, std::string* referencing) {
    if (h < 0 || h >= kMaxHandles || !s.handles[h].Used()) return DbStatus::DB_OK;
    Buffer* b = Get(s.handles[h].slot);
    // The handle is cleared before the commit, so it receives no notification from its own
    // closing. The reference is dropped below whatever the commit returned.
    s.handles[h] = BufferHandle{};
    if (!b) return DbStatus::DB_OK;
    DbStatus st = DbStatus::DB_OK;
    if (writeBack) st = Commit(s, *b, referencing);
    if (--b->refs <= 0) Destroy(*b);
    return st;
}

void BufferTable::Destroy(Buffer& b) {
    for (int t : b.mapped)
        if (Table* tab = base_.GetTable(t)) tab->EndFullMap();
    // Saved because the reset on the next line wipes it, and the sweep over the handles still
    // needs it.
    const int slot = b.slot;
    b = Buffer{};
    // Handles that still name the slot (a session's buffers closed out of order) go too.
    for (Session& s : sessions_.All())
        for (BufferHandle& h : s.handles)
            if (h.slot == slot) h = BufferHandle{};
}

DbStatus BufferTable::BuildRow(Buffer& b, std::uint32_t record, const std::uint8_t* data, std::vector<std::uint8_t>& row) {
    // Zeroing the whole row also gives the padding after the data a fixed value.
    row.assign(b.rowSize, 0);
    Put32(row.data(), record);
    if (DbStatus st = BuildKey(base_, b.filter, data, row.data() + 4); st != DbStatus::DB_OK) return st;
    if (b.IsCopy()) std::memcpy(row.data() + b.keyLength, data, b.dataLength);
    return DbStatus::DB_OK;
}

// Reads the whole table in record order and builds a row for each live record that passes the
// filter. Any other error stops it with the rows half built, so Open destroys the buffer and
// Rebuild puts the old rows back. Sort has to follow each successful call.
DbStatus BufferTable::Fill(Buffer& b) {
    b.rows.clear();
    b.count = 0;
    Table* t = base_.GetTable(b.table);
    if (!t) return DbStatus::DB_NOTAB;
    const std::uint32_t n = t->SlotCount();
    b.rows.reserve(std::size_t(n) * b.rowSize);
    // A sort field reached through a relation has one key part per related record: it is
    // built once per record and reused for every row that refers to it.
    struct Memo {
        std::uint32_t offset = 0;  // of the R field in the record data
        std::uint32_t size = 0;
        std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> parts;
    };
    std::vector<Memo> memo(b.filter.sorts.size());
    for (std::size_t k = 0; k < b.filter.sorts.size(); ++k) {
        const ValuePath& p = b.filter.sorts[k].path;
        memo[k].size = p.type.Size();
        // A path of one step reads the record itself, so there is nothing to share; kNoRecord
        // marks such a field as not memoised.
        memo[k].offset = p.steps.size() > 1 ? t->FieldOffset(p.steps[0].field) - 4 : kNoRecord;
    }
    std::vector<std::uint8_t> value(fields::kMaxFieldSize + 1);
    std::vector<std::uint32_t> related;  // per row: the record the first sort field comes from
    b.presorted = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* slot = nullptr;
        const DbStatus st = t->GetRecord(i, &slot);
        if (st == DbStatus::DB_DELREC) continue;
        if (st != DbStatus::DB_OK) return st;
        const std::uint8_t* data = slot + 4;
        // Record 0 of a table with a blank row enters the list without being tested, so it is
        // present whatever the filter says.
        if (!(i == 0 && b.HasBlankRow())) {
            const DbStatus f = TestFilter(base_, b.filter, data);
            if (f == DbStatus::DB_RECNOTMATCH) continue;
            if (f != DbStatus::DB_OK) return f;
        }
        const std::size_t at = b.rows.size();
        b.rows.resize(at + b.rowSize, 0);
        std::uint8_t* row = b.rows.data() + at;
        Put32(row, i);
        std::uint8_t* key = row + 4;
        for (std::size_t k = 0; k < b.filter.sorts.size(); ++k) {
            const SortDef& sd = b.filter.sorts[k];
            Memo& m = memo[k];
            std::vector<std::uint8_t>* cached = nullptr;
            if (m.offset != kNoRecord) {
                // Keyed by the related record number stored in the R field. With 1000 rows that
                // refer to 20 records, the path is resolved 20 times and the other 980 parts are
                // copied.
                auto [it, fresh] = m.parts.try_emplace(Get32(data + m.offset));
                cached = &it->second;
                if (!fresh) {
                    std::memcpy(key, cached->data(), m.size);
                    key += m.size;
                    continue;
                }
            }
            if (DbStatus rs = ResolveValue(base_, data, sd.path, value.data()); rs != DbStatus::DB_OK) return rs;
            std::uint8_t* part = key;
            sd.path.type.AppendKey(key, value.data(), sd.ascending);
            // AppendKey has moved key past the bytes it wrote, so part to key is exactly this
            // field's share of the key.
            if (cached) cached->assign(part, key);
        }
        if (b.IsCopy()) std::memcpy(row + b.keyLength, data, b.dataLength);
        // Pushed for each row kept, the blank one included, so that related[i] belongs to row i in
        // OrderByRelatedKey.
        if (!memo.empty() && memo[0].offset != kNoRecord) related.push_back(Get32(data + memo[0].offset));
        ++b.count;
    }
    // The ranking covers one sort field, so with further fields the full comparison in Sort is
    // needed.
    if (b.filter.sorts.size() == 1 && memo[0].offset != kNoRecord) OrderByRelatedKey(b, memo[0].parts, related);
    return DbStatus::DB_OK;
}

void BufferTable::OrderByRelatedKey(Buffer& b, const std::unordered_map<std::uint32_t, std::vector<std::uint8_t>>& parts,
                                    const std::vector<std::uint32_t>& related) {
    // Rows sorted by a value of the related record: the few distinct related records are
    // ranked, and the rows are placed by the rank of theirs (a counting sort).
    std::vector<std::pair<const std::vector<std::uint8_t>*, std::uint32_t>> keys;
    keys.reserve(parts.size());
    for (const auto& [rec, part] : parts) keys.emplace_back(&part, rec);
    // Equal key parts are ordered by record number, so each related record has a rank of its own
    // and its rows stay together.
    std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) {
        const int c = std::memcmp(x.first->data(), y.first->data(), x.first->size());
        return c != 0 ? c < 0 : x.second < y.second;
    });
    std::unordered_map<std::uint32_t, std::uint32_t> rank;
    rank.reserve(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) rank.emplace(keys[i].second, i);
    const std::uint32_t from = b.FirstSortable();
    // start has one entry more than there are ranks, so that counts can be stored one place up and
    // summed into first positions. Rows with ranks 1, 0, 1 give counts 0, 1, 2 and then starts 0,
    // 1, 3; the rows land at 1, 0 and 2.
    std::vector<std::uint32_t> start(keys.size() + 1, 0), ranks(b.count, 0);
    for (std::uint32_t i = from; i < b.count; ++i) {
        // Each number in related was also put into parts by Fill, so the lookup finds an existing
        // rank and does not add one.
        ranks[i] = rank[related[i]];
        ++start[ranks[i] + 1];
    }
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    scratch_.resize(b.rows.size());
    // Rows before the first sortable one keep their place at the top.
    std::memcpy(scratch_.data(), b.rows.data(), std::size_t(from) * b.rowSize);
    for (std::uint32_t i = from; i < b.count; ++i)
        std::memcpy(scratch_.data() + (from + start[ranks[i]]++) * std::size_t(b.rowSize), b.Row(i), b.rowSize);
    b.rows.swap(scratch_);
    // Tells the Sort call that follows Fill to leave this order alone.
    b.presorted = true;
}

namespace {
// Eight key bytes from p (fewer at the end of the key) as one big-endian word, so that word
// order equals byte order.
inline std::uint64_t KeyWord(const std::uint8_t* p, std::uint32_t n) {
    // A short tail is filled with zero bytes on the right: the bytes 01 02 give
    // 0x0102000000000000. Both keys in a comparison have the same length, so the filling cannot
    // change their order. The byte swap assumes a little-endian machine.
    std::uint64_t w = 0;
    if (n >= 8) {
        std::memcpy(&w, p, 8);
        return __builtin_bswap64(w);
    }
    for (std::uint32_t j = 0; j < 8; ++j) w = (w << 8) | (j < n ? p[j] : 0);
    return w;
}
}  // namespace

DbStatus BufferTable::Rebuild(Buffer& b) {
    // A full copy, because Fill clears the rows before it knows whether it will succeed.
    std::vector<std::uint8_t> old = b.rows;
    const std::uint32_t oldCount = b.count;
    const DbStatus st = Fill(b);
    if (st != DbStatus::DB_OK) {
        // The session keeps seeing the last good rows, while broken records that they may no
        // longer match the table.
        b.rows.swap(old);
        b.count = oldCount;
        b.broken = true;
        return st;
    }
    Sort(b);
    b.broken = false;
    return st;
}

void BufferTable::Sort(Buffer& b) {
    // The flag is good for one call. Were it left set, a later re-sort after changed keys would be
    // skipped.
    if (b.presorted) {
        b.presorted = false;
        return;
    }
    const std::uint32_t from = b.FirstSortable();
    // Without sort fields the rows keep record order, and fewer than two sortable rows need no
    // sorting.
    if (b.filter.sorts.empty() || b.count < from + 2) return;
    const std::uint32_t kl = b.keyLength - 4;
    // The first key word decides most comparisons; rows equal there compare word by word.
    struct Item {
        std::uint64_t w0, w1;
        std::uint32_t row;
        bool tailZero;  // nothing but zero bytes after the first sixteen
    };
    std::vector<Item> order(b.count - from);
    for (std::uint32_t i = from; i < b.count; ++i) {
        const std::uint8_t* k = b.Row(i) + 4;
        bool zero = true;
        // Looks for a nonzero byte beyond the two words held in the item. If both rows have none,
        // the comparison can end without touching the rows themselves.
        for (std::uint32_t j = 16; j < kl && zero; ++j) zero = k[j] == 0;
        order[i - from] = Item{KeyWord(k, kl), kl > 8 ? KeyWord(k + 8, kl - 8) : 0, i, zero};
    }
    // Must order exactly as memcmp over the kl key bytes does, because Position searches the
    // result with memcmp. Rows with equal keys come out in no fixed order.
    std::sort(order.begin(), order.end(), [&](const Item& x, const Item& y) {
        if (x.w0 != y.w0) return x.w0 < y.w0;
        if (x.w1 != y.w1) return x.w1 < y.w1;
        if (x.tailZero && y.tailZero) return false;
        const std::uint8_t* kx = b.Row(x.row) + 4;
        const std::uint8_t* ky = b.Row(y.row) + 4;
        for (std::uint32_t at = 16; at < kl; at += 8) {
            const std::uint64_t wx = KeyWord(kx + at, kl - at), wy = KeyWord(ky + at, kl - at);
            if (wx != wy) return wx < wy;
        }
        return false;
    });
    // Sorting moves just the small items; each row is then copied once into its final place, and
    // the two buffers change roles.
    scratch_.resize(b.rows.size());
    std::memcpy(scratch_.data(), b.rows.data(), std::size_t(from) * b.rowSize);
    for (std::size_t i = 0; i < order.size(); ++i)
        std::memcpy(scratch_.data() + (from + i) * b.rowSize, b.Row(order[i].row), b.rowSize);
    b.rows.swap(scratch_);
}

// Finds the first row whose key is not less than the given one, which is also where a new row
// goes: ahead of rows with an equal key. Here key points at the key bytes, without the record
// number. Without sort fields the answer is the end.
std::uint32_t BufferTable::Position(const Buffer& b, const std::uint8_t* key) const {
    if (b.filter.sorts.empty()) return b.count;
    const std::uint32_t kl = b.keyLength - 4;
    std::uint32_t lo = b.FirstSortable(), hi = b.count;
    while (lo < hi) {
        // With sortable rows 1 to 4 holding 10, 20, 20, 30 and a search for 20, mid goes 3, 2, 1
        // and the result is row 2.
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (std::memcmp(b.Row(mid) + 4, key, kl) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Shifts all later rows by one. The row must not point into b.rows, since the insertion may move
// that memory.
void BufferTable::InsertRowAt(Buffer& b, std::uint32_t at, const std::uint8_t* row) {
    b.rows.insert(b.rows.begin() + static_cast<std::ptrdiff_t>(std::size_t(at) * b.rowSize), row, row + b.rowSize);
    ++b.count;
}

void BufferTable::RemoveRowAt(Buffer& b, std::uint32_t at) {
    auto first = b.rows.begin() + static_cast<std::ptrdiff_t>(std::size_t(at) * b.rowSize);
    b.rows.erase(first, first + b.rowSize);
    --b.count;
}

// Scans all rows, since they are ordered by key and not by record number. Rows not yet committed
// share kNoRecord, so this cannot tell them apart.
std::int32_t BufferTable::FindRecordRow(const Buffer& b, std::uint32_t record) const {
    for (std::uint32_t i = 0; i < b.count; ++i)
        if (b.Record(i) == record) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t BufferTable::FindRowFor(Buffer& b, std::uint32_t record, const std::uint8_t* oldData) {
    // The old key finds the row by binary search; keys are rebuilt whenever a related value
    // they depend on changes, so a miss only means the record was not in the buffer — but a
    // full scan keeps that certain.
    if (oldData && !b.filter.sorts.empty()) {
        std::vector<std::uint8_t> key(b.keyLength);
        if (BuildKey(base_, b.filter, oldData, key.data()) == DbStatus::DB_OK) {
            const std::uint32_t kl = b.keyLength - 4;
            // Several rows may have the same key, so the run of equal keys is walked until the
            // record number matches.
            for (std::uint32_t i = Position(b, key.data()); i < b.count; ++i) {
                if (std::memcmp(b.Row(i) + 4, key.data(), kl) != 0) break;
                if (b.Record(i) == record) return static_cast<std::int32_t>(i);
            }
        }
    }
    return FindRecordRow(b, record);
}

// Gives a row's record data from the copy's own rows or, for a view, from the table as it is now.
DbStatus BufferTable::RowData(Buffer& b, std::uint32_t row, std::vector<std::uint8_t>& data) {
    if (row >= b.count) return DbStatus::DB_NOREC;
    if (b.IsCopy()) {
        data.assign(b.Data(row), b.Data(row) + b.dataLength);
        return DbStatus::DB_OK;
    }
    Table* t = base_.GetTable(b.table);
    const std::uint8_t* slot = nullptr;
    if (DbStatus st = t->GetRecord(b.Record(row), &slot); st != DbStatus::DB_OK) return st;
    data.assign(slot + 4, slot + 4 + t->DataLength());
    data.push_back(0);  // never empty: a table without fields still has an address to copy to
    return DbStatus::DB_OK;
}

// Writes the record number, low byte first, and then the handle's columns. After a failure out may
// hold part of a row, so the callers drop it and send kind 1 instead.
DbStatus BufferTable::AppendRow(Buffer& b, std::uint32_t row, const ColumnSet& columns, Bytes& out) {
    std::vector<std::uint8_t> data;
    if (DbStatus st = RowData(b, row, data); st != DbStatus::DB_OK) return st;
    const std::uint32_t rec = b.Record(row);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(rec >> (8 * i)));
    for (const ValuePath& p : columns.columns)
        if (DbStatus st = AppendColumn(base_, data.data(), p, out); st != DbStatus::DB_OK) return st;
    return DbStatus::DB_OK;
}

// ---- notifications ----

void BufferTable::Send(Session& s, std::uint16_t kind, int originSession, const Buffer& b, std::int32_t row,
                       const Bytes& payload) {
    // Only queues the encoded packet in the session's outbox. The buffer goes out under its
    // outside number, not its slot.
    net::Notification n;
    n.kind = kind;
    n.session = static_cast<std::uint32_t>(originSession);
    n.buffer = Number(b.slot);
    n.row = row;
    n.payload = payload;
    s.outbox.push_back(net::EncodeNotification(n));
}

// Every handle of b that follows notifications, session by session. each(session, handle)
// returns false after it sent kind 1, which ends that session's handles.
template <class Each>
void BufferTable::ForEachListener(const Buffer& b, Each each) {
    for (Session& s : sessions_.All()) {
        if (!s.used) continue;
        for (BufferHandle& h : s.handles) {
            if (h.slot != b.slot || !h.notify) continue;
            if (!each(s, h)) break;
        }
    }
}

void BufferTable::NotifyReread(Buffer& b, int originSession, std::uint16_t kind) {
    // Sent when row numbers or contents changed too widely to describe row by row; the callers use
    // kind 1 when the rebuild failed.
    ForEachListener(b, [&](Session& s, BufferHandle& h) {
        Send(s, kind, originSession, b, 0, {});
        h.notify = false;  // its cache is gone until it reads rows again
        return true;
    });
}

// Call after the row has gone: r is its old number, and b.count no longer includes it.
void BufferTable::NotifyRemoved(Buffer& b, std::uint32_t r, int originSession) {
    ForEachListener(b, [&](Session& s, BufferHandle& h) {
        // For a window of rows 10 to 14, end is 15. Removing row 12 with 20 rows left pulls a new
        // row 14 into view, which is sent with kind 3. With 14 rows left there is none to bring
        // in, and kind 4 goes without data.
        const std::uint64_t end = std::uint64_t(h.first) + h.size;
        Bytes payload;
        std::uint16_t kind;
        if (r < h.first) {
            // The rows shown have each moved up by one, so the window moves with them and its
            // contents stay the same.
            --h.first;
            kind = 2;
        } else if (r >= end) {
            kind = 5;
        } else if (end > b.count) {
            kind = 4;
        } else {
            kind = 3;
            if (AppendRow(b, static_cast<std::uint32_t>(end - 1), h.columns, payload) != DbStatus::DB_OK) {
                Send(s, 1, originSession, b, static_cast<std::int32_t>(r), {});
                return false;
            }
        }
        Send(s, kind, originSession, b, static_cast<std::int32_t>(r), payload);
        return true;
    });
}

// Call after the row is in place: r is its new number. Only a row landing inside the window is
// sent with its data.
void BufferTable::NotifyAdded(Buffer& b, std::uint32_t r, int originSession) {
    ForEachListener(b, [&](Session& s, BufferHandle& h) {
        const std::uint64_t end = std::uint64_t(h.first) + h.size;
        Bytes payload;
        std::uint16_t kind;
        if (r < h.first) {
            // The window follows its rows, which the insertion above pushed down by one.
            ++h.first;
            kind = 6;
        } else if (r < end) {
            kind = 7;
            if (AppendRow(b, r, h.columns, payload) != DbStatus::DB_OK) {
                Send(s, 1, originSession, b, static_cast<std::int32_t>(r), {});
                return false;
            }
        } else {
            kind = 8;
        }
        Send(s, kind, originSession, b, static_cast<std::int32_t>(r), payload);
        return true;
    });
}

void BufferTable::NotifyMoved(Buffer& b, std::int32_t r1, std::int32_t r2, int originSession) {
    // Row counts: after the removal alone, and now (after the insertion too).
    const std::uint32_t between = b.count - (r2 >= 0 ? 1 : 0);
    ForEachListener(b, [&](Session& s, BufferHandle& h) {
        net::MoveHead m;
        m.oldRow = r1;
        m.newRow = r2;
        std::int64_t carried = -1;        // row number in the packet
        std::int64_t carriedAt = -1;      // where that row is now
        // Removal against the window as it was.
        if (r1 < 0) {
            m.removalKind = 5;
        } else if (static_cast<std::uint32_t>(r1) < h.first) {
            --h.first;
            m.removalKind = 2;
        } else if (static_cast<std::uint64_t>(r1) >= std::uint64_t(h.first) + h.size) {
            m.removalKind = 5;
        } else if (std::uint64_t(h.first) + h.size > between) {
            m.removalKind = 4;
        } else {
            m.removalKind = 3;
            carried = std::int64_t(h.first) + h.size - 1;
            // Finds where the row that slid into the window stands after the insertion. For a
            // window 10 to 14 with r1 = 12 and r2 = 3, row 14 slides in and is now row 15; the
            // window start then moves to 11, so 15 is its last row.
            carriedAt = (r2 >= 0 && carried >= r2) ? carried + 1 : carried;
        }
        // Insertion against the window after the removal.
        if (r2 < 0) {
            m.insertionKind = 8;
        } else if (static_cast<std::uint32_t>(r2) < h.first) {
            ++h.first;
            m.insertionKind = 6;
        } else if (static_cast<std::uint64_t>(r2) < std::uint64_t(h.first) + h.size) {
            m.insertionKind = 7;
            // Replaces a row carried for the removal: an insertion inside the window pushes that
            // row out again at the bottom, so the packet needs the inserted row alone.
            carried = r2;
            carriedAt = r2;
        } else {
            m.insertionKind = 8;
        }
        Bytes payload;
        net::AppendMoveHead(payload, m);
        // The payload already holds the move head. If the row cannot be added, this payload is
        // dropped and kind 1 is sent.
        if (carriedAt >= 0 &&
            AppendRow(b, static_cast<std::uint32_t>(carriedAt), h.columns, payload) != DbStatus::DB_OK) {
            Send(s, 1, originSession, b, static_cast<std::int32_t>(carried), {});
            return false;
        }
        Send(s, 9, originSession, b, static_cast<std::int32_t>(carried), payload);
        return true;
    });
}

// ---- propagation ----

void BufferTable::OnRecordChange(const RecordChange& c) {
    // Compaction changes the record numbers that rows are tied to, so there is no single row to
    // adjust and every view is refilled.
    if (c.kind == ChangeKind::Renumber) {
        RebuildAll(-1, origin_.session);
        return;
    }
    for (Buffer& b : buffers_) {
        // The committing copy is left out because it already holds the rows being written.
        if (!b.used || b.slot == origin_.skipBuffer) continue;
        if (b.table == c.table) {
            PropagateOwnTable(b, c);
        } else if (c.kind == ChangeKind::Update && !bulk_) {
            PropagateRelated(b, c);
        }
    }
    // Comes last, so handles already told to read again have notify off and are not told twice.
    if (c.kind == ChangeKind::Update && !bulk_) PropagateColumns(c);
}

void BufferTable::PropagateOwnTable(Buffer& b, const RecordChange& c) {
    std::vector<std::uint8_t> row;
    const int origin = origin_.session;
    if (c.kind == ChangeKind::Delete) {
        // The record the copy removed or edited is gone; a new record may take its number.
        b.removed.erase(c.record);
        b.edited.erase(c.record);
    }
    if (bulk_) {
        // In a bulk run deleted rows leave the list silently and the slot is noted once; EndBulk
        // then sends one reread in place of many removals.
        if (c.kind == ChangeKind::Delete) {
            const std::int32_t r = FindRowFor(b, c.record, c.oldData);
            if (r >= 0) RemoveRowAt(b, static_cast<std::uint32_t>(r));
            if (std::find(bulkTables_.begin(), bulkTables_.end(), b.slot) == bulkTables_.end())
                bulkTables_.push_back(b.slot);
            return;
        }
    }
    if (c.kind == ChangeKind::Delete) {
        const std::int32_t r = FindRowFor(b, c.record, c.oldData);
        if (r < 0) return;
        RemoveRowAt(b, static_cast<std::uint32_t>(r));
        NotifyRemoved(b, static_cast<std::uint32_t>(r), origin);
        return;
    }
    // A row the session edited or removed keeps the session's version until the commit, whatever
    // others write to the record.
    if (b.IsCopy() && c.kind == ChangeKind::Update && (b.removed.count(c.record) || b.edited.count(c.record)))
        return;
    // A filter that fails with an error counts as not passed, so such a record is not shown.
    const bool passes = TestFilter(base_, b.filter, c.newData) == DbStatus::DB_OK;
    if (c.kind == ChangeKind::Insert) {
        if (!passes || BuildRow(b, c.record, c.newData, row) != DbStatus::DB_OK) return;
        const std::uint32_t at = Position(b, row.data() + 4);
        InsertRowAt(b, at, row.data());
        NotifyAdded(b, at, origin);
        return;
    }
    // Update.
    const std::int32_t r1 = FindRowFor(b, c.record, c.oldData);
    std::int32_t r2 = -1;
    const bool built = passes && BuildRow(b, c.record, c.newData, row) == DbStatus::DB_OK;
    if (r1 >= 0 && built && b.filter.sorts.empty()) {
        // Without sort fields the key gives no position, so the row is overwritten where it is
        // instead of moving to the end.
        std::memcpy(b.Row(static_cast<std::uint32_t>(r1)), row.data(), b.rowSize);
        r2 = r1;
    } else {
        if (r1 >= 0) RemoveRowAt(b, static_cast<std::uint32_t>(r1));
        if (built) {
            const std::uint32_t at = Position(b, row.data() + 4);
            InsertRowAt(b, at, row.data());
            r2 = static_cast<std::int32_t>(at);
        }
    }
    if (r1 < 0 && r2 < 0) return;  // the buffer neither held nor holds the record
    NotifyMoved(b, r1, r2, origin);
}

// Handles an update in a table that the buffer's filter or sort fields reach through relations.
// Many rows may depend on that one record, so the choice is between a refill, a new order and
// nothing.
void BufferTable::PropagateRelated(Buffer& b, const RecordChange& c) {
    bool rebuild = false;
    for (const FilterDef& f : b.filter.filters) {
        ValuePath sub;
        if (Suffix(f.a, c.table, sub)) {
            // Op 0 tests a value against a range. If both the old and the new value lie outside
            // it, no row can enter or leave through this filter.
            if (f.op == 0) {
                std::vector<std::uint8_t> v(sub.type.Size() + 1);
                if (ResolveValue(base_, c.oldData, sub, v.data()) == DbStatus::DB_OK && ValuePassesRange(f, v.data()))
                    rebuild = true;
                if (ResolveValue(base_, c.newData, sub, v.data()) == DbStatus::DB_OK && ValuePassesRange(f, v.data()))
                    rebuild = true;
            } else if (ValuesDiffer(base_, sub, c)) {
                rebuild = true;
            }
        }
        if (f.op != 0 && Suffix(f.b, c.table, sub) && ValuesDiffer(base_, sub, c)) rebuild = true;
        if (rebuild) break;
    }
    bool resort = false;
    // A working copy is never refilled from the table: that would throw away the session's
    // uncommitted rows. It keeps its rows and only takes the new order.
    if (b.IsCopy()) rebuild = false;
    if (!rebuild) {
        for (const SortDef& s : b.filter.sorts) {
            ValuePath sub;
            if (Suffix(s.path, c.table, sub) && ValuesDiffer(base_, sub, c)) {
                resort = true;
                break;
            }
        }
    }
    if (rebuild) {
        // The rebuild runs before the notification is sent, as its result chooses the kind.
        NotifyReread(b, origin_.session, Rebuild(b) == DbStatus::DB_OK ? 0 : 1);
    } else if (resort) {
        std::vector<std::uint8_t> data;
        // The set of rows stays, but any row may refer to the changed record, so all keys are
        // built again before the sort.
        for (std::uint32_t i = 0; i < b.count; ++i) {
            if (RowData(b, i, data) == DbStatus::DB_OK) BuildKey(base_, b.filter, data.data(), b.Row(i) + 4);
        }
        Sort(b);
        NotifyReread(b, origin_.session);
    }
}

// Covers handles that show a value from the changed record in a column. The rows and their order
// may be untouched, yet the session's cached rows are out of date.
void BufferTable::PropagateColumns(const RecordChange& c) {
    for (Session& s : sessions_.All()) {
        if (!s.used) continue;
        for (BufferHandle& h : s.handles) {
            if (!h.Used() || !h.notify || h.slot == origin_.skipBuffer || !h.columns.related.count(c.table)) continue;
            bool differ = false;
            for (const ValuePath& p : h.columns.columns) {
                ValuePath sub;
                if (Suffix(p, c.table, sub) && ValuesDiffer(base_, sub, c)) {
                    differ = true;
                    break;
                }
            }
            if (!differ) continue;
            Send(s, 0, origin_.session, buffers_[h.slot], 0, {});
            h.notify = false;
        }
    }
}

void BufferTable::EndBulk(int originSession) {
    bulk_ = false;
    std::vector<int> slots;
    // The list is emptied before use, so the next bulk run starts with none. A slot whose buffer
    // has been closed since is passed over.
    slots.swap(bulkTables_);
    for (int slot : slots)
        if (Buffer* b = Get(slot)) NotifyReread(*b, originSession);
}

void BufferTable::RebuildAll(int table, int originSession) {
    for (Buffer& b : buffers_) {
        // A negative table number selects the buffers of all tables.
        if (!b.used || (table >= 0 && b.table != table)) continue;
        if (b.IsCopy()) {
            NotifyReread(b, originSession);
            continue;  // a working copy keeps its own rows
        }
        NotifyReread(b, originSession, Rebuild(b) == DbStatus::DB_OK ? 0 : 1);
    }
}

void BufferTable::CutToBlank(Buffer& b, int originSession) {
    // Keeps the first row only if it really is record 0 of a table with a blank row; otherwise the
    // list becomes empty.
    const std::uint32_t keep = b.HasBlankRow() && b.count > 0 && b.Record(0) == 0 ? 1 : 0;
    b.rows.resize(std::size_t(keep) * b.rowSize);
    b.count = keep;
    NotifyReread(b, originSession);
}

// ---- working copies ----

DbStatus BufferTable::CopyInsert(Session& s, Buffer& b, const std::uint8_t* data, bool checkKey) {
    Table* t = base_.GetTable(b.table);
    // Compares with the rows of this copy, which include the session's uncommitted ones that the
    // table does not know yet.
    if (checkKey && t->HasUnique()) {
        for (std::uint32_t i = 0; i < b.count; ++i)
            if (SameKey(*t, b.Data(i), data)) return DbStatus::DB_DOUBLEREC;
    }
    if (DbStatus st = TestFilter(base_, b.filter, data); st != DbStatus::DB_OK) return st;
    std::vector<std::uint8_t> row;
    // kNoRecord marks the row as new; Commit inserts exactly the rows that carry it.
    if (DbStatus st = BuildRow(b, kNoRecord, data, row); st != DbStatus::DB_OK) return st;
    const std::uint32_t at = Position(b, row.data() + 4);
    InsertRowAt(b, at, row.data());
    NotifyAdded(b, at, s.number);
    return DbStatus::DB_OK;
}

DbStatus BufferTable::CopyUpdate(Session& s, Buffer& b, std::uint32_t rowNo, const std::uint8_t* data, bool checkKey) {
    if (rowNo >= b.count) return DbStatus::DB_NOREC;
    // The blank record is refused here as in CopyDelete, and Commit leaves it out too.
    if (b.HasBlankRow() && b.Record(rowNo) == 0) return DbStatus::DB_HASREL;
    Table* t = base_.GetTable(b.table);
    // An update that leaves the unique fields as they were cannot create a duplicate, so the scan
    // over the rows is skipped.
    if (checkKey && t->HasUnique() && !SameKey(*t, b.Data(rowNo), data)) {
        for (std::uint32_t i = 0; i < b.count; ++i)
            if (i != rowNo && SameKey(*t, b.Data(i), data)) return DbStatus::DB_DOUBLEREC;
    }
    // A refused update leaves the row as it was: dropping it would make the commit delete
    // the record.
    if (DbStatus st = TestFilter(base_, b.filter, data); st != DbStatus::DB_OK) return st;
    std::vector<std::uint8_t> row;
    if (DbStatus st = BuildRow(b, b.Record(rowNo), data, row); st != DbStatus::DB_OK) return st;
    // From here the update goes through: every check that can refuse it came before. The mark
    // stops other sessions' updates from overwriting the row; a new row has no record to mark.
    if (b.Record(rowNo) != kNoRecord) b.edited.insert(b.Record(rowNo));
    RemoveRowAt(b, rowNo);
    std::uint32_t at = rowNo;
    // Searched after the old row is gone, so the number fits the list the row is inserted into.
    if (!b.filter.sorts.empty()) at = Position(b, row.data() + 4);
    InsertRowAt(b, at, row.data());
    NotifyMoved(b, static_cast<std::int32_t>(rowNo), static_cast<std::int32_t>(at), s.number);
    return DbStatus::DB_OK;
}

DbStatus BufferTable::CopyDelete(Session& s, Buffer& b, std::uint32_t rowNo, std::string* referencing) {
    if (rowNo >= b.count) return DbStatus::DB_NOREC;
    const std::uint32_t rec = b.Record(rowNo);
    if (rec != kNoRecord) {
        if (b.HasBlankRow() && rec == 0) {
            if (referencing) referencing->clear();
            return DbStatus::DB_HASREL;
        }
        Table* t = base_.GetTable(b.table);
        // Asked now so that the session learns of a reference while editing. Commit can still meet
        // one that appeared later.
        if (DbStatus st = t->CheckRelations(rec, referencing); st != DbStatus::DB_OK) return st;
        // Without this entry Commit would leave the record in the table. A row that was new has no
        // record, so it simply disappears.
        b.removed.insert(rec);
    }
    RemoveRowAt(b, rowNo);
    NotifyRemoved(b, rowNo, s.number);
    return DbStatus::DB_OK;
}

// Walks the table to write changed rows and delete removed ones, then inserts the new rows. The
// first error other than a kept reference stops it, and changes already made stay. For a view it
// does nothing.
DbStatus BufferTable::Commit(Session& s, Buffer& b, std::string* referencing) {
    if (!b.IsCopy()) return DbStatus::DB_OK;
    Table* t = base_.GetTable(b.table);
    const ChangeOrigin saved = origin_;
    // Makes OnRecordChange skip this buffer and puts the session's number on the notifications
    // that other buffers send. The saved value is restored at the end.
    origin_ = ChangeOrigin{s.number, b.slot};
    DbStatus result = DbStatus::DB_OK;
    // A removed record that another table came to reference since its row was removed is
    // kept (deleting it would leave that reference dangling, or hand it to the next new
    // record in the slot); the rest of the commit goes on and the status says so.
    bool keptReferenced = false;
    std::vector<std::uint8_t> data(t->DataLength() + 1);
    const std::uint32_t start = b.HasBlankRow() ? 1 : 0;
    const std::uint32_t slots = t->SlotCount();
    for (std::uint32_t n = start; n < slots && result == DbStatus::DB_OK; ++n) {
        const DbStatus rd = t->ReadRecord(n, data.data());
        if (rd == DbStatus::DB_DELREC) continue;
        if (rd != DbStatus::DB_OK) {
            result = rd;
            break;
        }
        // Records that no longer pass the filter are outside this copy, so they are neither
        // updated nor deleted.
        const DbStatus f = TestFilter(base_, b.filter, data.data());
        if (f == DbStatus::DB_RECNOTMATCH) continue;
        if (f != DbStatus::DB_OK) {
            result = f;
            break;
        }
        const std::int32_t r = FindRecordRow(b, n);
        if (r >= 0) {
            const std::uint8_t* mine = b.Data(static_cast<std::uint32_t>(r));
            // Compared with the record as it is now, so rows that are the same as in the table
            // cause no write.
            if (std::memcmp(mine, data.data(), b.dataLength) != 0) {
                result = t->UpdateRecord(n, mine, false);
                if (result == DbStatus::DB_OK) {
                    // Texts replaced in the copy were stored anew; the old ones go now.
                    for (std::uint32_t i = 0; i < t->FieldCount(); ++i) {
                        if (t->FieldLetter(static_cast<int>(i)) != 'X') continue;
                        const std::uint32_t off = t->FieldOffset(static_cast<int>(i)) - 4;
                        const std::uint32_t oldX = Get32(data.data() + off);
                        // data was read before the update, so it still names the old text. The
                        // text is deleted only if the row now names another one; 0 means there was
                        // none.
                        if (oldX != 0 && oldX != Get32(mine + off)) base_.DeleteText(oldX);
                    }
                }
            }
        } else if (b.removed.count(n)) {
            // Only a row the session removed deletes its record. A record the copy never
            // held (one a related change brought into the filter, one whose row could not
            // be built) is not the session's to delete.
            std::string name;
            result = t->DeleteRecord(n, true, &name);
            if (result == DbStatus::DB_HASREL) {
                // Only the first referencing name is kept when several records could not be
                // deleted.
                if (!keptReferenced && referencing) *referencing = name;
                keptReferenced = true;
                result = DbStatus::DB_OK;
            }
        }
    }
    // Runs after the deletions, so new records may reuse the numbers they freed.
    for (std::uint32_t i = 0; i < b.count && result == DbStatus::DB_OK; ++i) {
        if (b.Record(i) != kNoRecord) continue;
        std::uint32_t rec = 0;
        std::vector<std::uint8_t> copy(b.Data(i), b.Data(i) + b.dataLength);
        result = t->InsertRecord(copy.data(), false, &rec);
        // The row now has its record number, so another commit of the same copy would not insert
        // it again.
        if (result == DbStatus::DB_OK) Put32(b.Row(i), rec);
    }
    origin_ = saved;
    if (result == DbStatus::DB_OK && keptReferenced) return DbStatus::DB_HASREL;
    return result;
}

// ---- finding ----

std::uint32_t BufferTable::FindKeyPosition(Buffer& b, const std::uint8_t* value, std::size_t size) {
    // Gives the place of the first row whose first sort field is at or beyond the value, in the
    // direction of the sort.
    if (b.filter.sorts.empty()) return b.count;
    const SortDef& s = b.filter.sorts.front();
    std::vector<std::uint8_t> v(s.path.type.Size() + 16, 0);
    // A short value is followed by zero bytes and a long one is cut to the field size.
    std::memcpy(v.data(), value, std::min<std::size_t>(size, s.path.type.Size()));
    // Keeps the last byte as the terminator: a field of size 10 takes at most nine characters.
    if (s.path.type.Letter() == 'S' && s.path.type.Size() > 0) v[s.path.type.Size() - 1] = 0;
    // The parts for later sort fields stay zero, the lowest key bytes, so the search stops ahead
    // of all rows that share the first value.
    std::vector<std::uint8_t> key(b.keyLength, 0);
    std::uint8_t* cur = key.data();
    s.path.type.AppendKey(cur, v.data(), s.ascending);
    return Position(b, key.data());
}

std::int32_t BufferTable::SearchText(Buffer& b, std::uint32_t start, const std::string& text) {
    // Only text in the first sort field can be searched, as the rows are matched by their keys and
    // the records are not read.
    if (b.filter.sorts.empty() || b.count == 0) return -1;
    const SortDef& s = b.filter.sorts.front();
    const fields::FieldType& ft = s.path.type;
    std::vector<std::uint8_t> v(ft.Size() + 16, 0), key(ft.Size() + 1, 0);
    if (ft.Letter() == 'S') {
        std::memcpy(v.data(), text.data(), std::min<std::size_t>(text.size(), ft.Size() ? ft.Size() - 1 : 0));
    } else if (ft.Letter() == 'X' && ft.Size() > 12) {
        // Leaves 12 bytes in front and one for the terminator: with a size of 32, up to 19
        // characters fill bytes 12 to 30.
        const std::size_t n = std::min<std::size_t>(text.size(), ft.Size() - 13);
        Put32(v.data() + 4, static_cast<std::uint32_t>(n + 1));
        Put32(v.data() + 8, 1);
        std::memcpy(v.data() + 12, text.data(), n);
    } else {
        return -1;
    }
    std::uint8_t* cur = key.data();
    // Runs the text through the same key conversion as the rows, so both sides are compared in one
    // form. It is ascending even for a descending sort, because contains undoes the inversion.
    ft.AppendKey(cur, v.data(), true);
    const std::string needle(reinterpret_cast<const char*>(key.data()), strnlen(reinterpret_cast<const char*>(key.data()), ft.Size()));
    if (needle.empty()) return -1;
    const std::size_t kl = b.keyLength - 4;
    if (start >= b.count) start = 0;
    const std::uint32_t part = ft.Size();
    auto contains = [&](std::uint32_t i) {
        std::string hay(reinterpret_cast<const char*>(b.Row(i) + 4), kl);
        // A descending part is stored inverted; its text is read from the plain bytes.
        if (!s.ascending)
            for (std::uint32_t j = 0; j < part && j < kl; ++j) hay[j] = static_cast<char>(~hay[j]);
        // The cut at the first zero byte has to follow the inversion, since a zero in a descending
        // part is stored as 0xFF.
        hay.resize(strnlen(hay.data(), kl));
        return hay.find(needle) != std::string::npos;
    };
    // Searches from start to the end and then wraps to the top, so each row is tried at most once.
    // With five rows and start 3 the order is 3, 4, 0, 1, 2.
    for (std::uint32_t i = start; i < b.count; ++i)
        if (contains(i)) return static_cast<std::int32_t>(i);
    for (std::uint32_t i = 0; i < start; ++i)
        if (contains(i)) return static_cast<std::int32_t>(i);
    return -1;
}

}  // namespace tarvix::db
