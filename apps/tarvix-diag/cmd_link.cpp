// connect, read: the ECU link from a terminal. Questions are answered No by the
// terminal's prompter and the wait-for-link dialog gives up after --wait seconds, so a
// script never hangs.
#include <charconv>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "DiagParams.h"
#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuSelection.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"

namespace tarvix::diag {
namespace {

// The station's link on the configured port (or the --port override), "SIM" for the
// simulated ECU; closed again when the command is done.
struct LinkSession {
    explicit LinkSession(DiagEnv& env) : station(env.station), link(&env.station.Link()) {}
    ~LinkSession() { link->ClosePort(); }
    int Open() { return link->OpenPort(station.GetSettings().port, false); }

    station::Station& station;
    ecu::CEcuLink* link;
};

bool RequireType(DiagEnv& env) {
    if (env.station.Ecu().Selected()) return true;
    env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
    return false;
}

int Failed(DiagEnv& env, const LinkSession& s) {
    const std::string text = s.link->LastError();
    if (!env.prompter.Printed(text)) env.err << text << '\n';
    return kExitFailed;
}





int CmdConnect(DiagEnv& env) {
    if (!env.args.empty()) return kExitUsage;
    if (!RequireType(env)) return kExitFailed;
    LinkSession s(env);
    if (!s.Open()) return Failed(env, s);
    env.out << "connected\n";
    return kExitOk;
}

int CmdRead(DiagEnv& env) {
    if (env.args.empty()) return kExitUsage;
    if (!RequireType(env)) return kExitFailed;
    std::vector<int> rows;
    if (!ResolveAll(env, env.args, rows)) return kExitFailed;
    LinkSession s(env);
    if (!s.Open()) return Failed(env, s);
    const auto table = env.station.Ecu().Params();
    for (int row : rows) {
        double v = 0;
        if (!s.link->ReadParam(row, v, true)) return Failed(env, s);
        const ecu::ParamDesc& r = table[static_cast<std::size_t>(row)];
        env.out << ShortOf(r, row) << '\t' << ecu::FormatValue(r, v) << '\t'
                << cp1251::ToUtf8(cp1251::FixedText(r.unit, sizeof r.unit)) << '\n';
    }
    return kExitOk;
}



const DiagCommandRegistrar kConnect("connect", "connect: open the port and connect to the ECU",
                                    CmdConnect);
const DiagCommandRegistrar kRead("read", "read P...: read parameters (short name, CODE/MASK, #ROW, "
                                 "rpm, coolant, throttle, battery, injection, airflow)",
                                 CmdRead);

}  // namespace
}  // namespace tarvix::diag
