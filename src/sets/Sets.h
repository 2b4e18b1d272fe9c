#pragma once
// Sensor groups and sets: loading a stored set into a parameter set, stepping through the
// sets of a group (F6 / Shift+F6 of the live window), keeping each type's standard group
// equal to the type's built-in standard sets, and the export of the type's tables.
//
// Messages go through the prompter; a null prompter shows nothing. Texts of rows are CP1251.
// Threads: the user-interface thread only, and NextSet/PreviousSet only while the live
// window's acquisition is stopped (they rewrite the parameter set it reads).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ecu/tables/ParamDesc.h"
#include "live/ParamSet.h"
#include "sets/SetsStore.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::sets {

inline constexpr const char* kStandardGroupName = "Стандартная группа";  // UTF-8
inline constexpr int kMaxStandardSlots = 7;

// The first row of table, from row 0, whose code is code and whose short name is exactly
// shortName (CP1251); -1 when none. The mask is not compared.
int FindSensorRow(std::span<const ecu::ParamDesc> table, std::int32_t code,
                  const std::string& shortName);

// What the loaders need besides the rows.
struct SetsContext {
    SetsStore& store;
    std::span<const ecu::ParamDesc> params;       // the current type's table
    int type = 0;                                 // the current ECU type
    Prompter* prompter = nullptr;
};

// Fills entry from sensor (whose row the caller found): row, flags, sensor row id, scale,
// description. Scale limits both 0 take the row's limits, which are written back to the
// sensor (without the uniqueness test).
void FillEntry(SetsContext& cx, live::SetEntry& entry, int row, SensorRow& sensor);

// Appends the sensors of set.setId to set's entries from index i (at most up to entry 6;
// the remaining entries are zeroed); i comes back as the number of entries filled. A
// sensor whose parameter the table lacks is skipped with "Нет датчика %s в массиве!" —
// once per short name in reported, which callers pass along a walk.
void LoadSetSensors(SetsContext& cx, live::ParamSet& set, int& i,
                    std::vector<std::string>* reported = nullptr);

// Makes the next (previous) set of set.groupId current and loads it, visiting each set of
// the group once at most, starting after (before) the current one; a current set that is
// gone counts as before the first. On success: set source 1, count, setName (UTF-8) and
// true. When none of the sets loads a sensor: set as it was, the information box
// "В группе нет набора с датчиками этого блока" and false.
bool NextSet(SetsContext& cx, live::ParamSet& set, std::string& setName);
bool PreviousSet(SetsContext& cx, live::ParamSet& set, std::string& setName);

// Makes the type's standard group equal to its standard set table (see Sets.cpp for the
// steps). Returns true when it rebuilt the group. "Стандартный набор > 7" (a slot beyond
// the seventh) is the fatal error; a refused insert ends the rebuild.
bool SyncStandardSets(SetsContext& cx, std::span<const ecu::StandardSetDesc> standard);

// The tables export: "<dir><type name>_mas.txt" (name UTF-8, text CP1251, CR LF lines).
// Returns the path; on failure the warning "Can't create %s" and an empty path.
std::string ExportTables(int type, const std::string& programDir, Prompter* prompter);
// The export's text (CP1251) of a type.
std::string ExportText(int type);

}  // namespace tarvix::sets
