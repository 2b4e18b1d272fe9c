/*
 * Simulates the ECU end of a diagnostic link: a request goes in, and a framed reply or silence
 * comes out. SimContext::Respond moves the engine model to the request's time, checks power,
 * session and injected faults, picks a handler by the first byte and wraps what it returns.
 * Handlers keep their state in SimContext, so a write, a relay or a cleared fault shows in later
 * replies. Live values come from role bindings, which tie a parameter row to a quantity of the
 * engine model; FillBlock lays them out as a block, ParamValue gives one parameter. Values stored
 * by a request or by the constructor are merged with the model or take its place.
 */
#include "ecu/sim/SimHandlers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ecu/sim/IdleWander.h"
#include "ecu/sim/ParamEncoder.h"
#include "ecu/sim/SimHandheld.h"
#include "ecu/catalogue/Catalogue.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Cp1251.h"

namespace tarvix::ecu::sim {

// ---------------------------------------------------------------- role bindings

namespace {
using R = Role;

// Escaped types 0, 6, 11: parameter numbers.
constexpr RoleBinding kRoles0[] = {
    {41, 0, R::Rpm}, {44, 0, R::Rpm}, {26, 0, R::Coolant}, {32, 0, R::Throttle},
    {30, 0, R::Battery}, {63, 0, R::Injection}, {33, 0, R::Airflow},
    {7, 1, R::Stopped}, {7, 2, R::StartMode}, {7, 4, R::Idle},
    {91, 0, R::IdleValve}, {46, 0, R::IdleSetPoint}, {28, 0, R::AirTemp},
    {22, 0, R::StartSeconds}, {23, 0, R::StartRevolutions},
};
// Type 1 packs its flags into one byte, so code 69 appears twice with different masks; mask 0
// binds a whole row. Code and mask together must find a row of the type's parameters, otherwise
// ApplyRoles skips the binding without a message.
constexpr RoleBinding kRoles1[] = {
    {13, 0, R::Rpm}, {16, 0, R::Rpm}, {36, 0, R::Coolant}, {42, 0, R::Throttle},
    {40, 0, R::Battery}, {47, 0, R::Injection}, {32, 0, R::Airflow},
    {69, 1, R::Stopped}, {69, 2, R::Idle}, {52, 0, R::IdleValve}, {18, 0, R::IdleSetPoint},
    {38, 0, R::AirTemp},
};
// For a type read as a block the code is also a byte offset: FillBlock starts at base 0, so code 9
// lands in byte 9 of the data, after the service byte 61. A wrong code here shifts a value onto
// its neighbour.
constexpr RoleBinding kRoles2[] = {
    {12, 0, R::Rpm}, {13, 0, R::Rpm}, {9, 0, R::Coolant}, {11, 0, R::Throttle},
    {19, 0, R::Battery}, {21, 0, R::Injection}, {23, 0, R::Airflow},
    {3, 1, R::Stopped}, {3, 2, R::Idle}, {14, 0, R::IdleValve}, {20, 0, R::IdleSetPoint},
    {10, 0, R::Constant, 1.0},
};
// Types 7 and 10: as type 2 but injection at 23 and air flow at 25.
constexpr RoleBinding kRoles7[] = {
    {12, 0, R::Rpm}, {13, 0, R::Rpm}, {9, 0, R::Coolant}, {11, 0, R::Throttle},
    {19, 0, R::Battery}, {23, 0, R::Injection}, {25, 0, R::Airflow},
    {3, 1, R::Stopped}, {3, 2, R::Idle}, {14, 0, R::IdleValve}, {20, 0, R::IdleSetPoint},
    {21, 0, R::O2},
};
// Type 3 is read one address at a time, so these codes are addresses. Speed, coolant and battery
// follow the engine; 93 and 104 hold fixed values.
constexpr RoleBinding kRoles3[] = {
    {92, 0, R::Rpm}, {48, 0, R::Coolant}, {47, 0, R::Battery}, {93, 0, R::Constant, 12.6},
    {104, 0, R::Constant, 300.0},
};
// Offsets in the 18-byte frame of type 4. Byte 17 must stay free, because RawFrame4 writes the end
// mark there.
constexpr RoleBinding kRoles4[] = {
    {0, 0, R::Throttle}, {1, 0, R::Rpm}, {3, 0, R::Injection}, {5, 0, R::Constant, 12.0},
    {6, 0, R::Airflow}, {8, 0, R::Coolant}, {9, 0, R::AirTemp}, {10, 0, R::Constant, 1.0},
    {11, 0, R::IdleValve}, {12, 0, R::Battery},
};
// Offsets in the 64-byte message of type 5. The two flags sit in different bytes, 54 and 61,
// though both use mask 4.
constexpr RoleBinding kRoles5[] = {
    {23, 0, R::Rpm}, {17, 0, R::Coolant}, {21, 0, R::Throttle}, {36, 0, R::Battery},
    {39, 0, R::Injection}, {47, 0, R::Airflow}, {54, 4, R::Turning},
    {31, 0, R::IdleValve}, {22, 0, R::IdleSetPoint}, {61, 4, R::Idle},
};
// Offsets in the 66-byte message of type 8; the turning flag is the top bit of byte 50.
constexpr RoleBinding kRoles8[] = {
    {10, 0, R::Rpm}, {6, 0, R::Coolant}, {9, 0, R::Throttle}, {31, 0, R::Battery},
    {43, 0, R::Injection}, {50, 128, R::Turning}, {21, 0, R::IdleValve},
    {23, 0, R::IdleSetPoint}, {29, 0, R::AirTemp}, {15, 0, R::O2}, {58, 4, R::Idle},
};
// Offsets in the 37-byte block of type 9. Speed is bound twice, at 16 and 20, and each row encodes
// it by its own description.
constexpr RoleBinding kRoles9[] = {
    {16, 0, R::Rpm}, {20, 0, R::Rpm}, {11, 0, R::Coolant}, {14, 0, R::Throttle},
    {10, 0, R::Battery}, {17, 0, R::Injection}, {25, 0, R::Airflow}, {31, 2, R::Idle},
    {19, 0, R::IdleValve}, {23, 0, R::IdleSetPoint}, {26, 0, R::O2},
};

}  // namespace

// Gives the physical value, or 1 and 0 for a flag; scaling to raw bytes is left to EncodeValue and
// the row it is given.
double RoleValueOf(const RoleBinding& b, const EngineState& e) {
    switch (b.role) {
    case R::Rpm: return e.rpm;
    case R::Coolant: return e.sensedCoolantC;
    case R::Throttle: return e.throttle;
    case R::Battery: return e.batteryV;
    case R::Injection: return e.injectionMs;
    case R::Airflow: return e.airflowKgH;
    case R::Stopped: return e.rpm <= 0.0 ? 1 : 0;
    case R::Turning: return e.rpm > 0.0 ? 1 : 0;
    case R::NotRunning: return e.running ? 0 : 1;
    case R::StartMode: return e.startMode ? 1 : 0;
    case R::Idle: return e.running && e.throttle == 0.0 ? 1 : 0;
    case R::IdleValve: return e.idleValve;
    case R::IdleSetPoint: return e.idleSetPointRpm;
    // Intake air follows the coolant while the engine is cold and stops at 25: coolant 10 gives
    // 10, coolant 80 gives 25.
    case R::AirTemp: return e.coolantC > 25 ? 25.0 : e.coolantC;
    case R::O2: return e.o2V;
    case R::StartSeconds: return e.lastStartSeconds;
    case R::StartRevolutions: return e.lastStartRevolutions;
    case R::Advance:
        // Closed throttle near the idle set point uses the idle curve. With a set point of 800
        // that covers speeds below 950; from 950 up, as when the engine runs down from a blip, the
        // ramp below applies.
        if (e.running && e.throttle == 0.0 && e.rpm < e.idleSetPointRpm + 150.0)
            return IdleAdvance(e.rpm, e.idleSetPointRpm);
        // The ramp starts at 12 degrees up to 820 rpm, gains one degree per 150 rpm and stops at
        // 34 from 4120 rpm on. A stopped engine reports 0.
        return e.running ? 12.0 + std::clamp((e.rpm - 820.0) / 150.0, 0.0, 22.0) : 0.0;
    case R::CycleAir:
    case R::CycleFuel: {
        // Four cylinders, one intake per cylinder every two revolutions.
        const double intakesPerS = e.rpm / 60.0 / 2.0 * 4.0;
        // Turns kg/h into mg per intake: 10.8 kg/h is 3000 mg/s, and 900 rpm makes 30 intakes a
        // second, so 100 mg. The limit of one intake a second (30 rpm) keeps a standing engine
        // from dividing by zero.
        const double air = intakesPerS > 1.0 ? e.airflowKgH * 1e6 / 3600.0 / intakesPerS : 0.0;
        return b.role == R::CycleAir ? air : air / 14.7;
    }
    // The same line as the air-flow channel in SensorsOf: 1 V without flow and 1 V more per 60
    // kg/h. Change both together, or the parameter and the converter reading disagree.
    case R::MafVoltage: return 1.0 + e.airflowKgH / 60.0;
    case R::Constant: return b.constant;
    }
    // Reached only by a role value that the switch does not name.
    return 0;
}

namespace {

// The hand-made table for a type, or an empty span, in which case BuildBindings has only the short
// names to go by.
std::span<const RoleBinding> CodeBindings(int type) {
    switch (type) {
    case 0: case 6: case 11: return kRoles0;
    case 1: return kRoles1;
    case 2: return kRoles2;
    case 3: return kRoles3;
    case 4: return kRoles4;
    case 5: return kRoles5;
    case 7: case 10: return kRoles7;
    case 8: return kRoles8;
    case 9: return kRoles9;
    default: return {};
    }
}

// Values every family reports under the same mnemonic; bound by short name wherever the
// code tables above leave the row free, so a live set shows an engine, not zeros.
struct NameBinding {
    // Compared with the row's name after its conversion from CP1251, so the Cyrillic entries must
    // be kept in UTF-8.
    const char* shortName;  // UTF-8
    Role role;
    double constant;
};
// The constant counts only with Role::Constant; for the other roles it is a filler. Names must
// stay unique, since BuildBindings adds a binding for each match.
constexpr NameBinding kNameBindings[] = {
    {"UOZ", R::Advance, 0},       {"УОЗ", R::Advance, 0},     {"ZWOUT", R::Advance, 0},
    {"JGBC", R::CycleAir, 0},     {"GBCG", R::CycleAir, 0},   {"JGTC", R::CycleFuel, 0},
    {"UGB", R::MafVoltage, 0},    {"Возд/Топл", R::Constant, 14.7},
    {"COEF1", R::Constant, 1.0},  {"TL", R::Constant, 1.6},
    // Mixture and its corrections at their neutral values; pressures of an idling engine.
    {"VALF", R::Constant, 14.7},  {"COEFFF", R::Constant, 1.0}, {"KP", R::Constant, 1.0},
    {"FR", R::Constant, 1.0},     {"FRA", R::Constant, 1.0},
    {"АтмДавл", R::Constant, 100.0}, {"ДавлВп", R::Constant, 35.0}, {"PABS", R::Constant, 35.0},
};

// Puts the code bindings first and then adds name bindings for catalogue rows that are still free,
// so a hand-made entry takes precedence over a name.
std::vector<RoleBinding> BuildBindings(int type) {
    const auto coded = CodeBindings(type);
    std::vector<RoleBinding> all(coded.begin(), coded.end());
    for (const ParamDesc& row : CatalogueParams(type)) {
        // Rows that describe single bits are passed over, because name bindings are made for whole
        // rows with mask 0.
        if ((row.mask & 0xFF) != 0) continue;
        // Only a whole-row binding blocks the name. The search also sees the bindings added by
        // this loop, so a second catalogue row with the same code does not bind it twice.
        const bool taken = std::any_of(all.begin(), all.end(), [&](const RoleBinding& b) {
            return b.code == row.code && b.mask == 0;
        });
        if (taken) continue;
        const auto name = cp1251::ToUtf8(cp1251::FixedText(row.shortName, sizeof row.shortName));
        for (const NameBinding& n : kNameBindings)
            if (name == n.shortName) all.push_back({row.code, 0, n.role, n.constant});
    }
    return all;
}

}  // namespace

// Builds the tables of all types on the first call and keeps them for the life of the program, so
// the returned span stays valid. A type outside 0..kEcuTypeCount-1 gets an empty span.
std::span<const RoleBinding> RoleBindings(int type) {
    static const std::array<std::vector<RoleBinding>, kEcuTypeCount> bindings = [] {
        std::array<std::vector<RoleBinding>, kEcuTypeCount> b;
        for (int t = 0; t < kEcuTypeCount; ++t) b[static_cast<std::size_t>(t)] = BuildBindings(t);
        return b;
    }();
    if (type < 0 || type >= kEcuTypeCount) return {};
    return bindings[static_cast<std::size_t>(type)];
}

// Counts data bytes without the service byte: the KWP handlers add one for 61, while the ALDL
// reply is the block alone. 0 means the type has no block here.
int BlockLength(int type) {
    switch (type) {
    case 2: return 33;
    case 7: case 10: return 35;
    case 9: return 37;
    case 5: return 64;
    case 8: return 66;
    case 4: return 18;
    default: return 0;
    }
}

// ---------------------------------------------------------------- handlers

namespace {

bool Take(FaultShot& f, std::uint8_t service);  // below: whether an injected fault hits

// --- KWP types 2, 7, 9, 10 ---

void KwpStartCommunication(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // The start stays unanswered until a stop request, 82 or 20, clears staleSession. Respond lets
    // that stop through although no session is open.
    if (ecu.faults.staleSession) return;  // still talking to an earlier tester
    ecu.session = true;
    // Must stay three bytes beginning with C1: Respond recognises the start reply by that when it
    // injects wrong key bytes, and then turns the final 8F into 8E.
    if (ecu.type == 9) r.Set({0xC1, 0xEF, 0x8F});
    else r.Set({0xC1, 0x6B, 0x8F});
}

void KwpStopCommunication(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // Closing the session does not suppress this reply, because Respond tests the session before
    // it calls the handler. The next request needs a new start.
    ecu.session = false;
    ecu.faults.staleSession = false;
    r.Set({0xC2});
}

void KwpStopDiagnosticSession(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // Ends the session just as 82 does; only the reply differs.
    ecu.session = false;
    ecu.faults.staleSession = false;
    r.Set({0x60, 0x00, 0x00, 0x00});
}

void KwpTesterPresent(SimContext&, std::span<const std::uint8_t> req, SimReply& r) {
    // Nothing is sent, but the request counts as handled, so no negative response follows, and
    // Respond has already noted its time, which holds off the idle timeout.
    if (req.size() >= 2 && req[1] == 0x02) return;  // response not required
    r.Set({0x7E});
}

void KwpAccessTiming(SimContext&, std::span<const std::uint8_t> req, SimReply& r) {
    // Echoes the requested timing mode, or 0 when the request carries none; no timing is changed.
    r.Set({0xC3, req.size() > 1 ? req[1] : std::uint8_t{0}});
}


void KwpReadLocal(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() < 2 || req[1] != 0x01) {
        r.Set({0x7F, 0x21, 0x12});
        return;
    }
    const int len = BlockLength(ecu.type);
    r.send = true;
    // One byte for 61 and then the block, 38 bytes for type 9. The local identifier is not written
    // here: it is byte 0 of the block and comes from memory[0], set in the SimContext constructor.
    r.data.assign(1 + static_cast<std::size_t>(len), 0);
    r.data[0] = 0x61;
    ecu.FillBlock(r.data.data() + 1, len, 0);
}

void KwpReadFaults(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    r.send = true;
    // A count, then three bytes per fault with the code high byte first: the pair 0102, 01 goes
    // out as 01 02 01, so four faults make 14 bytes.
    r.data = {0x58, static_cast<std::uint8_t>(ecu.storedFaults.size())};
    for (auto [code, status] : ecu.storedFaults) {
        r.data.push_back(static_cast<std::uint8_t>(code >> 8));
        r.data.push_back(static_cast<std::uint8_t>(code));
        r.data.push_back(status);
    }
}

void KwpClearFaults(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // The list is replaced rather than emptied: a fault that StillPresentFaults returns is
    // reported again by the next read.
    ecu.storedFaults = StillPresentFaults(ecu);
    r.Set({0x54, 0xFF, 0x00});
}


// An 8-bit converter reading of 0..5 V.
std::uint8_t Adc(double volts) {
    // Rounds to the nearest step: 1 V is 51 and 5 V is 255. The clamp has to come before the cast,
    // since converting a double outside 0..255 to a byte is undefined in C++.
    return static_cast<std::uint8_t>(std::clamp(volts / 5.0 * 255.0 + 0.5, 0.0, 255.0));
}

// The sensor voltages the ECU's converter sees. The battery divider and the O2 channel's
// range differ by family: the steps are those the workstation's ADC window scales by.
struct Sensors {
    // SensorsOf fills this by position, so a change of the field order must be made there too.
    std::uint8_t knock, coolant, maf, battery, o2, tps;
};
// Like Adc, but with the size of one step given: 13.5 V at 0.09534 V a step reads 142.
std::uint8_t Steps(double value, double perStep) {
    return static_cast<std::uint8_t>(std::clamp(value / perStep + 0.5, 0.0, 255.0));
}
// Derives the voltages from the engine state. Coolant falls as it warms, 2.92 V at 20 degrees and
// 0.54 V at 90; the throttle runs from 0.5 V closed to 4.5 V fully open. The air-flow and throttle
// channels share the 5 V scale of Adc, battery and O2 have their own steps.
Sensors SensorsOf(int type, const EngineState& e) {
    const double batteryStep = type == 9 ? 0.09534 : type == 7 ? 3.90625 / 43 : 19.53125 / 287;
    const double o2Step = type == 9 ? 0.004495 : 0.0048828125;
    const double o2 = type == 2 ? 0.6 : e.o2V;  // type 2: the CO potentiometer
    return {Adc(e.running ? 0.6 : 0.0), Adc(3.6 - 0.034 * e.coolantC), Adc(1.0 + e.airflowKgH / 60.0),
            Steps(e.batteryV, batteryStep), Steps(o2, o2Step), Adc(0.5 + 4.0 * e.throttle / 100.0)};
}

// A request without an identifier is treated as identifier 0 and falls to the refusal at the end.
void KwpReadLocalIds(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    const std::uint8_t id = req.size() > 1 ? req[1] : 0;
    const Sensors s = SensorsOf(ecu.type, ecu.engine.State());
    r.send = true;
    switch (id) {
    case 0x01: {
        const int len = BlockLength(ecu.type);
        // The block reply matches that of KwpReadLocal, with the identifier again supplied by the
        // block's byte 0.
        r.data.assign(1 + static_cast<std::size_t>(len), 0);
        r.data[0] = 0x61;
        ecu.FillBlock(r.data.data() + 1, len, 0);
        return;
    }
    case 0x03:  // converter: knock, coolant, air flow, battery, O2 (type 2: CO pot), throttle
        r.data = {0x61, 0x03, s.knock, s.coolant, s.maf, s.battery,
                  s.o2, s.tps, 0, 0, 0, 0};
        // Clears from byte 2 on, so that the service byte and the identifier survive and the reply
        // is still recognised.
        if (ecu.service.sensorsUnplugged) std::fill(r.data.begin() + 2, r.data.end(), 0);
        return;
    case 0xA1: case 0xA2: case 0xA3: {  // vehicle passport: engine, body, date
        const char* text = id == 0xA1 ? "2111123" : id == 0xA2 ? "1234567" : "15.03.2004";
        r.data = {0x61, id};
        r.data.insert(r.data.end(), text, text + std::strlen(text));
        return;
    }
    default:
        r.Set({0x7F, 0x21, 0x12});
    }
}

// Decides the length of the reply when control is returned: a slider register gets the long form
// with four data bytes, a relay the short one.
bool IsSlider(int type, int reg) { return reg == 0x41 || reg == 0x42 || (type == 2 && reg == 0x61); }

// Serves relays and sliders by the third request byte. Relay states and slider values live in
// separate maps of SimContext, and Respond calls ReturnIoControl for a request that arrives with
// no session open.
void KwpIoControl(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() < 3) {
        r.Set({0x7F, 0x30, 0x12});
        return;
    }
    const std::uint8_t reg = req[1], op = req[2];
    // A missing value counts as 0, which for a relay is the same as switching it off.
    const std::uint8_t arg = req.size() > 3 ? req[3] : 0;
    const bool running = ecu.engine.State().rpm > 0;
    // Has to come before the switch: when Idle9 returns true it has dealt with the request, and
    // the general cases must not act on it again.
    if (Idle9(ecu, req, r)) return;  // idle speed: a raise of 10 rpm a step
    switch (op) {
    case 0x01: {  // status
        // Looks the register up with find, so that asking for a status does not create an entry; a
        // relay never switched reads 0.
        auto it = ecu.relays.find(reg);
        r.Set({0x70, reg, 0x01, it == ecu.relays.end() ? std::uint8_t{0} : it->second});
        return;
    }
    case 0x06:  // switch: injectors, ignition and the pump only with the engine stopped
        if (ecu.type == 9 && reg == 0x31) {  // one step of the idle valve
            ecu.relays[0x31] = 1;  // the valve stays where the tester put it
            r.Set({0x70, 0x31, 0x06});
            return;
        }
        // Tested before the relay is written, so a refused request leaves its state as it was. Any
        // speed above 0 counts as running, cranking included.
        if (running && (reg == 5 || reg == 6 || reg == 9)) {
            r.Set({0x7F, 0x30, 0x22});
            return;
        }
        ecu.relays[reg] = arg;
        r.Set({0x70, reg, 0x06, arg});
        return;
    case 0x07: case 0x08:  // adjustment sliders
        ecu.sliders[reg] = arg;
        if (op == 0x08) ecu.memory[10] = arg;  // the CO trim is stored, read back at 10
        // Register 41 alone acts on the engine model: the value becomes its external idle setting
        // until op 00 passes -1 and hands control back.
        if (reg == 0x41) ecu.engine.SetExternalIdle(arg);
        r.Set({0x70, reg, op, arg, 0, 0, 0});
        return;
    case 0x00:  // return control to the ECU
        // Erasing both entries makes op 00 work whichever way the register was taken over; erasing
        // one that is absent does nothing.
        ecu.relays.erase(reg);
        ecu.sliders.erase(reg);
        if (reg == 0x41) ecu.engine.SetExternalIdle(-1);
        if (IsSlider(ecu.type, reg)) r.Set({0x70, reg, 0x00, 0, 0, 0, 0});
        else r.Set({0x70, reg, 0x00, 0x00});
        return;
    default:
        r.Set({0x7F, 0x30, 0x12});
    }
}

