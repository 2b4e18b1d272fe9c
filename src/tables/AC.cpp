/*
 * Turns a named list definition into an open engine buffer and serves its rows from a cached
 * block. OpenAc gathers fields, sorts and filters, computes the row layout and sends the
 * definition; later requests carry the buffer number it gets back. ParseRow converts received rows
 * to fixed-size images, and RowField and RowText read the one image that ReadRow stored last.
 * Searches yield row positions, while writes send the table descriptor's record buffer. OpenAc
 * must come first, because it sizes the cache and the current row.
 */
#include "tables/AC.h"

#include <cstring>

#include "db/DbStatus.h"
#include "platform/Cp1251.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"

namespace tarvix::tables {

using db::DbStatus;
using net::Bytes;

namespace {
constexpr std::uint16_t kOk = 0;
std::uint16_t C(DbStatus s) { return db::Code(s); }

net::Path ToNetPath(const fields::FieldPath& p) {
    net::Path out;
    for (int i = 0; i < p.Count(); ++i) out.emplace_back(p.Name(i));
    return out;
}

// A stored value in its wire form (how filter limits travel).
Bytes StoredToWire(const fields::FieldType& t, const void* value) {
    // The value is copied first because WireSize measures the value itself. A null limit leaves
    // the bytes at zero and is sent as that zero value.
    std::vector<std::uint8_t> v(t.Size(), 0);
    if (value) t.CopyValue(v.data(), value);
    Bytes out(t.WireSize(v.data()));
    std::uint8_t* cur = out.data();
    t.WriteWire(cur, v.data());
    return out;
}
}  // namespace

AC::AC(Database& db, std::string name) : db_(db), name_(std::move(name)) {}

AC::~AC() = default;

// Declared noreturn in the class, and callers use pointers right after a failed check, so
// db_.Fatal must not come back.
void AC::Fatal(const std::string& text) const { db_.Fatal(text); }

void AC::Define() {
    const ListDef* l = db_.FindList(name_);
    if (!l) Fatal("Не создал AC " + cp1251::ToUtf8(name_));
    SetTable(l->table);
    window_ = l->window;
    // SetEditor takes only the first non-zero form, so a form set before opening survives each
    // reopening.
    SetEditor(l->editor);
    for (const ListField& f : l->fields) AddField(f.path, f.title, f.align);
    for (const ListSort& s : l->sorts) AddSortField(s.ascending, s.path);
}

void AC::SetTable(int id) {
    tab_ = &db_.GetSchema().GetTab(id);
    tableType_ = tab_->Type();
}

void AC::AddField(std::string_view path, std::string title, int align) {
    if (path.empty()) return;
    if (fields_.size() >= static_cast<std::size_t>(kMaxAcFields)) Fatal("Много полей AC");
    ACField f;
    f.path = fields::FieldPath::Parse(path);
    f.title = std::move(title);
    f.align = align;
    fields_.push_back(std::move(f));
}

// Needs SetTable first, because the column type that encodes both limits is resolved against the
// table. The result is the new number of filters, so the first one returns 1, not its index 0.
int AC::AddFilter(const void* low, const void* high, std::string_view path, int slot, int mask) {
    if (filters_.size() >= static_cast<std::size_t>(kMaxAcFilters)) Fatal("Много фильтров");
    const fields::FieldPath fp = fields::FieldPath::Parse(path);
    const fields::FieldType t = db_.GetSchema().ResolveColumn(*tab_, fp);
    net::AcFilter f;
    f.op = 0;
    f.a = ToNetPath(fp);
    f.low = StoredToWire(t, low);
    f.high = StoredToWire(t, high);
    f.testKind = static_cast<std::uint8_t>(mask);
    f.slot = static_cast<std::uint8_t>(slot);
    filters_.push_back(std::move(f));
    return static_cast<int>(filters_.size());
}

// The wire structure puts the operator before the first operand, unlike the parameters here. All
// four numbers are cut to one byte, so they must lie in 0 to 255.
int AC::AddFilterStep(int dest, int first, int op, int second) {
    if (steps_.size() >= static_cast<std::size_t>(kMaxAcSteps)) Fatal("Много фильтров E");
    steps_.push_back(net::AcStep{static_cast<std::uint8_t>(dest), static_cast<std::uint8_t>(op),
                                 static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)});
    return static_cast<int>(steps_.size());
}

