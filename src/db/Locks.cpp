/*
 * Keeps record and whole-table locks in one fixed array that is searched linearly, with count_
 * following the entries in use. A lock is refused whichever session holds the conflicting one, the
 * asking session included.
 */
#include "db/Locks.h"

namespace tarvix::db {

DbStatus LockTable::Lock(int session, int table, std::int32_t record, std::uint32_t slotCount, int* owner) {
    if (record != kWholeTable && (record < 0 || static_cast<std::uint32_t>(record) >= slotCount))
        return DbStatus::DB_NOREC;
    Entry* free = nullptr;
    for (Entry& e : entries_) {
        if (!e.used) {
            // The first free entry is only remembered, since a conflicting lock may still stand
            // further on.
            if (!free) free = &e;
            continue;
        }
        if (e.table != table) continue;
        if (e.record == record || e.record == kWholeTable) {
            if (owner) *owner = e.session;
            return DbStatus::DB_LOCKED;
        }
    }
    if (!free) return DbStatus::DB_TOOMUCHLOCKS;
    *free = Entry{true, table, record, session};
    ++count_;
    return DbStatus::DB_OK;
}

DbStatus LockTable::Unlock(int session, int table, std::int32_t record) {
    for (Entry& e : entries_) {
        if (e.used && e.table == table && e.record == record && e.session == session) {
            e.used = false;
            --count_;
            break;
        }
    }
    // Releasing a lock the session does not hold changes nothing and still reports success.
    return DbStatus::DB_OK;
}

void LockTable::ReleaseAll(int session) {
    for (Entry& e : entries_) {
        if (e.used && e.session == session) {
            e.used = false;
            --count_;
        }
    }
}

void LockTable::Clear() {
    entries_.fill(Entry{});
    count_ = 0;
}

}  // namespace tarvix::db
