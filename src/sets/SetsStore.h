#pragma once
// The rows of sensor groups, sets and sensors ("Группы", "Наборы", "Датчики") as plain
// values, read in the order of their access cursors and written through the record
// requests. Everything that decides about sets works on these values; this is the only
// place that knows the field names.
//
// Record 0 of every table is the blank record: it is never listed, read or written here.
// Texts are CP1251 as stored. Writes return the record request's outcome (its message,
// such as a refused duplicate, already shown by the database).
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvix::tables {
class Database;
class TabDesc;
}

namespace tarvix::sets {

struct GroupRow {
    std::uint32_t id = 0;
    std::string name;        // "Наименование"
    std::int32_t user = 0;   // "Пользователь": owner's record id, 0 for the standard group
    bool standard = false;   // "Стандарт"
    std::int32_t type = 0;   // "Тип ЭБУ"
};

struct SetRow {
    std::uint32_t id = 0;
    std::string name;        // "Наименование"
    std::uint32_t group = 0; // "Группа"
    bool standard = false;   // "Стандарт"
};

struct SensorRow {
    std::uint32_t id = 0;
    std::uint32_t set = 0;       // "Набор"
    std::int32_t code = 0;       // "Датчик": the parameter's code
    std::string shortName;       // "Код"
    std::int32_t bit = 0;        // "Бит": the parameter's mask
    bool shown = false;          // "Показать"
    bool mix = false;            // "mix"
    std::int32_t number = 0;     // "Номер", 1-based
    double min = 0, max = 0;     // scale limits; both 0: not yet set
    bool standard = false;       // "Стандарт"
};

class SetsStore {
public:
    explicit SetsStore(tables::Database& db);

    // Every row (record 0 excepted) in the order of the cursors: groups as stored, sets by
    // group and name ("Наборы"), sensors by set and number ("Исп. датчики").
    std::vector<GroupRow> Groups();
    std::vector<SetRow> Sets();
    std::vector<SensorRow> Sensors();
    std::vector<SetRow> SetsOf(std::uint32_t group);
    std::vector<SensorRow> SensorsOf(std::uint32_t set);
    bool ReadGroup(std::uint32_t id, GroupRow& g);
    bool ReadSet(std::uint32_t id, SetRow& s);
    bool ReadSensor(std::uint32_t id, SensorRow& s);

    // Inserts always test uniqueness; id receives the new record id.
    bool InsertGroup(const GroupRow& g, std::uint32_t& id);
    bool InsertSet(const SetRow& s, std::uint32_t& id);
    bool InsertSensor(const SensorRow& s, std::uint32_t& id);
    bool UpdateGroup(const GroupRow& g, bool testUnique);
    bool UpdateSet(const SetRow& s, bool testUnique);
    bool UpdateSensor(const SensorRow& s, bool testUnique);
    bool DeleteGroup(std::uint32_t id);
    bool DeleteSet(std::uint32_t id);
    bool DeleteSensor(std::uint32_t id);

    tables::Database& Db() { return db_; }

private:
    std::vector<std::uint32_t> RecordsOf(const char* acNameUtf8);
    tables::TabDesc& Tab(const char* nameUtf8);
    void PutGroup(const GroupRow& g);
    void PutSet(const SetRow& s);
    void PutSensor(const SensorRow& s);
    GroupRow TakeGroup(std::uint32_t id);
    SetRow TakeSet(std::uint32_t id);
    SensorRow TakeSensor(std::uint32_t id);

    tables::Database& db_;
    std::vector<std::pair<std::string, tables::TabDesc*>> tabs_;
};

}  // namespace tarvix::sets
