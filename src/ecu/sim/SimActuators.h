#pragma once
// The outputs of the simulated ECU under tester control: what is held (the "held" control
// line and SimEcu::HeldOutputs), what survives a release or an ignition cycle, and the
// adjustments the ECU stores for good.
//
// - Escaped types: a take-over register (its parameter code differs) holds while it is not
//   0; a register a row writes itself (injector cuts, regulator switches) while one of its
//   rows' bits is set. 'b' 0E 01 7C n stores the current value of RCOD / RCOK / UOZOC
//   (n = 1, 2, 3) for good: it survives the release and the ignition cycle.
// - KWP types: a relay or slider holds until 30 r 00 or the end of the session; type 9's
//   routine until 32 10; option 08 (CO trim) is stored and read back at offset 10.
// - ALDL types: the mode-4 bytes until mode 0 or the ignition is switched off.
// - Raw types: type 4's pump after EC until ED; type 3's written addresses until they are
//   written back. Escaped, ALDL and raw ECUs keep tester outputs until released or until
//   the ignition is switched off.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tarvix::ecu::sim {

class SimContext;
struct SimReply;

struct SimActuatorState {
    std::map<int, std::vector<std::uint8_t>> adjustments;  // escaped: stored for good
    int routine = -1;              // type 9: the running routine's identifier
    int idleRaise = -1;            // type 9: 30 70 07 steps of 10 rpm; -1 = the ECU's own
    std::map<int, std::uint8_t> raw3Before;  // type 3: addresses written, their old value
    std::map<int, std::int64_t> mirror;      // ALDL: live code → raw the mode-4 message holds
};

// 'b' 0E 01 7C n: the stored adjustment; true when the request was this one.
bool EscapedStore(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r);
// The stored adjustment of an escaped parameter number, when there is one.
const std::vector<std::uint8_t>* AdjustedValue(const SimContext& ecu, int code);
// Type 9's 31/32 routines.
void NoteRoutine(SimContext& ecu, std::span<const std::uint8_t> req);
// Type 9's idle speed raise (30 70 ...): the reply; true when handled.
bool Idle9(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r);
// Type 3: a write to an actuator address (before it is applied).
void NoteRawWrite3(SimContext& ecu, int addr, std::uint8_t value);
// The KWP session ended: every IO control returns to the ECU.
void ReturnIoControl(SimContext& ecu);
// The ignition was switched off: every output goes back; stored adjustments stay.
void IgnitionOff(SimContext& ecu);
// What the held outputs do to the engine (idle set-points, injector cuts, ignition), and
// the ALDL slider values mirrored into the live parameters that read them back
// (SimEngineEffects.cpp). Called before every request is answered.
void ApplyTesterEffects(SimContext& ecu);
// Every output under tester control, one text each ("0A=04", "30 09", ...).
std::vector<std::string> HeldOutputs(SimContext& ecu);

}  // namespace tarvix::ecu::sim
