// params, actuators: the current ECU type's parameter and actuator tables as TSV, texts in
// UTF-8, numbers in the C locale's shortest exact form.
#include <charconv>
#include <ostream>
#include <string>

#include "DiagCommand.h"
#include "ecu/tables/EcuSelection.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"

namespace tarvix::diag {
namespace {

// N is deduced from the array, so the full field width reaches FixedText, and a call with a plain
// pointer does not compile.
template <std::size_t N>
std::string Text(const char (&area)[N]) {
    return cp1251::ToUtf8(cp1251::FixedText(area, N));
}

std::string Number(double v) {
    char buf[32];
    // Gives the shortest digits that read back as the same double, so 0.1 stays 0.1 whatever the
    // locale. to_chars writes no terminator, which is why the string is built from buf up to end.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::string ImageByte(std::int32_t index) {
    // kSpareByte is a marker and not an index, so it is printed as a word that cannot be mistaken
    // for a byte position.
    return index == ecu::kSpareByte ? std::string("spare") : std::to_string(index);
}

bool RequireType(DiagEnv& env) {
    if (env.station.Ecu().Selected()) return true;
    env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
    return false;
}

int CmdParams(DiagEnv& env) {
    if (!env.args.empty()) return kExitUsage;
    if (!RequireType(env)) return kExitFailed;
    // The names here and the fields written in the loop must stay in the same order, as nothing
    // else ties a column to its heading.
    env.out << "row\tcode\tmask\tshort\tname\tunit\tsize\tscale\toffset\tsigned\tmin\tmax\tdisplay\n";
    auto table = env.station.Ecu().Params();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ecu::ParamDesc& r = table[i];
        // The & turns the mask into an int between 0 and 255, so it prints as a number: a byte
        // holding -128 comes out as 128.
        env.out << i << '\t' << r.code << '\t' << (r.mask & 0xFF) << '\t' << Text(r.shortName)
                << '\t' << Text(r.name) << '\t' << Text(r.unit) << '\t' << r.size << '\t'
                << Number(r.scale) << '\t' << Number(r.offset) << '\t' << r.isSigned << '\t'
                << Number(r.minimum) << '\t' << Number(r.maximum) << '\t' << r.display << '\n';
    }
    return kExitOk;
}

int CmdActuators(DiagEnv& env) {
    if (!env.args.empty()) return kExitUsage;
    if (!RequireType(env)) return kExitFailed;
    const ecu::EcuSelection& sel = env.station.Ecu();
    env.out << "row\tregister\tbit\tcode\tmask\tinverted\tcontrol\tstate\tkind\tname\n";
    auto acts = sel.Actuators();
    for (std::size_t i = 0; i < acts.size(); ++i) {
        const ecu::ActuatorDesc& a = acts[i];
        // The int casts keep byte-sized fields from being written as characters; a value of 9
        // would otherwise come out as a tab and shift the columns. The last column finds the name
        // by code and mask together.
        env.out << i << '\t' << a.reg << '\t' << int(a.bit) << '\t' << a.paramCode << '\t'
                << int(a.paramMask) << '\t' << a.inverted << '\t' << ImageByte(a.controlByte)
                << '\t' << ImageByte(a.stateByte) << '\t' << a.kind << '\t'
                << sel.ParamNameOrPlaceholder(a.paramCode, a.paramMask) << '\n';
    }
    return kExitOk;
}

// Name, help text and handler are handed over by the constructor during static initialisation; no
// call in the code above leads to the handlers.
const DiagCommandRegistrar regParams(
    "params", "params: list the parameter table of the ECU type (TSV)", CmdParams);
const DiagCommandRegistrar regActuators(
    "actuators", "actuators: list the actuator table of the ECU type (TSV)", CmdActuators);

}  // namespace
}  // namespace tarvix::diag
