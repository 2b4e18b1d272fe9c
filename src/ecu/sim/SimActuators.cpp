/*
 * Keeps track of what a tester has taken over in the simulated ECU and hands it back. The request
 * functions note or answer writes in the shared SimContext; ReturnIoControl and IgnitionOff undo
 * them, and HeldOutputs lists what is left. Where a hold is kept depends on the framing: relays
 * and sliders for KWP, stored registers for escaped, memory cells for ALDL, the pump flag and
 * saved old bytes for raw. The SimEcu members at the end take the lock and then call the free
 * functions, which do no locking themselves.
 */
#include "ecu/sim/SimActuators.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {

namespace {

std::string Hex(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

}  // namespace

// True means the request was recognised, even when it is refused: an n outside 1..3 gets reply 01
// and stores nothing. With n = 2 the current value of code 66 is copied into adjustments, which
// IgnitionOff leaves alone.
bool EscapedStore(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() != 5 || req[0] != 'b' || req[1] != 0x0E || req[2] != 0x01 || req[3] != 0x7C)
        return false;
    static constexpr int kCodes[] = {65, 66, 40};
    if (req[4] < 1 || req[4] > 3) {
        r.Set({0x01});
        return true;
    }
    const int code = kCodes[req[4] - 1];
    ecu.act.adjustments[code] = ecu.ParamValue(code);
    r.Set({0x00});
    return true;
}

const std::vector<std::uint8_t>* AdjustedValue(const SimContext& ecu, int code) {
    const auto it = ecu.act.adjustments.find(code);
    return it == ecu.act.adjustments.end() ? nullptr : &it->second;
}

void NoteRoutine(SimContext& ecu, std::span<const std::uint8_t> req) {
    if (req.size() >= 3 && req[0] == 0x31) ecu.act.routine = req[2];
    if (req.size() >= 2 && req[0] == 0x32) ecu.act.routine = -1;
}

// The caller has to have checked the service byte, as only the type, the length and option 70 are
// tested here.
bool Idle9(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (ecu.type != 9 || req.size() < 3 || req[1] != 0x70) return false;
    const std::uint8_t op = req[2];
    // -1 means no raise and is reported as 0.
    const auto raise = static_cast<std::uint8_t>(std::max(0, ecu.act.idleRaise));
    if (op == 0x01) {
        r.Set({0x70, 0x70, 0x01, raise});
    } else if (op == 0x07 && req.size() >= 4) {
        ecu.act.idleRaise = req[3];
        ecu.engine.SetExternalIdle(-1);
        r.Set({0x70, 0x70, 0x07, req[3], 0x00});
    } else if (op == 0x00) {
        ecu.act.idleRaise = -1;
        r.Set({0x70, 0x70, 0x00, 0, 0, 0, 0});
    } else {
        r.Set({0x7F, 0x30, 0x12});
    }
    return true;
}

void NoteRawWrite3(SimContext& ecu, int addr, std::uint8_t value) {
    bool actuator = false;
    for (const ActuatorDesc& a : ecu.actuators)
        if (a.paramCode == addr && a.kind != 0) actuator = true;
    if (!actuator) return;
    // Only the first write saves the old byte; a second one would otherwise save the tester's own
    // value. With 20 saved, writing 55 keeps the hold and writing 20 again ends it.
    if (!ecu.act.raw3Before.count(addr)) {
        std::uint8_t now = 0;
        ecu.FillBlock(&now, 1, addr);
        ecu.act.raw3Before[addr] = now;
    }
    if (ecu.act.raw3Before[addr] == value) {
        ecu.memory.erase(addr);
        ecu.act.raw3Before.erase(addr);
    }
}

void ReturnIoControl(SimContext& ecu) {
    // Tested before the maps are cleared, as afterwards nothing would show that a relay or slider
    // had been held.
    if (!ecu.relays.empty() || !ecu.sliders.empty()) ecu.engine.SetExternalIdle(-1);
    ecu.relays.clear();
    ecu.sliders.clear();
    ecu.act.routine = -1;
    ecu.act.idleRaise = -1;
}

