/*
 * Takes a request packet from a session, checks it, and runs the handler for its command,
 * answering with a reply packet in which a refusal is just a status. It also owns the life of
 * sessions: creating them, naming their user, ending them on demand or after long idleness. Ending
 * a session gives back its buffer handles, record locks and exclusive mode, and one that ends
 * inside a transaction puts the whole engine into shutdown. Exclusive mode is a single owner
 * number, tested both when a session is created and on each request.
 */
#include "db/Dispatcher.h"

#include <cstdio>

#include "fields/FieldType.h"
#include "net/Protocol.h"
#include "platform/Cp1251.h"

namespace tarvix::db {

using net::Bytes;
using net::Cmd;
using net::PacketReader;

namespace {
std::uint16_t C(DbStatus s) { return Code(s); }

// Formats take the number first, then up to two strings; a surplus argument is ignored. Text
// beyond 511 bytes is cut.
std::string Format(const char* fmt, int a, const std::string& b, const std::string& c) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a, b.c_str(), c.c_str());
    return buf;
}
}  // namespace

Dispatcher::Dispatcher(BaseFile& base) : base_(base), buffers_(base, sessions_) {
    // Session 0 is the in-process user of a local base. A server's sessions are its
    // connections, made by the host; a session of its own would count as a second user
    // and keep every client out of exclusive mode.
    if (base_.Options().mode != BaseMode::Server) sessions_.Create(0, base_.GetClock().TickMs());
}

Dispatcher::~Dispatcher() {
    for (Session& s : sessions_.All()) {
        if (!s.used) continue;
        // False means no commit: rows changed in working copies and not yet written are dropped.
        for (int h = 0; h < kMaxHandles; ++h) buffers_.Close(s, h, false);
    }
}

bool Dispatcher::CreateSession(int n) {
    // While one session holds exclusive mode, no other number can join.
    if (exclusiveOwner_ >= 0 && exclusiveOwner_ != n) return false;
    return sessions_.Create(n, base_.GetClock().TickMs());
}

void Dispatcher::SetUser(int session, const std::string& user, std::uint32_t admin) {
    if (Session* s = sessions_.Get(session)) {
        // The name is in a single-byte code page, so cutting by bytes cannot split a character.
        s->user = user.substr(0, kMaxUserName);
        s->admin = admin;
    }
}

Dispatcher::SessionEnd Dispatcher::EndSession(int n) {
    SessionEnd end;
    Session* s = sessions_.Get(n);
    if (!s) return end;
    // The transaction count and the name are copied first, since the slot is freed before they are
    // used.
    const int transactions = s->transactions;
    const std::string who = cp1251::ToUtf8(s->user) + " " + s->peer;
    for (int h = 0; h < kMaxHandles; ++h) buffers_.Close(*s, h, false);
    locks_.ReleaseAll(n);
    if (exclusiveOwner_ == n) exclusiveOwner_ = -1;
    sessions_.Free(n);
    // An unfinished transaction is treated as fatal for the base: the text becomes its last error,
    // the sessions in use are told of the shutdown, and backups are turned off. The caller learns
    // of it from transactionOpen.
    if (transactions > 0) {
        end.transactionOpen = true;
        end.text = Format("User N%d %s closed but transaction left open!", n, who, "");
        base_.SetLastError(end.text);
        for (Session& o : sessions_.All()) {
            if (!o.used) continue;
            net::Notification note;
            note.kind = static_cast<std::uint16_t>(net::Notify::ShuttingDown);
            note.session = static_cast<std::uint32_t>(o.number);
            o.outbox.push_back(net::EncodeNotification(note));
        }
        shuttingDown_ = true;
        base_.GetBackup().Disable();
        base_.Log(end.text);
        base_.Log("mthrow1 ****************");
    } else {
        char buf[512];
        std::snprintf(buf, sizeof buf, "User N%d %s closed, %d users left connected.", n, who.c_str(),
                      sessions_.Connected());
        end.text = buf;
        base_.Log(end.text);
    }
    return end;
}

