/*
 * Edits one record of a table in a buffer of its own, apart from the descriptor's record buffer.
 * OpenNew or OpenRow chooses the record, Fill loads the buffer and produces the controls, and
 * Accept parses the controls back, validates and writes through the owning list. Between the two,
 * BeginPick and PickReturned let the user choose a relation from another list. rec_ holds the
 * current values and saved_ those last filled or written; their difference decides whether an
 * existing record is written. A form may also have no list, and then Accept checks the values
 * without writing them.
 */
#include "tables/EdForm.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "db/DbStatus.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "tables/ListAC.h"

namespace tarvix::tables {

namespace {
// Constructors add a form and the destructor removes it, so IsAlive can test a pointer without
// touching the object behind it.
std::set<const EdForm*>& Alive() {
    static std::set<const EdForm*> s;
    return s;
}

bool ShowsText(char l) {
    return l == 'A' || l == 'D' || l == 'F' || l == 'L' || l == 'M' || l == 'N' || l == 'S' || l == 'X';
}
}  // namespace

// Refuses control characters, tab and line break included, and then tries the round trip through
// code page 1251: a character the code page lacks cannot come back the same. An empty text passes.
bool IsTypeableText(const std::string& utf8) {
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7F) return false;
    return cp1251::ToUtf8(cp1251::FromUtf8(utf8)) == utf8;
}

bool EdForm::IsAlive(const EdForm* form) { return Alive().count(form) != 0; }

// The form enters itself in the list's editors and leaves it again in the destructor, unless
// Detach cut the tie first.
EdForm::EdForm(ListAC& owner) : db_(owner.Db()), tab_(owner.Table()), owner_(&owner) {
    owner.editors.push_back(this);
    Alive().insert(this);
    BuildFields();
}

EdForm::EdForm(Database& db, TabDesc& tab) : db_(db), tab_(tab) {
    Alive().insert(this);
    BuildFields();
}

