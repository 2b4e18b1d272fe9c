/*
 * Runs one IPv4 TCP connection on a descriptor that is -1 while closed. Connect opens the socket
 * non-blocking so that poll can bound the wait, then makes it blocking for WriteAll, while Read
 * polls before it receives. Failures put an errno value in *sysErr, so that pointer must not be
 * null.
 */
#include "platform/TcpStream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Socket.h"

namespace tarvix {

TcpStream::~TcpStream() { Close(); }

void TcpStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TcpStream::Connect(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs, int* sysErr) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // getaddrinfo has its own error codes, not errno values, so a failed lookup is reported as
    // EHOSTUNREACH.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
        *sysErr = EHOSTUNREACH;
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *sysErr = errno;
        freeaddrinfo(res);
        return false;
    }
    int rc = ::connect(fd_, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0 && errno != EINPROGRESS) {
        *sysErr = errno;
        Close();
        return false;
    }
    if (rc != 0) {
        pollfd p{fd_, POLLOUT, 0};
        rc = ::poll(&p, 1, static_cast<int>(timeoutMs));
        if (rc == 0) {
            *sysErr = ETIMEDOUT;
            Close();
            return false;
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (rc < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            *sysErr = rc < 0 ? errno : err;
            Close();
            return false;
        }
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A silent peer is given up after about 60 + 6 × 10 = 120 seconds.
    net_os::SetKeepAlive(fd_, 60, 10, 6);
    return true;
}

bool TcpStream::WriteAll(const void* p, std::size_t n, int* sysErr) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that could end
        // the process.
        const ssize_t w = ::send(fd_, b, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            *sysErr = errno;
            return false;
        }
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

long TcpStream::Read(void* p, std::size_t n, std::uint32_t timeoutMs, int* sysErr) {
    pollfd pf{fd_, POLLIN, 0};
    int rc;
    do rc = ::poll(&pf, 1, static_cast<int>(timeoutMs));
    while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        *sysErr = ETIMEDOUT;
        return -1;
    }
    if (rc < 0) {
        *sysErr = errno;
        return -1;
    }
    // poll also wakes for a hang-up or an error, which recv then reports as 0 or -1.
    const ssize_t r = ::recv(fd_, p, n, 0);
    if (r < 0) {
        *sysErr = errno;
        return -1;
    }
    return static_cast<long>(r);
}

}  // namespace tarvix
