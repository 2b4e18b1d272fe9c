#pragma once
// A blocking TCP connection for the command-line tools, which have no event loop: connect
// with a time-out, write everything, wait for bytes with a time-out. The workstation and
// the server carry their bytes through Qt Network instead; what the bytes mean is decided
// above both (the sans-IO client and server sessions).
// Threads: one user per object.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvix {

class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // host: dotted IPv4 or a name. false with *sysErr (errno; ETIMEDOUT after timeoutMs).
    bool Connect(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs, int* sysErr);
    // Writes all bytes; false with *sysErr.
    bool WriteAll(const void* p, std::size_t n, int* sysErr);
    // Waits up to timeoutMs for bytes: > 0 bytes read, 0 the peer closed, −1 an error
    // (*sysErr; ETIMEDOUT when nothing came in time).
    long Read(void* p, std::size_t n, std::uint32_t timeoutMs, int* sysErr);
    void Close();
    bool Open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tarvix
