#pragma once
// Compacting the base gives the visits ("Записи") that follow a deleted one new numbers;
// their recordings are named by those numbers, so they are renamed in the same step:
//
//   plan    the moves old → new, found by the compaction's own walk before anything changes;
//   journal "Records/compact.jnl" (durable): the visits table's slot count before and after
//           and every move;
//   phase 1 each moving file "<old>.RCD" (or its usable hex name) becomes "<old>.RCD.to-<new>",
//           and a stale file under a new number is set aside as an orphan;
//   compact the base is compacted and closed (flushed): from here it has the new numbers;
//   phase 2 each "<old>.RCD.to-<new>" becomes "<new>.RCD"; the journal is removed.
//
// A crash anywhere leaves every recording findable: under its old name, its new name, or a
// temporary name holding both. RecoverRecordRenames (run before the next compaction and by
// the visits commands) reads a journal left behind and finishes the renames the way the base
// went: forward when the visits table has the new slot count, back when it has the old one.
//
// Texts: UTF-8 messages. Threads: whoever holds the base; nothing else may use it meanwhile.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tarvix::db {
class BaseFile;
}

namespace tarvix::live {

struct RecordMove {
    std::uint32_t from = 0, to = 0;
    bool operator==(const RecordMove&) const = default;
};

inline constexpr const char* kCompactJournal = "compact.jnl";

// The visits whose numbers the compaction will change (the base is not changed).
std::vector<RecordMove> PlanVisitRenumbering(db::BaseFile& base);

struct CompactOptions {
    const FileSystem* fs = nullptr;  // null: the plain file system
    // Tests: called after "journal", "phase 1" and "compact"; a throw there stands for a
    // crash at that point.
    std::function<void(const char* step)> after;
};

struct CompactOutcome {
    bool ok = false;
    std::uint32_t unitsBefore = 0, unitsAfter = 0;
    int moved = 0;        // record files renamed to their new numbers
    std::string message;  // why not (UTF-8)
};

// Compacts the open base (and closes it) with the visits' record files renamed in step.
CompactOutcome CompactBaseWithRecords(db::BaseFile& base, const std::string& programDir,
                                      const CompactOptions& options = {});

// Finishes the renames of an unfinished compaction (the base open); true when there was
// nothing left or everything was put right; false (message) when the journal matches neither
// count — the temporary names stay, each holding both numbers.
bool RecoverRecordRenames(db::BaseFile& base, const std::string& programDir, std::string* message = nullptr,
                          const FileSystem& fs = FileSystem());

}  // namespace tarvix::live
