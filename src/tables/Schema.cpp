/*
 * Keeps the table descriptors in an array whose index is the table id, filled from slot 0 upwards,
 * and answers lookups by id, name or field path. Register creates a descriptor without fields, the
 * caller supplies them, and LinkRelations then copies related table names into the R fields. Path
 * resolution walks from table to table by the ids those fields hold.
 */
#include "tables/Schema.h"

#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"

namespace tarvix::tables {

TabDesc& Schema::Register(std::string name, std::uint8_t type, std::uint8_t base) {
    const int id = Count();
    if (id >= kMaxTabDescs) RaiseFatal(prompter_, "Over MAXTAB");
    // Held by pointer, so the returned reference stays valid while more tables are registered,
    // until Clear.
    tabs_[static_cast<std::size_t>(id)] = std::make_unique<TabDesc>(id, std::move(name), type, base, prompter_);
    return *tabs_[static_cast<std::size_t>(id)];
}

int Schema::Count() const {
    int n = 0;
    while (n < kMaxTabDescs && tabs_[static_cast<std::size_t>(n)]) ++n;
    return n;
}

void Schema::Clear() {
    for (auto& t : tabs_) t.reset();
}

TabDesc& Schema::GetTab(int id) {
    if (id < 0 || id >= kMaxTabDescs || !tabs_[static_cast<std::size_t>(id)] ||
        tabs_[static_cast<std::size_t>(id)]->FieldCount() == 0)
        RaiseFatal(prompter_, "Нет дескрипторов табл. с ид.=" + std::to_string(id));
    TabDesc& t = *tabs_[static_cast<std::size_t>(id)];
    // All callers of an id share one buffer: a second GetTab wipes values set after the first.
    // Peek leaves them alone.
    t.ClearRecord();
    return t;
}

int Schema::FindTab(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (tabs_[static_cast<std::size_t>(i)]->Name() == name) return i;
    RaiseFatal(prompter_, "Нет дескрипторов табл. " + cp1251::ToUtf8(name));
}

const TabDesc* Schema::Peek(int id) const {
    if (id < 0 || id >= kMaxTabDescs) return nullptr;
    return tabs_[static_cast<std::size_t>(id)].get();
}

TabDesc* Schema::Peek(int id) {
    if (id < 0 || id >= kMaxTabDescs) return nullptr;
    return tabs_[static_cast<std::size_t>(id)].get();
}

void Schema::LinkRelations() {
    for (int i = 0; i < Count(); ++i)
        for (FieldDesc& f : tabs_[static_cast<std::size_t>(i)]->MutableFields()) {
            if (f.type.Letter() != 'R') continue;
            // A table may refer to one registered later, so linking has to wait for the last
            // Register; a relTable still at −1 is fatal here.
            const TabDesc* rel = Peek(f.relTable);
            if (!rel) RaiseFatal(prompter_, "Нет дескрипторов табл. с ид.=" + std::to_string(f.relTable));
            f.relTableName = rel->Name();
        }
}

fields::FieldType Schema::ResolvePath(const TabDesc& tab, const fields::FieldPath& path) {
    fields::FieldType found(kEmptyPathLetter, 0);
    const TabDesc* cur = &tab;
    for (int k = 0; k < path.Count(); ++k) {
        // cur is null when the previous R field names an empty slot; that is handled as a name not
        // found.
        const int i = cur ? cur->FindField(path.Name(k)) : -1;
        if (i < 0) {
            const std::string text = "Incorrect tab descr\nTabName=" + (cur ? cur->NameUtf8() : std::string()) +
                                     "\nFieldName=" + cp1251::ToUtf8(path.Name(k)) + "\nContinue?";
            if (!prompter_ || !prompter_->AskYesNo(text)) RaiseFatal(prompter_, "Ошибка");
            return found;
        }
        const FieldDesc& f = cur->Fields()[static_cast<std::size_t>(i)];
        found = f.type;
        // Names after a field that is not a reference are ignored, so "Прим.~512" ends at the X
        // field.
        if (f.type.Letter() != 'R') break;
        cur = Peek(f.relTable);
    }
    return found;
}

fields::FieldType Schema::ResolveColumn(const TabDesc& tab, const fields::FieldPath& path) {
    fields::FieldType t = ResolvePath(tab, path);
    if (t.Letter() == 'X') t = fields::FieldType::FromDescriptor("X", path);
    return t;
}

std::vector<const TabDesc*> Schema::All() const {
    std::vector<const TabDesc*> out;
    // Empty slots stay in the list so that its index remains the table id, which FRec::Layout
    // relies on.
    for (const auto& t : tabs_) out.push_back(t.get());
    return out;
}

}  // namespace tarvix::tables
