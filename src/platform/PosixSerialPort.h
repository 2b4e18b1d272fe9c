#pragma once
// SerialPort on a Linux tty device (a serial port, a USB serial adapter, a pseudo-terminal).
//
//  - Exclusive open: TIOCEXCL keeps other openers out, and an flock on the device keeps
//    out even a privileged one; both answer accessDenied ("занят").
//  - Line: raw 8N1, no flow control, the rate set through termios2 with BOTHER, so 8192,
//    10400 and 10415 are really set (GetLine reads the rate back from the device).
//  - DTR and RTS: a pseudo-terminal has no modem lines; ENOTTY and EINVAL there count as
//    done. Break: TIOCSBRK / TIOCCBRK (a pseudo-terminal takes them and does nothing).
//  - A USB serial adapter is asked for low latency, so an echo does not wait for the
//    adapter's latency timer; devices that cannot do it are left as they are.
//  - Reads and writes follow the time-outs of SerialPort.h, measured on the given clock.
//    Waiting for the device goes through a DeviceWaiter, so tests can run the time-outs
//    in virtual time against a real pseudo-terminal.
// Threads: one thread at a time, as SerialPort says.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace tarvix {

// Waits until fd can be read (or written) or ms milliseconds pass.
// 1 = ready, 0 = the time ran out, -1 = failure (errno set).
class DeviceWaiter {
public:
    virtual ~DeviceWaiter() = default;
    virtual int WaitReadable(int fd, std::uint32_t ms) = 0;
    virtual int WaitWritable(int fd, std::uint32_t ms) = 0;
};

// poll(2) on the real clock.
class PollWaiter final : public DeviceWaiter {
public:
    int WaitReadable(int fd, std::uint32_t ms) override;
    int WaitWritable(int fd, std::uint32_t ms) override;
};

class PosixSerialPort final : public SerialPort {
public:
    // Takes over fd (open, non-blocking). clock and waiter must outlive the port.
    PosixSerialPort(int fd, Clock& clock, DeviceWaiter& waiter);
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    bool GetLine(SerialLine& line) override;
    bool SetLine(const SerialLine& line) override;
    bool SetTimeouts(const SerialTimeouts& t) override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    bool SetBreak(bool on) override;
    bool PurgeReceive() override;
    bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override;
    bool Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;
    int LastError() const override { return error_; }

    int Fd() const { return fd_; }

private:
    bool Fail();
    bool ModemLine(int bit, bool on);

    int fd_;
    Clock& clock_;
    DeviceWaiter& waiter_;
    SerialTimeouts timeouts_{};
    int error_ = 0;
};

// Opens tty devices. The default clock and waiter are the real ones.
class PosixSerialPortFactory final : public SerialPortFactory {
public:
    PosixSerialPortFactory();
    PosixSerialPortFactory(Clock& clock, DeviceWaiter& waiter);

    std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                     bool& accessDenied) override;

private:
    std::unique_ptr<Clock> ownClock_;
    std::unique_ptr<DeviceWaiter> ownWaiter_;
    Clock* clock_;
    DeviceWaiter* waiter_;
};

// What a read with time-outs does next, given how far it got (pure, for the port and its
// tests). elapsedMs counts from the call, sinceLastByteMs from the last byte received.
struct ReadStep {
    bool done;            // stop now and return what arrived
    std::uint32_t waitMs; // otherwise: wait at most this long for more (UINT32_MAX = forever)
};
ReadStep NextReadStep(const SerialTimeouts& t, std::size_t asked, std::size_t got,
                      std::uint32_t elapsedMs, std::uint32_t sinceLastByteMs);

}  // namespace tarvix
