// The record and table commands of the dispatcher.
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

// Adds the bytes as unsigned values, so "AB" and "BA" both give 65 + 66 = 131.
std::uint32_t NameSum(const std::string& s) {
    std::uint32_t sum = 0;
    for (unsigned char c : s) sum += c;
    return sum;
}

// Tells whether a requested field can stand for the table's field or grow out of it. Name and
// unique must be equal; N may then become R, and otherwise letter and reference must agree and the
// size may stay or grow. A 20-byte S accepts 20 or 30, not 10.
bool FieldsMatch(const FieldDesc& table, const FieldDesc& req) {
    if (table.name != req.name || table.unique != req.unique) return false;
    if (table.type == 'N' && req.type == 'R') return true;
    return table.type == req.type && (req.size >= table.size || req.type == 'X') && table.refTable == req.refTable;
}

// B and S take a free size from 1 to kMaxFieldSize. Y is refused, as is a letter FixedFieldSize
// does not know; the rest need at least their fixed size, except X, whose size is ignored here.
bool ValidField(const FieldDesc& f) {
    if (f.name.empty() || f.name.size() > kMaxFieldName || f.refTable.size() > kMaxTableName) return false;
    std::uint32_t fixed = 0;
    if (f.type == 'B' || f.type == 'S') return f.size >= 1 && f.size <= fields::kMaxFieldSize;
    if (f.type == 'Y' || !FixedFieldSize(f.type, &fixed)) return false;
    return f.type == 'X' || f.size >= fixed;
}

// One field's share of the table signature, summed modulo 2^32. The size of an X field is left
// out, and the reference name counts only for R, so differences there do not change the signature.
std::uint32_t FieldSig(const FieldDesc& f) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(f.type)));
    if (f.type != 'X') v += f.size;
    v += f.unique + NameSum(f.name);
    if (f.type == 'R') v += NameSum(f.refTable);
    return v;
}

}  // namespace

// Signature of a table as command 3 compares it.
std::uint32_t TableSignature(const Table& t) {
    std::uint32_t sig = 0;
    // The position weight makes field order count: a field worth 147 (N = 78, size 4, unique 0,
    // name "A" = 65) adds 147 in first place and 294 in second.
    for (std::uint32_t i = 0; i < t.FieldCount(); ++i) sig += (i + 1) * FieldSig(t.Field(static_cast<int>(i)));
    return sig;
}