void AC::AddSortField(bool ascending, std::string_view path) {
    if (sorts_.size() >= static_cast<std::size_t>(kMaxAcSorts)) Fatal("Много сорт. полей");
    net::AcSort s;
    s.path = ToNetPath(fields::FieldPath::Parse(path));
    s.direction = ascending ? 1 : 0;
    sorts_.push_back(std::move(s));
}

// Lays out the row image behind the four-byte record number. Fields of 4, 10 and 1 bytes get
// offsets 4, 8 and 18 and end at 19, which rounds up to an image of 20. Runs after the hooks,
// since they may change the sorts, and before the cache is allocated from imageSize_.
void AC::ResolveFields() {
    Schema& schema = db_.GetSchema();
    std::uint32_t at = 4;
    for (ACField& f : fields_) {
        f.type = schema.ResolveColumn(*tab_, f.path);
        f.offset = at;
        at += f.type.Size();
    }
    imageSize_ = (at + 3) & ~3u;
    sortPath_.clear();
    sortType_ = fields::FieldType();
    if (!sorts_.empty()) {
        fields::FieldPath p;
        for (const std::string& n : sorts_[0].path) p.Append(n);
        sortPath_ = p.Text();
        sortType_ = schema.ResolveColumn(*tab_, p);
    }
}

net::AcDefinition AC::BuildDefinition() const {
    net::AcDefinition d;
    d.filters = filters_;
    d.steps = steps_;
    d.sorts = sorts_;
    for (const ACField& f : fields_) d.columns.push_back(ToNetPath(f.path));
    // The engine reads an R field's display paths from the referenced table, an X field's
    // from the table itself.
    for (const FieldDesc& f : tab_->Fields()) {
        const char l = f.type.Letter();
        if (l != 'R' && l != 'X') continue;
        std::array<net::Path, 3> e;
        for (int k = 0; k < kDisplayPaths; ++k) {
            net::Path p = ToNetPath(f.display[static_cast<std::size_t>(k)]);
            // The first name of an R path leads into the referenced table, so it is dropped:
            // Client~Name is sent as Name.
            if (l == 'R' && !p.empty()) p.erase(p.begin());
            e[static_cast<std::size_t>(k)] = std::move(p);
        }
        d.expansions.push_back(std::move(e));
    }
    return d;
}

// The hooks replace the defaults instead of extending them: a sort hook starts from an empty sort
// list, and a filter hook stands in for DefineFilters altogether.
bool AC::OpenAc(const Hook& sortHook, const Hook& filterHook) {
    fields_.clear();
    sorts_.clear();
    filters_.clear();
    steps_.clear();
    const int keepWindow = window_;
    Define();
    if (!tab_) Fatal("Не создал AC " + cp1251::ToUtf8(name_));
    // Define may just have written the default window, so an AC that is already open gets its size
    // back. On a first opening the definition's size wins over one set earlier.
    if (open_ && keepWindow > 0) window_ = keepWindow;
    if (window_ <= 0) window_ = kDefaultWindow;
    if (sortHook) {
        sorts_.clear();
        sortHook(*this);
    }
    if (filterHook) {
        filters_.clear();
        steps_.clear();
        filterHook(*this);
    } else {
        DefineFilters();
    }
    ResolveFields();
    Bytes reply;
    const std::uint16_t st = db_.Execute(
        net::req::OpenBuffer(tab_->TableNumber(), static_cast<std::uint32_t>(window_), 0, BuildDefinition()), reply,
        tab_->Base() != 0);
    if (st == C(DbStatus::DB_LOCKED)) {
        db_.ShowLock(reply);
        return false;
    }
    // The reply has a fixed size of 18 bytes; the two numbers come first.
    if (st != kOk || reply.size() < net::kHeaderSize + 8)
        db_.FatalCode("Не могу открыть буфер", st != kOk ? st : C(DbStatus::DB_INCORRECTFORMAT));
    net::PacketReader r(reply, net::kHeaderSize);
    buffer_ = r.U32();
    rows_ = static_cast<int>(r.U32());
    open_ = true;
    cache_.assign(std::size_t(window_) * imageSize_, 0);
    current_.assign(imageSize_, 0);
    cachedFirst_ = -1;
    cachedCount_ = 0;
    return true;
}

