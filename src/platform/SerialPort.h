#pragma once
// The serial port as the link sees it: the operations of a Win32 communications handle,
// on any platform. One implementation talks to a real device (PosixSerialPort), another
// to the in-process simulated ECU.
//
// Read semantics (the Win32 time-outs, all in milliseconds):
//  - total time-out = readTotalMultiplier × bytes asked + readTotalConstant, counted from
//    the call; 0 for both means no total time-out;
//  - interval time-out = the longest gap allowed between two received bytes, counted from
//    the first byte on; 0 means none;
//  - a read returns when all bytes asked arrived, or when a time-out ends it, with what had
//    arrived by then (possibly nothing). A short count is a time-out, not an error.
// Write: blocks until all bytes are sent or the write total time-out
// (writeTotalMultiplier × bytes + writeTotalConstant) elapses.
// Failures return false and leave the system error number in LastError().
// Threads: one thread at a time (the link lock serialises callers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvix {

struct SerialTimeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

struct SerialLine {
    std::uint32_t baud = 9600;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = 0;    // 0 = none
    std::uint8_t stopBits = 0;  // 0 = one stop bit
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual bool GetLine(SerialLine& line) = 0;
    // Raw mode 8N1, no flow control, the given rate really set (custom rates included).
    virtual bool SetLine(const SerialLine& line) = 0;
    virtual bool SetTimeouts(const SerialTimeouts& t) = 0;
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
    virtual bool SetBreak(bool on) = 0;
    // Drops everything received and not yet read.
    virtual bool PurgeReceive() = 0;
    virtual bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) = 0;
    virtual bool Read(std::uint8_t* data, std::size_t size, std::size_t& got) = 0;
    virtual int LastError() const = 0;
};

// Opens a port exclusively. On failure returns null and sets error to the system error
// number; accessDenied is true when the port exists but another opener holds it.
// The application's factory (shell/PortMap.h) takes "COMn" and maps it through the
// configuration to a device path or to the simulated ECU ("SIM"); PosixSerialPortFactory
// takes device paths only.
class SerialPortFactory {
public:
    virtual ~SerialPortFactory() = default;
    virtual std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                             bool& accessDenied) = 0;
};

}  // namespace tarvix
