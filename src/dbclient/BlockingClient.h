#pragma once
// A connection to the database server for programs without an event loop (the command
// line): the same rules as the workstation's (ClientConnection), over a blocking socket.
// Transport failures throw FatalError with the user's text.
// Threads: one user.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/ClientConnection.h"
#include "net/Packet.h"
#include "platform/Clock.h"
#include "platform/TcpStream.h"

namespace tarvix::dbclient {

// "HOST" or "HOST:PORT"; false when the port part is not 1..65535.
bool SplitServer(const std::string& text, std::string* host, std::uint16_t* port);

struct LoginReply {
    std::uint16_t status = 0;
    std::uint32_t record = 0;
    std::uint32_t admin = 0;
};

class BlockingClient {
public:
    explicit BlockingClient(Clock& clock) : clock_(clock) {}

    // Connects within 5 s. On failure the text is "Ошибка N%d\n соединения с сервером по
    // адресу %s" as the workstation shows it.
    bool Connect(const std::string& host, std::uint16_t port, std::string* error);
    net::Bytes Execute(const net::Bytes& request, std::uint32_t timeoutMs = 30000);
    // Notifications that came with the replies so far, in order.
    std::vector<net::Bytes> TakeNotifications() { return std::exchange(notes_, {}); }
    // Command 1 with the password (CP1251 texts).
    LoginReply Login(const std::string& name, const std::string& password);

private:
    [[noreturn]] void Fail(const std::string& text);

    Clock& clock_;
    TcpStream stream_;
    ClientConnection conn_;
    std::vector<net::Bytes> notes_;
};

}  // namespace tarvix::dbclient
