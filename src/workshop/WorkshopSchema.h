#pragma once
// The workshop schema: the eight tables of the workshop database with their fields, and
// every list the user can open, as data. Registered in code at start-up; the engine
// creates, checks or extends the tables of the base to match.
//
// Table ids (positions in the registry) are the constants below. Names are CP1251 in the
// descriptors; the UTF-8 forms here are converted when the schema is built.
#include <vector>

#include "tables/ListDef.h"
#include "tables/Schema.h"

namespace tarvix::workshop {

enum TableId : int {
    kClients = 0,   // "Клиенты"
    kUsers = 1,     // "Пользователи"
    kGroups = 2,    // "Группы"
    kSets = 3,      // "Наборы"
    kSensors = 4,   // "Датчики"
    kVisits = 5,    // "Записи"
    kCarModels = 6, // "Авто"
    kOptions = 7,   // "Конфигурации"
};
inline constexpr int kWorkshopTables = 8;

// Registers the eight tables in order (base: 1 in network mode, 0 otherwise) and fills the
// list definitions; returns 8. A SchemaBuilder for Database::OpenDatabase.
int BuildWorkshopSchema(tables::Schema& schema, std::vector<tables::ListDef>& lists, std::uint8_t base = 0);

// The list definitions alone.
std::vector<tables::ListDef> WorkshopLists();

}  // namespace tarvix::workshop