// Sends the close request itself instead of calling Close, because Close clears open_ and OpenAc
// would then lose the window size in use; it would also report zero rows to the listener.
bool AC::ReopenAc(const Hook& sortHook, const Hook& filterHook, bool closeFirst) {
    if (closeFirst && open_) {
        Bytes reply;
        if (db_.Execute(net::req::CloseBuffer(buffer_, false), reply, tab_->Base() != 0) != kOk)
            Fatal("Can't Close Buf");
    }
    // OpenAc keeps the window size of an AC that was open.
    const bool ok = OpenAc(sortHook, filterHook);
    reselectRecord = -1;
    if (ok && listener) {
        listener->CountChanged(rows_);
        listener->Repaint();
    }
    return ok;
}

void AC::Close() {
    if (!open_) return;
    open_ = false;
    cachedFirst_ = -1;
    cachedCount_ = 0;
    Bytes reply;
    const std::uint16_t st = db_.Execute(net::req::CloseBuffer(buffer_, false), reply, tab_->Base() != 0);
    if (listener) listener->CountChanged(0);
    if (st != kOk) Fatal("Can't Close Buf");
}

// ---- rows ----

bool AC::ParseRow(const std::uint8_t*& cur, const std::uint8_t* end, std::uint8_t* image) const {
    if (end - cur < 4) return false;
    std::memset(image, 0, imageSize_);
    std::memcpy(image, cur, 4);
    const std::uint8_t* p = cur + 4;
    for (const ACField& f : fields_)
        if (!f.type.ReadWire(image + f.offset, p, end)) return false;
    // The caller's position moves only when the whole row was read; after a failure the image may
    // be partly filled.
    cur = p;
    return true;
}

void AC::SetCount(int rows) {
    if (rows == rows_) return;
    rows_ = rows;
    if (listener) listener->CountChanged(rows_);
}

// With nothing cached the stored count may be out of date, for instance after a rebuild
// notification, so a fetch brings the engine's total.
int AC::RowCount() {
    if (cachedFirst_ < 0) FetchWindow(0);
    return rows_;
}

// Replaces the cached block with up to window_ rows. The starting row is the one the engine
// reports, not the one requested, so callers must look their row up again with CachedRow.
void AC::FetchWindow(int first) {
    Bytes reply;
    ++fetches;
    std::uint16_t st = db_.Execute(
        net::req::ReadRows(buffer_, static_cast<std::uint32_t>(first < 0 ? 0 : first), static_cast<std::uint32_t>(window_)),
        reply, tab_->Base() != 0);
    std::uint32_t got = 0, count = 0, total = 0;
    if (st == kOk) {
        net::PacketReader r(reply, net::kHeaderSize);
        got = r.U32();
        count = r.U32();
        total = r.U32();
        const std::uint8_t* cur = r.Cur();
        bool ok = !r.Failed() && count <= static_cast<std::uint32_t>(window_);
        for (std::uint32_t i = 0; ok && i < count; ++i) ok = ParseRow(cur, r.End(), cache_.data() + i * imageSize_);
        if (!ok || cur != r.End()) st = C(DbStatus::DB_INCORRECTFORMAT);
    }
    if (st != kOk) {
        cachedFirst_ = -1;
        db_.FatalCode("Get buf error", st);
    }
    cachedFirst_ = static_cast<int>(got);
    cachedCount_ = static_cast<int>(count);
    // The listener may be called from here, so the cache position has to be up to date already.
    SetCount(static_cast<int>(total));
}

const std::uint8_t* AC::CachedRow(int n) const {
    if (cachedFirst_ < 0 || n < cachedFirst_ || n >= cachedFirst_ + cachedCount_) return nullptr;
    return cache_.data() + std::size_t(n - cachedFirst_) * imageSize_;
}