// Makes a table, or compares and optionally extends the one that already has the name. The request
// is parsed and its fields validated before the base is touched. The reply's word is the live
// record count on success and 0 otherwise.
Bytes Dispatcher::CreateTable(Session&, PacketReader& in) {
    const Bytes bad = net::WordReply(C(DbStatus::DB_TABINCORRECT), 0);
    const std::string name = in.Text(kMaxTableName);
    const bool extend = in.U8() != 0;
    std::uint32_t units = in.U8();
    const std::uint8_t type = in.U8();
    const std::uint8_t n = in.U8();
    std::vector<FieldDesc> fields;
    // The count comes from the request, so a request that is too short ends the loop through
    // Failed instead of adding up to 255 empty fields.
    for (int i = 0; i < n && !in.Failed(); ++i) {
        FieldDesc f;
        f.name = in.Text(kMaxFieldName);
        f.type = static_cast<char>(in.U8());
        f.size = in.U32();
        f.unique = in.U8();
        f.refTable = in.Text(kMaxTableName);
        fields.push_back(std::move(f));
    }
    // The field list must end exactly where the request ends.
    if (in.Failed() || !in.AtEnd() || name.empty()) return bad;
    for (const FieldDesc& f : fields)
        if (!ValidField(f)) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
    const int existing = base_.FindTable(name);
    if (existing < 0) {
        // Only record tables may be made from outside; the text tables are the engine's own.
        if (type > kTypeNoBlankUncounted) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
        if (units == 0) units = 1;
        int number = -1;
        const DbStatus st = base_.CreateTable(name, type, fields, units, &number);
        if (st != DbStatus::DB_OK) return net::WordReply(C(st), 0);
        Table* t = base_.GetTable(number);
        return net::WordReply(0, t ? t->LiveCount() : 0);
    }
    Table* t = base_.GetTable(existing);
    // The text tables keep their engine-made layout.
    if (!t || t->Type() != type || type > kTypeNoBlankUncounted) return bad;
    const std::size_t have = t->FieldCount();
    auto prefixMatches = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!FieldsMatch(t->Field(static_cast<int>(i)), fields[i])) return false;
        return true;
    };
    DbStatus st;
    // Without extend the table is only compared. If it has 3 fields, a matching request of 2 gives
    // DB_TABMOREFIELDS, of 3 DB_OK, of 4 DB_TABFEWERFIELDS; a mismatch in the common fields gives
    // DB_TABINCORRECT.
    if (!extend) {
        // An exact match is the ordinary outcome; 4 means the request has fields the table lacks.
        if (fields.size() < have) st = prefixMatches(fields.size()) ? DbStatus::DB_TABMOREFIELDS : DbStatus::DB_TABINCORRECT;
        else if (!prefixMatches(have)) st = DbStatus::DB_TABINCORRECT;
        else st = fields.size() == have ? DbStatus::DB_OK : DbStatus::DB_TABFEWERFIELDS;
    } else if (fields.size() < have || !prefixMatches(have)) {
        st = DbStatus::DB_TABINCORRECT;
    } else {
        // FieldsMatch lets sizes grow and N become R, so a match does not prove the layout
        // unchanged. Names and unique flags are already known to be equal; only the rest is
        // compared, and a difference leads to Restructure.
        bool same = fields.size() == have;
        for (std::size_t i = 0; same && i < have; ++i) {
            const FieldDesc f = t->Field(static_cast<int>(i));
            same = f.type == fields[i].type && f.size == fields[i].size && f.refTable == fields[i].refTable;
        }
        st = same ? DbStatus::DB_OK : t->Restructure(fields);
        if (st == DbStatus::DB_OK && !same) buffers_.RebuildAll(existing, 0);
    }
    return net::WordReply(C(st), st == DbStatus::DB_OK ? t->LiveCount() : 0);
}

// Turns table names into numbers if each signature agrees with the table's own. The first unknown
// or differing name ends the command with DB_NOTAB and that name, so no partial list goes out. The
// numbers follow the sum of live records in request order.
Bytes Dispatcher::OpenTables(Session&, PacketReader& in) {
    const std::uint32_t n = in.U32();
    if (in.Failed() || n > static_cast<std::uint32_t>(kMaxTables)) return kBadFormat;
    std::vector<std::uint32_t> numbers;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string name = in.Text(kMaxTableName);
        const std::uint32_t sig = in.U32();
        if (in.Failed()) return kBadFormat;
        const int number = base_.FindTable(name);
        Table* t = number >= 0 ? base_.GetTable(number) : nullptr;
        if (!t || TableSignature(*t) != sig) return net::TextReply(C(DbStatus::DB_NOTAB), name);
        numbers.push_back(static_cast<std::uint32_t>(number));
        total += t->LiveCount();
    }
    net::PacketWriter w(0);
    w.U32(total);
    for (std::uint32_t v : numbers) w.U32(v);
    return w.Finish();
}

// A lock gained here stays after the reply. On DB_LOCKED the reply carries the owner text that
// LockFor filled in.
Bytes Dispatcher::LockRecord(Session& s, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const std::int32_t record = in.I32();
    if (in.Failed() || !TableArg(table)) return kBadFormat;
    std::string owner;
    const DbStatus st = LockFor(s, static_cast<int>(table), record, &owner);
    if (st == DbStatus::DB_LOCKED) return net::TextReply(C(st), owner);
    return Status(st);
}

