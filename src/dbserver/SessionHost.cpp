/*
 * Turns the events of each connection into engine calls and the engine's answers into sends.
 * Received cuts bytes into requests and passes each to Serve, which answers Login itself and asks
 * Allowed before the engine executes anything else. Refused logins are not answered there: they
 * mark the connection, later requests queue in held, and Tick sends the answer and replays the
 * queue. The paths share conns_, keyed by connection id, and the engine's session slots. End,
 * Closed, GoDown and Tick erase entries from conns_, so a Conn reference must be checked again
 * after any call that can reach them.
 */
#include "dbserver/SessionHost.h"

#include <cstdio>
#include <set>

#include "db/Filter.h"
#include "net/Protocol.h"
#include "platform/Cp1251.h"

namespace tarvix::dbserver {

using net::Bytes;
using net::Cmd;
using net::PacketReader;

namespace {

// Sent at once for a request that Allowed turns down, and by Tick after the delay for a refused
// login.
constexpr std::uint16_t kUnsupported = 22;
// Sent to the first request of a connection that Accept could give no slot.
constexpr std::uint16_t kManyUsers = 26;

// Commands whose reply keeps its 10-byte size whatever the status.
bool WordSized(std::uint16_t cmd) {
    switch (static_cast<Cmd>(cmd)) {
        case Cmd::Identify:
        case Cmd::CreateTable:
        case Cmd::InsertRow:
        case Cmd::FindRecordRow:
        case Cmd::InsertRecord:
        case Cmd::FindKey:
        case Cmd::SearchText: return true;
        default: return false;
    }
}

// The status has to travel in the reply shape that belongs to the command, so a refused FindKey
// gets a word reply with value 0 and a refused OpenBuffer a bare status.
Bytes Refusal(std::uint16_t cmd, std::uint16_t status) {
    return WordSized(cmd) ? net::WordReply(status, 0) : net::StatusReply(status);
}

// The signed difference keeps the order right when the tick counter wraps: now = 5 and due =
// 0xFFFFFFFB differ by 10, so it is due, though now is the smaller number. This holds while the
// two are less than 2^31 ms apart.
bool Due(std::uint32_t now, std::uint32_t due) { return static_cast<std::int32_t>(now - due) >= 0; }

}  // namespace

// Resolves the secret field once, by name, into the numbers that the checks below compare with,
// and hands the same numbers to the engine for its masking.
SessionHost::SessionHost(db::Dispatcher& engine, Clock& clock, LoginChecker& login, HostTransport& transport,
                         LogFn log, SecretField secret)
    : engine_(engine), clock_(clock), login_(login), transport_(transport), log_(std::move(log)) {
    secretTable_ = engine_.Base().FindTable(secret.table);
    if (db::Table* t = engine_.Base().GetTable(secretTable_)) secretField_ = t->FindField(secret.field, false);
    // A table without the field counts as no table, so secretTable_ >= 0 means that both numbers
    // are valid. At -1 PathHidesNothing and WritesSecretTable find nothing to protect, and
    // OpenBuffer before login is turned down.
    if (secretField_ < 0) secretTable_ = -1;
    engine_.SetSecretField(secretTable_, secretField_);
    // A server that cannot keep its backup copy tells the workstations (the in-process
    // warning would reach nobody: the server has no screen).
    engine_.Base().GetBackup().onCannotWrite = [this] {
        Log("Cannot write the backup copy: sessions told");
        NotifyAll(10);
    };
}

// The callback holds this, and the engine is only referenced here and may outlive the host, so the
// callback must go first.
SessionHost::~SessionHost() { engine_.Base().GetBackup().onCannotWrite = nullptr; }

// Converts to UTF-8 first and escapes afterwards, byte by byte. A line feed in a user name becomes
// the four characters \x0A and cannot start a log line of its own.
std::string SessionHost::LogText(std::string_view cp1251) {
    std::string utf8 = cp1251::ToUtf8(std::string(cp1251));
    std::string out;
    out.reserve(utf8.size());
    // The bytes are taken as unsigned because the parts of a multi-byte UTF-8 character are 0x80
    // and above; as signed values they would be below 0x20 and be escaped.
    for (unsigned char ch : utf8) {
        if (ch < 0x20 || ch == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// Keeps the connection even when it gets no slot: it stays in conns_ with slot -1 so that Serve
// can answer its first request before closing. Ids count up from 1 and are not handed out again,
// so a late event for an ended connection finds nothing.
ConnId SessionHost::Accept(std::string peer) {
    Conn c;
    c.id = next_++;
    c.peer = std::move(peer);
    c.opened = clock_.TickMs();
    if (!down_) {
        for (int slot = 0; slot < db::kMaxSessions; ++slot) {
            const db::Session* s = engine_.Sessions().Get(slot);
            if (s && s->used) continue;
            // One attempt only: when the first unused slot is not granted, the loop stops as well
            // and the connection stays without a slot.
            if (engine_.CreateSession(slot)) {
                engine_.Sessions().Get(slot)->peer = c.peer;
                c.slot = slot;
            }
            break;  // the lowest free slot, or none while another session is exclusive
        }
    }
    const ConnId id = c.id;
    conns_.emplace(id, std::move(c));
    return id;
}

// Finds the connection of an engine session. The result is null when the session has none left, so
// callers must test it.
SessionHost::Conn* SessionHost::BySlot(int slot) {
    for (auto& [id, c] : conns_)
        if (c.slot == slot) return &c;
    return nullptr;
}

// Serves every whole request of this read before it acts on a bad length, so requests that arrived
// intact ahead of it still get their turn.
void SessionHost::Received(ConnId id, const std::uint8_t* p, std::size_t n) {
    auto it = conns_.find(id);
    if (it == conns_.end() || down_) return;
    Conn& c = it->second;
    std::vector<Bytes> requests;
    const ServerSession::Feed feed = c.rx.Receive(p, n, clock_.TickMs(), requests);
    for (const Bytes& r : requests) {
        // Once a login refusal is waiting, what follows must wait too, or its reply would overtake
        // the refusal. With a bad login and an OpenBuffer in one read, the OpenBuffer goes to held
        // and Tick serves it after the refusal.
        if (c.refusalPending) {
            c.held.push_back(r);
            continue;
        }
        Serve(c, r);
        // Serve can end this connection or the whole host; c is then destroyed and must not be
        // touched, not even for the bad-length message.
        if (down_ || !conns_.count(id)) return;
    }
    if (feed == ServerSession::Feed::BadLength) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "User N%d %s packet length %u refused - closing!", c.slot, c.peer.c_str(),
                      c.rx.BadAnnounced());
        End(c, buf);
    }
}

// Handles one request to its end. The caller must look the id up again afterwards, because the
// path without a slot ends the connection and destroys c.
void SessionHost::Serve(Conn& c, const Bytes& request) {
    const std::uint16_t cmd = net::PacketHead(request);
    if (c.slot < 0) {
        // No slot for it: the peer learns why, then the connection goes.
        transport_.Send(c.id, Refusal(cmd, kManyUsers));
        char buf[160];
        std::snprintf(buf, sizeof buf, "Connection from %s refused: no free session", c.peer.c_str());
        End(c, buf);
        return;
    }
    if (cmd == static_cast<std::uint16_t>(Cmd::Login)) {
        Login(c, request);
        return;
    }
    if (!Allowed(c, request)) {
        transport_.Send(c.id, Refusal(cmd, kUnsupported));
        return;
    }
    Bytes reply = engine_.Execute(c.slot, request);
    // Messages that the request put into session outboxes leave before its reply, including those
    // for the requesting session itself.
    FlushOutboxes();
    transport_.Send(c.id, reply);
}

// Walks the path field by field. The first step is read in the starting table and each later one
// in the table it names itself: with secret field 1 of table 3, a path from table 5 over field 2
// to field 1 of table 3 returns false. An empty path returns true.
bool SessionHost::PathHidesNothing(int table, const db::ValuePath& path) const {
    if (secretTable_ < 0) return true;
    for (std::size_t k = 0; k < path.steps.size(); ++k) {
        const int t = k == 0 ? table : path.steps[k].table;
        if (t == secretTable_ && path.steps[k].field == secretField_) return false;
    }
    return true;
}

// Parses an OpenBuffer request the way its layout demands: table number, four and one bytes that
// do not matter here, then the definition. Both sides of every filter and every sort path are
// tested, since a filter or a sort order would reveal the value without showing it.
bool SessionHost::DefinitionHidesNothing(const Bytes& request) const {
    PacketReader in(request, net::kHeaderSize);
    const std::uint32_t table = in.U32();
    in.U32();
    in.U8();
    db::BaseFile& base = engine_.Base();
    if (in.Failed() || table >= static_cast<std::uint32_t>(base.TableCount())) return true;  // the engine refuses it
    db::FilterSet filter;
    db::ColumnSet columns;
    // A definition that does not parse passes as well, so the answer comes from Execute and not
    // from Refusal.
    if (db::ParseDefinition(base, static_cast<int>(table), in, filter, columns) != db::DbStatus::DB_OK) return true;
    const int t = static_cast<int>(table);
    for (const db::FilterDef& f : filter.filters)
        if (!PathHidesNothing(t, f.a) || !PathHidesNothing(t, f.b)) return false;
    for (const db::SortDef& s : filter.sorts)
        if (!PathHidesNothing(t, s.path)) return false;
    // Columns may name it: the engine masks them for such a session.
    return true;
}

// Tells whether a command would change the secret field's table. The first number in the request
// is a buffer handle for the row commands and a table number for the record commands, so the two
// groups are resolved differently.
bool SessionHost::WritesSecretTable(Conn& c, std::uint16_t cmd, const Bytes& request) {
    if (secretTable_ < 0) return false;
    PacketReader in(request, net::kHeaderSize);
    const std::uint32_t arg = in.U32();
    if (in.Failed()) return false;
    switch (static_cast<Cmd>(cmd)) {
        case Cmd::InsertRow:
        case Cmd::UpdateRow:
        case Cmd::DeleteRow:
        case Cmd::DeleteBufferRecords: {
            db::Session* s = engine_.Sessions().Get(c.slot);
            // Handle to index, index to buffer slot, slot to buffer: the handle is looked up in
            // this session's own list. One that leads to no buffer counts as no write and is left
            // to Execute.
            const int h = s ? engine_.Buffers().HandleOf(*s, arg) : -1;
            const db::Buffer* b = h >= 0 ? engine_.Buffers().Get(s->handles[h].slot) : nullptr;
            return b && b->table == secretTable_;
        }
        case Cmd::InsertRecord:
        case Cmd::UpdateRecord:
        case Cmd::DeleteRecord:
        case Cmd::DeleteAll: return arg == static_cast<std::uint32_t>(secretTable_);
        default: return false;
    }
}

// Decides before the engine sees the request, using readers of its own, so the request reaches
// Execute unread. Before login only the listed commands can pass; after it an administrator passes
// with everything, and other sessions are checked for paths over the secret field and for writes
// to its table.
bool SessionHost::Allowed(Conn& c, const Bytes& request) {
    const std::uint16_t cmd = net::PacketHead(request);
    if (!c.loggedIn) {
        switch (static_cast<Cmd>(cmd)) {
            case Cmd::Identify:
            case Cmd::OpenTables:
            case Cmd::CloseBuffer:
            case Cmd::ReadRows:
            case Cmd::ReadRow:
            case Cmd::FindRecordRow: return true;  // buffers it may hold are on the users table
            case Cmd::CreateTable: {
                // Only a check of a table as it stands: creating or extending needs a login.
                PacketReader in(request, net::kHeaderSize);
                const std::string name = in.Text(64);
                in.U8();
                in.U8();
                const std::uint8_t type = in.U8();
                const std::uint8_t n = in.U8();
                const db::Table* t = engine_.Base().GetTable(engine_.Base().FindTable(name));
                // The order of the tests matters: a failed read or an unknown table must stop the
                // expression before t is used.
                if (in.Failed() || !t || t->Type() != type || t->FieldCount() != n) return false;
                // Each field must agree in order with the table as it stands: name, type letter,
                // size, uniqueness and referenced table. Uniqueness is compared as yes or no, so 1
                // and 2 count as equal.
                for (int i = 0; i < n; ++i) {
                    const std::string fname = in.Text(64);
                    const char letter = static_cast<char>(in.U8());
                    const std::uint32_t size = in.U32();
                    const std::uint8_t unique = in.U8();
                    const std::string ref = in.Text(64);
                    const db::FieldDesc f = t->Field(i);
                    if (in.Failed() || f.name != fname || f.type != letter || f.size != size ||
                        (f.unique != 0) != (unique != 0) || f.refTable != ref)
                        return false;
                }
                // Bytes left over after the last field mean that the request is more than the
                // plain check, so it is refused.
                return in.AtEnd();
            }
            case Cmd::OpenBuffer: {
                PacketReader in(request, net::kHeaderSize);
                const std::uint32_t table = in.U32();
                // This condition is what keeps buffers opened before login on the one table; the
                // row commands allowed above rely on it.
                return !in.Failed() && secretTable_ >= 0 && table == static_cast<std::uint32_t>(secretTable_) &&
                       DefinitionHidesNothing(request);
            }
            default: return false;
        }
    }
    const db::Session* s = engine_.Sessions().Get(c.slot);
    // The flag was set by SetUser in Login from the checker's result.
    if (s && s->admin) return true;
    if (cmd == static_cast<std::uint16_t>(Cmd::OpenBuffer)) return DefinitionHidesNothing(request);
    if (cmd == static_cast<std::uint16_t>(Cmd::ReadPathValue)) {
        PacketReader in(request, net::kHeaderSize);
        const std::uint32_t table = in.U32();
        in.U32();
        db::ValuePath path;
        // A table number out of range or a path that does not parse is let through, so that
        // Execute gives the answer.
        if (in.Failed() || table >= static_cast<std::uint32_t>(engine_.Base().TableCount())) return true;
        if (db::ParsePath(engine_.Base(), static_cast<int>(table), in, path, false) != db::DbStatus::DB_OK) return true;
        return PathHidesNothing(static_cast<int>(table), path);
    }
    return !WritesSecretTable(c, cmd, request);
}

// Has three outcomes: a malformed packet is answered 21 at once and not counted, a refusal is
// counted and left for Tick to answer, and a success is answered immediately.
void SessionHost::Login(Conn& c, const Bytes& request) {
    PacketReader in(request, net::kHeaderSize);
    const std::string name = in.Text();
    in.U32();  // the peer's own idea of its rights is not asked
    // A packet that ends after the rights is taken as one with an empty password, so it can still
    // match a user who has none.
    const std::string password = in.AtEnd() ? std::string() : in.Text();
    if (in.Failed()) {
        transport_.Send(c.id, net::StatusReply(21));
        return;
    }
    const LoginResult r = login_.Check(name, password);
    char buf[256];
    if (!r.ok) {
        ++c.refusals;
        std::snprintf(buf, sizeof buf, "User N%d login refused, name = %s IP = %s", c.slot, LogText(name).c_str(),
                      c.peer.c_str());
        Log(buf);
        // From here Received holds further requests. Nothing is sent now; Tick does it once
        // refusalDue is reached, and NextDueMs tells the transport when that is.
        c.refusalPending = true;
        c.refusalDue = clock_.TickMs() + kRefusalDelayMs;
        return;
    }
    engine_.SetUser(c.slot, r.service ? std::string() : name, r.admin);
    c.loggedIn = true;
    std::snprintf(buf, sizeof buf, "User N%d login, name = %s IP = %s", c.slot, LogText(name).c_str(), c.peer.c_str());
    Log(buf);
    // The login reply goes first; the notice that the base runs on its backup follows it, so the
    // peer has its answer before any notification from here.
    transport_.Send(c.id, net::PacketWriter(0).U32(r.record).U32(r.admin).Finish());
    if (engine_.Base().RunsOnBackup()) {
        net::Notification note;
        note.kind = static_cast<std::uint16_t>(net::Notify::SwitchedToBackup);
        note.session = static_cast<std::uint32_t>(c.slot);
        transport_.Send(c.id, net::EncodeNotification(note));
    }
}

// Delivers what the engine has queued for its sessions. An outbox whose session has no connection
// is taken and discarded.
void SessionHost::FlushOutboxes() {
    for (db::Session& s : engine_.Sessions().All()) {
        if (!s.used || s.outbox.empty()) continue;
        std::vector<Bytes> out = s.TakeOutbox();
        if (Conn* c = BySlot(s.number))
            for (const Bytes& b : out) transport_.Send(c->id, b);
    }
}

// Ends a connection from the host's side. The session ends before the entry is erased, and the
// outboxes are flushed after it, so messages caused by the ending reach the others but not this
// peer. On return c is gone, and the host may be down as well if a transaction was open.
void SessionHost::End(Conn& c, std::string_view reason) {
    if (!reason.empty()) Log(reason);
    // Copied because c.id dies with the entry that erase removes.
    const ConnId id = c.id;
    db::Dispatcher::SessionEnd end;
    if (c.slot >= 0) end = engine_.EndSession(c.slot);
    transport_.Close(id);
    conns_.erase(id);
    FlushOutboxes();
    if (end.transactionOpen) GoDown(1);
}

// The counterpart of End for a connection that the transport has already dropped: the same steps,
// without asking the transport to close. An id that the host has ended itself is unknown here and
// is ignored.
void SessionHost::Closed(ConnId id, std::string_view reason) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn& c = it->second;
    if (!reason.empty()) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "User N%d %s connection: %.*s", c.slot, c.peer.c_str(),
                      static_cast<int>(reason.size()), reason.data());
        Log(buf);
    }
    db::Dispatcher::SessionEnd end;
    if (c.slot >= 0) end = engine_.EndSession(c.slot);
    conns_.erase(it);
    FlushOutboxes();
    if (end.transactionOpen) GoDown(1);
}