// Places the block by scroll direction. In a long list with a window of 40 and a page of 20, row
// 100 gives rows 90 to 129 on an empty cache, 98 to 137 when it lies past the cached end, and 82
// to 121 when it lies before the start. While another request runs it returns without fetching, so
// the row may still be uncached afterwards.
void AC::PrepareRow(int n) {
    if (CachedRow(n) || db_.RequestInProgress()) return;
    const int page = listener ? listener->RowsPerPage() : 0;
    int start;
    if (cachedFirst_ < 0) start = page / 2 + n - window_ / 2;
    else if (n >= cachedFirst_ + cachedCount_) start = n - 2;
    else start = n + page + 2 - window_;
    // A large page can push the block past n: page 45 and window 40 turn row 100 into start 107.
    // Centring on n gives 80.
    if (n < start || n >= start + window_) start = n - window_ / 2;
    // The end is clamped before the start, so a list shorter than the window begins at 0 and not
    // at a negative row.
    if (start + window_ > rows_) start = rows_ - window_;
    if (start < 0) start = 0;
    FetchWindow(start);
}

// Copies row n to the current row. With fetch a whole block from n is loaded; without it an
// uncached row is read alone and the cached block stays as it is.
void AC::ReadRow(int n, bool fetch) {
    if (n < 0 || n >= rows_)
        Fatal("Чтение за пределом AC nr - " + std::to_string(n) + ",tot - " + std::to_string(rows_));
    if (!CachedRow(n) && fetch) FetchWindow(n);
    if (const std::uint8_t* row = CachedRow(n)) {
        std::memcpy(current_.data(), row, imageSize_);
        return;
    }
    Bytes reply;
    std::uint16_t st = db_.Execute(net::req::ReadRow(buffer_, static_cast<std::uint32_t>(n)), reply, tab_->Base() != 0);
    if (st == kOk) {
        const std::uint8_t* cur = reply.data() + net::kHeaderSize;
        if (!ParseRow(cur, reply.data() + reply.size(), current_.data()) || cur != reply.data() + reply.size())
            st = C(DbStatus::DB_INCORRECTFORMAT);
    }
    if (st != kOk)
        Fatal("Can't read BufRec\nACName=" + tab_->NameUtf8() + ", nr=" + std::to_string(n));
}

std::uint32_t AC::GetTabRec() const {
    std::uint32_t r = 0;
    std::memcpy(&r, current_.data(), 4);
    return r;
}

// The pointer leads into the current image, so the next ReadRow puts another row under it and
// reopening may invalidate it.
const std::uint8_t* AC::RowField(std::string_view path, fields::FieldType* type) const {
    const fields::FieldPath p = fields::FieldPath::Parse(path);
    for (const ACField& f : fields_)
        if (f.path == p) {
            if (type) *type = f.type;
            return current_.data() + f.offset;
        }
    Fatal("Нет AC поля=" + cp1251::ToUtf8(p.Name(0)) + " " + cp1251::ToUtf8(p.Name(1)) + " " +
          cp1251::ToUtf8(p.Name(2)) + "\nв дескрипторах AC=" + cp1251::ToUtf8(name_));
}

std::string AC::RowText(std::string_view path) const {
    fields::FieldType t;
    const std::uint8_t* v = RowField(path, &t);
    if (t.Letter() == 'R') {
        std::uint32_t r = 0;
        std::memcpy(&r, v, 4);
        return std::to_string(r);
    }
    return t.Format(v, 0);
}

// Scans the cached record numbers before asking the engine. A refused or short reply gives −1, so
// a failed request looks like a missing record here, unlike in Find.
int AC::LocateRecord(std::uint32_t record) {
    for (int i = 0; cachedFirst_ >= 0 && i < cachedCount_; ++i) {
        std::uint32_t r = 0;
        std::memcpy(&r, cache_.data() + std::size_t(i) * imageSize_, 4);
        if (r == record) return cachedFirst_ + i;
    }
    Bytes reply;
    if (db_.Execute(net::req::FindRecordRow(buffer_, record), reply, tab_->Base() != 0) != kOk ||
        reply.size() < net::kHeaderSize + 4)
        return -1;
    return net::PacketReader(reply, net::kHeaderSize).I32();
}

// A null value searches for the zero value of the sort type. Without a sort field the key is
// empty, so ask CanFind beforehand.
std::uint16_t AC::Find(const void* value, int& row) {
    row = -1;
    Bytes stored(sortType_.Size(), 0);
    if (value && sortType_.Size() > 0) sortType_.CopyValue(stored.data(), value);
    Bytes reply;
    std::uint16_t st = db_.Execute(net::req::FindKey(buffer_, stored), reply, tab_->Base() != 0);
    if (st == kOk && reply.size() < net::kHeaderSize + 4) st = C(DbStatus::DB_INCORRECTFORMAT);
    if (st == kOk) row = net::PacketReader(reply, net::kHeaderSize).I32();
    return st;
}