void Kwp9Adc(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() < 5) {
        r.Set({0x7F, 0x23, 0x12});
        return;
    }
    const Sensors s = SensorsOf(ecu.type, ecu.engine.State());
    std::uint8_t v = 0;
    // The channel is the fourth byte of the request. Channels without a case are refused rather
    // than answered with 0, so a zero reading always belongs to a known channel.
    switch (req[3]) {
    case 0: v = s.battery; break;
    case 2: v = s.coolant; break;
    case 3: v = s.maf; break;
    case 4: v = s.tps; break;
    case 5: v = s.o2; break;
    case 7: v = s.knock; break;
    default: r.Set({0x7F, 0x23, 0x12}); return;
    }
    r.Set({0x63, ecu.service.sensorsUnplugged ? std::uint8_t{0} : v});
}

void Kwp9Routine(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // Called before the length check, so NoteRoutine must cope with a request of one byte.
    NoteRoutine(ecu, req);
    // A positive reply is the service plus 40 hex: 31 gives 71 and 32 gives 72, which lets one
    // handler serve both.
    const auto sid = static_cast<std::uint8_t>(req[0] + 0x40);
    if (req.size() < 2) r.Set({0x7F, req[0], 0x12});
    else r.Set({sid, req[1]});
}

void Kwp9FreezeFrame(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() < 3) {
        r.Set({0x7F, 0x17, 0x12});
        return;
    }
    const std::uint16_t code = static_cast<std::uint16_t>(req[1] << 8 | req[2]);
    r.send = true;
    // 57 and 30 bytes of data; f points past the 57, so its indexes run from 0 to 29.
    r.data.assign(31, 0);
    r.data[0] = 0x57;
    std::uint8_t* f = r.data.data() + 1;
    f[0] = req[1];
    f[1] = req[2];
    // Marks the four records of five bytes at 10, 15, 20 and 25 as empty through their fourth
    // byte, that is f[13], f[18], f[23] and f[28]. It comes first so that FillFreezeRecords can
    // overwrite them.
    for (int rec = 10; rec <= 25; rec += 5) f[rec + 3] = 0xFE;  // empty records
    const bool known = std::any_of(ecu.storedFaults.begin(), ecu.storedFaults.end(),
                                   [code](const auto& x) { return x.first == code; });
    // A code that is not stored still gets a full-length reply: the code itself, zeros and the
    // empty records.
    if (!known) return;
    f[3] = 0x01;  // FTT
    f[4] = 0x01;  // FTD
    f[5] = 0x13;  // FLC: bit 4 set, 3 × 0.5 s
    f[6] = 0x04;  // TSF: 2 s
    f[7] = 0x02;  // HLC: 2 cycles
    f[8] = 0x05;  // DLC
    f[9] = 0x01;  // counter
    FillFreezeRecords(ecu, code, f);
}

