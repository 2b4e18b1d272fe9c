/*
 * Turns the definition bytes of an open-buffer request into resolved paths, and runs those paths
 * against single records. ParseDefinition reads filters, expression, sorts, columns and expansions
 * in that order, with ParsePath turning field names into table and field steps. TestFilter,
 * BuildKey and AppendColumn all fetch their values through ResolveValue, which follows the steps
 * from record to record, so they rely on the sizes and slots fixed while parsing. The end of the
 * code finds which tables such reads can reach and holds full maps of them for the length of a
 * scope.
 */
#include "db/Filter.h"

#include <charconv>
#include <cstring>

#include "platform/Cp1251.h"

namespace tarvix::db {

namespace {

// An empty path is refused as a sort field here as well: its letter is 127, which is not in the
// list.
bool SortableLetter(char c) {
    switch (c) {
        case 'A': case 'D': case 'F': case 'L': case 'M': case 'N': case 'R': case 'S': case 'T': case 'X':
            return true;
        default:
            return false;
    }
}

// The decimal display length that ends a path at an X field.
bool ParseDisplayLength(const std::string& s, std::uint32_t* n) {
    // The whole string must be a decimal number: "20" gives 20, while "0", "20a" and a value too
    // big for 32 bits are refused. The upper bound keeps n + 12, the size of the resulting X type,
    // within kMaxFieldSize, which the fixed value buffers of BuildKey and AppendColumn depend on.
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    auto [p, ec] = std::from_chars(b, e, *n);
    return ec == std::errc() && p == e && *n > 0 && *n <= fields::kMaxFieldSize - 12;
}

// The field at the end of a step from a record's data.
const std::uint8_t* FieldIn(const Table& t, const std::uint8_t* data, int field) {
    // FieldOffset counts from the start of the slot, while data points past the slot's leading 4
    // bytes, hence the − 4. ResolveValue steps over the same 4 bytes when it enters a related
    // record.
    return data + (t.FieldOffset(field) - 4);
}

}  // namespace

DbStatus ParsePath(BaseFile& base, int table, net::PacketReader& in, ValuePath& out, bool requireXLength) {
    out = ValuePath{};
    const std::uint8_t count = in.U8();
    if (in.Failed() || count > fields::kPathParts) return DbStatus::DB_INCORRECTFORMAT;
    std::vector<std::string> names;
    // All names are consumed before any is looked up, so the reader stands behind the path even
    // when the walk below stops early.
    for (int i = 0; i < count; ++i) {
        names.push_back(in.Text(fields::kFieldNameLen - 1));
        if (in.Failed()) return DbStatus::DB_INCORRECTFORMAT;
    }
    if (names.empty()) return DbStatus::DB_OK;  // empty path: type 127, size 0
    int cur = table;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Table* t = base.GetTable(cur);
        if (!t) return DbStatus::DB_NOTAB;
        const int f = t->FindField(names[i], true);
        if (f < 0) return DbStatus::DB_INCORRECTFORMAT;
        out.steps.push_back(PathStep{f, cur});
        // The first step reads the record at hand, so its table is left out; it still gets in when
        // a later relation leads back to it.
        if (i > 0) out.related.insert(cur);
        const char letter = t->FieldLetter(f);
        const bool last = i + 1 == names.size();
        // An R field in the middle of a path moves the walk to the referenced table. As the last
        // name it falls through to the general case and yields the stored record number itself.
        if (letter == 'R' && !last) {
            const std::string ref = t->Field(f).refTable;
            const int next = base.FindTable(ref);
            if (next < 0) {
                if (base.Options().mode != BaseMode::Server) base.Warning("Нет таблицы " + cp1251::ToUtf8(ref));
                return DbStatus::DB_NOTAB;
            }
            cur = next;
            continue;
        }
        if (letter == 'X') {
            std::uint32_t n = 0;
            // The bare form has size 8, the two stored words of the field. ResolveValue sees a
            // size below 12 and copies them without reading the text.
            if (!requireXLength && last) {
                out.type = fields::FieldType('X', 8);
                break;
            }
            // The name after an X field is its display length, not a field. The names "Note", "20"
            // for an X field Note give type size 32 and display 20.
            if (last || !ParseDisplayLength(names[i + 1], &n)) {
                if (base.Options().mode != BaseMode::Server) base.Warning("поле X без огр. длины!");
                return DbStatus::DB_INCORRECTFORMAT;
            }
            out.type = fields::FieldType('X', n + 12);
            out.display = n;
        } else if (letter == 'Y' || letter == 0) {
            return DbStatus::DB_INCORRECTFORMAT;
        } else {
            out.type = fields::FieldType(letter, t->FieldSize(f));
        }
        break;  // a path ends at the first field that is not a relation
    }
    return DbStatus::DB_OK;
}

