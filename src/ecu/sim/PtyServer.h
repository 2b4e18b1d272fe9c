#pragma once
// Serves a simulated ECU on the master side of a pseudo-terminal: what the program on the
// slave writes goes to the adapter, and the echo and replies go back at their time.
//
// The line rate the program set on the slave is handed to the ECU, which (like a real one)
// does not understand a tester talking at the wrong rate; checkLineRate false turns that off.
// Breaks cannot cross a pseudo-terminal; the ECU wakes up on the 81 frame itself. Purges
// (tcflush of the slave's receive queue) arrive through packet mode and are passed on.
#include <atomic>
#include <functional>
#include <string>

#include "ecu/sim/SimEcu.h"
#include "platform/Pty.h"

namespace tarvix::ecu::sim {

class PtyServer {
public:
    using Log = std::function<void(const std::string&)>;
    PtyServer(SimEcu& ecu, Pty& pty, bool checkLineRate = true, Log log = {});
    // Runs until stop is true (checked at least every 20 ms). False on an I/O failure.
    bool Run(const std::atomic<bool>& stop);

private:
    void LogNewRequests();
    SimEcu& ecu_;
    Pty& pty_;
    bool checkLineRate_;
    Log log_;
    int requestsLogged_ = 0;
    std::uint32_t rate_ = 0;
};

// "81 10 F1" style text of bytes, for logs.
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace tarvix::ecu::sim