// --- ALDL types 5, 8 ---

void AldlMode1(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // Type 5 asks for message 0 (01 00); type 8 sends 01 alone, and also answers 01 00.
    if (ecu.type == 5 && (req.size() < 2 || req[1] != 0x00)) return;
    // No service byte goes in front, so the block starts at byte 0 of the reply, unlike the KWP
    // handlers.
    const int len = BlockLength(ecu.type);
    r.send = true;
    r.data.assign(static_cast<std::size_t>(len), 0);
    ecu.FillBlock(r.data.data(), len, 0);
}

// --- raw type 3 ---

void RawRead3(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // High byte first: 00 5C is address 92, the speed row of type 3.
    const int addr = req[1] * 256 + req[2];
    const ParamDesc* row = FindRow(ecu.params, addr, 0);
    // The reply is as long as the row at that address. An address without a row, or with a size
    // outside 1..4, is read as one byte.
    const int size = row && row->size >= 1 && row->size <= 4 ? row->size : 1;
    r.send = true;
    r.data.assign(static_cast<std::size_t>(size), 0);
    ecu.FillBlock(r.data.data(), size, addr);
}

void RawWrite3(SimContext& ecu, std::span<const std::uint8_t> req, SimReply&) {
    const int addr = req[1] * 256 + req[2];
    // Runs before the byte is stored, so NoteRawWrite3 can still see the old value in memory.
    NoteRawWrite3(ecu, addr, req[3]);
    ecu.memory[addr] = req[3];
}

