/*
 * Turns one line of operator text into one change of the simulated ECU. ApplyControl splits the
 * line at white space, and the first word picks the branch. The branches here check word count and
 * numbers before they call an Edit function, so a line they refuse changes nothing and leaves its
 * usage in error. The held and dtc commands go to ServiceControl and are the ones that can fill
 * output; a word no branch knows goes to ApplyTestControl last.
 */
#include "ecu/sim/SimControl.h"

#include "ecu/sim/SimTestControl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace tarvix::ecu::sim {

namespace {
// The whole word must be a number: 12x is refused, since parsing has to end at the last character.
// A leading plus is skipped because from_chars rejects it. out may already be written when false
// comes back, so callers use it only on true.
bool Number(const std::string& s, int base, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    if (base == 10) {
        // A decimal point whatever the locale (strtod would want a comma under ru_RU).
        const char* first = s.data() + (s[0] == '+' ? 1 : 0);
        const char* last = s.data() + s.size();
        const auto r = std::from_chars(first, last, out);
        if (r.ec != std::errc() || r.ptr != last) return false;
    } else {
        // strtol also takes a 0x prefix, so 21 and 0x21 both give 33 in base 16.
        out = static_cast<double>(std::strtol(s.c_str(), &end, base));
        if (!end || *end != 0) return false;
    }
    // Every number here ends up in an int or a 32-bit count: nan, inf or an exponent past
    // that range would not convert to anything meaningful.
    return std::isfinite(out) && std::fabs(out) <= 1e9;
}

bool OnOff(const std::string& s, bool& out) {
    if (s == "on") return out = true, true;
    if (s == "off") return out = false, true;
    return false;
}

// Returns a pointer into the f passed in, so it is good only as long as f is. Null means the word
// names no fault shot.
FaultShot* Shot(SimFaults& f, const std::string& name) {
    if (name == "silence") return &f.silence;
    if (name == "late") return &f.lateFirstByte;
    if (name == "gap") return &f.gap;
    if (name == "truncate") return &f.truncate;
    if (name == "checksum") return &f.badChecksum;
    if (name == "header") return &f.badHeader;
    if (name == "negative") return &f.negative;
    if (name == "busy") return &f.busy;
    if (name == "keybytes") return &f.wrongKeyBytes;
    if (name == "length") return &f.wrongLength;
    if (name == "refused-write") return &f.refusedWrite;
    if (name == "frame-tail") return &f.badFrameTail;
    return nullptr;
}
}  // namespace

bool ApplyControl(SimEcu& ecu, const std::string& line, std::string& error) {
    std::string output;
    return ApplyControl(ecu, line, error, output);
}

