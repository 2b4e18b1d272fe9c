/*
 * Fills, clears and numbers parameter sets in place. SetOfRows ties the helpers together: clear,
 * fill the entries, set the count, then Renumber, which reads the count and so must come last.
 */
#include "live/ParamSet.h"

#include <cstring>

#include "shell/Settings.h"

namespace tarvix::live {

void ClearParamSet(ParamSet& set) { std::memset(&set, 0, sizeof set); }

void ZeroEntriesFrom(ParamSet& set, int first) {
    if (first < 0) first = 0;
    for (int i = first; i < kMaxEntries; ++i) std::memset(&set.entries[i], 0, sizeof(SetEntry));
}

void Renumber(ParamSet& set) {
    const int n = set.count < 0 ? 0 : set.count > kMaxEntries ? kMaxEntries : set.count;
    int k = 0;
    // Two passes: together flags 0, 1, 0, 1 give orders 2, 0, 3, 1 and a together count of 2.
    for (int i = 0; i < n; ++i)
        if (set.entries[i].together) set.entries[i].order = k++;
    set.togetherCount = k;
    int next = k;
    for (int i = 0; i < n; ++i)
        if (!set.entries[i].together) set.entries[i].order = next++;
}

int CountShown(const ParamSet& set) {
    int n = 0;
    for (int i = 0; i < set.count && i < kMaxEntries; ++i)
        if (set.entries[i].shown) ++n;
    return n;
}

void LoadIds(ParamSet& set, const shell::Settings& s) {
    set.groupId = s.curGroup;
    set.setId = s.curSet;
}

void StoreIds(const ParamSet& set, shell::Settings& s) {
    // A set without database ids, such as one from SetOfRows, leaves the stored selection alone.
    if (set.groupId == 0 || set.setId == 0) return;
    s.curGroup = set.groupId;
    s.curSet = set.setId;
}

void FillEntryFromRow(SetEntry& e, int row, const ecu::ParamDesc& desc) {
    std::memset(&e, 0, sizeof e);
    e.paramRow = row;
    e.shown = 1;
    e.scaleMax = desc.maximum;
    e.scaleMin = desc.minimum;
    e.desc = desc;
}

int SetOfRows(ParamSet& set, std::span<const ecu::ParamDesc> table, std::span<const int> rows) {
    ClearParamSet(set);
    int n = 0;
    for (int row : rows) {
        if (n >= kMaxEntries) break;
        if (row < 0 || static_cast<std::size_t>(row) >= table.size()) continue;
        // n advances just for accepted rows, so skipped ones leave no gap; a repeated row gets a
        // second entry.
        FillEntryFromRow(set.entries[n++], row, table[static_cast<std::size_t>(row)]);
    }
    set.count = n;
    set.source = kSourceLive;
    Renumber(set);
    return n;
}

int EntryRows(const ParamSet& set, std::int32_t (&rows)[kMaxEntries]) {
    const int n = set.count < 0 ? 0 : set.count > kMaxEntries ? kMaxEntries : set.count;
    // Elements of rows from n on are left as the caller had them.
    for (int i = 0; i < n; ++i) rows[i] = set.entries[i].paramRow;
    return n;
}

}  // namespace tarvix::live