// --- raw type 4 ---

void RawIdent4(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // Opens the way for RawFrame4, which stays silent until this has been set.
    ecu.identified = true;
    // name 16, version 12, maker and date 12
    static const char kIdent[41] = "AVTRON M1.5.4   v2.07 sim   GAZ 12.2003 ";
    r.send = true;
    // Sends the 40 characters without the terminating zero; the fields are padded with blanks to
    // keep their widths of 16, 12 and 12.
    r.data.assign(kIdent, kIdent + 40);
}

void RawFrame4(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    if (!ecu.identified) return;  // after a power loss only E1 wakes it
    r.send = true;
    r.data.assign(18, 0);
    ecu.FillBlock(r.data.data(), 18, 0);
    // Set after FillBlock, which clears the whole buffer. badFrameEnd gives 00 in each frame and
    // is tested first, so a badFrameTail shot is not used up while it is on; a shot that hits
    // gives 12.
    r.data[17] = ecu.faults.badFrameEnd ? 0x00 : Take(ecu.faults.badFrameTail, 0x11) ? 0x12 : 0x11;
}

void RawPump4(SimContext& ecu, std::span<const std::uint8_t> req, SimReply&) {
    // EC switches the pump on and ED off. The reply is left unsent, so the tester sees silence.
    ecu.fuelPump = req[0] == 0xEC;
}

