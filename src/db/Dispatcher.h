#pragma once
// The engine's one door: executes request packets on behalf of a session and builds their
// replies. Owns the engine-wide request state: the session table, the lock table, the
// buffers, the exclusive flag and the shutdown mark.
//
// Every number in a request is checked before use; a bad request gets its status code and
// nothing else happens. Notifications a request causes are queued in the receiving
// sessions' outboxes before its reply is returned, so a carrier that drains the outbox and
// then hands over the reply keeps the order of the network path.
//
// The exclusive flag, once set by a session, keeps every other session out: their requests
// are answered 26 and no new session can be created until the owner clears it or ends.
// Threads: the engine's thread only; one request at a time, handlers never yield.
#include <cstdint>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/Buffer.h"
#include "db/Locks.h"
#include "db/Session.h"
#include "net/Packet.h"

namespace tarvix::db {

// Largest request the engine accepts; a longer announced length is refused (status 20).
inline constexpr std::size_t kMaxRequestLength = 16u << 20;

class Dispatcher {
public:
    // Creates session 0 (the in-process user) for an open base; a server-mode engine has
    // only the sessions its host creates.
    explicit Dispatcher(BaseFile& base);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Executes one request of received bytes for a session and returns the reply. The
    // caller frees (owns) the reply. An unknown session gets status 22.
    net::Bytes Execute(int session, const std::uint8_t* request, std::size_t received);
    net::Bytes Execute(int session, const net::Bytes& request) {
        return Execute(session, request.data(), request.size());
    }

    // Host side of sessions. CreateSession: false when n is out of range or in use, or while
    // another session holds the exclusive flag.
    bool CreateSession(int n);
    struct SessionEnd {
        bool transactionOpen = false;  // the engine is now shutting down
        std::string text;              // the log line / last error text
    };
    SessionEnd EndSession(int n);
    // The inactivity check of a server-mode engine (its 500 ms timer): a session idle for
    // more than 120 s inside a transaction is ended and the walk stops for this tick; one
    // idle for more than 12 hours without a transaction is ended and the walk goes on.
    // Returns the ends, in order. Does nothing outside server mode.
    std::vector<SessionEnd> CheckInactivity();
    // The workstation's own login: stores the user in session 0 without a request.
    void SetUser(int session, const std::string& user, std::uint32_t admin);
    // A field that sessions without the administrator flag receive blank in records and
    // editing forms (a server's stored passwords); table −1: none.
    void SetSecretField(int table, int field) {
        secretTable_ = table;
        secretField_ = field;
    }

    SessionTable& Sessions() { return sessions_; }
    LockTable& Locks() { return locks_; }
    BufferTable& Buffers() { return buffers_; }
    BaseFile& Base() { return base_; }
    int ExclusiveOwner() const { return exclusiveOwner_; }
    bool ShuttingDown() const { return shuttingDown_; }

private:
    net::Bytes Dispatch(Session& s, std::uint16_t cmd, net::PacketReader& in);

    // Record and table commands.
    net::Bytes Identify(Session& s);
    net::Bytes Login(Session& s, net::PacketReader& in);
    net::Bytes CreateTable(Session& s, net::PacketReader& in);
    net::Bytes OpenTables(Session& s, net::PacketReader& in);
    net::Bytes ReadWithRelations(Session& s, net::PacketReader& in);
    net::Bytes LockRecord(Session& s, net::PacketReader& in);
    net::Bytes UnlockRecord(Session& s, net::PacketReader& in);
    net::Bytes ReadPathValue(Session& s, net::PacketReader& in);
    net::Bytes ReadRecord(Session& s, net::PacketReader& in);
    net::Bytes ReadRecordImage(Session& s, net::PacketReader& in, bool relations);
    net::Bytes InsertRecord(Session& s, net::PacketReader& in);
    net::Bytes UpdateRecord(Session& s, net::PacketReader& in);
    net::Bytes DeleteRecord(Session& s, net::PacketReader& in);
    net::Bytes Transaction(Session& s, net::PacketReader& in);
    net::Bytes Exclusive(Session& s, net::PacketReader& in);
    net::Bytes CompactBase(Session& s);
    net::Bytes DeleteAll(Session& s, net::PacketReader& in);
    net::Bytes DeleteBase(Session& s);

    // Buffer commands.
    net::Bytes OpenBuffer(Session& s, net::PacketReader& in);
    net::Bytes CloseBuffer(Session& s, net::PacketReader& in);
    net::Bytes ReadRows(Session& s, net::PacketReader& in);
    net::Bytes InsertRow(Session& s, net::PacketReader& in);
    net::Bytes UpdateRow(Session& s, net::PacketReader& in);
    net::Bytes DeleteRow(Session& s, net::PacketReader& in);
    net::Bytes ReadRow(Session& s, net::PacketReader& in);
    net::Bytes FindRecordRow(Session& s, net::PacketReader& in);
    net::Bytes ReadForEdit(Session& s, net::PacketReader& in);
    net::Bytes ReadCopyRow(Session& s, net::PacketReader& in);
    net::Bytes FindKey(Session& s, net::PacketReader& in);
    net::Bytes SearchText(Session& s, net::PacketReader& in);
    net::Bytes DeleteBufferRecords(Session& s, net::PacketReader& in);

    // Shared steps.
    // Null for a number that names no table with records; with write set, also for the
    // text directory, which only the engine itself may change.
    Table* TableArg(std::uint32_t n, bool write = false) const;
    BufferHandle* HandleArg(Session& s, std::uint32_t number, Buffer** buffer);
    DbStatus LockFor(Session& s, int table, std::int32_t record, std::string* ownerName);
    // Record data from a wire form without storing texts (the update's checks before any
    // change); 21 when the bytes do not form a record of the table.
    DbStatus PreviewWire(Table& t, net::PacketReader& in, std::vector<std::uint8_t>& data) const;
    DbStatus UpdateFromWire(Table& t, std::uint32_t record, bool checkKey, net::PacketReader& in);
    DbStatus InsertFromWire(Table& t, bool checkKey, net::PacketReader& in, std::uint32_t* record);
    // 10 when an R field of the data names no live record of its table (0 is the blank
    // record of a table that has one).
    DbStatus CheckReferences(Table& t, const std::uint8_t* data) const;
    // Drops the texts stored for a record that was then refused.
    void DropNewTexts(Table& t, const std::uint8_t* data, const std::uint8_t* keep);
    DbStatus DeleteWalk(Session& s, Table& t, const std::vector<std::uint32_t>& records, std::string* name);
    net::Bytes EditingForm(Buffer& b, BufferHandle& h, const std::uint8_t* data, DbStatus* st, bool hideSecret);

    // The wire output for a session, with the secret field blanked when it may not see it.
    WireOut OutFor(const Session& s, std::vector<std::uint8_t>* body) const {
        WireOut out{body};
        if (secretTable_ >= 0 && s.admin == 0) {
            out.hideTable = secretTable_;
            out.hideField = secretField_;
        }
        return out;
    }

    BaseFile& base_;
    int secretTable_ = -1;
    int secretField_ = -1;
    SessionTable sessions_;
    LockTable locks_;
    BufferTable buffers_;
    int exclusiveOwner_ = -1;
    bool shuttingDown_ = false;
};

}  // namespace tarvix::db
