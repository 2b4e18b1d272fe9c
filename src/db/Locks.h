#pragma once
// Record locks: one engine-wide table of 1024 entries (table, record or −1 for the whole
// table, owner session). Locks coordinate sessions (users at different workstations), not
// threads; they live until unlocked or until their session ends, and are never stored.
//
// A record lock conflicts with an entry of the same table holding the same record or −1;
// a whole-table lock conflicts only with another whole-table lock, so record locks taken
// before it do not block it, while it blocks every later record lock of that table.
// Threads: the engine's thread only.
#include <array>
#include <cstdint>

#include "db/DbStatus.h"

namespace tarvix::db {

inline constexpr int kMaxLocks = 1024;
inline constexpr std::int32_t kWholeTable = -1;

class LockTable {
public:
    // 0; 7 when record is not −1 and not below slotCount; 24 with *owner set to the holding
    // session (which may be the caller itself); 25 when the table is full.
    DbStatus Lock(int session, int table, std::int32_t record, std::uint32_t slotCount, int* owner = nullptr);
    // Removes the entry matching (table, record, session) exactly, if any. Always 0.
    DbStatus Unlock(int session, int table, std::int32_t record);
    void ReleaseAll(int session);
    void Clear();
    int Count() const { return count_; }

private:
    struct Entry {
        bool used = false;
        int table = 0;
        std::int32_t record = 0;
        int session = 0;
    };
    std::array<Entry, kMaxLocks> entries_{};
    int count_ = 0;
};

}  // namespace tarvix::db