void IgnitionOff(SimContext& ecu) {
    ReturnIoControl(ecu);
    switch (ecu.framing) {
    case SimFraming::Escaped:
        for (const ActuatorDesc& a : ecu.actuators) {
            if (a.kind == 0) continue;
            ecu.stored.erase(a.reg);
            ecu.stored.erase(a.paramCode);
        }
        ecu.engine.SetExternalIdle(-1);
        break;
    case SimFraming::Aldl:
        for (int k = 101; k <= 110; ++k) ecu.memory.erase(k);
        break;
    case SimFraming::Raw:
        ecu.fuelPump = false;
        for (auto [addr, before] : ecu.act.raw3Before) ecu.memory.erase(addr);
        ecu.act.raw3Before.clear();
        break;
    case SimFraming::Kwp: break;
    }
}

std::vector<std::string> HeldOutputs(SimContext& ecu) {
    std::vector<std::string> held;
    switch (ecu.framing) {
    case SimFraming::Kwp:
        // With the session gone the controls are returned first, so merely asking can change the
        // state.
        if (!ecu.session) ReturnIoControl(ecu);
        for (auto [reg, v] : ecu.relays) held.push_back("30 " + Hex(reg) + " relay=" + Hex(v));
        for (auto [reg, v] : ecu.sliders) held.push_back("30 " + Hex(reg) + " value=" + Hex(v));
        if (ecu.act.routine >= 0) held.push_back("31 10 " + Hex(ecu.act.routine));
        if (ecu.act.idleRaise >= 0) held.push_back("30 70 raise=" + Hex(ecu.act.idleRaise));
        break;
    case SimFraming::Escaped: {
        // Rows sharing a register are merged so that it is listed once: bits 01 and 04 give mask
        // 05, so a stored 04 is listed and a stored 08 is not.
        std::map<int, int> direct;   // register → bits its rows switch
        std::set<int> takeOver;
        for (const ActuatorDesc& a : ecu.actuators) {
            if (a.kind == 0) continue;
            if (a.reg == a.paramCode) direct[a.reg] |= a.bit;
            else takeOver.insert(a.reg);
        }
        for (int reg : takeOver) {
            const auto it = ecu.stored.find(reg);
            if (it != ecu.stored.end() && !it->second.empty() && it->second[0] != 0)
                held.push_back(Hex(reg) + "=" + Hex(it->second[0]));
        }
        for (auto [reg, bits] : direct) {
            const auto it = ecu.stored.find(reg);
            if (it != ecu.stored.end() && !it->second.empty() && (it->second[0] & bits))
                held.push_back(Hex(reg) + "=" + Hex(it->second[0]));
        }
        break;
    }
    case SimFraming::Aldl:
        for (int k = 101; k <= 110; ++k) {
            const auto it = ecu.memory.find(k);
            if (it != ecu.memory.end() && it->second != 0)
                held.push_back("mode4[" + std::to_string(k - 100) + "]=" + Hex(it->second));
        }
        break;
    case SimFraming::Raw:
        if (ecu.fuelPump) held.push_back("EC");
        for (auto [addr, before] : ecu.act.raw3Before) held.push_back("w " + Hex(addr));
        break;
    }
    return held;
}

// ---------------------------------------------------------------- SimEcu

std::vector<std::string> SimEcu::HeldOutputs() {
    std::lock_guard lock(mu_);
    // The sim:: prefix is needed: inside the class the plain name would find this member.
    return sim::HeldOutputs(*ctx_);
}

bool SimEcu::ServiceControl(const std::vector<std::string>& words, std::string& error,
                            std::string& output) {
    std::lock_guard lock(mu_);
    if (words.empty()) return false;
    if (words[0] == "held" && words.size() == 1) {
        // Calls the free function because the member would try to take mu_ again. Text is
        // appended, so output has to come in empty for "none" to appear.
        for (const std::string& h : sim::HeldOutputs(*ctx_)) output += h + "\n";
        if (output.empty()) output = "none\n";
        return true;
    }
    if (words[0] == "dtc") return ApplyDtcControl(*ctx_, words, error, output);
    error = "unknown command " + words[0];
    return false;
}

}  // namespace tarvix::ecu::sim