// Answers DB_OK even for a cut-off request or a lock that does not exist. The session number comes
// from the session object, so the request cannot name another session's entry.
Bytes Dispatcher::UnlockRecord(Session& s, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const std::int32_t record = in.I32();
    if (!in.Failed()) locks_.Unlock(s.number, static_cast<int>(table), record);
    return Status(DbStatus::DB_OK);
}

Bytes Dispatcher::ReadRecord(Session& s, PacketReader& in) { return ReadRecordImage(s, in, false); }

Bytes Dispatcher::ReadWithRelations(Session& s, PacketReader& in) { return ReadRecordImage(s, in, true); }

// The record (with its referenced records nested when relations is set), optionally locking
// it for editing first.
Bytes Dispatcher::ReadRecordImage(Session& s, PacketReader& in, bool relations) {
    const std::uint32_t table = in.U32();
    const std::uint32_t record = in.U32();
    const bool lock = in.U8() != 0;
    Table* t = TableArg(table);
    if (in.Failed() || !t) return kBadFormat;
    MapScope map(base_, static_cast<int>(table));
    if (map.Status() != DbStatus::DB_OK) return Status(map.Status());
    if (lock) {
        // Tested before the cast below: 0xFFFFFFFF would otherwise turn into −1, which the lock
        // table takes as the whole table.
        if (record >= t->SlotCount()) return Status(DbStatus::DB_NOREC);
        std::string owner;
        const DbStatus st = LockFor(s, static_cast<int>(table), static_cast<std::int32_t>(record), &owner);
        if (st == DbStatus::DB_LOCKED) return net::TextReply(C(st), owner);
        if (st != DbStatus::DB_OK) return Status(st);
    }
    Bytes body;
    WireOut out = OutFor(s, &body);
    const DbStatus st = relations ? t->SerializeWithRelations(record, out) : t->SerializeRecord(record, out);
    if (st != DbStatus::DB_OK) return Status(st);
    return net::PacketWriter(0).Raw(body).Finish();
}

// Answers with one value reached from a record along the path that the rest of the request
// describes. Values are resolved from the record's data, which begins 4 bytes into the slot.
Bytes Dispatcher::ReadPathValue(Session&, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const std::uint32_t record = in.U32();
    Table* t = TableArg(table);
    if (in.Failed() || !t) return kBadFormat;
    MapScope map(base_, static_cast<int>(table));
    if (map.Status() != DbStatus::DB_OK) return Status(map.Status());
    ValuePath path;
    if (DbStatus st = ParsePath(base_, static_cast<int>(table), in, path, false); st != DbStatus::DB_OK) return Status(st);
    const std::uint8_t* slot = nullptr;
    if (DbStatus st = t->GetRecord(record, &slot); st != DbStatus::DB_OK) return Status(st);
    Bytes body;
    if (path.type.Letter() == 'X' && path.display == 0) {
        // A text asked for without a display length travels whole.
        ValuePath raw = path;
        // Type X with size 8 makes ResolveValue deliver the stored value itself. Its first word is
        // the text number; a second word of 0 makes the length sent below 0.
        raw.type = fields::FieldType('X', 8);
        std::uint8_t xv[8];
        if (DbStatus st = ResolveValue(base_, slot + 4, raw, xv); st != DbStatus::DB_OK) return Status(st);
        std::string text;
        std::uint32_t flag = 0;
        if (DbStatus st = base_.ReadText(xv, &text, &flag); st != DbStatus::DB_OK) return Status(st);
        const std::uint32_t len = Get32(xv + 4) ? static_cast<std::uint32_t>(text.size()) : 0;
        body.resize(fields::FieldType::XWireSize(len));
        std::uint8_t* cur = body.data();
        fields::FieldType::WriteXWire(cur, Get32(xv), flag, text.data(), len);
    } else if (DbStatus st = AppendColumn(base_, slot + 4, path, body); st != DbStatus::DB_OK) {
        return Status(st);
    }
    return net::PacketWriter(0).Raw(body).Finish();
}

