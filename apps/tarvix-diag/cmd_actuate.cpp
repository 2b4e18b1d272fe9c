// actuate, adjust: the actuator bar from a terminal, on the same core. Whatever happens
// (an error, Ctrl-C, SIGTERM) the outputs are given back before the command ends.
#include <charconv>
#include <cmath>
#include <iostream>
#include <ostream>
#include <string>

#include "ServiceLink.h"
#include "ecu/service/Actuators.h"
#include "ecu/tables/Decode.h"
#include "platform/Cp1251.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"

namespace tarvix::diag {
namespace {

using namespace ecu::service;

// Questions answered Yes with --yes, or by the operator typing y/yes/д/да at a terminal;
// everything else goes to the terminal's prompter.
class AdjustPrompter final : public Prompter {
public:
    // The inner prompter is not owned and may be null; questions and link waits then answer false
    // and messages are dropped.
    AdjustPrompter(Prompter* inner, bool yes) : inner_(inner), yes_(yes) {}
    void Message(std::string_view text, MsgIcon icon, std::string_view caption, bool beep,
                 bool systemModal) override {
        if (inner_) inner_->Message(text, icon, caption, beep, systemModal);
    }
    bool AskYesNo(std::string_view text, std::string_view caption) override {
        // Recorded before any answer is given, so CmdAdjust can tell afterwards whether closing
        // the actuator led to a question at all.
        asked.emplace_back(text);
        if (yes_) {
            std::cerr << text << " - yes\n";
            return true;
        }
        // The question is written to stderr and the answer read from stdin, so both must be
        // terminals; with either one redirected the inner prompter decides.
        if (terminal::IsTerminal(0) && terminal::IsTerminal(2)) {
            std::cerr << text << " [y/N] " << std::flush;
            std::string line;
            // End of input counts as No.
            if (!std::getline(std::cin, line)) return false;
            return line == "y" || line == "Y" || line == "yes" || line == "д" || line == "да";
        }
        return inner_ && inner_->AskYesNo(text, caption);
    }
    bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                     int periodMs) override {
        return inner_ && inner_->WaitForLink(text, probe, periodMs);
    }
    std::vector<std::string> asked;

private:
    Prompter* inner_;
    bool yes_;
};

bool ParseDouble(const std::string& s, double& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts "inf" and "nan", so the finite check is needed before the value is
    // compared or rounded. Trailing text such as "3s" is refused, but v may already hold the 3.
    return ec == std::errc() && p == s.data() + s.size() && !s.empty() && std::isfinite(v);
}

// NAME: #ROW of `tarvix-diag actuators`, or the naming row's short or full name.
int ResolveActuator(const ActuatorControl& ac, const std::string& name, std::string& error) {
    // Rows are matched against the offered items, not used as an index into them, so a row that
    // exists in the ECU's table but is not offered is refused.
    const auto items = ac.Items();
    if (name.size() > 1 && name[0] == '#') {
        int row = -1;
        auto [p, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), row);
        if (ec == std::errc() && p == name.data() + name.size())
            for (const auto& it : items)
                if (it.row == row) return row;
        error = "no offered actuator row " + name.substr(1);
        return -1;
    }
    for (const auto& it : items)
        if ((!it.shortName.empty() && it.shortName == name) || it.name == name) return it.row;
    error = "no actuator " + name;
    return -1;
}

// VALUE in the naming row's units to its raw byte (or VALUE itself with --raw).
bool RawOf(const ecu::ParamDesc& p, double value, bool raw, const SliderRange& range, int& out) {
    // Inverts value = raw * scale + offset: with scale 0.5 and offset -10, a value of 5 gives (5 +
    // 10) / 0.5 = 30. A zero scale would divide by zero, so the value is then taken as raw.
    const double r = raw ? value : (p.scale == 0 ? value : (value - p.offset) / p.scale);
    const long n = std::lround(r);
    if (std::fabs(r - static_cast<double>(n)) > 1e-6 && !raw) {
        // Not a whole step: the nearest one.
    }
    // The limits apply to the rounded number, so with a maximum of 100 a result of 100.4 passes as
    // 100 and 100.6 is refused. out is left alone on refusal.
    if (n < range.minimum || n > range.maximum) return false;
    out = static_cast<int>(n);
    return true;
}

// row must be a valid index, as returned by ResolveActuator; it is not checked here. Null means
// the parameter table has no row for the actuator's code and mask.
const ecu::ParamDesc* NamingRowOf(DiagEnv& env, int row) {
    const auto& a = env.station.Ecu().Actuators()[static_cast<std::size_t>(row)];
    const auto table = env.station.Ecu().Params();
    const int r = ecu::FindParam(table, a.paramCode, a.paramMask, false);
    return r < 0 ? nullptr : &table[static_cast<std::size_t>(r)];
}

