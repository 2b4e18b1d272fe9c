#pragma once
// The parameter set: what the live window shows, what the groups and sets dialog edits
// and what record files store. Its layout is fixed byte for byte (1368 bytes, entries of
// 192 bytes): record files and the dialog copy it whole, so no field may move.
//
// The header's group and set ids are the workstation's CURGROUP and CURSET
// (Settings::curGroup / Settings::curSet): LoadIds and StoreIds keep the two equal.
//
// Threads: a parameter set is plain data. The process-wide one is written only on the
// user-interface thread while the acquisition is stopped (PauseAcquisition or Stop);
// the acquisition thread works on its own copy of the rows it reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::shell {
struct Settings;
}

namespace tarvix::live {

inline constexpr int kMaxEntries = 7;
// The value slot of a frame that holds no reading (drawn as a gap).
inline constexpr double kNoValue = 15150150.0;

enum SetSource : std::int32_t {
    kSourceNone = 0,    // no set
    kSourceLive = 1,    // a stored set shown live
    kSourceRecord = 2,  // a record being replayed
};

// Display types the window treats specially.
inline constexpr std::int32_t kDisplayNotPlotted = 0;
inline constexpr std::int32_t kDisplayBits = 12;

struct SetEntry {
    std::int32_t paramRow;     // row in the current type's parameter table
    std::int32_t order;        // drawing position, set by Renumber
    std::int32_t shown;        // 1 graph, 0 value bar ("Показать")
    std::int32_t together;     // 1 drawn in the combined band ("mix")
    std::int32_t height;       // pixels of the entry's row (layout of the drawing)
    std::int32_t reserved0;
    double scaleMax;           // value at the top of the band
    double scaleMin;           // value at the bottom
    std::int32_t sensorRowId;  // record id in "Датчики"; scale changes are written there
    std::int32_t reserved1;
    ecu::ParamDesc desc;       // copy of the parameter's row
};

struct ParamSet {
    std::int32_t groupId;        // "Группы" record id, 0 when not from the database
    std::int32_t setId;          // "Наборы" record id, 0 when not from the database
    std::int32_t count;          // valid entries 0..7
    std::int32_t togetherCount;  // entries flagged together (Renumber)
    std::int32_t source;         // SetSource
    std::int32_t reserved;
    SetEntry entries[kMaxEntries];
};

static_assert(sizeof(SetEntry) == 192);
static_assert(offsetof(SetEntry, scaleMax) == 24);
static_assert(offsetof(SetEntry, scaleMin) == 32);
static_assert(offsetof(SetEntry, sensorRowId) == 40);
static_assert(offsetof(SetEntry, desc) == 48);
static_assert(sizeof(ParamSet) == 1368);
static_assert(offsetof(ParamSet, entries) == 24);
static_assert(std::is_trivially_copyable_v<ParamSet>);

// All zeros: no entries, no source, no ids.
void ClearParamSet(ParamSet& set);
// Zeros entries count..6, so a partly filled set carries nothing of an older one.
void ZeroEntriesFrom(ParamSet& set, int first);

// Together entries get orders 0..k-1 in entry order, the others k..count-1; the together
// count becomes k. Runs whenever a set is installed, a window opens or a flag changes.
void Renumber(ParamSet& set);
// Number of entries whose shown flag is set.
int CountShown(const ParamSet& set);

// Header ids to and from the workstation settings. StoreIds writes only when both ids are
// non-zero, as the configuration keeps them.
void LoadIds(ParamSet& set, const shell::Settings& s);
void StoreIds(const ParamSet& set, shell::Settings& s);

// Entry from a parameter row: shown, not together, the row's limits as the scale, no
// sensor row.
void FillEntryFromRow(SetEntry& e, int row, const ecu::ParamDesc& desc);
// A set of the given rows of table (at most seven; outside rows are skipped), source
// live, ids 0, renumbered. Returns the count.
int SetOfRows(ParamSet& set, std::span<const ecu::ParamDesc> table, std::span<const int> rows);

// The rows of the set's entries, in entry order (count of them).
int EntryRows(const ParamSet& set, std::int32_t (&rows)[kMaxEntries]);

}  // namespace tarvix::live
