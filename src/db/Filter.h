#pragma once
// AC definitions as the engine holds them: value paths resolved to (field, table) steps,
// filters with their low/high values in stored form, the filter expression, sort fields,
// columns and column expansions; and the operations on a record that a buffer needs —
// resolving a path's value, the filter test and the sort key.
//
// Everything here reads outside input (the open-buffer request): every count, slot, letter
// and length is checked and refused with a status, never trusted.
// Threads: the engine's thread only.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/DbStatus.h"
#include "fields/FieldType.h"
#include "net/Packet.h"

namespace tarvix::db {

inline constexpr int kMaxFilters = 16;
inline constexpr int kMaxSteps = 16;
inline constexpr int kMaxSorts = 6;
inline constexpr int kMaxColumns = 80;
inline constexpr int kMaxExpansions = 256;
inline constexpr int kResultSlots = 100;
inline constexpr std::uint8_t kEmptyPathLetter = 127;

// A path from a record of the buffer's table to one value. steps[0] reads a field of the
// record itself; each further step reads the record the previous R value names.
struct ValuePath {
    std::vector<PathStep> steps;
    fields::FieldType type{static_cast<char>(kEmptyPathLetter), 0};
    std::uint32_t display = 0;  // X: the inline text room the path asks for
    std::set<int> related;      // tables read after the first step
    // A column ending at a secret the session may not see: a set value travels as the
    // mask, an empty one as empty, so the reader learns only whether there is one.
    bool masked = false;

    bool Empty() const { return steps.empty(); }
    bool PassesThrough(int table) const { return related.count(table) != 0; }
};

struct FilterDef {
    std::uint8_t op = 0;
    ValuePath a, b;
    std::vector<std::uint8_t> low, high;  // stored form of A's type
    std::uint8_t testKind = 0;
    std::uint8_t slot = 0;
};

struct StepDef {
    std::uint8_t dest = 0, op = 0, src1 = 0, src2 = 0;
};

struct SortDef {
    ValuePath path;
    bool ascending = true;
};

struct FilterSet {
    std::vector<FilterDef> filters;
    std::vector<StepDef> steps;
    std::vector<SortDef> sorts;
    net::Bytes filterBytes;  // filters and expression as received: identity of the filter
    net::Bytes sortBytes;    // sort fields as received
    std::uint32_t keyLength = 4;
};

struct ColumnSet {
    std::vector<ValuePath> columns;
    std::vector<std::array<ValuePath, 3>> expansions;
    std::uint32_t rowWireSize = 4;  // record number + the columns' sizes
    std::set<int> related;          // tables the columns read after their first step
};

// Reads one path at the reader for a record of table. 0; 21 (bad count, unknown field, X
// without its length, truncated input); 3 (a referenced table that does not exist).
// requireXLength false: an X path may end without its length (display 0, size 8).
DbStatus ParsePath(BaseFile& base, int table, net::PacketReader& in, ValuePath& out,
                   bool requireXLength = true);

// Reads the AC definition (the rest of the open-buffer request).
DbStatus ParseDefinition(BaseFile& base, int table, net::PacketReader& in, FilterSet& filter,
                         ColumnSet& columns);

// The value at the end of path, read from record data of the path's first table, in the
// stored form of the path's type (type.Size() bytes at out). 0 or 10.
DbStatus ResolveValue(BaseFile& base, const std::uint8_t* data, const ValuePath& path, std::uint8_t* out);

// 0 when the record passes the filter, 9 when not, 10 when a related record is unreadable.
DbStatus TestFilter(BaseFile& base, const FilterSet& f, const std::uint8_t* data);
// Whether the value of filter i's path A passes its low/high (or mask) test.
bool ValuePassesRange(const FilterDef& f, const std::uint8_t* value);

// The sort key area (keyLength − 4 bytes) of a record.
DbStatus BuildKey(BaseFile& base, const FilterSet& f, const std::uint8_t* data, std::uint8_t* key);

// Wire form of one column value of a record, appended to out.
DbStatus AppendColumn(BaseFile& base, const std::uint8_t* data, const ValuePath& path, net::Bytes& out);

}  // namespace tarvix::db

namespace tarvix::db {
// The table, every table reachable from it through R fields, and the text tables when any
// of them has an X field: what an operation on its records may read.
std::vector<int> TablesReachedFrom(BaseFile& base, int table);

// Holds full maps of the tables an operation on a table's records may touch.
class MapScope {
public:
    MapScope(BaseFile& base, int table);
    ~MapScope();
    MapScope(const MapScope&) = delete;
    MapScope& operator=(const MapScope&) = delete;
    DbStatus Status() const { return status_; }

private:
    BaseFile& base_;
    std::vector<int> mapped_;
    DbStatus status_ = DbStatus::DB_OK;
};
}  // namespace tarvix::db