// Setting down_ first makes a second call return at once, so the first exit code stays. The
// outboxes go out while the connections are still known; after clear() nothing could be addressed.
void SessionHost::GoDown(int exitCode) {
    if (down_) return;
    down_ = true;
    exitCode_ = exitCode;
    FlushOutboxes();
    std::vector<ConnId> ids;
    for (auto& [id, c] : conns_) ids.push_back(id);
    for (ConnId id : ids) transport_.Close(id);
    conns_.clear();
}

// Tells each connection that has a session, logged in or not, unlike NotifyAll. Connections
// without a slot get no message but are closed by GoDown too. One open transaction in any of these
// sessions makes the exit code 1.
void SessionHost::Shutdown() {
    if (down_) return;
    int open = 0;
    for (auto& [id, c] : conns_) {
        const db::Session* s = c.slot >= 0 ? engine_.Sessions().Get(c.slot) : nullptr;
        if (!s) continue;
        open += s->transactions;
        net::Notification note;
        note.kind = static_cast<std::uint16_t>(net::Notify::ShuttingDown);
        note.session = static_cast<std::uint32_t>(c.slot);
        transport_.Send(id, net::EncodeNotification(note));
    }
    Log("Server shutting down");
    GoDown(open > 0 ? 1 : 0);
}

