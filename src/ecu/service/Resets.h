#pragma once
// The ECU reset (11 01), the reset with initialisation that also clears the learned data
// (11 90), and the internal test of type 4 (D1).
//
// Results: 1 when the ECU confirmed (a reset's positive reply, the test's request sent),
// 0 otherwise (No, a port that does not open, a refused, failed or lost exchange). A reset
// is sent once: a lost reply is not repeated by the link's recovery (RequestOnce) and never
// reported as a reset that happened.
// Threads: the user-interface thread.
#include <cstdint>
#include <functional>

namespace tarvix {
class Prompter;
}
namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

inline constexpr std::uint32_t kSelfTestWaitMs = 10000;

// Question (No preselected; anything else ends before the port is opened), OpenPort,
// 11 01 or 11 90, ClosePort, "Сброс блока произошёл." after the positive reply only.
// ask = false: the question has been answered Yes already (the command line's --yes).
int EcuReset(CEcuLink& link, Prompter& prompter, bool withInit, bool ask = true);

// Waits ms of the clock with the user interface unresponsive to input (the GUI runs its
// message loop meanwhile); the command line and tests just sleep on the clock.
using BlockingWait = std::function<void(std::uint32_t ms)>;

// OpenPort, the question (No leaves the link open), D1, the 10 s wait, the message,
// ClosePort.
int EcuSelfTest(CEcuLink& link, Prompter& prompter, const BlockingWait& wait, bool ask = true);

}  // namespace tarvix::ecu::service