DbStatus ResolveValue(BaseFile& base, const std::uint8_t* data, const ValuePath& path, std::uint8_t* out) {
    const std::uint32_t size = path.type.Size();
    // Zeroed first, so the room behind a short or absent text holds zeros and not remains of the
    // caller's buffer.
    if (size) std::memset(out, 0, size);
    if (path.steps.empty()) return DbStatus::DB_OK;
    const std::uint8_t* cur = data;
    for (std::size_t i = 0; i < path.steps.size(); ++i) {
        const PathStep& st = path.steps[i];
        Table* t = base.GetTable(st.table);
        if (!t) return DbStatus::DB_INVALIDRELREC;
        const std::uint8_t* field = FieldIn(*t, cur, st.field);
        // Every step but the last holds a record number. It is looked up in the table of the
        // following step, and a number that yields no record ends the walk with DB_INVALIDRELREC.
        if (i + 1 < path.steps.size()) {
            const std::uint32_t rec = Get32(field);
            Table* next = base.GetTable(path.steps[i + 1].table);
            const std::uint8_t* slot = nullptr;
            if (!next || next->GetRecord(rec, &slot) != DbStatus::DB_OK) return DbStatus::DB_INVALIDRELREC;
            cur = slot + 4;
            continue;
        }
        // The long X form is the field's two stored words, the flag from ReadText, then the text
        // from byte 12. With display 20 a text of 50 bytes is cut to 19 and its NUL lands at byte
        // 31, the last of the 32.
        if (path.type.Letter() == 'X' && size >= 12) {
            std::string text;
            std::uint32_t flag = 0;
            if (base.ReadText(field, &text, &flag) != DbStatus::DB_OK) return DbStatus::DB_INVALIDRELREC;
            Put32(out, Get32(field));
            const std::uint32_t len = Get32(field + 4);
            Put32(out + 4, len);
            Put32(out + 8, flag);
            if (len != 0 && path.display > 0) {
                const std::size_t keep = std::min<std::size_t>(text.size(), path.display - 1);
                std::memcpy(out + 12, text.data(), keep);
                out[12 + keep] = 0;
            }
        } else {
            std::memcpy(out, field, size);
        }
    }
    return DbStatus::DB_OK;
}

