/*
 * Sends one request at a time to the in-process engine as session 0, or to the remote transport
 * when the caller asks for it, and returns the status held in the reply. Notifications wait until
 * the busy flag is down and then go to the handler, so a handler may start a request of its own.
 * For remote requests the client also reads the packets it passes on, to keep a list of changed
 * working copies that a transport failure can report.
 */
#include "db/Client.h"

#include "db/RequestsMessages.h"
#include "net/Protocol.h"
#include "platform/FatalError.h"

namespace tarvix::db {

namespace {
// Clears the flag on an exception too, so a failed request does not leave the client busy for
// good.
struct BusyWhile {
    bool& flag;
    explicit BusyWhile(bool& f) : flag(f) { flag = true; }
    ~BusyWhile() { flag = false; }
};
}  // namespace

DbClient::DbClient(BaseFile* local, Prompter* prompter) : base_(local), prompter_(prompter) {
    // The engine is made only here: with a base that opens later, local requests still end in the
    // fatal error.
    if (base_ && base_->IsOpen()) engine_ = std::make_unique<Dispatcher>(*base_);
}

DbClient::~DbClient() = default;

std::uint16_t DbClient::Execute(const net::Bytes& request, net::Bytes& reply, std::uint32_t timeoutMs, bool remote) {
    if (remote) {
        if (!remote_) RaiseFatal(prompter_, "No remote base!");
        std::vector<net::Bytes> notes;
        try {
            BusyWhile busy(busy_);
            reply = remote_->Execute(request, timeoutMs, notes);
        } catch (const FatalError& e) {
            std::string text = e.what();
            const std::string lost = failureNote_ ? failureNote_() : LostChanges();
            if (!lost.empty()) text += "\nНе записаны изменения: " + lost;
            RaiseFatal(prompter_, text);
        }
        // Runs before the handlers, because a request sent by one of them would otherwise be
        // recorded ahead of this one.
        FollowWorkingCopies(request, reply);
        // Handled only now, with the connection free: a handler may send requests itself.
        for (const net::Bytes& n : notes)
            if (handler_) handler_(n);
        return net::PacketHead(reply);
    }
    if (!engine_ || !base_ || !base_->IsOpen()) RaiseFatal(prompter_, "No local base!");
    {
        BusyWhile busy(busy_);
        reply = engine_->Execute(0, request);
    }
    if (Session* s = engine_->Sessions().Get(0)) {
        for (const net::Bytes& n : s->TakeOutbox())
            if (handler_) handler_(n);
    }
    return net::PacketHead(reply);
}

void DbClient::FollowWorkingCopies(const net::Bytes& request, const net::Bytes& reply) {
    // The command sits at byte 4 and its arguments start at byte 6. A refused request changed
    // nothing, so the list stays as it is.
    if (request.size() < 6 || net::PacketHead(reply) != 0) return;
    const auto cmd = static_cast<net::Cmd>(net::PacketReader(request, 4).U16());
    net::PacketReader in(request, 6);
    if (cmd == net::Cmd::OpenBuffer) {
        const std::uint32_t table = in.U32();
        // Read only to step over it and reach the kind byte.
        in.U32();
        const std::uint8_t kind = in.U8();
        net::PacketReader out(reply, 6);
        const std::uint32_t buffer = out.U32();
        if (in.Failed() || out.Failed() || (kind != 1 && kind != 2)) return;
        copies_.push_back({buffer, table, false});
        return;
    }
    if (cmd != net::Cmd::InsertRow && cmd != net::Cmd::UpdateRow && cmd != net::Cmd::DeleteRow &&
        cmd != net::Cmd::CloseBuffer)
        return;
    const std::uint32_t buffer = in.U32();
    if (in.Failed()) return;
    for (auto it = copies_.begin(); it != copies_.end(); ++it) {
        if (it->buffer != buffer) continue;
        // A successful close drops the entry, whether or not it asked for write-back. The return
        // below keeps the loop off the erased iterator.
        if (cmd == net::Cmd::CloseBuffer) copies_.erase(it);
        else it->changed = true;
        return;
    }
}

std::vector<std::uint32_t> DbClient::UnwrittenCopies() const {
    std::vector<std::uint32_t> tables;
    for (const WorkingCopy& c : copies_)
        if (c.changed) tables.push_back(c.table);
    return tables;
}

std::string DbClient::LostChanges() const {
    std::string names;
    for (std::uint32_t t : UnwrittenCopies()) {
        const std::string name = tableNamer_ ? tableNamer_(t) : std::string();
        if (!names.empty()) names += ", ";
        // With tables 3 and 7 changed and a name known only for 3, the text is that name followed
        // by ", #7".
        names += name.empty() ? "#" + std::to_string(t) : name;
    }
    return names;
}

void DbClient::BeginTransaction() {
    net::Bytes reply;
    const std::uint16_t st = Execute(net::req::Transaction(true), reply);
    if (st != 0) FatalWithCode(base_, prompter_, "Не начал транзакцию", st);
}

void DbClient::EndTransaction() {
    net::Bytes reply;
    const std::uint16_t st = Execute(net::req::Transaction(false), reply);
    if (st != 0) FatalWithCode(base_, prompter_, "Не закрыл транзакцию", st);
}

}  // namespace tarvix::db
