#pragma once
// Sessions: the engine's record of one user of the base. Session 0 is the in-process user
// of a workstation's local base and exists while the base is open; a server-mode host
// creates one session per connection in a free slot.
//
// States: free → created (fields cleared, last activity set) → ended (locks and buffer
// handles released without write-back, slot free again).
//
// Notifications for a session are queued in its outbox in the order the engine makes
// them; whoever carries the session's packets (the in-process client, a socket) drains it
// before it hands over the reply of the request that caused them.
// Threads: the engine's thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "db/Filter.h"
#include "net/Packet.h"

namespace tarvix::db {

inline constexpr int kMaxSessions = 32;
inline constexpr int kMaxHandles = 16;
inline constexpr std::size_t kMaxUserName = 15;

// A session's view of one buffer: its columns, its row window and the notify flag.
struct BufferHandle {
    int slot = -1;  // buffer slot; −1 = free handle
    ColumnSet columns;
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    bool notify = true;

    bool Used() const { return slot >= 0; }
};

struct Session {
    bool used = false;
    int number = 0;
    std::string user;  // CP1251, at most 15 characters
    std::uint32_t admin = 0;
    int transactions = 0;
    std::uint32_t lastActivity = 0;
    std::string peer;  // dotted address of a connected session; empty in-process
    std::array<BufferHandle, kMaxHandles> handles{};
    std::vector<net::Bytes> outbox;

    // Moves the queued notifications out, oldest first.
    std::vector<net::Bytes> TakeOutbox() {
        std::vector<net::Bytes> out;
        out.swap(outbox);
        return out;
    }
};

class SessionTable {
public:
    // Clears slot n and marks it in use; false when n is out of range or already used.
    bool Create(int n, std::uint32_t now);
    void Free(int n);
    Session* Get(int n);
    const Session* Get(int n) const;
    int Connected() const;
    std::array<Session, kMaxSessions>& All() { return sessions_; }

private:
    std::array<Session, kMaxSessions> sessions_{};
};

}  // namespace tarvix::db