DbStatus ParseDefinition(BaseFile& base, int table, net::PacketReader& in, FilterSet& f, ColumnSet& c) {
    f = FilterSet{};
    c = ColumnSet{};
    const std::size_t filterStart = in.Pos();
    const std::uint8_t nf = in.U8();
    if (in.Failed() || nf > kMaxFilters) return DbStatus::DB_INCORRECTFORMAT;
    for (int i = 0; i < nf; ++i) {
        FilterDef d;
        d.op = in.U8();
        if (in.Failed()) return DbStatus::DB_INCORRECTFORMAT;
        if (DbStatus s = ParsePath(base, table, in, d.a); s != DbStatus::DB_OK) return s;
        // Path B is present on the wire for a range filter too and has to be read to stay in step,
        // although TestFilter uses it only for the comparing operators.
        if (DbStatus s = ParsePath(base, table, in, d.b); s != DbStatus::DB_OK) return s;
        if (d.op == 0) {
            const std::uint32_t size = d.a.type.Size();
            d.low.assign(size + 1, 0);  // one spare byte: an empty path still has an address
            d.high.assign(size + 1, 0);
            const std::uint8_t* cur = in.Cur();
            if (!d.a.type.ReadWire(d.low.data(), cur, in.End())) return DbStatus::DB_INCORRECTFORMAT;
            if (!d.a.type.ReadWire(d.high.data(), cur, in.End())) return DbStatus::DB_INCORRECTFORMAT;
            // ReadWire moved the local pointer, not the reader. The bracket is the start of the
            // packet, so the difference is the absolute position behind both values.
            in.Seek(static_cast<std::size_t>(cur - (in.Cur() - in.Pos())));
            d.testKind = in.U8();
        } else if (d.op > 6 || d.a.type.Letter() != d.b.type.Letter()) {
            return DbStatus::DB_INCORRECTFORMAT;
        }
        d.slot = in.U8();
        if (in.Failed() || d.slot >= kResultSlots) return DbStatus::DB_INCORRECTFORMAT;
        f.filters.push_back(std::move(d));
    }
    const std::uint8_t ns = in.U8();
    if (in.Failed() || ns > kMaxSteps) return DbStatus::DB_INCORRECTFORMAT;
    for (int i = 0; i < ns; ++i) {
        // Braced initializers are evaluated left to right, so the four bytes are taken in wire
        // order: dest, op, src1, src2. Written as arguments of a function call their order would
        // not be fixed.
        StepDef s{in.U8(), in.U8(), in.U8(), in.U8()};
        if (in.Failed() || s.dest >= kResultSlots || s.src1 >= kResultSlots || s.src2 >= kResultSlots)
            return DbStatus::DB_INCORRECTFORMAT;
        f.steps.push_back(s);
    }
    const std::size_t sortStart = in.Pos();
    const std::uint8_t nsort = in.U8();
    if (in.Failed() || nsort > kMaxSorts) return DbStatus::DB_INCORRECTFORMAT;
    for (int i = 0; i < nsort; ++i) {
        SortDef s;
        if (DbStatus st = ParsePath(base, table, in, s.path); st != DbStatus::DB_OK) return st;
        s.ascending = in.U8() != 0;
        // A sort key exists only for these letters; anything else would be a fatal error later.
        if (in.Failed() || !SortableLetter(s.path.type.Letter())) return DbStatus::DB_INCORRECTFORMAT;
        // The sum starts at 4, so a 4-byte D and an 8-byte F field give 16, of which BuildKey
        // fills 12. The size is read before the move below empties s.
        f.keyLength += s.path.type.Size();
        f.sorts.push_back(std::move(s));
    }
    const std::size_t sortEnd = in.Pos();
    // The start of the packet. The positions noted on the way cut out the raw bytes: filters with
    // the expression, then the sort fields. Columns belong to neither part.
    const std::uint8_t* origin = in.Cur() - in.Pos();
    f.filterBytes.assign(origin + filterStart, origin + sortStart);
    f.sortBytes.assign(origin + sortStart, origin + sortEnd);

    const std::uint8_t ncol = in.U8();
    if (in.Failed() || ncol > kMaxColumns) return DbStatus::DB_INCORRECTFORMAT;
    for (int i = 0; i < ncol; ++i) {
        ValuePath p;
        if (DbStatus st = ParsePath(base, table, in, p); st != DbStatus::DB_OK) return st;
        if (p.type.Letter() == 'Y') return DbStatus::DB_INCORRECTFORMAT;
        c.rowWireSize += p.type.Size();
        c.related.insert(p.related.begin(), p.related.end());
        c.columns.push_back(std::move(p));
    }
    // Entry i belongs to the i-th X or R field of the table; an R entry's paths start at the
    // referenced table, an X entry's at the table itself.
    const std::uint8_t nexp = in.U8();
    if (in.Failed()) return DbStatus::DB_INCORRECTFORMAT;
    Table* t = base.GetTable(table);
    std::vector<int> owners;
    for (std::uint32_t i = 0; i < t->FieldCount(); ++i) {
        const char l = t->FieldLetter(static_cast<int>(i));
        if (l == 'X' || l == 'R') owners.push_back(static_cast<int>(i));
    }
    for (int i = 0; i < nexp; ++i) {
        std::array<ValuePath, 3> e;
        int start = table;
        if (static_cast<std::size_t>(i) < owners.size() && t->FieldLetter(owners[i]) == 'R') {
            start = base.FindTable(t->Field(owners[i]).refTable);
            if (start < 0) return DbStatus::DB_NOTAB;
        }
        // Each entry carries three paths, and all three must be read even for an entry past the
        // last owner, or the next one would start at the wrong byte.
        for (auto& p : e)
            if (DbStatus st = ParsePath(base, start, in, p); st != DbStatus::DB_OK) return st;
        c.expansions.push_back(std::move(e));
    }
    return DbStatus::DB_OK;
}