EdForm::~EdForm() {
    Alive().erase(this);
    if (owner_) {
        if (locked_ && record_ >= 0) {
            const bool q = tab_.quietError;
            // With the quiet switch on, a failed unlock returns false instead of raising the fatal
            // error inside a destructor. The earlier setting is restored afterwards.
            tab_.quietError = true;
            db_.UnlockRec(tab_, static_cast<std::uint32_t>(record_));
            tab_.quietError = q;
        }
        auto& v = owner_->editors;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

// From here on the form no longer touches the list: the destructor neither unlocks the record nor
// edits the list's editors, and Accept stops after validation.
void EdForm::Detach() { owner_ = nullptr; }

void EdForm::Fatal(const std::string& text) const { db_.Fatal(text); }

void EdForm::BuildFields() {
    Schema& schema = db_.GetSchema();
    for (FieldDesc& f : tab_.MutableFields()) {
        if (f.type.Letter() != 'R' || tab_.temporary) continue;
        for (int k = 0; k < kDisplayPaths; ++k) {
            auto& dt = f.displayType[static_cast<std::size_t>(k)];
            // The resolved type is stored in the shared descriptor, so a later form of the same
            // table finds it and skips the work. It has to happen before fields_ is copied, since
            // Fill reads the types from the copy.
            if (dt.Letter() == 0 && f.display[static_cast<std::size_t>(k)].Count() > 0)
                dt = schema.ResolvePath(tab_, f.display[static_cast<std::size_t>(k)]);
        }
    }
    fields_ = tab_.Fields();
    offsets_.clear();
    std::uint32_t at = 0;
    for (const FieldDesc& f : fields_) {
        // Fields lie back to back: sizes 4, 20 and 8 give offsets 0, 4 and 24 and a buffer of 32
        // bytes. Relation texts take no room here.
        offsets_.push_back(at);
        at += f.type.Size();
    }
    rec_.assign(at, 0);
    saved_ = rec_;
}

std::uint32_t EdForm::DisplaySize(const FieldDesc& f) const {
    std::uint32_t n = 0;
    if (f.type.Letter() != 'R') return 0;
    for (const auto& dt : f.displayType) n += dt.Size();
    return n;
}

void EdForm::OpenNew() {
    // -1 stands for "no record yet", which also keeps the destructor from unlocking anything.
    record_ = -1;
    row_ = -1;
    std::fill(rec_.begin(), rec_.end(), 0);
}

bool EdForm::OpenRow(int row) {
    if (!owner_) return false;
    // The row is read first because GetTabRec reports the record of the row just read.
    owner_->ReadRow(row, true);
    const std::uint32_t rec = owner_->GetTabRec();
    if (!owner_->ReadForEdit(rec, true)) return false;
    row_ = row;
    record_ = rec;
    // Set after the read for editing has succeeded, so a refused row leaves the destructor nothing
    // to unlock. The values reach rec_ later, in Fill.
    locked_ = true;
    return true;
}

std::string EdForm::TitleFor(const std::string& listTitleUtf8) const {
    std::string t = listTitleUtf8;
    const std::string suffix = kChooseSuffix;
    // A list opened for choosing carries an extra suffix in its title; it is cut off before the
    // editor's own suffix is added.
    if (t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
        t.resize(t.size() - suffix.size());
    return t + (IsNew() ? kNewRecordSuffix : kEditRecordSuffix);
}

std::vector<FormControl> EdForm::Fill() {
    controls_.clear();
    std::vector<std::string> refText(fields_.size());
    // a, b: relation texts from the editor record, then the plain record.
    if (!IsNew() && owner_) {
        // The editor record is wider than rec_: each relation is followed by its display values. A
        // 4-byte relation with displays of 20 and 10 bytes takes 34 bytes here and 4 in rec_,
        // hence the separate counter at.
        const std::vector<std::uint8_t>& ed = owner_->EdRec();
        std::uint32_t at = 0;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const FieldDesc& f = fields_[i];
            if (at + f.type.Size() > ed.size()) Fatal("Error read EdRec");
            std::memcpy(rec_.data() + offsets_[i], ed.data() + at, f.type.Size());
            at += f.type.Size();
            if (f.type.Letter() != 'R') continue;
            std::string joined;
            for (const auto& dt : f.displayType) {
                if (dt.Size() == 0) continue;
                if (at + dt.Size() > ed.size()) Fatal("Error read EdRec");
                // A display value that is itself a relation gives no text, yet its bytes are still
                // stepped over to keep at in line. Texts "Oak" and "Brown" join as "Oak * Brown",
                // and empty ones leave no separator.
                const std::string s = dt.Letter() == 'R' ? std::string() : dt.Format(ed.data() + at, 0);
                at += dt.Size();
                if (s.empty()) continue;
                if (!joined.empty()) joined += " * ";
                joined += s;
            }
            refText[i] = joined;
        }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].control == 0 || fields_[i].type.Letter() != 'R') continue;
        FormControl c;
        c.control = fields_[i].control;
        c.field = static_cast<int>(i);
        c.type = fields_[i].type;
        c.text = refText[i];
        controls_.push_back(c);
    }
    // c: the hooks.
    if (owner_ && owner_->hasWindow) owner_->EditorOpened(*this);
    if (init) init(*this);
    // d: every other control.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldDesc& f = fields_[i];
        if (f.control == 0) continue;
        const char l = f.type.Letter();
        if (l == 'R') continue;
        FormControl c;
        c.control = f.control;
        c.field = static_cast<int>(i);
        c.type = f.type;
        const std::uint8_t* v = rec_.data() + offsets_[i];
        if (ShowsText(l)) {
            c.text = f.type.Format(v, 0);
            c.maxLength = f.type.MaxTextLength();
        } else if (l == 'T') {
            std::int32_t t = 0;
            std::memcpy(&t, v, 4);
            // Any stored value but 1 shows as unchecked, and Accept writes back 1 or 0. A stored 2
            // therefore becomes 0 and counts as a change.
            c.checked = t == 1;
        } else {
            Fatal(std::string("Editor doesn't support typ ") + l);
        }
        controls_.push_back(c);
    }
    // Taken after the hooks, so values they filled in do not by themselves make an existing record
    // look changed.
    saved_ = rec_;
    filled_ = true;
    return controls_;
}

