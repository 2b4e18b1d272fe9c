#include "platform/Pty.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// <asm/termbits.h> (for termios2) and <termios.h> cannot share a unit; the raw set-up
// below works on termios2 alone.
#ifndef TIOCPKT_FLUSHREAD
#define TIOCPKT_FLUSHREAD 1
#endif

namespace tarvix {

namespace {
bool MakeRaw(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}
}  // namespace

std::unique_ptr<Pty> Pty::Open(int& error) {
    error = 0;
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m < 0) {
        error = errno;
        return nullptr;
    }
    char name[128] = {};
    int on = 1;
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0 ||
        ioctl(m, TIOCPKT, &on) != 0) {
        error = errno;
        close(m);
        return nullptr;
    }
    // Terminal settings on the master apply to the slave; set them through a slave open
    // too, which also works where they do not.
    const int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0 || !MakeRaw(s)) {
        error = errno;
        if (s >= 0) close(s);
        close(m);
        return nullptr;
    }
    close(s);
    return std::unique_ptr<Pty>(new Pty(m, name));
}

Pty::~Pty() { close(master_); }

int Pty::WaitReadable(std::uint32_t ms) {
    pollfd p{master_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(ms));
    if (r < 0) {
        error_ = errno;
        return errno == EINTR ? 0 : -1;
    }
    if (r == 0) return 0;
    if (p.revents & POLLIN) return 1;
    // No slave opener (POLLHUP): nothing can come; wait the time out instead of spinning.
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

bool Pty::Read(std::vector<std::uint8_t>& data, bool& purged) {
    purged = false;
    std::uint8_t buf[1024];
    for (;;) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EAGAIN || errno == EIO || errno == EINTR) return true;  // EIO: no opener
            error_ = errno;
            return false;
        }
        if (n == 0) return true;
        // Packet mode: a leading 0 precedes data; any other lone byte is a status report.
        if (buf[0] == 0) data.insert(data.end(), buf + 1, buf + n);
        else if (buf[0] & TIOCPKT_FLUSHREAD) purged = true;
    }
}

bool Pty::Write(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(master_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EIO) return true;  // nobody holds the slave: the bytes are lost
            if (errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 10);
                continue;
            }
            error_ = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t Pty::SlaveLineRate() const {
    struct termios2 t {};
    if (ioctl(master_, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace tarvix
