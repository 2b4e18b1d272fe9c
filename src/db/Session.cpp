/*
 * Keeps sessions in a fixed array indexed by number; a slot must be created before Get returns it,
 * and Free resets it to defaults.
 */
#include "db/Session.h"

namespace tarvix::db {

bool SessionTable::Create(int n, std::uint32_t now) {
    if (n < 0 || n >= kMaxSessions || sessions_[n].used) return false;
    sessions_[n] = Session{};
    sessions_[n].used = true;
    sessions_[n].number = n;
    sessions_[n].lastActivity = now;
    return true;
}

void SessionTable::Free(int n) {
    if (n >= 0 && n < kMaxSessions) sessions_[n] = Session{};
}

// Null means a number out of range or a free slot; the pointer leads into the table itself.
Session* SessionTable::Get(int n) {
    return (n >= 0 && n < kMaxSessions && sessions_[n].used) ? &sessions_[n] : nullptr;
}

const Session* SessionTable::Get(int n) const {
    return (n >= 0 && n < kMaxSessions && sessions_[n].used) ? &sessions_[n] : nullptr;
}

int SessionTable::Connected() const {
    int c = 0;
    for (const Session& s : sessions_) c += s.used ? 1 : 0;
    return c;
}

}  // namespace tarvix::db
