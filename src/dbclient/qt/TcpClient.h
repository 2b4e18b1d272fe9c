#pragma once
// The workstation's TCP connection to the database server: connects (giving up after 5 s),
// sends one request at a time and waits for its reply, handing every failure to the fatal
// error with the text ClientConnection gives it. Notifications that came during the wait
// are returned beside the reply, in arrival order, for the caller to handle once the
// connection is free again.
//
// With TLS the server's certificate is accepted only when its SHA-256 fingerprint equals
// the pinned one (workshops have no certificate authority).
// Threads: the user-interface thread.
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/Client.h"
#include "dbclient/ClientConnection.h"
#include "net/Packet.h"
#include "platform/Clock.h"

class QTcpSocket;

namespace tarvix::dbclient::qt {

struct TlsPin {
    bool on = false;
    QString sha256;  // hex, case and colons ignored
};

class TcpClient final : public db::RemoteTransport {
public:
    explicit TcpClient(Clock& clock);
    ~TcpClient();

    // Connects; false with *sysErr (an errno-like code) and *text when it cannot.
    bool Connect(const std::string& address, quint16 port, const TlsPin& tls, int* sysErr, std::string* text);
    // One request and its reply; notifications that came meanwhile go to notes. Throws
    // FatalError with the user's text on any transport failure.
    net::Bytes Execute(const net::Bytes& request, std::uint32_t timeoutMs, std::vector<net::Bytes>& notes) override;
    // Notifications that arrive while no request waits go here, as they come (each read
    // whole within 5 s); a failure on that road is the fatal error through onFatal.
    void SetUnasked(std::function<void(const net::Bytes&)> handler, std::function<void(const std::string&)> onFatal);
    // Packets that came unasked (notifications), read without blocking; FatalError on a
    // broken stream ("Данные без запроса" for a reply nobody asked for).
    std::vector<net::Bytes> Poll();
    bool Connected() const;

private:
    [[noreturn]] void Fail(const std::string& text);

    Clock& clock_;
    std::unique_ptr<QTcpSocket> socket_;
    ClientConnection conn_;
    std::function<void(const net::Bytes&)> unasked_;
    std::function<void(const std::string&)> onFatal_;
};

}  // namespace tarvix::dbclient::qt
