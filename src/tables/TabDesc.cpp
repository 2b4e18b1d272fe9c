/*
 * Describes a table's fields and holds one record of it in a packed byte buffer, converting
 * between that buffer, display text and wire form. SetFields fixes the offsets that the other
 * TabDesc methods use, so it comes before any field access. FRec does the same for a record with
 * its referenced records nested inside: Layout computes the offsets, ReadWire fills the image in
 * the same order, and Field and Text look values up by path.
 */
#include "tables/TabDesc.h"

#include <cstring>

#include "platform/Cp1251.h"
#include "platform/FatalError.h"

namespace tarvix::tables {

namespace {
std::uint32_t NameSum(std::string_view s) {
    std::uint32_t sum = 0;
    // Bytes are added unsigned, so CP1251 letters above 127 raise the sum instead of lowering it.
    for (unsigned char c : s) sum += c;
    return sum;
}
std::string U(std::string_view cp) { return cp1251::ToUtf8(cp); }
}  // namespace

TabDesc::TabDesc(int id, std::string name, std::uint8_t type, std::uint8_t base, Prompter* prompter)
    : id_(id), name_(std::move(name)), type_(type), base_(base), prompter_(prompter) {
    if (name_.size() >= kTabNameLen) Fatal("TabName>=TABNAMELEN");
}

std::string TabDesc::NameUtf8() const { return U(name_); }

void TabDesc::Fatal(const std::string& text) const { RaiseFatal(prompter_, text); }

void TabDesc::SetFields(std::vector<FieldDesc> fields) {
    std::uint32_t at = 0;
    for (FieldDesc& f : fields) {
        if (f.name.size() >= kFieldNameLen || f.relTableName.size() >= kTabNameLen) Fatal("over FIELDNAMELEN");
        // Any offset the caller put in is overwritten. Fields are packed without padding: sizes 4,
        // 2, 4 get offsets 0, 4, 6 and a record of 10 bytes.
        f.offset = at;
        at += f.type.Size();
    }
    fields_ = std::move(fields);
    recordSize_ = at;
    record_.assign(recordSize_, 0);
    lastRecord_ = 0;
}

int TabDesc::FindField(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return static_cast<int>(i);
    return -1;
}

std::uint8_t* TabDesc::FieldPtr(std::string_view name, fields::FieldType* type, int* control) {
    const int i = FindField(name);
    if (i < 0) Fatal("Can't find Tab fi=" + U(name));
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    if (type) *type = f.type;
    if (control) *control = f.control;
    // The pointer goes straight into the buffer, so do not keep it across SetFields, which may
    // reallocate it.
    return record_.data() + f.offset;
}

std::string TabDesc::FieldText(std::string_view name) {
    fields::FieldType t;
    const std::uint8_t* p = FieldPtr(name, &t);
    // A reference has no display text of its own: its record number stands for it.
    if (t.Letter() == 'R') {
        std::uint32_t r = 0;
        // Copied rather than dereferenced, because a packed offset need not be aligned for a
        // 32-bit read.
        std::memcpy(&r, p, 4);
        return std::to_string(r);
    }
    return t.Format(p, 0);
}

void TabDesc::SetField(std::string_view name, const void* value) {
    fields::FieldType t;
    std::uint8_t* p = FieldPtr(name, &t);
    if (!value) {
        std::memset(p, 0, t.Size());
        return;
    }
    // Cleared first so that nothing of a longer earlier text remains in bytes Assign does not
    // write.
    if (t.Letter() == 'X') std::memset(p, 0, t.Size());
    t.Assign(p, value);
}

void TabDesc::SetText(std::string_view name, std::string_view cp1251) {
    // The copy supplies the terminating NUL that a string_view does not promise.
    const std::string s(cp1251);
    SetField(name, s.c_str());
}

void TabDesc::SetNumber(std::string_view name, std::int32_t v) { SetField(name, &v); }

std::int32_t TabDesc::Number(std::string_view name) {
    std::int32_t v = 0;
    std::memcpy(&v, FieldPtr(name), 4);
    return v;
}

void TabDesc::ClearField(std::string_view name) { SetField(name, nullptr); }

void TabDesc::ClearRecord() { std::fill(record_.begin(), record_.end(), 0); }

net::Bytes TabDesc::RecordWire() const {
    std::size_t n = 0;
    // Wire size depends on the value held, so a first pass measures and a second writes; the
    // buffer must not change in between.
    for (const FieldDesc& f : fields_) n += f.type.WireSize(record_.data() + f.offset);
    net::Bytes out(n);
    std::uint8_t* cur = out.data();
    for (const FieldDesc& f : fields_) f.type.WriteWire(cur, record_.data() + f.offset);
    return out;
}

bool TabDesc::ReadRecordWire(const std::uint8_t* p, std::size_t n) {
    ClearRecord();
    const std::uint8_t* cur = p;
    const std::uint8_t* end = p + n;
    for (const FieldDesc& f : fields_)
        if (!f.type.ReadWire(record_.data() + f.offset, cur, end)) return false;
    // Leftover bytes also count as failure. After a false return the buffer may hold the fields
    // read so far, not the previous record.
    return cur == end;
}

// Each field's value is weighted by its position from 1, so reordering fields normally changes the
// sum, which wraps at 32 bits. A unique R field of size 4 named "AB", related to table "C", gives
// 82 + 4 + 1 + 131 + 67 = 285, and 570 in second place. The size of an X field is left out, so its
// inline room does not matter.
std::uint32_t TabDesc::Signature() const {
    std::uint32_t sig = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldDesc& f = fields_[i];
        const char letter = f.type.Letter();
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(letter)));
        if (letter != 'X') v += f.type.Size();
        v += (f.unique ? 1u : 0u) + NameSum(f.name);
        if (letter == 'R') v += NameSum(f.relTableName);
        sig += static_cast<std::uint32_t>(i + 1) * v;
    }
    return sig;
}