bool ValuePassesRange(const FilterDef& f, const std::uint8_t* value) {
    if (f.testKind != 0) {
        std::uint32_t mask = 0;
        // In a mask test the low value holds the mask. Types shorter than 4 bytes fill only its
        // first bytes and the rest stays zero.
        std::memcpy(&mask, f.low.data(), std::min<std::size_t>(4, f.a.type.Size()));
        return f.a.type.TestMask(value, mask) != 0;
    }
    return f.a.type.InRange(value, f.low.data(), f.high.data());
}

// Without an expression the filters are joined by AND and the first miss ends the test. With one,
// every filter writes 0 or 1 to its slot, the steps run in order, and the last step's dest
// decides. Example: filters in slots 0 and 1 give 0 and 1; a step with op 1, sources 0 and 1 and
// dest 2 sets slot 2 to 1, so the record passes.
DbStatus TestFilter(BaseFile& base, const FilterSet& f, const std::uint8_t* data) {
    if (f.filters.empty()) return DbStatus::DB_OK;
    std::uint32_t slots[kResultSlots];
    // A slot that no filter or earlier step has written is non-zero and so counts as true in AND,
    // OR and NOT.
    for (auto& s : slots) s = 0xFFFFFFFFu;
    std::vector<std::uint8_t> a, b;
    for (const FilterDef& d : f.filters) {
        a.assign(d.a.type.Size() + 1, 0);
        if (DbStatus s = ResolveValue(base, data, d.a, a.data()); s != DbStatus::DB_OK) return s;
        bool pass;
        if (d.op == 0) {
            pass = ValuePassesRange(d, a.data());
        } else {
            b.assign(d.b.type.Size() + 1, 0);
            if (DbStatus s = ResolveValue(base, data, d.b, b.data()); s != DbStatus::DB_OK) return s;
            const int c = d.a.type.Compare(a.data(), b.data());
            switch (d.op) {
                case 1: pass = c == 0; break;
                case 2: pass = c != 0; break;
                case 3: pass = c > 0; break;
                case 4: pass = c >= 0; break;
                case 5: pass = c < 0; break;
                default: pass = c <= 0; break;
            }
        }
        if (f.steps.empty()) {
            if (!pass) return DbStatus::DB_RECNOTMATCH;
        } else {
            slots[d.slot] = pass ? 1 : 0;
        }
    }
    if (f.steps.empty()) return DbStatus::DB_OK;
    for (const StepDef& s : f.steps) {
        const std::uint32_t x = slots[s.src1], y = slots[s.src2];
        switch (s.op) {
            case 0: slots[s.dest] = (x && y) ? 1 : 0; break;
            case 1: slots[s.dest] = (x || y) ? 1 : 0; break;
            case 2: slots[s.dest] = x == 0 ? 1 : 0; break;
            case 3: slots[s.dest] = x ^ y; break;
            default: break;
        }
    }
    return slots[f.steps.back().dest] != 0 ? DbStatus::DB_OK : DbStatus::DB_RECNOTMATCH;
}

