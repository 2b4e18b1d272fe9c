// connect, read, live: the ECU link from a terminal. Questions are answered No by the
// terminal's prompter and the wait-for-link dialog gives up after --wait seconds, so a
// script never hangs.
#include <charconv>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "ecu/link/EcuLink.h"
#include "ecu/link/FramePacing.h"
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

bool ParseNumber(const std::string& s, int& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A parameter named on the command line: a short name, CODE/MASK, #ROW or a role.
int ResolveParam(const ecu::EcuSelection& sel, const std::string& p, std::string& error) {
    const auto table = sel.Params();
    if (p.size() > 1 && p[0] == '#') {
        int row = -1;
        if (ParseNumber(p.substr(1), row) && row >= 0 && static_cast<std::size_t>(row) < table.size())
            return row;
        error = "no row " + p.substr(1);
        return -1;
    }
    if (auto slash = p.find('/'); slash != std::string::npos) {
        int code = 0, mask = 0;
        if (ParseNumber(p.substr(0, slash), code) && ParseNumber(p.substr(slash + 1), mask)) {
            const int row = ecu::FindParam(table, code, mask, false);
            if (row >= 0) return row;
            error = "no parameter " + p;
            return -1;
        }
        // Not two numbers: a short name with a slash in it ("Возд/Топл").
    }
    const ecu::WellKnownCodes& c = sel.Codes();
    const std::pair<const char*, std::int32_t> roles[] = {
        {"rpm", c.rpm},         {"coolant", c.coolant},     {"throttle", c.throttle},
        {"battery", c.battery}, {"injection", c.injection}, {"airflow", c.airflow},
    };
    for (auto [name, code] : roles) {
        if (p != name) continue;
        const int row = code == ecu::kNoCode ? -1 : ecu::FindParam(table, code, 0, false);
        if (row < 0) error = "this ECU type has no " + p;
        return row;
    }
    const int row = ecu::FindParamByShortName(table, cp1251::FromUtf8(p));
    if (row < 0) error = "no parameter " + p;
    return row;
}

std::string ShortOf(const ecu::ParamDesc& r, int row) {
    const auto s = cp1251::FixedText(r.shortName, sizeof r.shortName);
    return s.empty() ? "#" + std::to_string(row) : cp1251::ToUtf8(s);
}

bool ResolveAll(DiagEnv& env, const std::vector<std::string>& names, std::vector<int>& rows) {
    for (const std::string& p : names) {
        std::string error;
        const int row = ResolveParam(env.station.Ecu(), p, error);
        if (row < 0) {
            env.err << "tarvix-diag: " << error << '\n';
            return false;
        }
        rows.push_back(row);
    }
    return true;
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

std::vector<std::string> FirstStandardSet(const ecu::EcuSelection& sel) {
    std::vector<std::string> names;
    const auto sets = sel.StandardSets();
    if (sets.empty()) return names;
    for (const auto& slot : sets.front().slots) {
        const auto name = cp1251::FixedText(slot, sizeof slot);
        if (!name.empty()) names.push_back(cp1251::ToUtf8(name));
    }
    return names;
}

int CmdLive(DiagEnv& env) {
    std::vector<std::string> names;
    int frames = 20;
    bool csv = false;
    for (std::size_t i = 0; i < env.args.size(); ++i) {
        const std::string& a = env.args[i];
        if (a == "--csv") {
            csv = true;
        } else if (a == "--frames") {
            if (i + 1 >= env.args.size() || !ParseNumber(env.args[i + 1], frames) || frames < 0)
                return kExitUsage;
            ++i;
        } else {
            names.push_back(a);
        }
    }
    if (!RequireType(env)) return kExitFailed;
    // Without parameters the type's first standard set is shown, as the live window would.
    if (names.empty()) names = FirstStandardSet(env.station.Ecu());
    if (names.empty() || names.size() > static_cast<std::size_t>(ecu::kMaxSetEntries))
        return kExitUsage;
    std::vector<int> rows;
    if (!ResolveAll(env, names, rows)) return kExitFailed;
    LinkSession s(env);
    if (!s.link->SetupParamList(rows)) return Failed(env, s);

    const char sep = csv ? ',' : '\t';
    env.out << "ms";
    for (const std::string& n : names) env.out << sep << n;
    env.out << '\n';
    const auto table = env.station.Ecu().Params();
    std::uint32_t first = 0;
    ecu::PollFrames(*s.link, rows, frames, [&](const ecu::PacedFrame& f) {
        if (f.index == 0) first = f.startMs;
        env.out << (f.startMs - first);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            env.out << sep;
            if (f.ok) env.out << ecu::FormatValue(table[static_cast<std::size_t>(rows[i])], f.values[i]);
        }
        env.out << '\n';
        env.out.flush();
        return true;
    });
    return kExitOk;
}

const DiagCommandRegistrar kConnect("connect", "connect: open the port and connect to the ECU",
                                    CmdConnect);
const DiagCommandRegistrar kRead("read", "read P...: read parameters (short name, CODE/MASK, #ROW, "
                                 "rpm, coolant, throttle, battery, injection, airflow)",
                                 CmdRead);
const DiagCommandRegistrar kLive("live", "live [P...] [--frames N] [--csv]: stream frames at the "
                                 "poll period (no P: the type's first standard set)",
                                 CmdLive);

}  // namespace
}  // namespace tarvix::diag