void RawSelfTest4(SimContext& ecu, std::span<const std::uint8_t>, SimReply&) { ecu.selfTest = true; }

// --- escaped types 0, 1, 6, 11 ---

void EscListSetup(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    bool known = true;
    // The list is kept even if a code is unknown and the reply says 01; EscFrame then sends one
    // byte for such a code, as ParamValue does for a code without a row.
    ecu.paramList.assign(req.begin() + 1, req.end());
    for (auto c : ecu.paramList)
        if (!ecu.ValueRow(c)) known = false;
    r.Set({static_cast<std::uint8_t>(known ? 0x00 : 0x01)});
}

void EscFrame(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // Values follow each other in the order of the list, with nothing between them, so the
    // receiver needs the row sizes to split them. An empty list still gives a reply, with no data.
    r.send = true;
    r.data.clear();
    for (auto c : ecu.paramList) {
        auto v = ecu.ParamValue(c);
        r.data.insert(r.data.end(), v.begin(), v.end());
    }
}

void EscReadParam(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // 'a' code [code ...]: the values one after the other (type 1 reads a fuel table a
    // quarter at a time, four codes in one request).
    if (req.size() < 2) return;
    r.send = true;
    r.data.clear();
    for (std::size_t i = 1; i < req.size(); ++i) {
        auto v = ecu.ParamValue(req[i]);
        r.data.insert(r.data.end(), v.begin(), v.end());
    }
}

void EscWrite(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // A refusal for a limited number of writes. It is tested before EscapedStore, so a refused
    // request reaches neither that nor the stored values.
    if (Take(ecu.faults.refusedWrite, 'b')) {
        r.Set({0x01});  // not acted on
        return;
    }
    // Requests that EscapedStore takes over end here, so writeRefused below affects only ordinary
    // parameter writes.
    if (EscapedStore(ecu, req, r)) return;
    // 'b' code value [code value ...]; a value takes its row's size ('b' 'b' + 32 bytes).
    if (ecu.faults.writeRefused) {
        r.Set({0x01});
        return;
    }
    // Walks code by code. With a 32-byte row, a request of 34 bytes is taken as one table: i is 1,
    // 1 + 32 is below 34, and i moves on to 34. If too few bytes follow, the row is written as a
    // single byte; a last code without a value is ignored.
    for (std::size_t i = 1; i + 1 < req.size();) {
        const ParamDesc* row = ecu.ValueRow(req[i]);
        const std::size_t size = row && row->size > 1 ? static_cast<std::size_t>(row->size) : 1;
        if (size > 1 && i + size < req.size()) {
            // Tables go straight into stored and skip WriteParam, so they trigger none of its side
            // effects on faults, take-overs or idle control.
            ecu.stored[req[i]].assign(req.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                      req.begin() + static_cast<std::ptrdiff_t>(i + 1 + size));
            i += 1 + size;
            continue;
        }
        ecu.WriteParam(req[i], req[i + 1]);
        i += 2;
    }
    r.Set({0x00});
}

