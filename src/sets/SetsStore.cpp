/*
 * Translates between the plain row structures and the record buffers of the database tables. A
 * read collects record ids from an access cursor, has each record read into its table's buffer,
 * and then picks the fields out of that buffer; a write fills the buffer and sends an insert or
 * update request. Each table has one shared buffer, so filling it and using it must follow each
 * other directly. Lookups by parent read the full list and filter it.
 */
#include "sets/SetsStore.h"

#include <cstring>

#include "platform/Cp1251.h"
#include "tables/AC.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"

namespace tarvix::sets {
namespace {

std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// The cache compares the pointer, not the text, so pass string literals only. The returned
// reference may be invalidated when a later call adds another name; use it within the same
// expression, as the helpers below do.
const std::string& F(const char* utf8) {
    // Field names are few and fixed: converted once each.
    thread_local std::vector<std::pair<const char*, std::string>> cache;
    for (auto& [k, v] : cache)
        if (k == utf8) return v;
    cache.emplace_back(utf8, W(utf8));
    return cache.back().second;
}

// The field is a fixed-width block, and its width comes back through type, so FieldPtr has to run
// before Size is asked.
std::string Text(tables::TabDesc& t, const char* field) {
    fields::FieldType type;
    const std::uint8_t* p = t.FieldPtr(F(field), &type);
    return std::string(cp1251::FixedText(reinterpret_cast<const char*>(p), type.Size()));
}

// Copied bytewise because a pointer into a record buffer need not be aligned for a double. The
// field must be eight bytes wide.
double Real(tables::TabDesc& t, const char* field) {
    double v = 0;
    std::memcpy(&v, t.FieldPtr(F(field)), sizeof v);
    return v;
}

void SetReal(tables::TabDesc& t, const char* field, double v) { t.SetField(F(field), &v); }
std::int32_t Num(tables::TabDesc& t, const char* field) { return t.Number(F(field)); }
void SetNum(tables::TabDesc& t, const char* field, std::int32_t v) { t.SetNumber(F(field), v); }

}  // namespace

SetsStore::SetsStore(tables::Database& db) : db_(db) {}

// Reading and taking both call this for the same table. If the second call asked GetTab again, the
// record just read would be cleared before its fields were taken. Here names are compared by
// content.
tables::TabDesc& SetsStore::Tab(const char* nameUtf8) {
    // Looked up once: GetTab clears the record buffer each time it is asked.
    for (auto& [name, tab] : tabs_)
        if (name == nameUtf8) return *tab;
    tables::TabDesc& t = db_.GetTab(db_.FindTab(W(nameUtf8)));
    tabs_.emplace_back(nameUtf8, &t);
    return t;
}

// Gathers all ids before any record is read, so callers walk a finished list and not a cursor. Id
// 0 is dropped here, which keeps the blank record out of every listing.
std::vector<std::uint32_t> SetsStore::RecordsOf(const char* acNameUtf8) {
    tables::AC& ac = db_.GetAc(W(acNameUtf8));
    std::vector<std::uint32_t> out;
    const int n = ac.RowCount();
    for (int r = 0; r < n; ++r) {
        ac.ReadRow(r, true);
        const std::uint32_t rec = ac.GetTabRec();
        if (rec != 0) out.push_back(rec);
    }
    return out;
}

// Valid only directly after a successful ReadRec on this table, since it reads whatever the buffer
// holds. The id is passed in by the caller and not taken from the fields.
GroupRow SetsStore::TakeGroup(std::uint32_t id) {
    tables::TabDesc& t = Tab("Группы");
    GroupRow g;
    g.id = id;
    g.name = Text(t, "Наименование");
    g.user = Num(t, "Пользователь");
    g.standard = Num(t, "Стандарт") != 0;
    g.type = Num(t, "Тип ЭБУ");
    return g;
}

SetRow SetsStore::TakeSet(std::uint32_t id) {
    tables::TabDesc& t = Tab("Наборы");
    SetRow s;
    s.id = id;
    s.name = Text(t, "Наименование");
    s.group = static_cast<std::uint32_t>(Num(t, "Группа"));
    s.standard = Num(t, "Стандарт") != 0;
    return s;
}

SensorRow SetsStore::TakeSensor(std::uint32_t id) {
    tables::TabDesc& t = Tab("Датчики");
    SensorRow s;
    s.id = id;
    s.set = static_cast<std::uint32_t>(Num(t, "Набор"));
    s.code = Num(t, "Датчик");
    s.shortName = Text(t, "Код");
    s.bit = Num(t, "Бит");
    s.shown = Num(t, "Показать") != 0;
    s.mix = Num(t, "mix") != 0;
    s.number = Num(t, "Номер");
    s.min = Real(t, "min");
    s.max = Real(t, "max");
    s.standard = Num(t, "Стандарт") != 0;
    return s;
}

// Id 0 is turned away before the database is asked. On failure g keeps its former value.
bool SetsStore::ReadGroup(std::uint32_t id, GroupRow& g) {
    if (id == 0 || !db_.ReadRec(Tab("Группы"), id, false)) return false;
    g = TakeGroup(id);
    return true;
}

bool SetsStore::ReadSet(std::uint32_t id, SetRow& s) {
    if (id == 0 || !db_.ReadRec(Tab("Наборы"), id, false)) return false;
    s = TakeSet(id);
    return true;
}

bool SetsStore::ReadSensor(std::uint32_t id, SensorRow& s) {
    if (id == 0 || !db_.ReadRec(Tab("Датчики"), id, false)) return false;
    s = TakeSensor(id);
    return true;
}

// A record that cannot be read is left out silently, so the result may be shorter than the cursor.
std::vector<GroupRow> SetsStore::Groups() {
    std::vector<GroupRow> out;
    for (std::uint32_t rec : RecordsOf("Группы")) {
        GroupRow g;
        if (ReadGroup(rec, g)) out.push_back(std::move(g));
    }
    return out;
}

std::vector<SetRow> SetsStore::Sets() {
    std::vector<SetRow> out;
    for (std::uint32_t rec : RecordsOf("Наборы")) {
        SetRow s;
        if (ReadSet(rec, s)) out.push_back(std::move(s));
    }
    return out;
}

// The cursor has a name of its own here, while the records still come from the sensor table.
std::vector<SensorRow> SetsStore::Sensors() {
    std::vector<SensorRow> out;
    for (std::uint32_t rec : RecordsOf("Исп. датчики")) {
        SensorRow s;
        if (ReadSensor(rec, s)) out.push_back(std::move(s));
    }
    return out;
}

// Each call reads all sets again and keeps the cursor's order. Calling it in a loop over groups
// means one full read per group.
std::vector<SetRow> SetsStore::SetsOf(std::uint32_t group) {
    std::vector<SetRow> out;
    for (SetRow& s : Sets())
        if (s.group == group) out.push_back(std::move(s));
    return out;
}

std::vector<SensorRow> SetsStore::SensorsOf(std::uint32_t set) {
    std::vector<SensorRow> out;
    for (SensorRow& s : Sensors())
        if (s.set == set) out.push_back(std::move(s));
    return out;
}

// The buffer is cleared first so that no field of the record last read or written slips into this
// one. The id is not a field; updates pass it separately.
void SetsStore::PutGroup(const GroupRow& g) {
    tables::TabDesc& t = Tab("Группы");
    t.ClearRecord();
    t.SetText(F("Наименование"), g.name);
    SetNum(t, "Пользователь", g.user);
    SetNum(t, "Стандарт", g.standard ? 1 : 0);
    SetNum(t, "Тип ЭБУ", g.type);
}

void SetsStore::PutSet(const SetRow& s) {
    tables::TabDesc& t = Tab("Наборы");
    t.ClearRecord();
    t.SetText(F("Наименование"), s.name);
    SetNum(t, "Группа", static_cast<std::int32_t>(s.group));
    SetNum(t, "Стандарт", s.standard ? 1 : 0);
}

// Flags are stored as 1 or 0 and the limits as doubles. A field added to SensorRow needs a line
// here and one in TakeSensor, or updates would drop it.
void SetsStore::PutSensor(const SensorRow& s) {
    tables::TabDesc& t = Tab("Датчики");
    t.ClearRecord();
    SetNum(t, "Набор", static_cast<std::int32_t>(s.set));
    SetNum(t, "Датчик", s.code);
    t.SetText(F("Код"), s.shortName);
    SetNum(t, "Бит", s.bit);
    SetNum(t, "Показать", s.shown ? 1 : 0);
    SetNum(t, "mix", s.mix ? 1 : 0);
    SetNum(t, "Номер", s.number);
    SetReal(t, "min", s.min);
    SetReal(t, "max", s.max);
    SetNum(t, "Стандарт", s.standard ? 1 : 0);
}

bool SetsStore::InsertGroup(const GroupRow& g, std::uint32_t& id) {
    PutGroup(g);
    return db_.InsertRec(Tab("Группы"), true, &id);
}

bool SetsStore::InsertSet(const SetRow& s, std::uint32_t& id) {
    PutSet(s);
    return db_.InsertRec(Tab("Наборы"), true, &id);
}

bool SetsStore::InsertSensor(const SensorRow& s, std::uint32_t& id) {
    PutSensor(s);
    return db_.InsertRec(Tab("Датчики"), true, &id);
}

// Sends all fields, not just the changed ones. Callers that change one value therefore read the
// row first and pass it back.
bool SetsStore::UpdateGroup(const GroupRow& g, bool testUnique) {
    PutGroup(g);
    return db_.UpdateRec(Tab("Группы"), g.id, testUnique);
}

bool SetsStore::UpdateSet(const SetRow& s, bool testUnique) {
    PutSet(s);
    return db_.UpdateRec(Tab("Наборы"), s.id, testUnique);
}

bool SetsStore::UpdateSensor(const SensorRow& s, bool testUnique) {
    PutSensor(s);
    return db_.UpdateRec(Tab("Датчики"), s.id, testUnique);
}

// Asks for this one record only. Callers remove the sensors and sets below it beforehand.
bool SetsStore::DeleteGroup(std::uint32_t id) { return id != 0 && db_.DeleteRec(Tab("Группы"), id); }
bool SetsStore::DeleteSet(std::uint32_t id) { return id != 0 && db_.DeleteRec(Tab("Наборы"), id); }
bool SetsStore::DeleteSensor(std::uint32_t id) { return id != 0 && db_.DeleteRec(Tab("Датчики"), id); }

}  // namespace tarvix::sets