// Returns true when the values are accepted and, with a list window, written. On a refusal focus
// names the control to return to. Values go into rec_ as they are parsed, so a refusal at the
// third control leaves the first two already stored; the next call parses them all again.
bool EdForm::Accept(const std::function<std::string(int)>& text, const std::function<bool(int)>& checked, int* focus,
                    bool* selectAll) {
    Prompter* p = db_.GetPrompter();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const FieldDesc& f = fields_[i];
        if (f.control == 0) continue;
        const char l = f.type.Letter();
        std::uint8_t* v = rec_.data() + offsets_[i];
        if (ShowsText(l)) {
            std::string msg;
            if (!f.type.ParseText(v, text(f.control), &msg)) {
                if (p) p->Message(msg, MsgIcon::Warning, kInputErrorCaption, true);
                if (focus) *focus = f.control;
                if (selectAll) *selectAll = true;
                return false;
            }
        } else if (l == 'T') {
            const std::int32_t t = checked(f.control) ? 1 : 0;
            // Relations are skipped in this loop because PickReturned has already put their record
            // numbers into rec_.
            std::memcpy(v, &t, 4);
        } else if (l != 'R') {
            Fatal(std::string("Editor doesn't support typ ") + l);
        }
    }
    auto refuse = [&](int control) {
        if (focus) *focus = control;
        if (selectAll) {
            *selectAll = true;
            // Selecting the whole text makes sense for typed input, so it is switched off when the
            // refused control is a relation or a check box.
            for (const FieldDesc& f : fields_)
                if (f.control == control && (f.type.Letter() == 'R' || f.type.Letter() == 'T')) *selectAll = false;
        }
        return false;
    };
    int named = 0;
    if (validate && !validate(*this, &named)) return refuse(named);
    named = 0;
    if (owner_ && !owner_->EditorValidate(*this, &named)) return refuse(named);
    if (!owner_ || !owner_->hasWindow) return true;
    // The write through the list's cursor.
    std::memcpy(tab_.Record(), rec_.data(), std::min<std::size_t>(rec_.size(), tab_.RecordSize()));
    const bool quiet = tab_.quietError;
    // With the quiet switch on, a failed write comes back as false and its status can be sorted
    // below, where a deleted reference is a mere warning. The switch is restored before any of
    // that.
    tab_.quietError = true;
    bool ok = true;
    std::uint32_t written = 0;
    // An existing record whose bytes equal saved_ is not sent at all, and AfterUpdate is not
    // called.
    const bool changed = IsNew() || rec_ != saved_;
    if (IsNew()) {
        ok = owner_->Insert(&written);
    } else if (changed) {
        written = static_cast<std::uint32_t>(record_);
        ok = owner_->Update(written);
    }
    tab_.quietError = quiet;
    if (!ok) {
        const std::uint16_t st = owner_->LastWriteStatus();
        if (st == db::Code(db::DbStatus::DB_DOUBLEREC)) return false;  // the message was shown
        if (st == db::Code(db::DbStatus::DB_INVALIDRELREC)) {
            // The referenced record was deleted meanwhile: the user picks another one.
            db_.Warn("Ошибка в Табл. " + tab_.NameUtf8() + "\n" + db::DbStatusText(st));
            return false;
        }
        db_.FatalCode("Error write BufTab rec", st);
    }
    if (IsNew()) {
        record_ = written;
        // saved_ is renewed after these hooks, so when one refuses, rec_ still differs from what
        // was last saved.
        if (!owner_->AfterInsert(*this, written)) return false;
    } else if (changed) {
        if (!owner_->AfterUpdate(*this, written)) return false;
    }
    saved_ = rec_;
    return true;
}

ListAC* EdForm::BeginPick(int control, int* startRow) {
    const int i = FieldOfControl(control);
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    if (f.type.Letter() != 'R' || f.pickAc.empty()) return nullptr;
    ListAC& l = GetListAc(db_, f.pickAc);
    std::uint32_t rec = 0;
    std::memcpy(&rec, rec_.data() + offsets_[static_cast<std::size_t>(i)], 4);
    // Record 0 means that nothing is chosen yet; that case and a record the list cannot locate
    // both start at row 0.
    int row = rec == 0 ? 0 : l.LocateRecord(rec);
    if (row < 0) row = 0;
    if (startRow) *startRow = row;
    l.callerEditor = this;
    return &l;
}