// Decodes the fields into a scratch image without moving the reader: only the local cur advances,
// so ParseWire can later read the same bytes again from in.Cur().
DbStatus Dispatcher::PreviewWire(Table& t, PacketReader& in, std::vector<std::uint8_t>& data) const {
    data.assign(t.DataLength() + 1, 0);  // one spare byte: never an empty record image
    const std::uint8_t* cur = in.Cur();
    for (std::uint32_t i = 0; i < t.FieldCount(); ++i) {
        const fields::FieldType ft(t.FieldLetter(static_cast<int>(i)), t.FieldSize(static_cast<int>(i)));
        // Field offsets count from the slot start with its 4-byte head, while the image starts at
        // the data, so a field at offset 4 lands at byte 0.
        if (!ft.ReadWire(data.data() + (t.FieldOffset(static_cast<int>(i)) - 4), cur, in.End()))
            return DbStatus::DB_INCORRECTFORMAT;
    }
    return DbStatus::DB_OK;
}

// Each R value must name a live record of its referenced table. Record 0 passes untested where
// that table's type has a blank record; elsewhere slot 0 must be live like the others. A reference
// table that cannot be found fails whatever the value.
DbStatus Dispatcher::CheckReferences(Table& t, const std::uint8_t* data) const {
    for (std::uint32_t i = 0; i < t.FieldCount(); ++i) {
        if (t.FieldLetter(static_cast<int>(i)) != 'R') continue;
        const std::uint32_t v = Get32(data + t.FieldOffset(static_cast<int>(i)) - 4);
        const int ref = base_.FindTable(t.Field(static_cast<int>(i)).refTable);
        Table* rt = ref >= 0 ? base_.GetTable(ref) : nullptr;
        if (!rt) return DbStatus::DB_INVALIDRELREC;
        if (v == 0 && HasBlankRecord(rt->Type())) continue;
        if (!rt->IsLiveSlot(v)) return DbStatus::DB_INVALIDRELREC;
    }
    return DbStatus::DB_OK;
}

// Takes back the texts ParseWire stored for a record that was then refused. The first word of an X
// value is the text number, 0 for none. New 12 over old 7 deletes 12; 7 over 7 deletes nothing. A
// null keep spares no number.
void Dispatcher::DropNewTexts(Table& t, const std::uint8_t* data, const std::uint8_t* keep) {
    for (std::uint32_t i = 0; i < t.FieldCount(); ++i) {
        if (t.FieldLetter(static_cast<int>(i)) != 'X') continue;
        const std::uint32_t off = t.FieldOffset(static_cast<int>(i)) - 4;
        const std::uint32_t x = Get32(data + off);
        if (x != 0 && (!keep || Get32(keep + off) != x)) base_.DeleteText(x);
    }
}

// Decoding, references and key are tested on the preview first. Only then does ParseWire store the
// texts, so those refusals leave nothing to undo, while a failed InsertRecord must be followed by
// dropping them. If a collision is found here, *record receives the colliding record's number.
DbStatus Dispatcher::InsertFromWire(Table& t, bool checkKey, PacketReader& in, std::uint32_t* record) {
    std::vector<std::uint8_t> data;
    if (DbStatus st = PreviewWire(t, in, data); st != DbStatus::DB_OK) return st;
    if (DbStatus st = CheckReferences(t, data.data()); st != DbStatus::DB_OK) return st;
    if (checkKey && t.HasUnique()) {
        // The caller shows the record it collided with, so the duplicate carries its number.
        if (const std::int64_t hit = t.FindCollision(data.data()); hit >= 0) {
            if (record) *record = static_cast<std::uint32_t>(hit);
            return DbStatus::DB_DOUBLEREC;
        }
    }
    const std::uint8_t* cur = in.Cur();
    if (DbStatus st = t.ParseWire(cur, in.End(), data.data(), true); st != DbStatus::DB_OK) return st;
    const DbStatus st = t.InsertRecord(data.data(), checkKey, record);
    if (st != DbStatus::DB_OK) DropNewTexts(t, data.data(), nullptr);
    return st;
}