void SessionHost::NotifyAll(std::uint16_t kind) {
    for (auto& [id, c] : conns_) {
        if (!c.loggedIn) continue;
        net::Notification note;
        note.kind = kind;
        note.session = static_cast<std::uint32_t>(c.slot);
        transport_.Send(id, net::EncodeNotification(note));
    }
}

// Exactly 8388608 waiting bytes are still accepted; one more ends the connection. The message is
// built before End, which destroys the entry it is taken from.
void SessionHost::SetUnsent(ConnId id, std::size_t bytes) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    it->second.unsent = bytes;
    if (bytes > kMaxUnsentBytes) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "User N%d %s reads no replies (%zu bytes waiting) - closing!",
                      it->second.slot, it->second.peer.c_str(), bytes);
        End(it->second, buf);
    }
}

// With one refusal due in 300 ms and another in 700 the result is 300; one that is 40 ms overdue
// gives 0, not a huge unsigned number.
std::uint32_t SessionHost::NextDueMs() const {
    std::uint32_t next = 500;
    const std::uint32_t now = clock_.TickMs();
    for (const auto& [id, c] : conns_) {
        if (!c.refusalPending) continue;
        const std::int32_t left = static_cast<std::int32_t>(c.refusalDue - now);
        next = std::min<std::uint32_t>(next, left > 0 ? static_cast<std::uint32_t>(left) : 0);
    }
    return next;
}