// ---- full record ----

void FRec::Layout(const TabDesc& tab, const std::vector<const TabDesc*>& tabs) {
    parts_.clear();
    prompter_ = tab.GetPrompter();
    std::uint32_t at = 0;
    // The parts keep pointers to the descriptors, which must therefore outlive this layout; at
    // comes back as the total image size.
    AddPart(tab, tabs, 0, at);
    image_.assign(at, 0);
}

int FRec::AddPart(const TabDesc& tab, const std::vector<const TabDesc*>& tabs, int depth, std::uint32_t& at) {
    // The workshop schema has no reference cycles; one would be a programming error.
    if (depth > fields::kPathParts) RaiseFatal(prompter_, "Can't find FRec fi=\nin Tab=" + tab.NameUtf8());
    const std::size_t index = parts_.size();
    parts_.push_back(Part{});
    parts_[index].tab = &tab;
    parts_[index].at = at;
    for (const FieldDesc& f : tab.Fields()) {
        // Nested fields directly follow their R field. With sizes 4, R 4, 4 and a referenced table
        // of 2 + 2, the outer offsets are 0, 4, 12 and the nested ones 8, 10.
        parts_[index].offsets.push_back(at);
        parts_[index].nested.push_back(-1);
        at += f.type.Size();
        if (f.type.Letter() == 'R' && f.relTable >= 0 && static_cast<std::size_t>(f.relTable) < tabs.size() &&
            tabs[static_cast<std::size_t>(f.relTable)]) {
            // The call appends to parts_ and may reallocate it, so this part is reached by index
            // and never through a held reference.
            const int n = AddPart(*tabs[static_cast<std::size_t>(f.relTable)], tabs, depth + 1, at);
            parts_[index].nested.back() = n;
        }
    }
    return static_cast<int>(index);
}

bool FRec::ReadPart(int part, const std::uint8_t*& cur, const std::uint8_t* end) {
    const Part& p = parts_[static_cast<std::size_t>(part)];
    const auto& fs = p.tab->Fields();
    for (std::size_t i = 0; i < fs.size(); ++i) {
        if (!fs[i].type.ReadWire(image_.data() + p.offsets[i], cur, end)) return false;
        // Read whatever record number the R field holds, so the reply has to carry the nested
        // record even for a zero reference.
        if (p.nested[i] >= 0 && !ReadPart(p.nested[i], cur, end)) return false;
    }
    return true;
}

bool FRec::ReadWire(const std::uint8_t* p, std::size_t n) {
    std::fill(image_.begin(), image_.end(), 0);
    const std::uint8_t* cur = p;
    // Without a prior Layout there are no parts and the read fails.
    if (parts_.empty() || !ReadPart(0, cur, p + n)) return false;
    return cur == p + n;
}

const std::uint8_t* FRec::Field(std::string_view path, fields::FieldType* type) const {
    const fields::FieldPath fp = fields::FieldPath::Parse(path);
    int part = 0;
    for (int k = 0; k < fp.Count() && !parts_.empty(); ++k) {
        const Part& p = parts_[static_cast<std::size_t>(part)];
        const int i = p.tab->FindField(fp.Name(k));
        if (i < 0) break;
        const FieldDesc& f = p.tab->Fields()[static_cast<std::size_t>(i)];
        // The walk ends at the last name, or earlier at a field with no nested part, where any
        // remaining names are ignored.
        if (k + 1 == fp.Count() || p.nested[static_cast<std::size_t>(i)] < 0) {
            if (type) *type = f.type;
            return image_.data() + p.offsets[static_cast<std::size_t>(i)];
        }
        part = p.nested[static_cast<std::size_t>(i)];
    }
    RaiseFatal(prompter_, "Can't find FRec fi=" + U(path) + "\nin Tab=" +
                              (parts_.empty() ? std::string() : parts_[0].tab->NameUtf8()));
}

std::string FRec::Text(std::string_view path) const {
    fields::FieldType t;
    const std::uint8_t* v = Field(path, &t);
    // Same rule as TabDesc::FieldText: a path ending at a reference yields its record number.
    if (t.Letter() == 'R') {
        std::uint32_t r = 0;
        std::memcpy(&r, v, 4);
        return std::to_string(r);
    }
    return t.Format(v, 0);
}

}  // namespace tarvix::tables