DbStatus Dispatcher::UpdateFromWire(Table& t, std::uint32_t record, bool checkKey, PacketReader& in) {
    // Every refusal is found before a text changes, so a refused update leaves the record whole.
    if (record >= t.SlotCount()) return DbStatus::DB_NOREC;
    if (HasBlankRecord(t.Type()) && record == 0) return DbStatus::DB_HASREL;
    const std::uint8_t* slot = nullptr;
    if (DbStatus st = t.GetRecord(record, &slot); st != DbStatus::DB_OK) return st;
    std::vector<std::uint8_t> preview;
    if (DbStatus st = PreviewWire(t, in, preview); st != DbStatus::DB_OK) return st;
    if (DbStatus st = CheckReferences(t, preview.data()); st != DbStatus::DB_OK) return st;
    // The image starts as a copy of the stored record, so ParseWire, here called with false, finds
    // the old text numbers in it.
    std::vector<std::uint8_t> data(slot + 4, slot + 4 + t.DataLength());
    data.push_back(0);  // never an empty record image
    if (checkKey && t.HasUnique()) {
        const std::int64_t hit = t.FindCollision(preview.data(), record);
        if (hit >= 0) return DbStatus::DB_DOUBLEREC;
    }
    const std::uint8_t* cur = in.Cur();
    if (DbStatus st = t.ParseWire(cur, in.End(), data.data(), false); st != DbStatus::DB_OK) return st;
    return t.UpdateRecord(record, data.data(), checkKey);
}

Bytes Dispatcher::InsertRecord(Session&, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const bool checkKey = in.U8() != 0;
    Table* t = TableArg(table, true);
    // The table exists but is one that TableArg refuses when called with true, hence
    // DB_UNSUPPORTED and not a format error.
    if (!in.Failed() && !t && TableArg(table)) return net::WordReply(C(DbStatus::DB_UNSUPPORTED), 0);
    if (in.Failed() || !t) return net::WordReply(C(DbStatus::DB_INCORRECTFORMAT), 0);
    MapScope map(base_, static_cast<int>(table));
    if (map.Status() != DbStatus::DB_OK) return net::WordReply(C(map.Status()), 0);
    std::uint32_t record = 0;
    const DbStatus st = InsertFromWire(*t, checkKey, in, &record);
    // The word is the new record's number on success and the colliding record's number on a
    // duplicate.
    return net::WordReply(C(st), st == DbStatus::DB_OK || st == DbStatus::DB_DOUBLEREC ? record : 0);
}

Bytes Dispatcher::UpdateRecord(Session&, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const std::uint32_t record = in.U32();
    const bool checkKey = in.U8() != 0;
    Table* t = TableArg(table, true);
    if (!in.Failed() && !t && TableArg(table)) return Status(DbStatus::DB_UNSUPPORTED);
    if (in.Failed() || !t) return kBadFormat;
    MapScope map(base_, static_cast<int>(table));
    if (map.Status() != DbStatus::DB_OK) return Status(map.Status());
    return Status(UpdateFromWire(*t, record, checkKey, in));
}

Bytes Dispatcher::DeleteRecord(Session& s, PacketReader& in) {
    const std::uint32_t table = in.U32();
    const std::uint32_t record = in.U32();
    const bool lock = in.U8() != 0;
    Table* t = TableArg(table, true);
    if (!in.Failed() && !t && TableArg(table)) return Status(DbStatus::DB_UNSUPPORTED);
    if (in.Failed() || !t) return kBadFormat;
    MapScope map(base_, static_cast<int>(table));
    if (map.Status() != DbStatus::DB_OK) return Status(map.Status());
    bool locked = false;
    if (lock) {
        std::string owner;
        const DbStatus st = LockFor(s, static_cast<int>(table), static_cast<std::int32_t>(record), &owner);
        if (st == DbStatus::DB_LOCKED) return net::TextReply(C(st), owner);
        // Remembers whether this call gained the lock, so that the unlock below does not run for
        // one it did not take.
        locked = st == DbStatus::DB_OK;
    }
    std::string referencing;
    const DbStatus st = t->DeleteRecord(record, true, &referencing);
    if (locked) locks_.Unlock(s.number, static_cast<int>(table), static_cast<std::int32_t>(record));
    if (st == DbStatus::DB_HASREL) return net::TextReply(C(st), referencing);
    return Status(st);
}