// Works in three steps: refusals due, the engine's inactivity limits, then the host's own limits.
// Each step can remove connections, so each loop walks a copied list and looks entries up afresh.
void SessionHost::Tick() {
    if (down_) return;
    const std::uint32_t now = clock_.TickMs();

    // Refusals that have waited their second.
    std::vector<ConnId> ids;
    for (auto& [id, c] : conns_) ids.push_back(id);
    for (ConnId id : ids) {
        auto it = conns_.find(id);
        if (it == conns_.end() || !it->second.refusalPending || !Due(now, it->second.refusalDue)) continue;
        Conn& c = it->second;
        // Cleared before the held requests run, because a held login that fails sets it again and
        // must stop the replay.
        c.refusalPending = false;
        transport_.Send(c.id, net::StatusReply(kUnsupported));
        // The last refusal is still answered before the connection ends; requests still held are
        // dropped with it.
        if (c.refusals >= kMaxRefusals) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "User N%d %s refused %d times - closing!", c.slot, c.peer.c_str(),
                          c.refusals);
            End(c, buf);
            continue;
        }
        // Three bad logins in one read are thus spread out: the first is answered after about 1 s,
        // the second is checked only then and answered after 2 s, the third after 3 s, and that
        // one closes the connection.
        while (!c.held.empty() && !c.refusalPending) {
            // Moved out of the queue first, since Serve may destroy c together with held.
            Bytes r = std::move(c.held.front());
            c.held.pop_front();
            Serve(c, r);
            if (down_ || !conns_.count(id)) break;
        }
        if (down_) return;
    }

    // The engine's own limits (2 minutes inside a transaction, 12 hours without).
    std::set<int> before;
    // The results of CheckInactivity are used only for the transaction flag. Which connections
    // lost their session is found by comparing the slots in use before and after.
    for (const db::Session& s : engine_.Sessions().All())
        if (s.used) before.insert(s.number);
    const std::vector<db::Dispatcher::SessionEnd> ends = engine_.CheckInactivity();
    bool fatal = false;
    for (const auto& e : ends) fatal = fatal || e.transactionOpen;
    if (!ends.empty()) {
        for (int slot : before) {
            const db::Session* s = engine_.Sessions().Get(slot);
            if (s && s->used) continue;
            // The engine has already ended this session, so the connection is closed and erased
            // directly; End would end the session a second time.
            if (Conn* c = BySlot(slot)) {
                transport_.Close(c->id);
                conns_.erase(c->id);
            }
        }
        FlushOutboxes();
    }
    if (fatal) {
        GoDown(1);
        return;
    }

    // The host's limits: a login that never comes, a request that never completes.
    ids.clear();
    for (auto& [id, c] : conns_) ids.push_back(id);
    for (ConnId id : ids) {
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        Conn& c = it->second;
        char buf[200];
        // The unsigned difference stays right across a tick wrap: opened at 0xFFFFFF00 and now at
        // 0x100 gives 512 ms. The time runs from Accept, not from the last attempt, and also
        // covers connections without a slot that send nothing.
        if (!c.loggedIn && now - c.opened > kLoginTimeoutMs) {
            std::snprintf(buf, sizeof buf, "User N%d %s not logged in after %u sec - closing!", c.slot,
                          c.peer.c_str(), kLoginTimeoutMs / 1000);
            End(c, buf);
        } else if (c.rx.Receiving() && now - c.rx.ReceivingSince() > kIncompleteTimeoutMs) {
            std::snprintf(buf, sizeof buf, "User N%d %s request incomplete after %u sec - closing!", c.slot,
                          c.peer.c_str(), kIncompleteTimeoutMs / 1000);
            End(c, buf);
        }
        if (down_) return;
    }
}

std::string SessionHost::StatusLine() const {
    int transactions = 0;
    for (const db::Session& s : engine_.Sessions().All())
        if (s.used) transactions += s.transactions;
    char buf[160];
    std::snprintf(buf, sizeof buf, "sessions %d, locks %d, buffers %d, transactions %d",
                  engine_.Sessions().Connected(), engine_.Locks().Count(), engine_.Buffers().Count(), transactions);
    return buf;
}

// Connections are listed rather than sessions, so one without a slot appears as N-1 with an empty
// name.
void SessionHost::LogSessions() {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Sessions: %s", StatusLine().c_str());
    Log(buf);
    for (const auto& [id, c] : conns_) {
        const db::Session* s = c.slot >= 0 ? engine_.Sessions().Get(c.slot) : nullptr;
        std::snprintf(buf, sizeof buf, "  N%d %s IP = %s%s, transactions %d", c.slot,
                      s ? LogText(s->user).c_str() : "", c.peer.c_str(), c.loggedIn ? "" : " (no login)",
                      s ? s->transactions : 0);
        Log(buf);
    }
}

}  // namespace tarvix::dbserver