void EscStream(SimContext& ecu, std::span<const std::uint8_t> req, SimReply&) {
    // No acknowledgement: the frames themselves answer (SimEcu sends them).
    ecu.streamCodes.assign(req.begin() + 1, req.end());
    // A request without codes ends the stream. The list replaces the earlier one, and the frame
    // count starts again from 0.
    ecu.streaming = !ecu.streamCodes.empty();
    ecu.streamSent = 0;
    ++ecu.stats.streamStarts;
}

void EscMonitorVersion(SimContext&, std::span<const std::uint8_t>, SimReply& r) { r.Set({0x12}); }

void EscFaultList(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    r.send = true;
    // A count and then pairs of number and flags. The list the constructor gives types 0, 6 and 11
    // would read 03 13 A0 18 40 23 20.
    r.data = {static_cast<std::uint8_t>(ecu.faultList.size())};
    for (auto [number, flags] : ecu.faultList) {
        r.data.push_back(number);
        r.data.push_back(flags);
    }
}


// Each entry covers a range of first bytes, and Respond takes the first that matches. A service
// missing here is refused with 7F, the service and 11.
constexpr SimHandlerEntry kKwp[] = {
    {0x81, 0x81, KwpStartCommunication}, {0x82, 0x82, KwpStopCommunication},
    {0x20, 0x20, KwpStopDiagnosticSession}, {0x3E, 0x3E, KwpTesterPresent},
    {0x21, 0x21, KwpReadLocalIds}, {0x11, 0x11, SimEcuReset}, {0x18, 0x18, KwpReadFaults},
    {0x14, 0x14, KwpClearFaults}, {0x1A, 0x1A, SimKwpIdentification}, {0x30, 0x30, KwpIoControl},
};
// Type 9 reads its block through the stricter KwpReadLocal and adds timing, converter, routine and
// freeze-frame services; one entry covers both 31 and 32.
constexpr SimHandlerEntry kKwp9[] = {
    {0x81, 0x81, KwpStartCommunication}, {0x82, 0x82, KwpStopCommunication},
    {0x20, 0x20, KwpStopDiagnosticSession}, {0x3E, 0x3E, KwpTesterPresent},
    {0x21, 0x21, KwpReadLocal}, {0x11, 0x11, SimEcuReset}, {0x83, 0x83, KwpAccessTiming},
    {0x18, 0x18, KwpReadFaults}, {0x14, 0x14, KwpClearFaults}, {0x1A, 0x1A, SimKwpIdentification},
    {0x30, 0x30, KwpIoControl}, {0x23, 0x23, Kwp9Adc}, {0x31, 0x32, Kwp9Routine},
    {0x17, 0x17, Kwp9FreezeFrame},
};
void AldlClearFaults(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    if (ecu.type != 5) return;
    // Only the stored faults in bytes 10 to 15 go; the current fault in byte 3 stays, so the
    // message shows it after clearing.
    for (int i = 10; i <= 15; ++i) ecu.memory.erase(i);
    r.Set({0x0A});
}

void AldlMode4(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // Byte k of the message is register 100 + k of the actuator table; type 8 clears its
    // faults with byte 3 = 40 (the fault still present stays).
    for (std::size_t k = 1; k < req.size(); ++k) ecu.memory[100 + static_cast<int>(k)] = req[k];
    NoteAldlMode4(ecu, req);
    r.Set({0x04});
}

void AldlMode0(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    // Drops the registers 101 to 110 that AldlMode4 sets, which ends those actuator commands.
    for (int k = 101; k <= 110; ++k) ecu.memory.erase(k);
    r.Set({0x00});
}

constexpr SimHandlerEntry kAldl[] = {
    {0x01, 0x01, AldlMode1}, {0x0A, 0x0A, AldlClearFaults}, {0x04, 0x04, AldlMode4},
    {0x00, 0x00, AldlMode0},
};
constexpr SimHandlerEntry kRaw3[] = {{'r', 'r', RawRead3}, {'w', 'w', RawWrite3}};
// A first byte outside this table gets no answer, as Respond sends a negative response in KWP
// framing only.
constexpr SimHandlerEntry kRaw4[] = {
    {0xE1, 0xE1, RawIdent4}, {0x11, 0x11, RawFrame4}, {0xEC, 0xED, RawPump4},
    {0xD1, 0xD1, RawSelfTest4},
};
constexpr SimHandlerEntry kEscaped[] = {
    {'d', 'd', EscListSetup}, {'c', 'c', EscFrame}, {'a', 'a', EscReadParam},
    {'b', 'b', EscWrite}, {0x01, 0x01, EscMonitorVersion}, {0x02, 0x02, EscFaultList},
    {0x51, 0x58, SimEscPassport}, {0x71, 0x71, EscStream},
};

// Decides whether an injected fault hits this request, and uses it up. times 0 is off, above 0 a
// number of hits, below 0 without end; service 0 fits any request. skip lets matching requests
// pass first: service 21, skip 2, times 1 hits the third 21 and no other. Each call may count, so
// call it once per request and only where the fault can take effect.
bool Take(FaultShot& f, std::uint8_t service) {
    if (f.times == 0) return false;
    if (f.service != 0 && f.service != service) return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    if (f.times > 0) --f.times;
    return true;
}
}  // namespace

// The framing picks the table; the type matters only where two types of the same framing differ, 9
// within KWP and 3 within raw.
std::span<const SimHandlerEntry> HandlersFor(int type) {
    switch (FramingOf(type)) {
    case SimFraming::Kwp: return type == 9 ? std::span<const SimHandlerEntry>(kKwp9) : kKwp;
    case SimFraming::Aldl: return kAldl;
    case SimFraming::Raw: return type == 3 ? std::span<const SimHandlerEntry>(kRaw3) : kRaw4;
    case SimFraming::Escaped: return kEscaped;
    }
    return {};
}

// ---------------------------------------------------------------- context