std::vector<Dispatcher::SessionEnd> Dispatcher::CheckInactivity() {
    std::vector<SessionEnd> ends;
    if (base_.Options().mode != BaseMode::Server) return ends;
    const std::uint32_t now = base_.GetClock().TickMs();
    for (Session& s : sessions_.All()) {
        if (!s.used) continue;
        // With a last activity at 4294967000 and the clock now at 704, the difference is still
        // 1000 ms.
        const std::uint32_t idle = now - s.lastActivity;  // unsigned: the tick count wraps
        char buf[512];
        // An open transaction is allowed 120000 ms, the 120 seconds in the text. The scan stops
        // after this close, because ending such a session starts the shutdown.
        if (s.transactions > 0 && idle > 120000u) {
            std::snprintf(buf, sizeof buf, "User %s N%d %s inactive TA %d sec - closing!", cp1251::ToUtf8(s.user).c_str(),
                          s.number, s.peer.c_str(), 120);
            base_.Log(buf);
            ends.push_back(EndSession(s.number));
            break;
        }
        // Without a transaction the limit is 43200000 ms, or 720 minutes, and the scan goes on to
        // the other sessions.
        if (s.transactions == 0 && idle > 43200000u) {
            std::snprintf(buf, sizeof buf, "User %s N%d %s inactive %d minutes - closing!", cp1251::ToUtf8(s.user).c_str(),
                          s.number, s.peer.c_str(), 720);
            base_.Log(buf);
            ends.push_back(EndSession(s.number));
        }
    }
    return ends;
}

// The checks run from the packet inwards: length, session and base, exclusive owner, command. The
// length written in the packet must equal the bytes received, so one that declares 20 and arrives
// with 24 is refused with code 20.
Bytes Dispatcher::Execute(int session, const std::uint8_t* request, std::size_t received) {
    const std::uint32_t length = net::PacketLength(request, received);
    if (received < net::kHeaderSize || length != received || received > kMaxRequestLength)
        return net::StatusReply(C(DbStatus::DB_PACKETINCORRECT));
    Session* s = sessions_.Get(session);
    if (!s || !base_.IsOpen()) return net::StatusReply(C(DbStatus::DB_UNSUPPORTED));
    if (exclusiveOwner_ >= 0 && exclusiveOwner_ != session) return net::StatusReply(C(DbStatus::DB_MANYUSERS));
    const std::uint16_t cmd = net::PacketHead(request, received);
    if (!net::CommandOffered(cmd)) return net::StatusReply(C(DbStatus::DB_UNSUPPORTED));
    // Set only after the checks, so refused requests do not keep an idle session alive.
    s->lastActivity = base_.GetClock().TickMs();
    PacketReader in(request, received, net::kHeaderSize);
    // Record changes made by the handler are reported under this session, with no buffer skipped
    // until a handler sets one.
    buffers_.SetOrigin(ChangeOrigin{session, -1});
    try {
        return Dispatch(*s, cmd, in);
    } catch (const fields::FatalError&) {
        // A value the field rules cannot handle arrived from outside: refuse the request.
        buffers_.SetOrigin(ChangeOrigin{session, -1});
        return net::StatusReply(C(DbStatus::DB_INCORRECTFORMAT));
    }
}

Bytes Dispatcher::Dispatch(Session& s, std::uint16_t cmd, PacketReader& in) {
    switch (static_cast<Cmd>(cmd)) {
        case Cmd::Identify: return Identify(s);
        case Cmd::Login: return Login(s, in);
        case Cmd::CreateTable: return CreateTable(s, in);
        case Cmd::OpenTables: return OpenTables(s, in);
        case Cmd::OpenBuffer: return OpenBuffer(s, in);
        case Cmd::CloseBuffer: return CloseBuffer(s, in);
        case Cmd::ReadRows: return ReadRows(s, in);
        case Cmd::InsertRow: return InsertRow(s, in);
        case Cmd::UpdateRow: return UpdateRow(s, in);
        case Cmd::DeleteRow: return DeleteRow(s, in);
        case Cmd::ReadRow: return ReadRow(s, in);
        case Cmd::FindRecordRow: return FindRecordRow(s, in);
        case Cmd::ReadForEdit: return ReadForEdit(s, in);
        case Cmd::ReadWithRelations: return ReadWithRelations(s, in);
        case Cmd::LockRecord: return LockRecord(s, in);
        case Cmd::UnlockRecord: return UnlockRecord(s, in);
        case Cmd::ReadPathValue: return ReadPathValue(s, in);
        case Cmd::ReadRecord: return ReadRecord(s, in);
        case Cmd::InsertRecord: return InsertRecord(s, in);
        case Cmd::UpdateRecord: return UpdateRecord(s, in);
        case Cmd::DeleteRecord: return DeleteRecord(s, in);
        case Cmd::ReadCopyRow: return ReadCopyRow(s, in);
        case Cmd::FindKey: return FindKey(s, in);
        case Cmd::Transaction: return Transaction(s, in);
        case Cmd::SearchText: return SearchText(s, in);
        case Cmd::Exclusive: return Exclusive(s, in);
        case Cmd::CompactBase: return CompactBase(s);
        case Cmd::DeleteAll: return DeleteAll(s, in);
        case Cmd::DeleteBufferRecords: return DeleteBufferRecords(s, in);
        case Cmd::DeleteBase: return DeleteBase(s);
        // Answered like an unknown command, with code 22.
        case Cmd::CallLibrary: break;
    }
    return net::StatusReply(C(DbStatus::DB_UNSUPPORTED));
}