std::string EdForm::PickReturned(ListAC& picker, int control, int row) {
    const int i = FieldOfControl(control);
    const FieldDesc& f = fields_[static_cast<std::size_t>(i)];
    std::string text;
    for (FormControl& c : controls_)
        if (c.control == control) text = c.text;
    // A negative row means nothing was picked: the old text is returned, rec_ stays as it was and
    // no hook runs.
    if (row < 0) return text;
    std::uint32_t rec = 0;
    text.clear();
    // A protected row, or one past the known rows, clears the relation: the record becomes 0 and
    // the text empty.
    if (!picker.IsProtectedRow(row) && row < picker.KnownRowCount()) {
        picker.ReadRow(row, true);
        rec = picker.GetTabRec();
        for (const fields::FieldPath& dp : f.display) {
            if (dp.Count() < 2) continue;
            fields::FieldPath rest;
            // The first name of a display path is the relation field itself, which the picker's
            // table does not know. A path of three names is therefore looked up in the picked row
            // by its last two.
            for (int k = 1; k < dp.Count(); ++k) rest.Append(dp.Name(k));
            const std::string s = picker.RowText(rest.Text());
            if (s.empty()) continue;
            if (!text.empty()) text += " * ";
            text += s;
        }
    }
    // Number and text are stored before the hooks run, so they already see the new choice.
    std::memcpy(rec_.data() + offsets_[static_cast<std::size_t>(i)], &rec, 4);
    for (FormControl& c : controls_)
        if (c.control == control) c.text = text;
    if (setControlText) setControlText(control, text);
    if (owner_) owner_->RelationChosen(*this, picker, control, rec);
    if (command) command(*this, control, 5);
    if (owner_ && owner_->hasWindow) owner_->EditorCommand(*this, control, 5);
    return text;
}

int EdForm::FieldOfControl(int control) const {
    // Control 0 marks a field that is not on the form, so it matches nothing and ends in the fatal
    // error like an unknown number.
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].control == control && control != 0) return static_cast<int>(i);
    Fatal("Can't find ed ctrl=" + std::to_string(control));
}

std::uint8_t* EdForm::Value(std::string_view name, fields::FieldType* type) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) {
            if (type) *type = fields_[i].type;
            // Points into rec_ itself: writing through it changes the record being edited, not the
            // text a control shows.
            return rec_.data() + offsets_[i];
        }
    Fatal("Can't find Tab field=" + cp1251::ToUtf8(name));
}

std::uint8_t* EdForm::ValueOfControl(int control, fields::FieldType* type) {
    const int i = FieldOfControl(control);
    if (type) *type = fields_[static_cast<std::size_t>(i)].type;
    return rec_.data() + offsets_[static_cast<std::size_t>(i)];
}

std::string EdForm::Text(std::string_view name) {
    fields::FieldType t;
    const std::uint8_t* v = Value(name, &t);
    // A relation gives its record number, such as "17", not the display text of its control.
    if (t.Letter() == 'R') {
        std::uint32_t r = 0;
        std::memcpy(&r, v, 4);
        return std::to_string(r);
    }
    return t.Format(v, 0);
}

const std::uint8_t* EdForm::Saved(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return saved_.data() + offsets_[i];
    Fatal("Can't find Tab field=" + cp1251::ToUtf8(name));
}

bool EdForm::IsEmpty(std::string_view name, int* control) {
    fields::FieldType t;
    const std::uint8_t* v = Value(name, &t);
    if (control)
        for (const FieldDesc& f : fields_)
            if (f.name == name) *control = f.control;
    return t.IsEmpty(v);
}

// Null zeroes the field. The change stays in rec_: set in a Fill hook it reaches the controls, but
// set later it is overwritten by Accept if the field has a text or check control, except from the
// validation hooks, which run after parsing.
void EdForm::Set(std::string_view name, const void* value) {
    fields::FieldType t;
    std::uint8_t* v = Value(name, &t);
    if (!value) {
        std::memset(v, 0, t.Size());
        return;
    }
    t.Assign(v, value);
}

void EdForm::Clear(std::string_view name) { Set(name, nullptr); }

}  // namespace tarvix::tables