SimContext::SimContext(const SimConfig& config)
    : type(config.type), handheld(config.handheld),
      framing(config.handheld ? SimFraming::Escaped : FramingOf(config.type)), params(config.params),
      actuators(config.actuators), engine(config.start, config.inputs), parser(config.type, framing) {
    // The tester keeps its own data, so the ECU's memory, faults and service state below are not
    // set up for it.
    if (handheld) {
        handlers = TesterHandlers();
        tester = MakeTester(config, params);
        return;
    }
    handlers = HandlersFor(type);
    // The static part of each type's memory: local identifier, equipment, current faults.
    switch (type) {
    case 2: case 7: case 10:
        // Keys of memory are offsets in the block, so this is byte 0, the local identifier that
        // the read handlers leave to it.
        memory[0] = 0x01;
        memory[1] = 0x1F;  // equipment: O2 sensor, adsorber, EGR, knock, air temperature
        memory[5] = 0x01;  // one current fault
        storedFaults = {{0x0102, 0x01}, {0x0201, 0x00}, {0x0300, 0x00}, {0x9999, 0x00}};
        break;
    case 9:
        memory[0] = 0x01;
        storedFaults = {{0x0102, 0x60}, {0x0335, 0x20}};
        break;
    case 0: case 6: case 11: {
        // The top bit of the flags marks a fault still present. Here only 19 has it, so only 19
        // survives the clearing in WriteParam.
        faultList = {{19, 0xA0}, {24, 0x40}, {35, 0x20}};
        // Equipment: O2 sensor, knock sensor, air temperature, phase sensor; speed sensor;
        // adsorber; fuel pump, air conditioner; fan.
        stored[1] = {0x1E};
        stored[2] = {0x00};
        stored[3] = {0x04};
        stored[4] = {0x00};
        stored[5] = {0x92};
        stored[6] = {0x01};
        // Identification items; the block's name in DOS Cyrillic ("МИКАС 7.1").
        stored['t'] = {0x8C, 0x88, 0x8A, 0x80, 0x91, ' ', '7', '.', '1'};
        // Stores the characters without a terminator; ParamValue fills the rest of the row with
        // zeros.
        auto text = [this](int code, const char* t) { stored[code].assign(t, t + std::strlen(t)); };
        text('u', "0001234");
        text('v', "15.03.2004");
        text('w', "128");
        text('y', "4062-1000400");
        text('z', "XTH31105041234567");
        text('{', "12.03.2004");
        break;
    }
    case 4:
        memory[13] = 0x02;  // ERR21
        memory[14] = 0x08;  // ERR35
        break;
    case 5:
        memory[3] = 0x01;   // current fault
        memory[10] = 0x01;  // and stored
        break;
    case 8: memory[3] = 0x08; break;
    case 3: memory[0x7E] = 0x80; break;
    default: break;
    }
    // Both calls come last, so they find the type's memory and fault lists already filled.
    InitService(*this);
    SeedFaults(*this);
}

SimContext::~SimContext() = default;

const ParamDesc* SimContext::ValueRow(int code) const {
    // An exact code wins. Otherwise the low byte is compared, since a request carries one byte:
    // with no row 29 hex, a row 129 hex answers for it. Null means that no whole row fits.
    if (const ParamDesc* r = FindRow(params, code, 0)) return r;
    for (const ParamDesc& r : params)
        if ((r.code & 0xFF) == code && (r.mask & 0xFF) == 0) return &r;
    return nullptr;
}

// Writes the bound engine values into buf, which stands for the codes from base on. With addressed
// set, each row goes to its code minus base; without it, only bindings of onlyCode are used, so
// code 7 of type 0 applies its three flag bindings.
void SimContext::ApplyRoles(std::uint8_t* buf, int len, int base, bool addressed, int onlyCode) {
    const EngineState& e = engine.State();
    const bool hi = HighByteFirst(type);
    for (const RoleBinding& b : RoleBindings(type)) {
        if (!addressed && b.code != onlyCode) continue;
        const ParamDesc* row = FindRow(params, b.code, b.mask);
        if (!row) continue;
        const int at = row->code - base;
        const int size = (row->mask & 0xFF) ? 1 : row->size;
        // A row that does not fit completely is left out rather than cut, which keeps writes
        // inside buf. RawRead3 relies on this, as its buffer holds just one row.
        if (at < 0 || size < 1 || at + size > len) continue;
        EncodeValue(*row, RoleValueOf(b, e), hi, buf + at);
    }
}

// Builds a block in layers: zeros, engine values, stored memory, service state and forced bytes
// last. Memory is combined by OR, so it can set bits but not clear them: a model byte 02 with
// memory 01 gives 03.
void SimContext::FillBlock(std::uint8_t* buf, int len, int base) {
    std::fill(buf, buf + len, std::uint8_t{0});
    ApplyRoles(buf, len, base, true, 0);
    // A type 5 ECU that reports the crankshaft period as 0 while the shaft stands.
    if (type == 5 && faults.periodZero && engine.State().rpm <= 0.0)
        if (const ParamDesc* row = FindRow(params, 23, 0); row && row->code - base >= 0 &&
                                                           row->code - base + row->size <= len)
            std::fill_n(buf + (row->code - base), row->size, std::uint8_t{0});
    // Memory (static image and writes) wins over the model where both name a byte.
    for (auto it = memory.lower_bound(base); it != memory.end() && it->first < base + len; ++it)
        buf[it->first - base] = static_cast<std::uint8_t>(buf[it->first - base] | it->second);
    ServiceBlock(*this, buf, len, base);
    // Stays last, so that nothing after it can alter a forced byte.
    ApplyForcedRaw(*this, buf, len, base);
}

void SimContext::WriteParam(std::uint8_t code, std::uint8_t value) {
    // From now on ParamValue returns this byte in place of the engine's value, until the entry is
    // erased.
    stored[code] = {value};
    ServiceWrite(*this, code, value);
    // Program bits (register 0E): clearing the faults leaves those still present.
    if (type != 1 && code == 0x0E && (value & 0x08)) {
        // Faults without the top bit go, and the rest are reduced to that bit: 19 A0, 24 40 and 35
        // 20 become 19 80 alone.
        std::erase_if(faultList, [](const auto& f) { return (f.second & 0x80) == 0; });
        for (auto& f : faultList) f.second = 0x80;
    }
    // A take-over register: a released bit gives its parameter back to the ECU, whose
    // value then reads from the engine again.
    for (const ActuatorDesc& a : actuators) {
        // Looks for bits of this register that are now 0. An actuator whose parameter is the
        // register itself is passed over, or the value just written would be erased.
        if (a.reg != code || (value & a.bit) || a.paramCode == code) continue;
        // Several bits of one register may govern the same parameter; it is released only when
        // none of them is still set.
        bool held = false;
        for (const ActuatorDesc& b : actuators)
            if (b.reg == code && b.paramCode == a.paramCode && (value & b.bit)) held = true;
        if (!held) stored.erase(a.paramCode);
    }
    // External control of the idle air valve: EXCSSM of EXCL, the valve's set value.
    const int exclCode = type == 1 ? 4 : 11, ssmCode = type == 1 ? 52 : 91;
    // Looked up after the release loop, so a set value erased there counts as absent. Both entries
    // are checked again on each write, so it does not matter which of the two arrives first.
    const auto excl = stored.find(exclCode);
    const auto ssm = stored.find(ssmCode);
    if (excl != stored.end() && (excl->second[0] & 0x20) && ssm != stored.end())
        engine.SetExternalIdle(ssm->second[0]);
    else
        engine.SetExternalIdle(-1);
}