// Releases, retrying for up to --wait seconds; 1 when nothing is held any more.
int ReleaseWithRetries(DiagEnv& env, ServiceLink& s, ActuatorControl& ac) {
    // Close makes the first attempt to release; the loop below runs just for what is still pending
    // after it.
    ac.Close();
    const std::uint32_t start = env.station.GetClock().TickMs();
    const auto limit = static_cast<std::uint32_t>(env.options.waitSeconds * 1000);
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    while (ac.ReleasePending() && env.station.GetClock().TickMs() - start < limit) {
        env.station.GetClock().SleepMs(300);
        // A lost link is reopened before the retry. The result is ignored because a failed opening
        // is tried again on the next pass, until the time runs out.
        if (!s.link->IsOpen()) s.Open();
        ac.RetryRelease();
    }
    // 1 means success here, the opposite of an exit code.
    return ac.ReleasePending() ? 0 : 1;
}

std::string StatusLine(ActuatorControl& ac, int row) {
    // The status is read first, so that the text built below comes from a fresh reading. The
    // slider position is not needed for a printed line.
    ac.StatusRead(true);
    if (ac.SelectedKind() == 2) {
        int pos = -1;
        return ac.SliderText(row, pos);
    }
    return ac.StatusText(row);
}

int CmdActuate(DiagEnv& env) {
    std::vector<std::string> a = env.args;
    double hold = 3;
    bool raw = false;
    // No increment in the header: erasing an option moves the next argument into place i, and
    // stepping on would skip it.
    for (std::size_t i = 0; i < a.size();) {
        if (a[i] == "--raw") {
            raw = true;
            a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (a[i] == "--hold" && i + 1 < a.size()) {
            if (!ParseDouble(a[i + 1], hold) || hold < 0 || hold > 60) return kExitUsage;
            a.erase(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + 2));
        } else {
            ++i;
        }
    }
    if (a.size() != 2) return kExitUsage;
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitUsage;
    }
    // Taken before the link is opened, so that a termination request ends the holding loop and
    // control still reaches the release at the bottom.
    const std::atomic<bool>& stop = StopFlagOnTerminationSignals();
    ServiceLink s(env);
    // Declared after the link holder and therefore destroyed before it, while the port is still
    // open.
    ActuatorControl ac(*s.link, env.station.GetPrompter());
    std::string error;
    const int row = ResolveActuator(ac, a[0], error);
    if (row < 0) {
        env.err << "tarvix-diag: " << error << '\n';
        return kExitUsage;
    }
    const int kind = env.station.Ecu().Actuators()[static_cast<std::size_t>(row)].kind;
    const bool onOff = a[1] == "on" || a[1] == "off";
    // Kind 2 takes a number and the others take on or off, so the request is wrong when both sides
    // agree: kind 2 with "on", or another kind with "50".
    if ((kind == 2) == onOff) {
        env.err << "tarvix-diag: " << (kind == 2 ? "this actuator takes a value" : "this actuator is switched on or off") << '\n';
        return kExitUsage;
    }
    int value = 0;
    if (!onOff) {
        double v = 0;
        const ecu::ParamDesc* p = NamingRowOf(env, row);
        // The order matters: p is tested for null before RawOf dereferences it. All of this is
        // settled before the port opens, so a wrong value sends nothing to the ECU.
        if (!ParseDouble(a[1], v) || !p || !RawOf(*p, v, raw, ac.Range(row), value)) {
            env.err << "tarvix-diag: value outside the actuator's range\n";
            return kExitUsage;
        }
    }
    if (!s.Open()) return s.Failed(env.err);
    ac.Open();
    ac.Select(row);
    int rc = kExitOk;
    const int ok = onOff ? ac.SwitchActuator(row, a[1] == "on") : ac.SetActuator(row, value);
    if (!ok) {
        const std::string text = s.link->LastError();
        // Any of these texts already shown by the prompter explains the failure, so the link's
        // error is not added to it.
        if (!text.empty() && !env.prompter.Printed(text) && !env.prompter.Printed(kCommandFailed) &&
            !env.prompter.Printed(kStopEngineFirst) && !env.prompter.Printed(kStartAndIdle))
            env.err << text << '\n';
        rc = kExitFailed;
    } else {
        // A status line a second while the output is held.
        const auto& clock = env.station.GetClock();
        (void)clock;
        for (int second = 0; second <= static_cast<int>(hold) && !stop.load(); ++second) {
            env.out << second << '\t' << StatusLine(ac, row) << '\n' << std::flush;
            if (second == static_cast<int>(hold)) break;
            // The second is slept in ten slices of 100 ms so that a stop request is noticed
            // quickly.
            for (int t = 0; t < 10 && !stop.load(); ++t) env.station.GetClock().SleepMs(100);
            ac.Tick();
        }
    }
    // Runs after a failed command too, since the output may have been taken over before the
    // failure. An output still held turns success into failure.
    if (!ReleaseWithRetries(env, s, ac)) rc = kExitFailed;
    return rc;
}

