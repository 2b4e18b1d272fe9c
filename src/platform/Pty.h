#pragma once
// A pseudo-terminal pair whose master side a device simulator holds while a program opens
// the slave path as its serial port.
//
//  - The slave starts raw (no echo, no CR/LF translation, 8 bits): a default terminal
//    would turn 0D into 0A and echo by itself.
//  - The master is in packet mode: a purge of the slave's receive queue (tcflush TCIFLUSH,
//    which the workstation does before every request and after a break) is reported by
//    Read as `purged`. A break cannot be carried by a pseudo-terminal at all.
//  - While no program holds the slave open the master reads nothing (the hang-up is not an
//    error here); WaitReadable then just waits out its time.
// Threads: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvix {

class Pty {
public:
    // Opens a new pair; null with the system error in error on failure.
    static std::unique_ptr<Pty> Open(int& error);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }

    // 1 when the master has something to read, 0 when ms passed without, -1 on failure.
    int WaitReadable(std::uint32_t ms);
    // Appends what the slave side wrote (without blocking); purged is set when the slave
    // purged its receive queue. False on failure (errno kept in LastError).
    bool Read(std::vector<std::uint8_t>& data, bool& purged);
    // Writes all bytes towards the slave's receive queue. False on failure.
    bool Write(const std::uint8_t* data, std::size_t size);
    // The line rate the slave's opener set (custom rates included); 0 when unknown.
    std::uint32_t SlaveLineRate() const;
    int LastError() const { return error_; }

private:
    Pty(int master, std::string slavePath) : master_(master), slavePath_(std::move(slavePath)) {}
    int master_;
    std::string slavePath_;
    int error_ = 0;
};

}  // namespace tarvix
