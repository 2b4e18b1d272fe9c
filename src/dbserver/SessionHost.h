#pragma once
// The server's sessions: one per accepted connection, in the lowest free slot of the
// engine's 32. The host turns connection events (bytes in, peer gone, the 500 ms tick)
// into engine requests and hands the bytes to send back to its transport; it never
// touches a socket, so every rule below runs in tests on a virtual clock.
//
// Rules the host adds to the engine's own:
// - Login checks the user: command 1 carries the password as a third text, verified by the
//   LoginChecker against the users table (or the service accounts); the administrator flag
//   comes from the table, never from the peer. A refusal is answered 22 one second later;
//   the third refusal also ends the connection.
// - Before login only identification, login, opening tables, checking (not creating or
//   extending) a table and a buffer on the users table that names no secret field are
//   served; everything else is 22.
// - After login, a session without the administrator flag never sees the secret field: it
//   is masked in rows, records and forms ("********" when set, empty when not); filtering,
//   sorting or a path on it is 22; and it cannot write the users table.
// - A connection not logged in after 30 s, a request still incomplete 30 s after its first
//   byte, a length below 6 or above 16 MiB, or more than 8 MiB of output the peer does not
//   read ends the connection. A connection beyond the 32 slots (or while another session
//   holds the exclusive flag) gets 26 to its first request and is closed.
// - A session that ends inside a transaction takes the server down in order: kind 11 to
//   every other session, every connection closed, exit code 1; the base then closes with
//   its damage mark, because the engine has no undo for the half-done transaction.
// Threads: the server's one thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/Dispatcher.h"
#include "dbserver/ServerSession.h"
#include "net/Packet.h"
#include "platform/Clock.h"

namespace tarvix::dbserver {

using ConnId = std::uint64_t;

inline constexpr std::uint32_t kLoginTimeoutMs = 30000;
inline constexpr std::uint32_t kIncompleteTimeoutMs = 30000;
inline constexpr std::uint32_t kRefusalDelayMs = 1000;
inline constexpr int kMaxRefusals = 3;
inline constexpr std::size_t kMaxUnsentBytes = 8u << 20;

struct LoginResult {
    bool ok = false;
    std::uint32_t record = 0;  // the user's record; 0 for a service account
    std::uint32_t admin = 0;
    bool service = false;      // SYS/DIS: the session's user name stays empty
};

class LoginChecker {
public:
    virtual ~LoginChecker() = default;
    // name and password as they came on the wire (CP1251).
    virtual LoginResult Check(const std::string& name, const std::string& password) = 0;
};

// What the host asks of its transport.
class HostTransport {
public:
    virtual ~HostTransport() = default;
    virtual void Send(ConnId id, const net::Bytes& bytes) = 0;
    // Ends the connection once what was sent has gone out. The host forgets the id.
    virtual void Close(ConnId id) = 0;
};

struct SecretField {
    std::string table;  // CP1251 names
    std::string field;
};

class SessionHost {
public:
    using LogFn = std::function<void(std::string_view)>;

    SessionHost(db::Dispatcher& engine, Clock& clock, LoginChecker& login, HostTransport& transport, LogFn log,
                SecretField secret);
    ~SessionHost();
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    // A new connection from peer (dotted address).
    ConnId Accept(std::string peer);
    void Received(ConnId id, const std::uint8_t* p, std::size_t n);
    // The peer closed or the socket failed.
    void Closed(ConnId id, std::string_view reason = {});
    // The transport's count of bytes queued for the peer and not yet written.
    void SetUnsent(ConnId id, std::size_t bytes);
    // The 500 ms timer: the engine's inactivity check, the host's time limits, refusals due.
    void Tick();
    // Milliseconds until the next refusal falls due (at most 500).
    std::uint32_t NextDueMs() const;
    // The host's shutdown message (SIGTERM): kind 11 to all, every connection closed.
    void Shutdown();
    // Sends a notification of kind 10 or 12 to every logged-in session.
    void NotifyAll(std::uint16_t kind);

    bool Down() const { return down_; }
    int ExitCode() const { return exitCode_; }
    int Connections() const { return static_cast<int>(conns_.size()); }
    // "sessions N, locks L, buffers B, transactions T"
    std::string StatusLine() const;
    // One log line per session (SIGUSR1).
    void LogSessions();

    // Control bytes of a wire text escaped, for the log.
    static std::string LogText(std::string_view cp1251);

private:
    struct Conn {
        ConnId id = 0;
        int slot = -1;  // −1: refused, gets 26 to its first request
        std::string peer;
        ServerSession rx;
        bool loggedIn = false;
        int refusals = 0;
        bool refusalPending = false;
        std::uint32_t refusalDue = 0;
        std::deque<net::Bytes> held;  // requests that came while a refusal was pending
        std::uint32_t opened = 0;
        std::size_t unsent = 0;
    };

    void Serve(Conn& c, const net::Bytes& request);
    // Empty when the engine may execute the request; else the refusal reply.
    bool Allowed(Conn& c, const net::Bytes& request);
    void Login(Conn& c, const net::Bytes& request);
    void FlushOutboxes();
    void End(Conn& c, std::string_view reason);
    void EndAfterSessionGone(Conn& c);
    void GoDown(int exitCode);
    bool PathHidesNothing(int table, const db::ValuePath& path) const;
    bool DefinitionHidesNothing(const net::Bytes& request) const;
    bool WritesSecretTable(Conn& c, std::uint16_t cmd, const net::Bytes& request);
    Conn* BySlot(int slot);
    void Log(std::string_view line) { if (log_) log_(line); }

    db::Dispatcher& engine_;
    Clock& clock_;
    LoginChecker& login_;
    HostTransport& transport_;
    LogFn log_;
    int secretTable_ = -1;
    int secretField_ = -1;
    std::map<ConnId, Conn> conns_;
    ConnId next_ = 1;
    bool down_ = false;
    int exitCode_ = 0;
};

}  // namespace tarvix::dbserver
