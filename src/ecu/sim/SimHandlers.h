#pragma once
// The ECU's inner state and its per-type request handler tables.
//
// A handler gets the request's data bytes and fills the reply data (KWP: from the service
// byte + 40 on; the other framings: the reply's data). Handlers are found by the request's
// first byte in the type's table; adding a service (faults, actuators, tests, the handheld
// tester) is one function and one table row.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ecu/sim/EngineModel.h"
#include "ecu/sim/SimActuators.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimFrames.h"
#include "ecu/sim/SimService.h"

namespace tarvix::ecu::sim {

// What an engine-derived value of a parameter row stands for.
enum class Role {
    Rpm, Coolant, Throttle, Battery, Injection, Airflow,
    Stopped,      // flag: crankshaft not turning
    Turning,      // flag: crankshaft turning
    NotRunning,   // flag: engine not running on its own
    StartMode,    // flag: the crankshaft turns and the engine does not yet run
    Idle,         // flag: idle (throttle closed, running)
    IdleValve, IdleSetPoint, AirTemp, O2, StartSeconds, StartRevolutions,
    Advance,      // ignition advance, degrees of crank angle
    CycleAir,     // air per cylinder and cycle, mg
    CycleFuel,    // fuel per cylinder and cycle, mg
    MafVoltage,   // air-flow sensor output, V
    Constant,     // a fixed plausible value
};

struct RoleBinding {
    std::int32_t code;
    std::int32_t mask;
    Role role;
    double constant = 0;
};

std::span<const RoleBinding> RoleBindings(int type);
// The physical value a binding stands for in an engine state.
double RoleValueOf(const RoleBinding& b, const EngineState& e);

struct TesterState;

struct SimReply {
    bool send = false;
    std::vector<std::uint8_t> data;
    void Set(std::initializer_list<std::uint8_t> bytes) {
        send = true;
        data.assign(bytes);
    }
};

class SimContext;
using SimHandler = void (*)(SimContext& ecu, std::span<const std::uint8_t> request, SimReply& reply);

struct SimHandlerEntry {
    std::uint8_t first;  // request's first byte, from ..
    std::uint8_t last;   // .. to (inclusive)
    SimHandler handler;
};

std::span<const SimHandlerEntry> HandlersFor(int type);
// The handheld tester's table and state (SimHandheld.cpp).
std::span<const SimHandlerEntry> TesterHandlers();
std::unique_ptr<TesterState> MakeTester(const SimConfig& config, std::span<const ParamDesc> params);

// A reply ready for the wire.
struct SimOutFrame {
    std::vector<std::uint8_t> bytes;
    bool late = false;
    bool gap = false;
};

class SimContext {
public:
    explicit SimContext(const SimConfig& config);
    ~SimContext();

    // A complete request received at atMs; the reply frame, or nothing.
    std::optional<SimOutFrame> Respond(std::span<const std::uint8_t> request, std::int64_t atMs);

    // Values as the rows encode them.
    // Block types (KWP, ALDL, raw): len bytes of the ECU's memory from address base.
    void FillBlock(std::uint8_t* buf, int len, int base);
    // Escaped types: the value of parameter number code (the row's size in bytes).
    std::vector<std::uint8_t> ParamValue(int code);
    // The value row (mask 0) an escaped parameter number names, or null.
    const ParamDesc* ValueRow(int code) const;

    const int type;
    const bool handheld;          // the handheld tester in place of the ECU
    const SimFraming framing;
    std::span<const SimHandlerEntry> handlers;
    std::unique_ptr<TesterState> tester;  // handheld only (SimHandheld.h)
    std::int64_t nowMs = 0;               // when the request being answered arrived
    std::span<const ParamDesc> params;
    std::span<const ActuatorDesc> actuators;
    EngineModel engine;
    SimFaults faults;
    SimStats stats;

    // KWP session.
    bool session = false;
    std::int64_t lastFrameMs = -1;

    // Memory: bytes by address for the block types (static image, writes of type 3);
    // stored bytes by parameter number for the escaped types ('b' writes).
    std::map<int, std::uint8_t> memory;
    std::map<int, std::vector<std::uint8_t>> stored;
    std::vector<std::uint8_t> paramList;  // escaped: the codes of the last 'd'
    // KWP stored fault list (code, status); faults still present come back after a clear.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> storedFaults;
    // Escaped 02 list (number, flags 80 current / 40 once / 20 repeated).
    std::vector<std::pair<std::uint8_t, std::uint8_t>> faultList;
    std::map<int, std::uint8_t> relays;   // KWP: output r → commanded state (30 r 06 s)
    std::map<int, std::uint8_t> sliders;  // KWP: adjustment r → value (30 r 07 v)
    bool fuelPump = false;                // type 4: EC/ED
    bool selfTest = false;                // type 4: D1, until the ignition is switched off
    SimServiceState service;              // learned tables, resets (SimService.h)
    SimActuatorState act;                 // outputs held, stored adjustments (SimActuators.h)
    bool aldlClearArmed = false;          // type 8: the first message of the clearing pair seen
    // Type 4 answers its frame request only after its identification (E1) since power-on;
    // the escaped types forget their 'd' list with the power (SimPower.cpp).
    bool identified = true;
    std::map<int, std::int64_t> forcedRaw;  // code → raw value of its row (SimRaw.cpp)

    // Escaped types: the test stream started by 71 (values of the codes every 10 ms until
    // the tester purges or breaks).
    bool streaming = false;
    std::vector<std::uint8_t> streamCodes;
    std::int64_t streamNextUs = 0;
    int streamSent = 0;          // frames of the current stream queued so far
    std::vector<std::uint8_t> StreamFrame();

    RequestParser parser;                 // the tester's byte stream, cut into frames
    std::vector<std::uint8_t> request;    // the request being cut

    // An escaped 'b' write of value to code: stored for reading back, and what it does.
    void WriteParam(std::uint8_t code, std::uint8_t value);

private:
    void ApplyRoles(std::uint8_t* buf, int len, int base, bool addressed, int onlyCode);
};

// Forced raw values over a block read from base, and an escaped parameter's bytes; false
// when code is not forced.
void ApplyForcedRaw(SimContext& ecu, std::uint8_t* buf, int len, int base);
bool ForcedRawBytes(SimContext& ecu, int code, std::vector<std::uint8_t>& bytes);

// What the ECU forgets when its power goes (the ignition switched off).
void ForgetOnPowerLoss(SimContext& ecu);

// Block lengths of the frame requests (the reply data after any service byte).
int BlockLength(int type);

// Fault memory (SimFaults.cpp): power-up faults per type, the faults that come back after
// a clear, the type 8 clearing pair, type 9's freeze-frame records, the "dtc" lines.
void SeedFaults(SimContext& ecu);
std::vector<std::pair<std::uint16_t, std::uint8_t>> StillPresentFaults(const SimContext& ecu);
void NoteAldlMode4(SimContext& ecu, std::span<const std::uint8_t> req);
void FillFreezeRecords(const SimContext& ecu, std::uint16_t code, std::uint8_t* frame);
bool ApplyDtcControl(SimContext& ecu, const std::vector<std::string>& words, std::string& error,
                     std::string& output);

}  // namespace tarvix::ecu::sim
