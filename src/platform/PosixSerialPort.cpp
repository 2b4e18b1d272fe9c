// termios2 lives in <asm/termbits.h>, which cannot share a translation unit with
// <termios.h>; this file uses the kernel's ioctls only.
#include "platform/PosixSerialPort.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace tarvix {

namespace {

constexpr std::uint32_t kForever = UINT32_MAX;
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// Waits above INT_MAX are cut to it, since a larger value would turn negative and poll would take
// it as endless. An error or hang-up on fd also counts as ready, leaving the caller's read or
// write to find the cause.
int PollFor(int fd, short events, std::uint32_t ms) {
    pollfd p{fd, events, 0};
    int timeout = ms == kForever ? -1 : static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX));
    for (;;) {
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

// Rates without a code of their own, such as 10400, get BOTHER, which makes the kernel take the
// number from c_ospeed.
speed_t StandardCode(std::uint32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return BOTHER;
    }
}

}  // namespace

int PollWaiter::WaitReadable(int fd, std::uint32_t ms) { return PollFor(fd, POLLIN, ms); }
int PollWaiter::WaitWritable(int fd, std::uint32_t ms) { return PollFor(fd, POLLOUT, ms); }

// Totals are worked out in 64 bits, so multiplier × asked cannot wrap. With multiplier 2, constant
// 100 and interval 20, a read of 10 bytes has a total of 120 ms; at 50 ms elapsed, with the last
// byte 5 ms ago, the total leaves 70 and the interval 15, so the wait is 15.
ReadStep NextReadStep(const SerialTimeouts& t, std::size_t asked, std::size_t got,
                      std::uint32_t elapsedMs, std::uint32_t sinceLastByteMs) {
    if (got >= asked) return {true, 0};
    // Interval MAXDWORD with both totals 0: return at once with what has arrived.
    if (t.readInterval == kMaxDword && t.readTotalMultiplier == 0 && t.readTotalConstant == 0)
        return {true, 0};
    std::uint64_t wait = kForever;
    if (t.readTotalMultiplier != 0 || t.readTotalConstant != 0) {
        const std::uint64_t total =
            std::uint64_t{t.readTotalMultiplier} * asked + t.readTotalConstant;
        if (elapsedMs >= total) return {true, 0};
        wait = total - elapsedMs;
    }
    // Before the first byte there is no gap to measure. An interval of MAXDWORD beside a non-zero
    // total sets no gap limit, so the total alone ends the read.
    if (t.readInterval != 0 && t.readInterval != kMaxDword && got > 0) {
        if (sinceLastByteMs >= t.readInterval) return {true, 0};
        wait = std::min<std::uint64_t>(wait, t.readInterval - sinceLastByteMs);
    }
    return {false, static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, kForever))};
}

PosixSerialPort::PosixSerialPort(int fd, Clock& clock, DeviceWaiter& waiter)
    : fd_(fd), clock_(clock), waiter_(waiter) {}

PosixSerialPort::~PosixSerialPort() {
    // TIOCEXCL marks the tty, not this descriptor, so the mark is lifted by hand: a
    // pseudo-terminal outlives this close while its master is open.
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // releases the flock too
    }
}

// Must directly follow the failed call, as another system call could overwrite errno. A later
// success does not clear error_.
bool PosixSerialPort::Fail() {
    error_ = errno;
    return false;
}

bool PosixSerialPort::GetLine(SerialLine& line) {
    termios2 tio{};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) return Fail();
    line.baud = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
        case CS5: line.byteSize = 5; break;
        case CS6: line.byteSize = 6; break;
        case CS7: line.byteSize = 7; break;
        default: line.byteSize = 8; break;
    }
    line.parity = !(tio.c_cflag & PARENB) ? 0 : (tio.c_cflag & PARODD) ? 1 : 2;
    line.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
    return true;
}

bool PosixSerialPort::SetLine(const SerialLine& line) {
    termios2 tio{};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) return Fail();
    // Left on, these would change or swallow binary data: ICRNL turns 0D into 0A, and IXON takes
    // 11 and 13 as flow control.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD |
                                          (CBAUD << IBSHIFT));
    tio.c_cflag |= CREAD | CLOCAL;
    switch (line.byteSize) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    if (line.parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (line.parity == 2) tio.c_cflag |= PARENB;
    if (line.stopBits == 2) tio.c_cflag |= CSTOPB;
    // The input rate follows the output rate (CIBAUD left 0).
    tio.c_cflag |= StandardCode(line.baud);
    tio.c_ispeed = line.baud;
    tio.c_ospeed = line.baud;
    // With both at 0 a read returns at once, giving 0 on an empty queue; Read relies on this and
    // does its waiting through waiter_.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd_, TCSETS2, &tio) != 0) return Fail();
    return true;
}

bool PosixSerialPort::SetTimeouts(const SerialTimeouts& t) {
    timeouts_ = t;
    return true;
}

