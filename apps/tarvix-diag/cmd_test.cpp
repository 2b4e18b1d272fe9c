// test N: one engine test from a terminal, on the same core as the window. The settings
// come from flags (checked as the dialog checks them, stored only with --save); prompts go
// to the error stream as they change, the value at most once a second; --timeout (and
// Ctrl+C) is the stop button. The sheet goes to standard output as TSV or JSON.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "DiagCommand.h"
#include "DiagSets.h"
#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/service/WaitCondition.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimOperator.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuSelection.h"
#include "enginetests/EngineTests.h"
#include "enginetests/SheetClient.h"
#include "enginetests/SheetPage.h"
#include "platform/Signals.h"
#include "shell/PortMap.h"
#include "station/Station.h"
#include "workshop/Clients.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::diag {
namespace {

namespace et = enginetests;


bool ParseDouble(const std::string& s, double& v) {
    // from_chars ignores the locale, so "1.5" is accepted everywhere and "1,5" is refused because
    // the comma is left over.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // The comma operator puts both appends under the one if: first the backslash, then the
        // character itself.
        if (c == '"' || c == '\\') out += '\\', out += ch;
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else out += ch;
    }
    return out + "\"";
}

// "#N" or "N".
std::optional<std::uint32_t> ParseRecord(std::string s) {
    // One leading # is removed, so "#12" and "12" both give 12, while "#" alone leaves nothing and
    // fails. The unsigned type refuses "-1". Zero passes here and is turned down in CmdTest.
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Locale-free, trailing zeros dropped.
std::string Number(double v) {
    // JSON has no form for infinity or NaN, so null takes their place in the array and the later
    // values keep their positions.
    if (!std::isfinite(v)) return "null";
    // The six decimals guarantee a point at which the stripping of zeros stops: 100 goes from
    // "100.000000" to "100." and then "100", and 12.5 ends as "12.5". A tiny negative value
    // shrinks to "-0" and is given as "0".
    std::string t = ecu::FixedDecimals(v, 6);
    while (t.size() > 1 && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t == "-0" ? "0" : t;
}

// Stands in for the test window: RunEngineTest calls it for settings, waits, prompts and the
// runner loop. It answers without asking the operator and leaves refused, reason and stopReason
// for CmdTest to read once the test is over.
class CliHost final : public et::TestHost {
public:
    // The timeout runs from construction and covers the whole test, waits included. start_ is read
    // through clock_, so clock_ has to stay declared before it.
    CliHost(DiagEnv& env, std::map<int, double> flags, std::uint32_t timeoutMs,
            ecu::sim::SimOperator* op)
        : env_(env), flags_(std::move(flags)), clock_(env.station.GetClock()), op_(op),
          start_(clock_.TickMs()), timeoutMs_(timeoutMs) {}

    bool EditSettings(et::TestKind kind, et::TestSettings& s, const std::string& current) override {
        if (!current.empty()) env_.err << "Текущая температура: " << current << '\n';
        // Flags overwrite just the slots that were given; the rest of s stays as it came in. The
        // check after this therefore sees the combination that would really be used.
        for (auto [slot, v] : flags_) s[static_cast<std::size_t>(slot)] = v;
        const std::string refusal = et::CheckSettings(kind, s);
        if (!refusal.empty()) {
            env_.err << "tarvix-diag: " << refusal << '\n';
            // Lets CmdTest tell refused settings from a test stopped midway, as both end as
            // Stopped.
            refused = true;
            return false;
        }
        return true;
    }
    ecu::service::WaitUi& Waiting() override {
        // Each call replaces the previous object, so a reference from an earlier call must not be
        // used after it. The wait gets what is left of the common timeout: with 60 s allowed and
        // 20 s used, 40000 ms.
        wait_ = std::make_unique<ecu::service::ClockWaitUi>(
            clock_, Remaining(), [this](const ecu::service::WaitSample& s) {
                if (s.haveSpeed) Value("Частота вращения коленвала", s.speedText);
            });
        return *wait_;
    }
    void Prompt(const std::string& text) override {
        env_.err << text << '\n';
        // op_ is null unless the simulated operator was asked for; when present it reacts to the
        // same prompt text that is printed.
        if (op_) op_->OnPrompt(text);
    }
    int RunRunner(et::TestRunner& runner) override {
        return et::RunRunnerLoop(runner, clock_, et::kRunnerPeriodMs, [this](et::TestRunner& r) {
            const et::RunnerDisplay& d = r.Display();
            if (!d.value.empty()) Value(d.valueLabel, d.value);
            // Looked at on each pass of the loop, so Ctrl+C and the timeout end the test by the
            // same RequestStop() and the runner can finish in its own way.
            const bool interrupted = StopFlagOnTerminationSignals().load();
            if (interrupted || Remaining() == 0) {
                // The first cause is kept: later passes may ask for the stop again but do not
                // change the reason. If both apply at once, the interruption is named.
                if (!stopped_) stopReason = interrupted ? "прервано" : "время вышло (--timeout)";
                stopped_ = true;
                r.RequestStop();
            }
        });
    }
    int ShowSheet(const et::ResultSheet&, et::TestKind, const et::TestSettings&) override {
        // Closes at once, because CmdTest prints the sheet from the outcome after the run.
        return et::kSheetClose;
    }
    void Warning(const std::string& text) override {
        env_.err << text << '\n';
        // Remembered so that CmdTest does not add a general line about the ending after a cause
        // that has already been printed.
        reason = text;
    }
    void LinkError(const std::string& text) override {
        env_.err << text << '\n';
        reason = text;
    }
    void Ended() override {
        if (op_) op_->OnEnd();
    }

    bool TimedOut() { return Remaining() == 0; }
    bool refused = false;
    std::string reason;      // a warning or the link's error, already printed
    std::string stopReason;  // why the stop button was pressed

private:
    std::uint32_t Remaining() {
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10
        // gives 16 ms. Once the limit is reached the result is 0 and not a huge wrapped number.
        const std::uint32_t used = clock_.TickMs() - start_;
        return used >= timeoutMs_ ? 0 : timeoutMs_ - used;
    }
    void Value(const std::string& label, const std::string& value) {
        const std::uint32_t now = clock_.TickMs();
        // One limit serves all labels, so values at 0, 500 and 1000 ms print the first and the
        // third. shownAny_ lets the first value through even when the clock itself is still below
        // 1000.
        if (shownAny_ && now - lastShown_ < 1000) return;
        shownAny_ = true;
        lastShown_ = now;
        env_.err << (label.empty() ? "" : label + ": ") << value << '\n';
    }

    DiagEnv& env_;
    std::map<int, double> flags_;
    Clock& clock_;
    ecu::sim::SimOperator* op_;
    std::uint32_t start_, timeoutMs_;
    std::unique_ptr<ecu::service::ClockWaitUi> wait_;
    bool shownAny_ = false, stopped_ = false;
    std::uint32_t lastShown_ = 0;
};

void PrintSheet(DiagEnv& env, et::TestKind kind, const et::TestOutcome& out, bool json,
                const std::string& client) {
    if (!json) {
        // Without a sheet the tab-separated form prints nothing, while the JSON form still gives
        // an object with empty rows and the way the test ended.
        if (out.sheet) env.out << et::SheetTsv(*out.sheet, client);
        return;
    }
    std::string rows, values;
    if (out.sheet)
        for (const et::SheetRow& r : out.sheet->rows) {
            // Rows without a label are left out of both lists, so an entry in "values" always
            // belongs to the entry at the same place in "rows".
            if (r.label.empty()) continue;
            rows += std::string(rows.empty() ? "" : ", ") + "{\"label\": " + Json(r.label) +
                    ", \"value\": " + Json(r.value) + "}";
            values += std::string(values.empty() ? "" : ", ") + Number(r.number);
        }
    std::string settings;
    for (double v : out.settings) settings += std::string(settings.empty() ? "" : ", ") + Number(v);
    env.out << "{\"test\": " << Json(et::KindName(kind))
            << ", \"title\": " << Json(out.sheet ? out.sheet->title : "")
            << ", \"ecu\": " << env.station.Ecu().Type() << ", \"client\": " << Json(client)
            << ", \"end\": " << Json(et::EndName(out.end))
            << ", \"rows\": [" << rows << "], \"values\": [" << values
            << "], \"samples\": " << (out.sheet ? out.sheet->samples : 0) << ", \"settings\": ["
            << settings << "]}\n";
}

int CmdTest(DiagEnv& env) {
    if (env.args.empty()) return kExitUsage;
    const auto kind = et::ParseTestKind(env.args[0]);
    if (!kind) {
        env.err << "tarvix-diag: no test " << env.args[0] << '\n';
        return kExitUsage;
    }
    // The numbers are positions in TestSettings. In each pair the maximum comes before the
    // minimum: 0 and 1 for speed, 2 and 3 for the valve, 4 and 5 for temperature.
    static const std::map<std::string, int> kSlotFlags = {
        {"--time", 6},      {"--rpm-min", 1},  {"--rpm-max", 0}, {"--valve-min", 3},
        {"--valve-max", 2}, {"--temp-min", 5}, {"--temp-max", 4}};
    std::map<int, double> flags;
    bool json = false, save = false;
    std::optional<std::uint32_t> clientRecord;
    // Default limit in seconds: half an hour for the warm-up, one minute for the other tests.
    double timeoutS = *kind == et::TestKind::WarmUp ? 1800 : 60;
    for (std::size_t i = 1; i < env.args.size(); ++i) {
        const std::string& a = env.args[i];
        double v = 0;
        if (a == "--json") json = true;
        else if (a == "--save") save = true;
        else if (a == "--client" && i + 1 < env.args.size()) {
            clientRecord = ParseRecord(env.args[++i]);
            if (!clientRecord) {
                env.err << "tarvix-diag: --client: #REC\n";
                return kExitUsage;
            }
        }
        else if ((kSlotFlags.count(a) || a == "--timeout") && i + 1 < env.args.size() &&
                 ParseDouble(env.args[i + 1], v)) {
            if (a == "--timeout") {
                // The upper bound is one day; in milliseconds that is 86400000, which fits the
                // 32-bit timeout of CliHost.
                if (v <= 0 || v > 86400) return kExitUsage;
                timeoutS = v;
            } else {
                // A flag given twice keeps its last value.
                flags[kSlotFlags.at(a)] = v;
            }
            ++i;
        } else {
            // Also reached when a known flag lacks its value or the value is not a number, as in
            // "--time abc"; the message then names the flag.
            env.err << "tarvix-diag: test: bad argument " << a << '\n';
            return kExitUsage;
        }
    }
    for (auto [slot, v] : flags) {
        const auto shown = et::ShownSlots(*kind);
        // A setting this test does not show is refused, so the user does not believe that it had
        // an effect.
        if (std::find(shown.begin(), shown.end(), slot) == shown.end()) {
            env.err << "tarvix-diag: this test has no such setting\n";
            return kExitUsage;
        }
        (void)v;
    }
    // Refused before anything is asked of the mechanic (the stored values join them later
    // and are checked again then).
    et::TestSettings probe = et::DefaultSettings(*kind);
    for (auto [slot, v] : flags) probe[static_cast<std::size_t>(slot)] = v;
    bool pairGiven = false;
    // True when both ends of the test's minimum and maximum pair came from flags.
    if (auto pair = et::OrderedPair(*kind)) pairGiven = flags.count(pair->first) && flags.count(pair->second);
    // With one end given, the other is just a default here and may be replaced by a stored value,
    // so a minimum above the maximum is let pass and judged in EditSettings. With both given the
    // conflict is final and is refused now.
    if (std::string refusal = et::CheckSettings(*kind, probe);
        !refusal.empty() && (refusal != et::kMinBelowMax || pairGiven)) {
        env.err << "tarvix-diag: " << refusal << '\n';
        return kExitUsage;
    }
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitFailed;
    }
    const int type = env.station.Ecu().Type();
    if (!et::TestOffered(*kind, type)) {
        env.err << "tarvix-diag: the ECU type " << type << " has no " << et::KindName(*kind) << " test\n";
        return kExitFailed;
    }
    // The client chosen for the sheet becomes the station's current client, as the
    // clients list makes it in the window.
    std::string client;
    // The client is looked up before the engine is touched, so a wrong number does not cost a test
    // run. The base is released at the end of this block; the text in client is what the sheet
    // needs from it.
    if (clientRecord) {
        auto base = OpenBase(env);
        if (!base) return kExitFailed;
        workshop::ClientData data;
        // Record 0 is refused without a read, since ParseRecord lets it through.
        if (*clientRecord == 0 || !workshop::ReadClient(*base->database, *clientRecord, data)) {
            env.err << "tarvix-diag: no client #" << *clientRecord << '\n';
            return kExitFailed;
        }
        env.station.CurrentClient() = workshop::CurrentClient{*clientRecord, data.name};
        client = et::ClientAndCar(*base->database, env.station.CurrentClient().record);
    }
    // Declared before host, which keeps a bare pointer to it, so it is destroyed after host.
    std::unique_ptr<ecu::sim::SimOperator> op;
    if (env.options.simOperator)
        op = std::make_unique<ecu::sim::SimOperator>(*env.station.Simulator().Ecu());
    ecu::CEcuLink& link = env.station.Link();

    // Built as late as possible, because the timeout starts counting here and opening the base
    // should not use it up.
    CliHost host(env, flags, static_cast<std::uint32_t>(timeoutS * 1000), op.get());
    et::TestEnv tenv{link, env.station.Config(), host, env.station.GetClock(), save};
    StopFlagOnTerminationSignals();  // Ctrl+C is the stop button from here on
    const et::TestOutcome out = et::RunEngineTest(*kind, tenv);
    // The port is closed before the sheet is printed, and on the refusal path as well.
    link.ClosePort();

    // Settings refused in EditSettings are reported as wrong usage, and no sheet or JSON object is
    // printed for them.
    if (host.refused && out.end == et::TestEnd::Stopped) return kExitUsage;
    PrintSheet(env, *kind, out, json, client);
    // Success needs both a sheet and a finished test; a sheet from a test that was stopped is
    // still printed above, but the exit code says failed.
    if (out.sheet && out.end == et::TestEnd::Finished) return kExitOk;
    // A stop during a wait does not pass through RunRunner, so stopReason is still empty; if the
    // time is used up, the timeout is named as the cause here.
    if (host.stopReason.empty() && out.end == et::TestEnd::Stopped && host.TimedOut())
        host.stopReason = "время вышло (--timeout)";
    // The general line with the way of ending is printed when neither a stop reason nor an earlier
    // warning or link error has explained it.
    if (!host.stopReason.empty()) env.err << "tarvix-diag: test stopped: " << host.stopReason << '\n';
    else if (host.reason.empty()) env.err << "tarvix-diag: test " << et::EndName(out.end) << '\n';
    return kExitFailed;
}

// The test names in this help are written by hand, whereas ParseTestKind decides which are
// accepted, so a new test has to be added here too.
const DiagCommandRegistrar kTest(
    "test",
    "test N|cranking|start|acceleration|idle-acceleration|losses|warmup [--time S] [--rpm-min R] "
    "[--rpm-max R] [--valve-min V] [--valve-max V] [--temp-min C] [--temp-max C] [--save] "
    "[--timeout S] [--client #REC] [--json]: one engine test; the sheet as TSV or JSON (with "
    "--client the station's current client, named in the JSON)",
    CmdTest);

}  // namespace
}  // namespace tarvix::diag
