/*
 * Cuts the server's byte stream into length-prefixed packets and tracks the one outstanding
 * request, with no socket work of its own. Begin marks the connection busy and sets the deadline,
 * Received appends bytes to pending_, and Take sorts whole packets into the notification queue or
 * the single reply slot. TakeReply then frees the connection for the next Begin. Failures come
 * back as text, and an empty string means success.
 */
#include "dbclient/ClientConnection.h"

#include <cerrno>
#include <cstdio>

namespace tarvix::dbclient {

// The known texts begin with a line break because callers append them to a "SOCKET_ERROR " prefix;
// an unlisted code such as 13 gives "N13".
std::string SocketErrorText(int e) {
    switch (e) {
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET: return "\nСеть недоступна";
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE: return "\nСвязь с сервером прервана";
        case ETIMEDOUT: return "\nТайм-аут связи";
        default: return "N" + std::to_string(e);
    }
}

std::string ClosedText(int e) {
    switch (e) {
        case ENETDOWN: return "Отказ сети";
        case ECONNABORTED: return "Нет связи с сервером";
        case ECONNRESET: return "Сервер закрылся";
        default: return {};
    }
}

std::string ClientConnection::Fatal(const std::string& what) const {
    return "Ошибка " + what + "\nпри передаче команды N" + std::to_string(command_);
}

std::string ClientConnection::Begin(const net::Bytes& request, std::uint32_t now, std::uint32_t timeoutMs) {
    // Set before the busy check, so the "Busy" text names the command that was refused. pending_
    // is left alone here: it may hold the start of a notification.
    command_ = net::PacketHead(request);
    if (busy_) return Fatal("Busy");
    busy_ = true;
    hasReply_ = false;
    reply_.clear();
    deadline_ = now + timeoutMs;
    return {};
}

std::string ClientConnection::Sent(long written, int sysErr) {
    // Only a negative count is a failure; a short write passes, and the transport must see the
    // rest out.
    if (written < 0) return Fatal("Send SOCKET_ERROR " + SocketErrorText(sysErr));
    return {};
}

std::string ClientConnection::Received(const std::uint8_t* p, std::size_t n, std::uint32_t now) {
    pending_.insert(pending_.end(), p, p + n);
    return Take(now);
}

std::string ClientConnection::Take(std::uint32_t) {
    std::size_t head = 0;
    std::string error;
    while (pending_.size() - head >= 4) {
        const std::uint8_t* q = pending_.data() + head;
        const std::uint32_t len = std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16 |
                                  std::uint32_t(q[3]) << 24;
        // The length counts the whole packet, its own four bytes included: 2C 01 00 00 is 300
        // bytes in all. Being unsigned, a value with the top bit set fails the upper limit.
        if (len < net::kHeaderSize || len > kMaxReplyBytes) {
            error = "Длина пакета отрицательная";
            break;
        }
        if (pending_.size() - head < len) break;
        net::Bytes packet(q, q + len);
        head += len;
        if (net::PacketHead(packet) == net::kStatusNotification) {
            // A notification too short for its header is dropped without an error.
            if (packet.size() >= net::kNotifyHeaderSize) notifications_.push_back(std::move(packet));
            continue;
        }
        // Refuses a reply when no request is out, and a second one before the first is taken.
        if (!busy_ || hasReply_) {
            error = "Данные без запроса";
            break;
        }
        reply_ = std::move(packet);
        hasReply_ = true;
    }
    // Consumed packets are erased in one go; an incomplete tail stays for the next Received.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head));
    return error;
}

std::string ClientConnection::ReceiveFailed(int sysErr) { return "OnRec SOCKET_ERROR " + SocketErrorText(sysErr); }

std::string ClientConnection::PeerClosed() {
    if (!pending_.empty() && pending_.size() < 4) return "Длина пакета < 4";
    if (!pending_.empty()) return "Длина пакета < PackLen";
    return "Сервер закрыт!";
}

std::uint32_t ClientConnection::MsLeft(std::uint32_t now) const {
    // The signed difference survives the clock's wrap: now 4294967196 plus 200 ms gives deadline
    // 100, and 100 - now is still 200.
    const std::int32_t left = static_cast<std::int32_t>(deadline_ - now);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

std::string ClientConnection::TimedOut() { return "OnRec SOCKET_ERROR " + SocketErrorText(ETIMEDOUT); }

net::Bytes ClientConnection::TakeReply() {
    busy_ = false;
    hasReply_ = false;
    return std::move(reply_);
}

std::vector<net::Bytes> ClientConnection::TakeNotifications() {
    std::vector<net::Bytes> out(std::make_move_iterator(notifications_.begin()),
                                std::make_move_iterator(notifications_.end()));
    notifications_.clear();
    return out;
}

}  // namespace tarvix::dbclient