bool PosixSerialPort::ModemLine(int bit, bool on) {
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return true;
    // No modem lines (a pseudo-terminal): nothing to raise or lower.
    if (errno == ENOTTY || errno == EINVAL) return true;
    return Fail();
}

bool PosixSerialPort::SetDtr(bool on) { return ModemLine(TIOCM_DTR, on); }
bool PosixSerialPort::SetRts(bool on) { return ModemLine(TIOCM_RTS, on); }

bool PosixSerialPort::SetBreak(bool on) {
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return Fail();
    return true;
}

bool PosixSerialPort::PurgeReceive() {
    if (::ioctl(fd_, TCFLSH, TCIFLUSH) != 0) return Fail();
    return true;
}

// A time-out also returns true, with written below size, so callers must compare the two. With
// multiplier 1 and constant 50, 100 bytes get 150 ms; both at 0 means no limit.
bool PosixSerialPort::Write(const std::uint8_t* data, std::size_t size, std::size_t& written) {
    written = 0;
    const std::uint32_t start = clock_.TickMs();
    const bool limited = timeouts_.writeTotalMultiplier != 0 || timeouts_.writeTotalConstant != 0;
    const std::uint64_t total =
        std::uint64_t{timeouts_.writeTotalMultiplier} * size + timeouts_.writeTotalConstant;
    while (written < size) {
        ssize_t n = ::write(fd_, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return Fail();
        std::uint32_t wait = kForever;
        if (limited) {
            const std::uint32_t elapsed = clock_.TickMs() - start;
            if (elapsed >= total) return true;  // the time-out: a short count
            wait = static_cast<std::uint32_t>(total - elapsed);
        }
        int r = waiter_.WaitWritable(fd_, wait);
        if (r < 0) return Fail();
        // A wait that ended before the total has passed on clock_ goes round again, starting with
        // a fresh write.
        if (r == 0 && limited && clock_.TickMs() - start >= total) return true;
    }
    return true;
}

// Each pass empties the queue before asking NextReadStep, so bytes already there are returned even
// when the time-out has passed.
bool PosixSerialPort::Read(std::uint8_t* data, std::size_t size, std::size_t& got) {
    got = 0;
    const std::uint32_t start = clock_.TickMs();
    std::uint32_t lastByte = start;
    for (;;) {
        // Take everything that is there already.
        while (got < size) {
            ssize_t n = ::read(fd_, data + got, size - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                lastByte = clock_.TickMs();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return Fail();
            // Here 0 or EAGAIN only means that the queue is empty for now.
            break;
        }
        const std::uint32_t now = clock_.TickMs();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        ReadStep step = NextReadStep(timeouts_, size, got, now - start, now - lastByte);
        if (step.done) return true;
        int r = waiter_.WaitReadable(fd_, step.waitMs);
        if (r < 0) return Fail();
        if (r > 0) {
            // Readable but nothing to read: the device went away.
            ssize_t n = ::read(fd_, data + got, size - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                lastByte = clock_.TickMs();
            } else if (n == 0) {
                // A read that returns 0 sets no errno, so one is supplied for Fail to record.
                errno = EIO;
                return Fail();
            } else if (errno != EAGAIN && errno != EINTR) {
                return Fail();
            }
        }
    }
}

// Members are initialised in the order the class declares them, so the owning pointers must stay
// declared before clock_ and waiter_, which are taken from them.
PosixSerialPortFactory::PosixSerialPortFactory()
    : ownClock_(std::make_unique<RealClock>()),
      ownWaiter_(std::make_unique<PollWaiter>()),
      clock_(ownClock_.get()),
      waiter_(ownWaiter_.get()) {}

PosixSerialPortFactory::PosixSerialPortFactory(Clock& clock, DeviceWaiter& waiter)
    : clock_(&clock), waiter_(&waiter) {}

std::unique_ptr<SerialPort> PosixSerialPortFactory::Open(const std::string& device, int& error,
                                                         bool& accessDenied) {
    error = 0;
    accessDenied = false;
    // O_NONBLOCK keeps the open from waiting for a carrier and lets Read and Write do their own
    // timing; O_NOCTTY keeps the device from becoming the controlling terminal.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        accessDenied = errno == EBUSY;
        return nullptr;
    }
    // TIOCEXCL keeps out everyone but a privileged opener; the flock keeps out that one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Gives a lock conflict the same EBUSY as an open refused by TIOCEXCL. Locking comes
        // before TIOCEXCL, so a losing opener leaves without touching the holder's mark.
        error = errno == EWOULDBLOCK ? EBUSY : errno;
        accessDenied = error == EBUSY;
        ::close(fd);
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &ss);  // not every driver can; the port works either way
    }
    // The port now owns fd but only refers to the clock and waiter, so a factory using its own
    // pair must outlive its ports.
    return std::make_unique<PosixSerialPort>(fd, *clock_, *waiter_);
}

}  // namespace tarvix
