/*
 * Defines the byte layout of requests and notifications on top of PacketWriter and PacketReader.
 * The req functions each produce one finished packet: the command number goes into the head, then
 * the arguments follow in a fixed order without tags. Paths and buffer definitions are written by
 * shared helpers. Because nothing in a packet names its fields, any change in the order or width
 * of a write must be matched by the receiving side.
 */
#include "net/Protocol.h"

#include <array>

namespace tarvix::net {

namespace {
// Indexed by command number, so the order must follow the Cmd values. Too many names would not
// compile, but too few would leave empty entries at the end.
constexpr std::array<std::string_view, kLastCommand + 1> kNames = {
    "identify session",
    "log in",
    "create or check table",
    "open tables",
    "open buffer",
    "close buffer",
    "read rows",
    "insert row",
    "update row",
    "delete row",
    "read row",
    "find row of record",
    "read record for editing",
    "read record with relations",
    "lock record",
    "unlock record",
    "read value by path",
    "read record",
    "insert record",
    "update record",
    "delete record",
    "read working-copy row",
    "find key position",
    "transaction",
    "search text",
    "exclusive mode",
    "compact base",
    "delete all records",
    "delete buffer's records",
    "call library function",
    "delete base",
};

PacketWriter Head(Cmd c) { return PacketWriter(static_cast<std::uint16_t>(c)); }
}  // namespace

// A number beyond the table gives an empty view instead of reading past the array.
std::string_view CommandName(std::uint16_t cmd) { return cmd <= kLastCommand ? kNames[cmd] : std::string_view{}; }

bool CommandOffered(std::uint16_t cmd) {
    // The library call keeps its number and name but is reported as not offered.
    return cmd <= kLastCommand && cmd != static_cast<std::uint16_t>(Cmd::CallLibrary);
}

Bytes EncodeNotification(const Notification& n) {
    PacketWriter w(kStatusNotification);
    // The fixed fields take 2 + 4 + 4 + 4 = 14 bytes, which with the 6-byte header makes
    // kNotifyHeaderSize. The payload has no length of its own and so comes last.
    w.U16(n.kind).U32(n.session).U32(n.buffer).I32(n.row).Raw(n.payload);
    return w.Finish();
}

bool DecodeNotification(const std::uint8_t* p, std::size_t size, Notification& out) {
    PacketReader r(p, size);
    const std::uint32_t len = r.U32();
    // The block must be exactly one packet, as the stated length has to equal its size. A short
    // block reads as zeros and is refused here, before out is touched.
    if (r.U16() != kStatusNotification || len != size || size < kNotifyHeaderSize) return false;
    out.kind = r.U16();
    out.session = r.U32();
    out.buffer = r.U32();
    out.row = r.I32();
    // Everything after byte 20 is payload: a 36-byte notification carries 16 bytes.
    out.payload.assign(p + kNotifyHeaderSize, p + size);
    return !r.Failed();
}

void AppendMoveHead(Bytes& payload, const MoveHead& m) {
    // The signed rows keep their bit pattern, so -1 is sent as ff ff ff ff and I32 restores it.
    const std::uint32_t words[4] = {static_cast<std::uint32_t>(m.oldRow), m.removalKind,
                                    static_cast<std::uint32_t>(m.newRow), m.insertionKind};
    for (std::uint32_t v : words)
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The head must be at the start of the payload; bytes after its 16 are ignored. With a 12-byte
// payload insertionKind becomes 0 and the result is false.
bool ReadMoveHead(const Bytes& payload, MoveHead& m) {
    PacketReader r(payload);
    m.oldRow = r.I32();
    m.removalKind = r.U32();
    m.newRow = r.I32();
    m.insertionKind = r.U32();
    return !r.Failed();
}

void AppendPath(PacketWriter& w, const Path& p) {
    // The count is one byte, so a path may have at most 255 parts. The path {"a", "b"} becomes 02
    // 61 00 62 00, and an empty path a single 0.
    w.U8(static_cast<std::uint8_t>(p.size()));
    for (const auto& s : p) w.Text(s);
}

// Writes five sections in order: filters, steps, sorts, columns, expansions. Each starts with a
// one-byte count even when empty, so an empty definition is five zero bytes and no section may
// exceed 255 entries.
void AppendDefinition(PacketWriter& w, const AcDefinition& d) {
    w.U8(static_cast<std::uint8_t>(d.filters.size()));
    for (const auto& f : d.filters) {
        w.U8(f.op);
        AppendPath(w, f.a);
        AppendPath(w, f.b);
        // The bounds and the test kind are present for op 0 alone, so a reader must look at op
        // before it can find slot. The bounds go out without a length, so their size must be known
        // to the reader otherwise.
        if (f.op == 0) {
            w.Raw(f.low).Raw(f.high).U8(f.testKind);
        }
        w.U8(f.slot);
    }
    w.U8(static_cast<std::uint8_t>(d.steps.size()));
    for (const auto& s : d.steps) w.U8(s.dest).U8(s.op).U8(s.src1).U8(s.src2);
    w.U8(static_cast<std::uint8_t>(d.sorts.size()));
    for (const auto& s : d.sorts) {
        AppendPath(w, s.path);
        w.U8(s.direction);
    }
    w.U8(static_cast<std::uint8_t>(d.columns.size()));
    for (const auto& c : d.columns) AppendPath(w, c);
    w.U8(static_cast<std::uint8_t>(d.expansions.size()));
    // The count written above is that of expansions; the number of paths inside one is not sent.
    for (const auto& e : d.expansions)
        for (const auto& p : e) AppendPath(w, p);
}

namespace req {
Bytes Identify() { return Head(Cmd::Identify).Finish(); }
// Finish moves the bytes out of the temporary writer, so the result outlives it.
Bytes Login(std::string_view user, std::uint32_t admin) { return Head(Cmd::Login).Text(user).U32(admin).Finish(); }

Bytes CreateTable(std::string_view name, bool extend, std::uint8_t type, const std::vector<FieldLayout>& fields) {
    auto w = Head(Cmd::CreateTable);
    w.Text(name).U8(extend ? 1 : 0).U8(1).U8(type).U8(static_cast<std::uint8_t>(fields.size()));
    // An empty refTable still takes its NUL byte, which keeps the next field aligned for the
    // reader.
    for (const auto& f : fields)
        w.Text(f.name).U8(static_cast<std::uint8_t>(f.type)).U32(f.size).U8(f.unique).Text(f.refTable);
    return w.Finish();
}

Bytes OpenTables(const std::vector<std::pair<std::string, std::uint32_t>>& tables) {
    auto w = Head(Cmd::OpenTables);
    // This count is 32 bits wide, unlike the one-byte counts of fields and paths.
    w.U32(static_cast<std::uint32_t>(tables.size()));
    for (const auto& [name, sig] : tables) w.Text(name).U32(sig);
    return w.Finish();
}

Bytes OpenBuffer(std::uint32_t table, std::uint32_t windowRows, std::uint8_t kind, const AcDefinition& def) {
    auto w = Head(Cmd::OpenBuffer);
    w.U32(table).U32(windowRows).U8(kind);
    AppendDefinition(w, def);
    return w.Finish();
}

Bytes CloseBuffer(std::uint32_t buffer, bool writeBack) { return Head(Cmd::CloseBuffer).U32(buffer).U8(writeBack ? 1 : 0).Finish(); }
Bytes ReadRows(std::uint32_t buffer, std::uint32_t first, std::uint32_t count) {
    // The request ends with a fixed zero byte after the row count.
    return Head(Cmd::ReadRows).U32(buffer).U32(first).U32(count).U8(0).Finish();
}
Bytes InsertRow(std::uint32_t buffer, bool checkKey, const Bytes& rec) {
    // The record is raw and has no length, so it must stay last and its size follows from the
    // packet's: 10 record bytes give 6 + 4 + 1 + 10 = 21.
    return Head(Cmd::InsertRow).U32(buffer).U8(checkKey ? 1 : 0).Raw(rec).Finish();
}
Bytes UpdateRow(std::uint32_t buffer, std::uint32_t row, bool checkKey, const Bytes& rec) {
    return Head(Cmd::UpdateRow).U32(buffer).U32(row).U8(checkKey ? 1 : 0).Raw(rec).Finish();
}
Bytes DeleteRow(std::uint32_t buffer, std::uint32_t row) { return Head(Cmd::DeleteRow).U32(buffer).U32(row).Finish(); }
Bytes ReadRow(std::uint32_t buffer, std::uint32_t row) { return Head(Cmd::ReadRow).U32(buffer).U32(row).Finish(); }
Bytes FindRecordRow(std::uint32_t buffer, std::uint32_t record) {
    return Head(Cmd::FindRecordRow).U32(buffer).U32(record).Finish();
}
Bytes ReadForEdit(std::uint32_t buffer, std::uint32_t row, bool lock) {
    return Head(Cmd::ReadForEdit).U32(buffer).U32(row).U8(lock ? 1 : 0).Finish();
}
Bytes ReadWithRelations(std::uint32_t table, std::uint32_t record, bool lock) {
    // Addresses the record by table and record number, where ReadForEdit above takes a buffer and
    // a row.
    return Head(Cmd::ReadWithRelations).U32(table).U32(record).U8(lock ? 1 : 0).Finish();
}
// The record number is signed here and in UnlockRecord, unlike in the other record requests.
Bytes LockRecord(std::uint32_t table, std::int32_t record) { return Head(Cmd::LockRecord).U32(table).I32(record).Finish(); }
Bytes UnlockRecord(std::uint32_t table, std::int32_t record) {
    return Head(Cmd::UnlockRecord).U32(table).I32(record).Finish();
}
Bytes ReadPathValue(std::uint32_t table, std::uint32_t record, const Path& path) {
    auto w = Head(Cmd::ReadPathValue);
    w.U32(table).U32(record);
    AppendPath(w, path);
    return w.Finish();
}
Bytes ReadRecord(std::uint32_t table, std::uint32_t record, bool lock) {
    return Head(Cmd::ReadRecord).U32(table).U32(record).U8(lock ? 1 : 0).Finish();
}
Bytes InsertRecord(std::uint32_t table, bool checkKey, const Bytes& rec) {
    return Head(Cmd::InsertRecord).U32(table).U8(checkKey ? 1 : 0).Raw(rec).Finish();
}
Bytes UpdateRecord(std::uint32_t table, std::uint32_t record, bool checkKey, const Bytes& rec) {
    return Head(Cmd::UpdateRecord).U32(table).U32(record).U8(checkKey ? 1 : 0).Raw(rec).Finish();
}
Bytes DeleteRecord(std::uint32_t table, std::uint32_t record, bool lock) {
    return Head(Cmd::DeleteRecord).U32(table).U32(record).U8(lock ? 1 : 0).Finish();
}
Bytes ReadCopyRow(std::uint32_t buffer, std::uint32_t row) { return Head(Cmd::ReadCopyRow).U32(buffer).U32(row).Finish(); }
// The key bytes run to the end of the packet, without a length.
Bytes FindKey(std::uint32_t buffer, const Bytes& v) { return Head(Cmd::FindKey).U32(buffer).Raw(v).Finish(); }
Bytes Transaction(bool begin) { return Head(Cmd::Transaction).U8(begin ? 1 : 0).Finish(); }
Bytes SearchText(std::uint32_t buffer, std::uint32_t startRow, std::string_view text) {
    // A fixed zero word stands between the start row and the text. The text is cut at its first
    // NUL.
    return Head(Cmd::SearchText).U32(buffer).U32(startRow).U32(0).Text(text).Finish();
}
Bytes Exclusive(bool on) { return Head(Cmd::Exclusive).U8(on ? 1 : 0).Finish(); }
Bytes CompactBase() { return Head(Cmd::CompactBase).Finish(); }
Bytes DeleteAll(std::uint32_t table) { return Head(Cmd::DeleteAll).U32(table).Finish(); }
// Takes a buffer number, while DeleteAll takes a table number; both are plain 32-bit words, so a
// mix-up would not show in the packet.
Bytes DeleteBufferRecords(std::uint32_t buffer) { return Head(Cmd::DeleteBufferRecords).U32(buffer).Finish(); }
// Carries no arguments, so the packet is the bare 6-byte header.
Bytes DeleteBase() { return Head(Cmd::DeleteBase).Finish(); }
}  // namespace req

}  // namespace tarvix::net