Bytes Dispatcher::Identify(Session& s) { return net::WordReply(0, static_cast<std::uint32_t>(s.number)); }

Bytes Dispatcher::Login(Session& s, PacketReader& in) {
    std::string user = in.Text();
    const std::uint32_t admin = in.U32();
    // Both fields are read before either is stored, so a short packet leaves the session's user as
    // it was.
    if (in.Failed()) return net::StatusReply(C(DbStatus::DB_INCORRECTFORMAT));
    s.user = user.substr(0, kMaxUserName);
    s.admin = admin;
    base_.Log(Format("User N%d login, name = %s IP = %s", s.number, cp1251::ToUtf8(s.user), s.peer));
    return net::StatusReply(0);
}

Bytes Dispatcher::Transaction(Session& s, PacketReader& in) {
    const std::uint8_t begin = in.U8();
    if (in.Failed()) return net::StatusReply(C(DbStatus::DB_INCORRECTFORMAT));
    if (begin) {
        // Brackets nest: after two begins the session needs two ends, and each is matched by one
        // pending update on the base.
        ++s.transactions;
        base_.BeginPendingUpdate();
        return net::StatusReply(0);
    }
    // An end without a begin is refused here, so a session cannot close a pending update that
    // another one opened.
    if (s.transactions == 0) return net::StatusReply(C(DbStatus::DB_PACKETINCORRECT));
    --s.transactions;
    base_.EndPendingUpdate();
    return net::StatusReply(0);
}

Bytes Dispatcher::Exclusive(Session& s, PacketReader& in) {
    const std::uint8_t on = in.U8();
    if (in.Failed()) return net::StatusReply(C(DbStatus::DB_INCORRECTFORMAT));
    if (on) {
        // The caller counts as one of the connected, so exclusive mode is granted only when it is
        // alone.
        if (sessions_.Connected() >= 2) return net::StatusReply(C(DbStatus::DB_MANYUSERS));
        exclusiveOwner_ = s.number;
    } else if (exclusiveOwner_ == s.number) {
        exclusiveOwner_ = -1;
    }
    return net::StatusReply(0);
}

Table* Dispatcher::TableArg(std::uint32_t n, bool write) const {
    // Compared unsigned, so a number such as 0xFFFFFFFF from a packet is refused instead of
    // turning into a negative index.
    if (n >= static_cast<std::uint32_t>(base_.TableCount())) return nullptr;
    Table* t = base_.GetTable(static_cast<int>(n));
    if (!t || t->Type() == kTypeHeap) return nullptr;  // the text heap has no records to offer
    // The directory table can be read through these commands but not written.
    if (write && t->Type() == kTypeDirectory) return nullptr;
    return t;
}

// Null means the session holds no handle on that buffer number; a buffer opened only by another
// session is therefore out of reach. Use *buffer only when the result is not null.
BufferHandle* Dispatcher::HandleArg(Session& s, std::uint32_t number, Buffer** buffer) {
    const int h = buffers_.HandleOf(s, number);
    if (h < 0) return nullptr;
    *buffer = buffers_.Get(s.handles[h].slot);
    return *buffer ? &s.handles[h] : nullptr;
}

// The owner's name is filled in only for code 24, and is empty if the owning session can't be
// found.
DbStatus Dispatcher::LockFor(Session& s, int table, std::int32_t record, std::string* ownerName) {
    Table* t = base_.GetTable(table);
    int owner = -1;
    const DbStatus st = locks_.Lock(s.number, table, record, t ? t->SlotCount() : 0, &owner);
    if (st == DbStatus::DB_LOCKED && ownerName) {
        const Session* o = sessions_.Get(owner);
        *ownerName = o ? o->user : std::string();
    }
    return st;
}

}  // namespace tarvix::db