bool ApplyControl(SimEcu& ecu, const std::string& line, std::string& error, std::string& output) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    // Blank and comment lines succeed; the empty test comes first because without a word there is
    // no w[0] to look at.
    if (w.empty() || w[0][0] == '#') return true;
    const std::string& cmd = w[0];
    const std::string arg = w.size() > 1 ? w[1] : "";
    bool flag = false;
    double n = 0;
    error.clear();

    if (cmd == "held" || cmd == "dtc") return ecu.ServiceControl(w, error, output);
    if (cmd == "ignition" || cmd == "starter" || cmd == "wontstart") {
        // The comma sets the usage text and then yields false as the result.
        if (w.size() != 2 || !OnOff(arg, flag)) return error = cmd + " on|off", false;
        ecu.EditInputs([&](EngineInputs& i) {
            (cmd == "ignition" ? i.ignition : cmd == "starter" ? i.starter : i.wontStart) = flag;
        });
        return true;
    }
    if (cmd == "throttle" || cmd == "ambient" || cmd == "warmup") {
        if (w.size() != 2 || !Number(arg, 10, n)) return error = cmd + " NUMBER", false;
        ecu.EditInputs([&](EngineInputs& i) {
            (cmd == "throttle" ? i.throttle : cmd == "ambient" ? i.ambientC : i.warmupScale) = n;
        });
        return true;
    }
    // The operator's pedal in steps, for a terminal without typing numbers.
    if ((cmd == "+" || cmd == "-") && w.size() == 1) {
        // Held to 0..100: a + at 95 gives 100.
        ecu.EditInputs([&](EngineInputs& i) {
            i.throttle = std::clamp(i.throttle + (cmd == "+" ? 10.0 : -10.0), 0.0, 100.0);
        });
        return true;
    }
    if (cmd == "raw") {
        double code = 0, value = 0;
        if (w.size() != 3 || !Number(arg, 10, code) || code < 0 ||
            (w[2] != "off" && !Number(w[2], 10, value)))
            return error = "raw CODE VALUE|off", false;
        // Code and value are cut to whole numbers: 12.7 becomes 12.
        if (w[2] == "off") ecu.ClearRaw(static_cast<int>(code));
        else ecu.ForceRaw(static_cast<int>(code), static_cast<std::int64_t>(value));
        return true;
    }
    if (cmd == "unpowered" || cmd == "stale") {
        if (w.size() != 2 || !OnOff(arg, flag)) return error = cmd + " on|off", false;
        ecu.EditFaults([&](SimFaults& f) { (cmd == "unpowered" ? f.unpowered : f.staleSession) = flag; });
        return true;
    }
    if (cmd == "unplugged" || cmd == "unprogrammed-date") {
        if (w.size() != 2 || !OnOff(arg, flag)) return error = cmd + " on|off", false;
        ecu.EditService([&](bool& unplugged, bool& date) { (cmd == "unplugged" ? unplugged : date) = flag; });
        return true;
    }
    if (cmd == "length-by") {
        if (w.size() != 2 || !Number(arg, 10, n)) return error = "length-by BYTES", false;
        ecu.EditFaults([&](SimFaults& f) { f.wrongLengthBy = static_cast<int>(n); });
        return true;
    }
    if (cmd == "session-timeout" || cmd == "late-ms" || cmd == "gap-ms" || cmd == "negative-code") {
        // Negatives are refused because the fields are unsigned. negative-code is read as hex: 21
        // is stored as 33.
        if (w.size() != 2 || !Number(arg, cmd == "negative-code" ? 16 : 10, n) || n < 0)
            return error = cmd + " NUMBER", false;
        ecu.EditFaults([&](SimFaults& f) {
            if (cmd == "session-timeout") f.dropSessionAfterIdleMs = static_cast<std::uint32_t>(n);
            else if (cmd == "late-ms") f.lateFirstByteMs = static_cast<std::uint32_t>(n);
            else if (cmd == "gap-ms") f.gapMs = static_cast<std::uint32_t>(n);
            else f.negativeCode = static_cast<std::uint8_t>(n);
        });
        return true;
    }
    if (cmd == "header-byte") {
        HeaderFault h;
        if (arg == "format") h = HeaderFault::Format;
        else if (arg == "target") h = HeaderFault::Target;
        else if (arg == "source") h = HeaderFault::Source;
        else if (arg == "length") h = HeaderFault::Length;
        else return error = "header-byte format|target|source|length", false;
        ecu.EditFaults([&](SimFaults& f) { f.headerFault = h; });
        return true;
    }
    // probe only answers whether cmd names a shot; the real one is looked up again inside
    // EditFaults, on the SimFaults handed to the lambda.
    SimFaults probe;
    if (Shot(probe, cmd)) {
        // No count means always: "silence" alone keeps kAlways, "busy 3 21" gives a count of 3 and
        // service 0x21, and "busy off" gives a count of 0.
        int times = kAlways;
        if (w.size() > 1) {
            if (arg == "off") times = 0;
            else if (arg != "always" && (!Number(arg, 10, n) || n < 0)) return error = cmd + " [N|always|off] [SERVICE]", false;
            else if (arg != "always") times = static_cast<int>(n);
        }
        double service = 0;
        if (w.size() > 2 && (!Number(w[2], 16, service) || service < 0 || service > 255))
            return error = "service is a hex byte", false;
        if (w.size() > 3) return error = cmd + " [N|always|off] [SERVICE]", false;
        ecu.EditFaults([&](SimFaults& f) {
            *Shot(f, cmd) = FaultShot{times, static_cast<std::uint8_t>(service)};
        });
        return true;
    }
    bool handled = false;
    // handled tells a test command that was refused from a word that is not known there either:
    // the first returns ok as it is, the second falls through to the message below. ok is set
    // before handled is read, so the call has filled it in by then.
    if (const bool ok = ApplyTestControl(ecu, w, handled, error); handled) return ok;
    error = "unknown command " + cmd;
    return false;
}

}  // namespace tarvix::ecu::sim