std::uint16_t AC::FindFrom(int start, std::string_view text, int& row) {
    row = -1;
    Bytes reply;
    std::uint16_t st = db_.Execute(
        net::req::SearchText(buffer_, static_cast<std::uint32_t>(start < 0 ? 0 : start), text), reply,
        tab_->Base() != 0);
    if (st == kOk && reply.size() < net::kHeaderSize + 4) st = C(DbStatus::DB_INCORRECTFORMAT);
    if (st == kOk) row = net::PacketReader(reply, net::kHeaderSize).I32();
    return st;
}

bool AC::CanFind() const {
    if (sortPath_.empty()) return false;
    const char l = sortType_.Letter();
    return l != 'R' && l != 'B' && l != 'Y' && l != 0 && l != 127;
}

// ---- writes ----

bool AC::Insert(std::uint32_t* record) {
    // The values come from the table descriptor's record buffer, which every AC on the same table
    // shares, so fill it right before the call.
    Bytes reply;
    const std::uint16_t st =
        db_.Execute(net::req::InsertRow(buffer_, true, tab_->RecordWire()), reply, tab_->Base() != 0);
    lastWrite_ = st;
    if (record && reply.size() >= net::kHeaderSize + 4) *record = net::PacketReader(reply, net::kHeaderSize).U32();
    return db_.HandleStatus(*tab_, st, reply, false);
}

bool AC::Update(std::uint32_t record) {
    Bytes reply;
    const std::uint16_t st =
        db_.Execute(net::req::UpdateRow(buffer_, record, true, tab_->RecordWire()), reply, tab_->Base() != 0);
    lastWrite_ = st;
    return db_.HandleStatus(*tab_, st, reply, false);
}

// Rebuilds edRec_ in table field order: an R value of 4 bytes with display values of 20 and 10
// takes 34. The first pass resolves types and adds up the size, the second copies the reply. A
// refused request leaves edRec_ as it was.
bool AC::ReadForEdit(std::uint32_t record, bool lock) {
    Bytes reply;
    std::uint16_t st = db_.Execute(net::req::ReadForEdit(buffer_, record, lock), reply, tab_->Base() != 0);
    if (st == kOk) {
        Schema& schema = db_.GetSchema();
        std::size_t size = 0;
        for (FieldDesc& f : tab_->MutableFields()) {
            size += f.type.Size();
            if (f.type.Letter() != 'R') continue;
            for (int k = 0; k < kDisplayPaths; ++k) {
                auto& dt = f.displayType[static_cast<std::size_t>(k)];
                if (dt.Letter() == 0) dt = schema.ResolvePath(*tab_, f.display[static_cast<std::size_t>(k)]);
                size += dt.Size();
            }
        }
        edRec_.assign(size, 0);
        const std::uint8_t* cur = reply.data() + net::kHeaderSize;
        const std::uint8_t* end = reply.data() + reply.size();
        std::uint8_t* out = edRec_.data();
        bool ok = true;
        for (const FieldDesc& f : tab_->Fields()) {
            if (!ok) break;
            if (f.type.Letter() == 'X') {
                // X values arrive in wire form, so ReadWire decodes them and advances cur itself;
                // the other types are copied byte for byte.
                ok = f.type.ReadWire(out, cur, end);
                out += f.type.Size();
                continue;
            }
            ok = std::size_t(end - cur) >= f.type.Size();
            if (!ok) break;
            std::memcpy(out, cur, f.type.Size());
            cur += f.type.Size();
            out += f.type.Size();
            if (f.type.Letter() != 'R') continue;
            for (const auto& dt : f.displayType) {
                if (dt.Size() == 0) continue;
                ok = ok && std::size_t(end - cur) >= dt.Size();
                if (!ok) break;
                std::memcpy(out, cur, dt.Size());
                cur += dt.Size();
                out += dt.Size();
            }
        }
        if (!ok || cur != end) st = C(DbStatus::DB_INCORRECTFORMAT);
    }
    return db_.HandleStatus(*tab_, st, reply, false);
}

}  // namespace tarvix::tables
