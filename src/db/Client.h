#pragma once
// The client entry point: the one call by which every part of the program reaches the
// database. In this program the engine always runs in-process, on the local base, as
// session 0; the remote road (a database server over TCP) is switched off by a fixed build
// setting and has no connection here.
//
// Execute hands the request to session 0's dispatcher and returns the reply's status.
// Notifications the request caused are passed to the notification handler first, one by
// one in the order the engine made them, exactly as a network client receives them ahead
// of its reply. The caller owns the reply.
//
// A missing base or a remote request without a connection is the fatal error. A transport
// failure is too; its text names the working copies whose changes died with the connection.
// Threads: the user-interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/Dispatcher.h"
#include "net/Packet.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::db {

inline constexpr std::uint32_t kRequestTimeoutMs = 30000;

// The road to a database server: one request out, its reply back, and the notifications
// that came while waiting, in arrival order. A transport failure throws FatalError with the
// user's text.
class RemoteTransport {
public:
    virtual ~RemoteTransport() = default;
    virtual net::Bytes Execute(const net::Bytes& request, std::uint32_t timeoutMs, std::vector<net::Bytes>& notes) = 0;
};

class DbClient {
public:
    using NotificationHandler = std::function<void(const net::Bytes&)>;

    // local: the open local base, or null when there is none.
    explicit DbClient(BaseFile* local, Prompter* prompter = nullptr);
    ~DbClient();

    std::uint16_t Execute(const net::Bytes& request, net::Bytes& reply, std::uint32_t timeoutMs = kRequestTimeoutMs,
                          bool remote = false);
    void SetNotificationHandler(NotificationHandler h) { handler_ = std::move(h); }
    // A notification that came from the server unasked, handled as one of the local engine's.
    void Notify(const net::Bytes& packet) {
        if (handler_) handler_(packet);
    }
    // Network mode: remote requests go to the server through this transport (the caller's,
    // outliving the client); null: none (a remote request is the fatal error).
    void SetRemote(RemoteTransport* remote) { remote_ = remote; }
    // What a transport failure adds to its fatal text (the lists whose changes are lost).
    // Unset: the tables of the working copies this client changed and has not written back,
    // named by the table namer (or "#N").
    void SetFailureNote(std::function<std::string()> note) { failureNote_ = std::move(note); }
    void SetTableNamer(std::function<std::string(std::uint32_t table)> namer) { tableNamer_ = std::move(namer); }
    // Tables of the server's working copies (kinds 1 and 2) opened through this client,
    // changed and not yet closed with write-back, in the order they were opened.
    std::vector<std::uint32_t> UnwrittenCopies() const;

    // A request is on its way: set from sending it until its reply is in, cleared before
    // the notifications that came with it are handled (their handlers may send requests).
    bool Busy() const { return busy_; }

    // The local engine (null without a local base).
    Dispatcher* Engine() { return engine_.get(); }

    // The transaction bracket as the program uses it: a nonzero status is the fatal error
    // "Не начал транзакцию" / "Не закрыл транзакцию" with the code.
    void BeginTransaction();
    void EndTransaction();

private:
    BaseFile* base_;
    Prompter* prompter_;
    std::unique_ptr<Dispatcher> engine_;
    NotificationHandler handler_;
    RemoteTransport* remote_ = nullptr;
    std::function<std::string()> failureNote_;
    std::function<std::string(std::uint32_t)> tableNamer_;
    bool busy_ = false;

    struct WorkingCopy {
        std::uint32_t buffer = 0, table = 0;
        bool changed = false;
    };
    // A remote request that succeeded: working copies opened, changed or closed.
    void FollowWorkingCopies(const net::Bytes& request, const net::Bytes& reply);
    std::string LostChanges() const;
    std::vector<WorkingCopy> copies_;
};

}  // namespace tarvix::db
