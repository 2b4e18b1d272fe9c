#include "db/Client.h"

#include "db/RequestsMessages.h"
#include "net/Protocol.h"
#include "platform/FatalError.h"

namespace tarvix::db {

DbClient::DbClient(BaseFile* local, Prompter* prompter) : base_(local), prompter_(prompter) {
    if (base_ && base_->IsOpen()) engine_ = std::make_unique<Dispatcher>(*base_);
}

DbClient::~DbClient() = default;

std::uint16_t DbClient::Execute(const net::Bytes& request, net::Bytes& reply, std::uint32_t timeoutMs, bool remote) {
    if (remote) {
        if (!remote_) RaiseFatal(prompter_, "No remote base!");
        std::vector<net::Bytes> notes;
        try {
            reply = remote_->Execute(request, timeoutMs, notes);
        } catch (const FatalError& e) {
            std::string text = e.what();
            if (failureNote_) {
                const std::string lost = failureNote_();
                if (!lost.empty()) text += "\nНе записаны изменения: " + lost;
            }
            RaiseFatal(prompter_, text);
        }
        // Handled only now, with the connection free: a handler may send requests itself.
        for (const net::Bytes& n : notes)
            if (handler_) handler_(n);
        return net::PacketHead(reply);
    }
    if (!engine_ || !base_ || !base_->IsOpen()) RaiseFatal(prompter_, "No local base!");
    reply = engine_->Execute(0, request);
    if (Session* s = engine_->Sessions().Get(0)) {
        for (const net::Bytes& n : s->TakeOutbox())
            if (handler_) handler_(n);
    }
    return net::PacketHead(reply);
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