// Deletes the records one by one, each under its own short lock, and stops at the first obstacle.
// Earlier deletions stay: with records 1 to 5 and 3 locked, 1 and 2 are gone. name then holds the
// lock owner or the referencing text, depending on the status.
DbStatus Dispatcher::DeleteWalk(Session& s, Table& t, const std::vector<std::uint32_t>& records, std::string* name) {
    const int table = t.Number();
    // BeginBulk must be matched by EndBulk, so the loop is left by break, not return.
    buffers_.BeginBulk();
    DbStatus result = DbStatus::DB_OK;
    for (std::uint32_t rec : records) {
        if (!t.IsLiveSlot(rec)) continue;
        const DbStatus lk = LockFor(s, table, static_cast<std::int32_t>(rec), name);
        if (lk == DbStatus::DB_LOCKED) {
            result = lk;
            break;
        }
        const DbStatus st = t.DeleteRecord(rec, true, name);
        if (lk == DbStatus::DB_OK) locks_.Unlock(s.number, table, static_cast<std::int32_t>(rec));
        if (st != DbStatus::DB_OK) {
            result = st;
            break;
        }
    }
    buffers_.EndBulk(s.number);
    return result;
}

Bytes Dispatcher::DeleteAll(Session& s, PacketReader& in) {
    const std::uint32_t table = in.U32();
    Table* t = TableArg(table, true);
    if (!in.Failed() && !t && TableArg(table)) return Status(DbStatus::DB_UNSUPPORTED);
    if (in.Failed() || !t) return kBadFormat;
    MapScope map(base_, static_cast<int>(table));
    if (map.Status() != DbStatus::DB_OK) return Status(map.Status());
    std::vector<std::uint32_t> records;
    // Where the type has a blank record the list starts at 1, so record 0 is not deleted.
    for (std::uint32_t n = HasBlankRecord(t->Type()) ? 1 : 0; n < t->SlotCount(); ++n) records.push_back(n);
    std::string name;
    const DbStatus st = DeleteWalk(s, *t, records, &name);
    if (st == DbStatus::DB_LOCKED || st == DbStatus::DB_HASREL) return net::TextReply(C(st), name);
    return Status(st);
}

Bytes Dispatcher::CompactBase(Session& s) {
    // Compaction gives records new numbers. A working copy's rows keep the old numbers and
    // references, and its commit would delete every moved record: while a copy is open the
    // base is not compacted, and the reply names a session that holds one.
    for (const Session& o : sessions_.All()) {
        if (!o.used) continue;
        for (const BufferHandle& h : o.handles) {
            const Buffer* b = h.Used() ? buffers_.Get(h.slot) : nullptr;
            if (b && b->IsCopy()) return net::TextReply(C(DbStatus::DB_LOCKED), o.user);
        }
    }
    base_.CompactBase();
    // Rows of ordinary buffers refer to records by number too, so they are rebuilt after the
    // renumbering.
    buffers_.RebuildAll(-1, s.number);
    return Status(DbStatus::DB_OK);
}

Bytes Dispatcher::DeleteBase(Session& s) {
    // No buffer may outlive the file its rows come from.
    for (Session& o : sessions_.All()) {
        if (!o.used) continue;
        // Passing false for the write-back means that uncommitted changes of working copies are
        // dropped. Each handle number is tried, used or not.
        for (int h = 0; h < kMaxHandles; ++h) buffers_.Close(o, h, false);
    }
    locks_.Clear();
    return Status(base_.DeleteBase(s.user));
}

}  // namespace tarvix::db
