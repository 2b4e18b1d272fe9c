// The buffer commands of the dispatcher.
#include <algorithm>
#include <cstring>

#include "db/Dispatcher.h"
#include "fields/FieldType.h"
#include "net/Protocol.h"

namespace tarvix::db {

using net::Bytes;
using net::PacketReader;

namespace {
std::uint16_t C(DbStatus s) { return Code(s); }
Bytes Status(DbStatus s) { return net::StatusReply(C(s)); }
const Bytes kBadFormat = net::StatusReply(C(DbStatus::DB_INCORRECTFORMAT));
const Bytes kNoBuf = net::StatusReply(C(DbStatus::DB_NOBUF));
}  // namespace

// Tests the table, parses filter and columns from the rest of the request, masks the secret column
// where needed and hands the result to the buffer store. A number outside the base is a format
// error; an existing table that TableArg refuses gives DB_UNSUPPORTED.
Bytes Dispatcher::OpenBuffer(Session& s, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const std::uint32_t window = in.U32();
    const std::uint8_t kind = in.U8();
    if (in.Failed() || table >= static_cast<std::uint32_t>(base_.TableCount())) return kBadFormat;
    // Buffers change their table's records: the text directory is not offered.
    Table* t = TableArg(table, true);
    if (!t) return Status(DbStatus::DB_UNSUPPORTED);
    FilterSet filter;
    ColumnSet columns;
    if (DbStatus st = ParseDefinition(base_, static_cast<int>(table), in, filter, columns); st != DbStatus::DB_OK)
        return Status(st);
    // For a session without admin, column paths that end in the secret field are marked as masked.
    // This must come before Open, which takes the columns over by move.
    if (secretTable_ >= 0 && s.admin == 0) {
        auto mark = [&](ValuePath& p) {
            if (p.steps.empty() || p.steps.back().field != secretField_) return;
            // A path of one step lies in the opened table itself; a longer one ends in the table
            // of its last step.
            const int last = p.steps.size() == 1 ? static_cast<int>(table) : p.steps.back().table;
            if (last == secretTable_) p.masked = true;
        };
        for (ValuePath& p : columns.columns) mark(p);
        for (auto& e : columns.expansions)
            for (ValuePath& p : e) mark(p);
    }
    std::uint32_t number = 0, rows = 0;
    std::string owner;
    const DbStatus st =
        buffers_.Open(s, static_cast<int>(table), window, kind, std::move(filter), std::move(columns), &number, &rows, &owner);
    if (st == DbStatus::DB_LOCKED) return net::TextReply(C(st), owner);
    if (st != DbStatus::DB_OK) return Status(st);
    // The reply has a fixed 18 bytes; its last word is not interpreted.
    return net::PacketWriter(0).U32(number).U32(rows).U32(0).Finish();
}

// A number that does not belong to an open handle of the session answers DB_OK, so closing twice
// is no error. If Close reports DB_HASREL, the reply carries the referencing text.
Bytes Dispatcher::CloseBuffer(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const bool writeBack = in.U8() != 0;
    if (in.Failed()) return kBadFormat;
    const int h = buffers_.HandleOf(s, number);
    if (h < 0) return Status(DbStatus::DB_OK);
    Buffer* b = buffers_.Get(s.handles[h].slot);
    std::unique_ptr<MapScope> map;
    // The scope is held by pointer because it is needed only for a write-back, yet must outlive
    // this if statement to cover Close.
    if (b && writeBack) map = std::make_unique<MapScope>(base_, b->table);
    std::string referencing;
    const DbStatus st = buffers_.Close(s, h, writeBack, &referencing);
    if (st == DbStatus::DB_HASREL) return net::TextReply(C(st), referencing);
    return Status(st);
}

// Sends a window of rows, moved or shortened to fit the buffer, so the reply leads with the first
// and count really used and the total. With 10 rows, a request for 5 from row 8 becomes rows 5 to
// 9; a request for 20 from row 3 gives first 0 and count 10.
Bytes Dispatcher::ReadRows(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t firstArg = in.U32();
    const std::uint32_t countArg = in.U32();
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    BufferHandle* h = HandleArg(s, number, &b);
    if (!h) return kNoBuf;
    // 64-bit arithmetic: first + count never wraps.
    const std::int64_t n = b->count;
    std::int64_t first = firstArg, count = countArg;
    if (first + count > n) first = n - count;
    if (first < 0) first = 0;
    if (count > n) count = n;
    net::PacketWriter w(0);
    w.U32(static_cast<std::uint32_t>(first)).U32(static_cast<std::uint32_t>(count)).U32(static_cast<std::uint32_t>(n));
    Bytes rows;
    for (std::int64_t i = first; i < first + count; ++i)
        if (DbStatus st = buffers_.AppendRow(*b, static_cast<std::uint32_t>(i), h->columns, rows); st != DbStatus::DB_OK)
            return Status(st);
    // Reached only when the whole window was written, so a failed read leaves the handle's first
    // row and notify flag as they were.
    h->first = static_cast<std::uint32_t>(first);
    h->notify = true;
    return w.Raw(rows).Finish();
}

// An ordinary buffer passes the insert on to the table; a working copy takes the row into the
// buffer. For the copy, too, ParseWire stores the texts after the tests, so a refusal by
// CopyInsert must drop them again.
Bytes Dispatcher::InsertRow(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const bool checkKey = in.U8() != 0;
    if (in.Failed()) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return net::WordReply(C(DbStatus::DB_NOBUF), 0);
    Table* t = base_.GetTable(b->table);
    if (!b->IsCopy()) {
        std::uint32_t record = 0;
        const DbStatus st = InsertFromWire(*t, checkKey, in, &record);
        return net::WordReply(C(st), st == DbStatus::DB_OK || st == DbStatus::DB_DOUBLEREC ? record : 0);
    }
    std::vector<std::uint8_t> data;
    if (DbStatus st = PreviewWire(*t, in, data); st != DbStatus::DB_OK) return net::WordReply(C(st), 0);
    if (DbStatus st = CheckReferences(*t, data.data()); st != DbStatus::DB_OK) return net::WordReply(C(st), 0);
    const std::uint8_t* cur = in.Cur();
    if (DbStatus st = t->ParseWire(cur, in.End(), data.data(), true); st != DbStatus::DB_OK)
        return net::WordReply(C(st), 0);
    const DbStatus st = buffers_.CopyInsert(s, *b, data.data(), checkKey);
    if (st != DbStatus::DB_OK) DropNewTexts(*t, data.data(), nullptr);
    // A new row of a copy has no record number yet, so success answers with kNoRecord.
    return net::WordReply(C(st), st == DbStatus::DB_OK ? kNoRecord : 0);
}

// The second word means two things: for an ordinary buffer it is a record number, which must occur
// among the rows; for a working copy it is a row position below count.
Bytes Dispatcher::UpdateRow(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t row = in.U32();
    const bool checkKey = in.U8() != 0;
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return kNoBuf;
    Table* t = base_.GetTable(b->table);
    if (!b->IsCopy()) {
        if (buffers_.FindRecordRow(*b, row) < 0) return Status(DbStatus::DB_NOREC);
        return Status(UpdateFromWire(*t, row, checkKey, in));
    }
    if (row >= b->count) return Status(DbStatus::DB_NOREC);
    std::vector<std::uint8_t> data;
    if (DbStatus st = PreviewWire(*t, in, data); st != DbStatus::DB_OK) return Status(st);
    if (DbStatus st = CheckReferences(*t, data.data()); st != DbStatus::DB_OK) return Status(st);
    // New texts are stored anew so that the table's texts stay as they are until the commit.
    const std::uint8_t* cur = in.Cur();
    if (DbStatus st = t->ParseWire(cur, in.End(), data.data(), true); st != DbStatus::DB_OK) return Status(st);
    // Taken before CopyUpdate changes the row: after a refusal DropNewTexts needs the old numbers
    // to spare texts the row already had.
    std::vector<std::uint8_t> old(b->Data(row), b->Data(row) + b->dataLength);
    const DbStatus st = buffers_.CopyUpdate(s, *b, row, data.data(), checkKey);
    if (st != DbStatus::DB_OK) DropNewTexts(*t, data.data(), old.data());
    return Status(st);
}

// As in UpdateRow, row is a position in a copy and a record number otherwise. The direct case
// locks the record for the length of the delete and gives back only a lock it gained.
Bytes Dispatcher::DeleteRow(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t row = in.U32();
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return kNoBuf;
    Table* t = base_.GetTable(b->table);
    std::string name;
    if (b->IsCopy()) {
        const DbStatus st = buffers_.CopyDelete(s, *b, row, &name);
        if (st == DbStatus::DB_HASREL) return net::TextReply(C(st), name);
        return Status(st);
    }
    if (buffers_.FindRecordRow(*b, row) < 0) return Status(DbStatus::DB_NOREC);
    const DbStatus lk = LockFor(s, b->table, static_cast<std::int32_t>(row), &name);
    if (lk == DbStatus::DB_LOCKED) return net::TextReply(C(lk), name);
    const DbStatus st = t->DeleteRecord(row, true, &name);
    if (lk == DbStatus::DB_OK) locks_.Unlock(s.number, b->table, static_cast<std::int32_t>(row));
    if (st == DbStatus::DB_HASREL) return net::TextReply(C(st), name);
    return Status(st);
}

// Here row is a position for both kinds of buffer, unlike in UpdateRow and DeleteRow, and the
// handle's own columns decide what is sent.
Bytes Dispatcher::ReadRow(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t row = in.U32();
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    BufferHandle* h = HandleArg(s, number, &b);
    if (!h) return kNoBuf;
    if (row >= b->count) return Status(DbStatus::DB_NOREC);
    Bytes body;
    if (DbStatus st = buffers_.AppendRow(*b, row, h->columns, body); st != DbStatus::DB_OK) return Status(st);
    return net::PacketWriter(0).Raw(body).Finish();
}

Bytes Dispatcher::FindRecordRow(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t record = in.U32();
    if (in.Failed()) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return net::WordReply(C(DbStatus::DB_NOBUF), 0);
    // A negative result, meaning no such row, goes out as a large unsigned word with status 0; −1
    // becomes 0xFFFFFFFF.
    return net::WordReply(0, static_cast<std::uint32_t>(buffers_.FindRecordRow(*b, record)));
}

// Builds the bytes of an edit form from a record image: plain fields as stored, texts limited to a
// cap, references as a 4-byte number followed by the values their paths lead to. Each X or R field
// uses up one expansions entry, so the entries must stand in field order. On failure *st is set
// and the result is empty.
Bytes Dispatcher::EditingForm(Buffer& b, BufferHandle& h, const std::uint8_t* data, DbStatus* st, bool hideSecret) {
    Table* t = base_.GetTable(b.table);
    Bytes out;
    *st = DbStatus::DB_OK;
    std::size_t entry = 0;
    for (std::uint32_t i = 0; i < t->FieldCount(); ++i) {
        const int f = static_cast<int>(i);
        const char letter = t->FieldLetter(f);
        const std::uint8_t* value = data + (t->FieldOffset(f) - 4);
        if (hideSecret && b.table == secretTable_ && f == secretField_ && letter != 'X' && letter != 'R') {
            const std::size_t at = out.size();
            out.insert(out.end(), t->FieldSize(f), std::uint8_t{0});
            // The placeholder replaces only a nonempty secret, and only if its closing NUL fits: a
            // mask of 6 characters would need a field of at least 7 bytes. Otherwise the zeros
            // stay, so an empty secret still reads as empty.
            if (letter == 'S' && value[0] != 0 && t->FieldSize(f) > std::strlen(kMaskedSecret))
                std::memcpy(out.data() + at, kMaskedSecret, std::strlen(kMaskedSecret));
            continue;
        }
        if (letter != 'X' && letter != 'R') {
            out.insert(out.end(), value, value + t->FieldSize(f));
            continue;
        }
        if (entry >= h.columns.expansions.size()) {
            *st = DbStatus::DB_INCORRECTFORMAT;
            return {};
        }
        const auto& e = h.columns.expansions[entry++];
        if (letter == 'X') {
            // An entry of type X gives its display length, another type its size. A cap of 0 ends
            // the whole form, so this field and those after it are left out.
            const std::uint32_t cap = e[0].type.Letter() == 'X' ? e[0].display : e[0].type.Size();
            if (cap == 0) break;  // the form ends here
            std::string text;
            std::uint32_t flag = 0;
            if (DbStatus rs = base_.ReadText(value, &text, &flag); rs != DbStatus::DB_OK) {
                *st = rs;
                return {};
            }
            const std::uint32_t len = Get32(value + 4) ? static_cast<std::uint32_t>(text.size()) : 0;
            const std::size_t at = out.size();
            out.resize(at + fields::FieldType::XWireSize(len, cap));
            std::uint8_t* cur = out.data() + at;
            fields::FieldType::WriteXWire(cur, Get32(value), flag, text.data(), len, cap);
            continue;
        }
        out.insert(out.end(), value, value + 4);
        const int ref = base_.FindTable(t->Field(f).refTable);
        Table* rt = ref >= 0 ? base_.GetTable(ref) : nullptr;
        const std::uint8_t* slot = nullptr;
        // A path of size 0 ends the list. The referenced record is fetched only when a path needs
        // it, so a reference without paths sends just its number, even if that record is missing.
        for (const ValuePath& p : e) {
            if (p.type.Size() == 0) break;
            if (!rt || rt->GetRecord(Get32(value), &slot) != DbStatus::DB_OK) {
                *st = DbStatus::DB_INVALIDRELREC;
                return {};
            }
            std::vector<std::uint8_t> v(p.type.Size() + 1);
            if (DbStatus rs = ResolveValue(base_, slot + 4, p, v.data()); rs != DbStatus::DB_OK) {
                *st = rs;
                return {};
            }
            out.insert(out.end(), v.begin(), v.begin() + p.type.Size());
        }
    }
    return out;
}

// In a copy, row is a position and the lock flag has no effect. Otherwise row is a record number,
// and a lock gained here stays with the session after the reply.
Bytes Dispatcher::ReadForEdit(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t row = in.U32();
    const bool lock = in.U8() != 0;
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    BufferHandle* h = HandleArg(s, number, &b);
    if (!h) return kNoBuf;
    std::vector<std::uint8_t> data;
    if (b->IsCopy()) {
        if (DbStatus st = buffers_.RowData(*b, row, data); st != DbStatus::DB_OK) return Status(st);
    } else {
        Table* t = base_.GetTable(b->table);
        // Must come before the cast for LockFor, where 0xFFFFFFFF would become −1, the whole
        // table.
        if (row >= t->SlotCount()) return Status(DbStatus::DB_NOREC);
        if (lock) {
            std::string owner;
            const DbStatus lk = LockFor(s, b->table, static_cast<std::int32_t>(row), &owner);
            if (lk == DbStatus::DB_LOCKED) return net::TextReply(C(lk), owner);
            if (lk != DbStatus::DB_OK) return Status(lk);
        }
        const std::uint8_t* slot = nullptr;
        if (DbStatus st = t->GetRecord(row, &slot); st != DbStatus::DB_OK) return Status(st);
        data.assign(slot + 4, slot + 4 + t->DataLength());
        data.push_back(0);
    }
    DbStatus st;
    Bytes body = EditingForm(*b, *h, data.data(), &st, secretTable_ >= 0 && s.admin == 0);
    if (st != DbStatus::DB_OK) return Status(st);
    return net::PacketWriter(0).Raw(body).Finish();
}

// Sends the complete record of a copy's row from the buffer's own data, so changes not yet
// committed are included. Ordinary buffers are refused.
Bytes Dispatcher::ReadCopyRow(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t row = in.U32();
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return kNoBuf;
    if (!b->IsCopy()) return Status(DbStatus::DB_UNSUPPORTED);
    if (row >= b->count) return Status(DbStatus::DB_NOREC);
    Bytes body;
    WireOut out = OutFor(s, &body);
    Table* t = base_.GetTable(b->table);
    if (DbStatus st = t->SerializeData(b->Data(row), out); st != DbStatus::DB_OK) return Status(st);
    return net::PacketWriter(0).Raw(body).Finish();
}

Bytes Dispatcher::FindKey(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    if (in.Failed()) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return net::WordReply(C(DbStatus::DB_NOBUF), 0);
    // Whatever is left of the request is handed over as the key.
    return net::WordReply(0, buffers_.FindKeyPosition(*b, in.Cur(), in.Remaining()));
}

Bytes Dispatcher::SearchText(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    const std::uint32_t start = in.U32();
    // This word is read and dropped to reach the text behind it.
    in.U32();
    const std::string text = in.Text();
    if (in.Failed()) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return net::WordReply(C(DbStatus::DB_NOBUF), 0);
    return net::WordReply(0, static_cast<std::uint32_t>(buffers_.SearchText(*b, start, text)));
}

Bytes Dispatcher::DeleteBufferRecords(Session& s, PacketReader& in) {
    const std::uint32_t number = in.U32();
    if (in.Failed()) return kBadFormat;
    Buffer* b = nullptr;
    if (!HandleArg(s, number, &b)) return kNoBuf;
    Table* t = base_.GetTable(b->table);
    MapScope map(base_, b->table);
    std::vector<std::uint32_t> records;
    // The numbers are gathered before the walk, because deleting records can change the buffer's
    // rows. Rows before FirstSortable and rows without a record are left out.
    for (std::uint32_t i = b->FirstSortable(); i < b->count; ++i)
        if (b->Record(i) != kNoRecord) records.push_back(b->Record(i));
    std::string name;
    const int slot = b->slot;
    const DbStatus st = DeleteWalk(s, *t, records, &name);
    if (st == DbStatus::DB_LOCKED || st == DbStatus::DB_HASREL) return net::TextReply(C(st), name);
    if (st == DbStatus::DB_OK)
        if (Buffer* again = buffers_.Get(slot)) buffers_.CutToBlank(*again, s.number);
    return Status(st);
}

}  // namespace tarvix::db