// Builds one frame of the running stream. It does its own wrapping, because it does not pass
// through Respond, and therefore carries none of the faults injected there.
std::vector<std::uint8_t> SimContext::StreamFrame() {
    std::vector<std::uint8_t> data;
    for (auto c : streamCodes) {
        auto v = ParamValue(c);
        data.insert(data.end(), v.begin(), v.end());
    }
    return WrapFrame(framing, type, data);
}

// Takes the first source that has a value: forced bytes, learned table, stored value, adjusted
// value, then the engine. Without a source the bytes are 0, and a code without a row is one byte
// long.
std::vector<std::uint8_t> SimContext::ParamValue(int code) {
    const ParamDesc* row = ValueRow(code);
    const int size = row ? std::max(1, row->size) : 1;
    std::vector<std::uint8_t> v(static_cast<std::size_t>(size), 0);
    if (ForcedRawBytes(*this, code, v)) return v;
    if (auto learnedTable = LearnedValue(*this, code)) return *learnedTable;
    auto s = stored.find(code);
    if (s != stored.end()) {
        // Keeps the length of the row whatever was stored: a longer value is cut and a shorter one
        // padded with zeros, so later values in a frame do not shift.
        std::copy_n(s->second.begin(), std::min(s->second.size(), v.size()), v.begin());
        return v;
    }
    if (const auto* a = AdjustedValue(*this, code)) {
        std::copy_n(a->begin(), std::min(a->size(), v.size()), v.begin());
        return v;
    }
    // The row's own code serves as base, which puts the value at offset 0 of the buffer.
    if (row) ApplyRoles(v.data(), size, row->code, false, row->code);
    return v;
}

std::optional<SimOutFrame> SimContext::Respond(std::span<const std::uint8_t> req, std::int64_t atMs) {
    // An empty request changes nothing, not even the engine's time; the code below reads req[0].
    if (req.empty()) return std::nullopt;
    // Comes before AdvanceTo, so that what it changes counts for the interval the engine is about
    // to run through.
    ApplyTesterEffects(*this);  // what the outputs held since the last request did
    engine.AdvanceTo(atMs);
    const EngineInputs& in = engine.Inputs();
    if (!in.ignition) {
        session = false;
        selfTest = false;
        ForgetOnPowerLoss(*this);
        return std::nullopt;  // the ECU has no power
    }
    // Requests lost here or for want of power are not counted in the statistics.
    if (ServiceDeaf(*this, atMs)) return std::nullopt;
    nowMs = atMs;
    ++stats.requests;
    ++stats.byFirstByte[req[0]];
    stats.lastRequests.emplace_back(req.begin(), req.end());
    // Keeps the last 32 requests, dropping the oldest.
    if (stats.lastRequests.size() > 32) stats.lastRequests.erase(stats.lastRequests.begin());

    const std::uint8_t sid = req[0];
    if (framing == SimFraming::Kwp) {
        // The session ends only when the gap is longer than the limit: with 5000 ms, a request
        // after 5000 is heard and one after 5001 is not. A negative lastFrameMs means there was no
        // earlier request.
        if (session && faults.dropSessionAfterIdleMs != 0 && lastFrameMs >= 0 &&
            atMs - lastFrameMs > static_cast<std::int64_t>(faults.dropSessionAfterIdleMs))
            session = false;
        lastFrameMs = atMs;
        if (!session) ReturnIoControl(*this);  // the end of a session returns all IO control
        // Without a session only StartCommunication is heard (an old session hears all).
        if (!session && !faults.staleSession && sid != 0x81) return std::nullopt;
    }

    // A silent ECU did not hear the request at all.
    if (Take(faults.silence, sid)) return std::nullopt;
    SimReply reply;
    bool handled = false;
    // A busy or refusing ECU does not act on the request.
    if (framing == SimFraming::Kwp) {
        // Busy is tried first, and a hit leaves the negative fault unused for a later request.
        // Either reply marks the request as handled, so the handler does not run.
        if (Take(faults.busy, sid)) reply.Set({0x7F, sid, 0x21});
        else if (Take(faults.negative, sid)) reply.Set({0x7F, sid, faults.negativeCode});
        handled = reply.send;
    }
    for (const SimHandlerEntry& h : handlers) {
        if (handled) break;
        if (sid >= h.first && sid <= h.last) {
            h.handler(*this, req, reply);
            // Set even if the handler chose to stay silent, which keeps the refusal below from
            // answering in its place.
            handled = true;
            break;
        }
    }
    if (!handled && framing == SimFraming::Kwp) reply.Set({0x7F, sid, 0x11});
    // Silent requests leave here, so the reply faults below are used up only by replies that
    // exist.
    if (!reply.send) return std::nullopt;

    if (framing == SimFraming::Kwp && sid == 0x81 && reply.data.size() == 3 &&
        reply.data[0] == 0xC1 && Take(faults.wrongKeyBytes, sid))
        reply.data[2] = 0x8E;
    if (Take(faults.wrongLength, sid)) {
        // wrongLengthBy may be negative; at least one byte is kept, and a longer reply is filled
        // with zeros. This happens before wrapping, so the frame is built around the altered data.
        const long n = std::max(1L, static_cast<long>(reply.data.size()) + faults.wrongLengthBy);
        reply.data.resize(static_cast<std::size_t>(n), 0);
    }
    WrapFaults wf;
    wf.badHeader = Take(faults.badHeader, sid);
    wf.header = faults.headerFault;
    wf.badChecksum = Take(faults.badChecksum, sid);
    wf.truncate = Take(faults.truncate, sid);
    SimOutFrame out;
    out.bytes = WrapFrame(framing, type, reply.data, wf);
    // Late start and gap do not change the bytes; they are passed on as marks for the code that
    // sends the frame.
    out.late = Take(faults.lateFirstByte, sid);
    out.gap = Take(faults.gap, sid);
    ++stats.replies;
    return out;
}

}  // namespace tarvix::ecu::sim