// The stored adjustments: rows 65, 66, 40 of types 0, 6, 11 and type 2's CO trim.
bool Adjustable(int type, const ecu::ActuatorDesc& a) {
    if (a.kind != 2) return false;
    // Type 1 is left out of the Escaped family here; it fails the family test below as well and so
    // has no adjustments.
    if (ActuatorFamilyOf(type) == ActuatorFamily::Escaped && type != 1)
        return a.paramCode == 65 || a.paramCode == 66 || a.paramCode == 40;
    return ActuatorFamilyOf(type) == ActuatorFamily::Kwp && a.reg == 97;
}

int CmdAdjust(DiagEnv& env) {
    std::vector<std::string> a = env.args;
    bool yes = false;
    for (auto it = a.begin(); it != a.end();)
        if (*it == "--yes") yes = true, it = a.erase(it);
        else ++it;
    if (a.size() != 2) return kExitUsage;
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitUsage;
    }
    // The flag itself is not polled in this command. The call is made for its effect on signals,
    // so that an interrupted run still gets as far as the release.
    StopFlagOnTerminationSignals();
    ServiceLink s(env);
    AdjustPrompter questions(env.station.GetPrompter(), yes);
    // Uses the wrapping prompter, which is how the question asked on closing reaches --yes or the
    // terminal. That prompter is declared earlier so that it outlives the control.
    ActuatorControl ac(*s.link, &questions);
    std::string error;
    const int row = ResolveActuator(ac, a[0], error);
    const int type = env.station.Ecu().Type();
    // The row test comes first and keeps a result of -1 from being used as an index.
    if (row < 0 || !Adjustable(type, env.station.Ecu().Actuators()[static_cast<std::size_t>(row)])) {
        env.err << "tarvix-diag: " << (row < 0 ? error : "not a stored adjustment of this ECU type") << '\n';
        return kExitUsage;
    }
    const ecu::ParamDesc* p = NamingRowOf(env, row);
    double v = 0;
    int value = 0;
    if (!ParseDouble(a[1], v) || !p || !RawOf(*p, v, false, ac.Range(row), value)) {
        env.err << "tarvix-diag: value outside the adjustment's range\n";
        return kExitUsage;
    }
    if (!s.Open()) return s.Failed(env.err);
    ac.Open();
    ac.Select(row);
    const int start = ac.StartPosition();
    int rc = kExitOk;
    // A failure does not return here: the release below must still run.
    if (!ac.SetActuator(row, value)) {
        rc = kExitFailed;
        if (!env.prompter.Printed(kCommandFailed)) env.err << kCommandFailed << '\n';
    }
    // Closing asks the question: Yes stores, No writes the start value back.
    const std::size_t promptsBefore = env.prompter.PrintedTexts().size();
    if (!ReleaseWithRetries(env, s, ac)) rc = kExitFailed;
    // SetActuator can succeed without leaving anything to confirm; since the value is stored by
    // answering the question, no question means failure.
    if (rc == kExitOk && questions.asked.empty()) rc = kExitFailed;  // nothing to store
    // ReleaseWithRetries reports just what is still held, so trouble while storing is recognised
    // by a new prompter message together with the command failure text.
    if (rc == kExitOk && env.prompter.PrintedTexts().size() > promptsBefore &&
        env.prompter.Printed(kCommandFailed))
        rc = kExitFailed;
    // What the ECU holds now.
    double now = 0;
    std::uint8_t rawNow = 0;
    const auto table = env.station.Ecu().Params();
    const int prow = ecu::FindParam(table, p->code, p->mask, false);
    // p was checked for null before the link was opened. The value is read back from the ECU
    // rather than assumed, and the raw byte is wanted for the comparison below.
    if (prow >= 0 && s.link->ReadParam(prow, now, true, &rawNow) == 1) {
        env.out << cp1251::ToUtf8(cp1251::FixedText(p->shortName, sizeof p->shortName)) << '\t'
                << ecu::FormatValue(*p, now) << '\n';
        // The byte is widened by the row's signedness so that it compares with value: 0xF6 is -10
        // for a signed row and 246 otherwise. After a No the start value has been put back, so the
        // command ends as failed unless that equals the value asked for.
        const bool stored = static_cast<int>(p->isSigned ? static_cast<std::int8_t>(rawNow) : rawNow) == value;
        if (!stored) rc = kExitFailed;
        (void)start;
    } else {
        rc = s.Failed(env.err);
    }
    return rc;
}

// Nothing in this file calls CmdActuate directly; constructing this object hands it over under its
// command name.
const DiagCommandRegistrar kActuate(
    "actuate", "actuate NAME on|off|VALUE [--hold S] [--raw]: take an output over (NAME: #ROW of "
               "actuators, or its short or full name), show its status a second for S s "
               "(default 3, at most 60), then give it back", CmdActuate);
const DiagCommandRegistrar kAdjust(
    "adjust", "adjust NAME VALUE [--yes]: set a stored adjustment (RCOD, RCOK, UOZOC; type 2's "
              "CO trim), store it when answered Yes, read it back", CmdAdjust);

}  // namespace
}  // namespace tarvix::diag
