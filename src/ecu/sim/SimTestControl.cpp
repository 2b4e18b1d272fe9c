/*
 * Carries out one control line that changes the simulated car. The first word picks a branch,
 * which checks the argument count and range before it edits anything, so a refused line leaves the
 * ECU as it was. Engine behaviour goes through EditModel, while the on/off switches and the stream
 * stop go through EditFaults. A refusal puts the expected form into error.
 */
#include "ecu/sim/SimTestControl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ecu/sim/EngineModel.h"

namespace tarvix::ecu::sim {

namespace {
// Takes the string only when all of it is a number: "12x" stops before the end and fails. The
// magnitude limit of 1e6 also keeps the later conversion to int in range.
bool Number(const std::string& s, double& out) {
    if (s.empty()) return false;
    // A decimal point whatever the locale (strtod would want a comma under ru_RU).
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    const char* last = s.data() + s.size();
    const auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(out) && std::fabs(out) <= 1e6;
}
}  // namespace

bool ApplyTestControl(SimEcu& ecu, const std::vector<std::string>& w, bool& handled,
                      std::string& error) {
    handled = true;
    // The caller must pass at least one word; an empty list has no w[0].
    const std::string& cmd = w[0];
    const std::string arg = w.size() > 1 ? w[1] : "";
    const bool oneArg = w.size() == 2;
    double n = 0;
    // Edits a copy of the model's present faults and sets it whole, so faults from earlier lines
    // stay in force. It returns true so that a branch can end with it.
    auto faults = [&](auto edit) {
        ecu.EditModel([&](EngineModel& m) {
            EngineFaults f = m.Faults();
            edit(f);
            m.SetFaults(f);
        });
        return true;
    };
    // A bare command means on. Extra words after "on" pass here, so the caller checks the count
    // first.
    auto onOff = [&](bool& out) {
        if (w.size() == 1 || arg == "on") return out = true, true;
        if (arg == "off" && oneArg) return out = false, true;
        return false;
    };

    if (cmd == "stall") {
        if (w.size() != 1) return error = "stall", false;
        ecu.EditModel([](EngineModel& m) { m.Stall(); });
        return true;
    }
    if (cmd == "cold") {
        if (!oneArg || !Number(arg, n) || n < -40 || n > 120) return error = "cold C", false;
        ecu.EditModel([&](EngineModel& m) { m.SetCold(n); });
        return true;
    }
    if (cmd == "battery") {
        using B = EngineFaults::Battery;
        B b;
        if (arg == "ok") b = B::Healthy;
        else if (arg == "weak") b = B::Weak;
        else if (arg == "flat") b = B::Flat;
        else return error = "battery ok|weak|flat", false;
        if (!oneArg) return error = "battery ok|weak|flat", false;
        return faults([&](EngineFaults& f) { f.battery = b; });
    }
    if (cmd == "hard-start" || cmd == "idle-high") {
        if (!oneArg) return error = cmd + (cmd == "idle-high" ? " RPM|off" : " S|off"), false;
        if (arg == "off") n = 0;
        else if (!Number(arg, n) || n < 0) return error = cmd + " NUMBER|off", false;
        return faults([&](EngineFaults& f) { (cmd == "hard-start" ? f.hardStartS : f.idleHighRpm) = n; });
    }
    if (cmd == "power" || cmd == "losses" || cmd == "coolant-lag") {
        // Only the two factors have the 0.05 to 20 limits: "power 0.04" is refused, "coolant-lag
        // 0" is taken.
        if (!oneArg || !Number(arg, n) || n < 0 || (cmd != "coolant-lag" && (n < 0.05 || n > 20)))
            return error = cmd + " NUMBER", false;
        return faults([&](EngineFaults& f) {
            (cmd == "power" ? f.power : cmd == "losses" ? f.losses : f.coolantLagS) = n;
        });
    }
    if (cmd == "thermostat") {
        if (!oneArg || (arg != "ok" && arg != "open")) return error = "thermostat ok|open", false;
        return faults([&](EngineFaults& f) { f.thermostatOpen = arg == "open"; });
    }
    if (cmd == "idle-valve") {
        using V = EngineFaults::IdleValve;
        V v;
        if (arg == "ok") v = V::Healthy;
        else if (arg == "slow") v = V::Slow;
        else if (arg == "stuck") v = V::Stuck;
        else return error = "idle-valve ok|slow|stuck", false;
        if (!oneArg) return error = "idle-valve ok|slow|stuck", false;
        return faults([&](EngineFaults& f) { f.idleValve = v; });
    }
    if (cmd == "write-refused" || cmd == "period-zero" || cmd == "frame-end") {
        bool on = false;
        if (w.size() > 2 || !onOff(on)) return error = cmd + " [on|off]", false;
        ecu.EditFaults([&](SimFaults& f) {
            (cmd == "write-refused" ? f.writeRefused : cmd == "period-zero" ? f.periodZero : f.badFrameEnd) = on;
        });
        return true;
    }
    if (cmd == "stream-stop") {
        if (!oneArg) return error = "stream-stop N|off", false;
        // Negative numbers are refused below, so -1 can only mean off; 0 is a valid count.
        if (arg == "off") n = -1;
        else if (!Number(arg, n) || n < 0 || n != std::floor(n)) return error = "stream-stop N|off", false;
        ecu.EditFaults([&](SimFaults& f) { f.streamStopAfter = static_cast<int>(n); });
        return true;
    }
    // error stays untouched here, so the caller can try its own commands with the same words.
    handled = false;
    return false;
}

}  // namespace tarvix::ecu::sim
