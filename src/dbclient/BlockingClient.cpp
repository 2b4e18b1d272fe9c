/*
 * Runs a request and its reply as one blocking call. conn_ tracks the exchange and reports trouble
 * as a text, empty when there is none, while stream_ moves the bytes. Connect must succeed before
 * Execute; Login is one Execute with its reply parsed. Connect hands its error back, but a failure
 * inside Execute closes the stream and throws.
 */
#include "dbclient/BlockingClient.h"

#include <cerrno>
#include <utility>

#include "dbclient/ServerAddress.h"
#include "platform/FatalError.h"

namespace tarvix::dbclient {

bool SplitServer(const std::string& text, std::string* host, std::uint16_t* port) {
    // The last colon divides the text: "db1:9000" gives db1 and 9000, "db1" keeps the default
    // port, ":9000" returns false for its empty host.
    const std::size_t colon = text.rfind(':');
    *port = kDefaultPort;
    if (colon == std::string::npos) {
        *host = text;
        return !host->empty();
    }
    *host = text.substr(0, colon);
    const auto p = ParsePort(std::string_view(text).substr(colon + 1));
    if (!p) return false;
    *port = *p;
    return !host->empty();
}

bool BlockingClient::Connect(const std::string& host, std::uint16_t port, std::string* error) {
    int err = 0;
    if (stream_.Connect(host, port, kConnectTimeoutMs, &err)) return true;
    *error = "Ошибка N" + std::to_string(err) + "\n соединения с сервером по адресу " + host + ":" + std::to_string(port);
    return false;
}

// Does not return, so the checks in Execute need no exit of their own after calling it.
void BlockingClient::Fail(const std::string& text) {
    stream_.Close();
    throw FatalError(text);
}

net::Bytes BlockingClient::Execute(const net::Bytes& request, std::uint32_t timeoutMs) {
    if (!stream_.Open()) Fail("Сервер закрыт!");
    if (auto e = conn_.Begin(request, clock_.TickMs(), timeoutMs); !e.empty()) Fail(e);
    int err = 0;
    const bool sent = stream_.WriteAll(request.data(), request.size(), &err);
    if (auto e = conn_.Sent(sent ? static_cast<long>(request.size()) : -1, err); !e.empty()) Fail(e);
    std::uint8_t buf[64 * 1024];
    while (!conn_.HasReply()) {
        // Asked again on every pass, so a read waits no longer than conn_ still allows.
        const std::uint32_t left = conn_.MsLeft(clock_.TickMs());
        if (left == 0) Fail(conn_.TimedOut());
        const long n = stream_.Read(buf, sizeof buf, left, &err);
        if (n == 0) Fail(conn_.PeerClosed());
        if (n < 0) Fail(err == ETIMEDOUT ? conn_.TimedOut() : conn_.ReceiveFailed(err));
        if (auto e = conn_.Received(buf, static_cast<std::size_t>(n), clock_.TickMs()); !e.empty()) Fail(e);
    }
    for (auto& n : conn_.TakeNotifications()) notes_.push_back(std::move(n));
    return conn_.TakeReply();
}

LoginReply BlockingClient::Login(const std::string& name, const std::string& password) {
    const net::Bytes reply = Execute(net::PacketWriter(1).Text(name).U32(0).Text(password).Finish());
    LoginReply r;
    r.status = net::PacketHead(reply);
    // On a nonzero status or a shorter reply, record and admin keep their initial values.
    if (r.status == 0 && reply.size() >= 14) {
        net::PacketReader in(reply, net::kHeaderSize);
        r.record = in.U32();
        r.admin = in.U32();
    }
    return r;
}

}  // namespace tarvix::dbclient