// The parts are written in the order of the sort fields, so the first one weighs most. After a
// failure the key may be partly filled and must not be used.
DbStatus BuildKey(BaseFile& base, const FilterSet& f, const std::uint8_t* data, std::uint8_t* key) {
    std::uint8_t value[fields::kMaxFieldSize + 1];
    std::uint8_t* cur = key;
    for (const SortDef& s : f.sorts) {
        if (DbStatus st = ResolveValue(base, data, s.path, value); st != DbStatus::DB_OK) return st;
        s.path.type.AppendKey(cur, value, s.ascending);
    }
    return DbStatus::DB_OK;
}

DbStatus AppendColumn(BaseFile& base, const std::uint8_t* data, const ValuePath& path, net::Bytes& out) {
    std::uint8_t value[fields::kMaxFieldSize + 1];
    // Resolved before anything is appended, so a failure leaves out as it was.
    if (DbStatus st = ResolveValue(base, data, path, value); st != DbStatus::DB_OK) return st;
    if (path.masked) {
        if (path.type.Letter() == 'S') {
            if (value[0] != 0) out.insert(out.end(), kMaskedSecret, kMaskedSecret + std::strlen(kMaskedSecret));
            out.push_back(0);
        } else {
            // Zeros take as many bytes as the real value would, so the columns behind it stay
            // where the reader expects them.
            out.resize(out.size() + path.type.WireSize(value), 0);
        }
        return DbStatus::DB_OK;
    }
    const std::size_t n = path.type.WireSize(value);
    const std::size_t at = out.size();
    out.resize(at + n);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* cur = out.data() + at;
    path.type.WriteWire(cur, value);
    return DbStatus::DB_OK;
}

}  // namespace tarvix::db

namespace tarvix::db {

std::vector<int> TablesReachedFrom(BaseFile& base, int table) {
    std::set<int> seen;
    std::vector<int> todo{table};
    bool text = false;
    while (!todo.empty()) {
        const int t = todo.back();
        todo.pop_back();
        Table* tab = base.GetTable(t);
        // The insert doubles as the visited check: tables that refer to themselves or to each
        // other are walked once and the loop ends.
        if (!tab || !seen.insert(t).second) continue;
        for (std::uint32_t i = 0; i < tab->FieldCount(); ++i) {
            const char l = tab->FieldLetter(static_cast<int>(i));
            if (l == 'X') text = true;
            if (l == 'R') {
                const int r = base.FindTable(tab->Field(static_cast<int>(i)).refTable);
                if (r >= 0) todo.push_back(r);
            }
        }
    }
    if (text) {
        seen.insert(base.XTab().Number());
        seen.insert(base.XDir().Number());
    }
    // The set makes the list ascending and free of duplicates.
    return {seen.begin(), seen.end()};
}

// A failure stops the mapping and is kept in Status(), which the caller has to check before
// relying on the maps. Only tables that were mapped enter mapped_, so the destructor ends exactly
// those.
MapScope::MapScope(BaseFile& base, int table) : base_(base) {
    for (int t : TablesReachedFrom(base, table)) {
        Table* tab = base.GetTable(t);
        const DbStatus st = tab->BeginFullMap();
        if (st != DbStatus::DB_OK) {
            status_ = st;
            break;
        }
        mapped_.push_back(t);
    }
}

MapScope::~MapScope() {
    for (int t : mapped_)
        if (Table* tab = base_.GetTable(t)) tab->EndFullMap();
}

}  // namespace tarvix::db
