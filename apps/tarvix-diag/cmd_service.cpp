// reset, selftest, adc, fueltable, passport, equipment: the ECU's service functions from a
// terminal, on the same core as the windows. A command that changes the ECU asks its
// question on the error stream and takes Yes only from --yes or from a terminal; anything
// else ends it before the port is opened.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "ecu/link/EcuLink.h"
#include "ecu/service/Equipment.h"
#include "ecu/service/Passports.h"
#include "ecu/service/Resets.h"
#include "ecu/service/ServiceTypes.h"
#include "ecu/service/TableWindow.h"
#include "ecu/service/WaitCondition.h"
#include "platform/Terminal.h"

namespace tarvix::diag {
namespace {

using namespace tarvix::ecu::service;

// The prompter of these commands: the results the windows show in information boxes go to
// the output, every other text to the error stream; a question is answered by --yes or by
// the operator at a terminal.
class ServicePrompter final : public Prompter {
public:
    ServicePrompter(DiagEnv& env, bool yes) : env_(env), yes_(yes) {}
    void Message(std::string_view text, MsgIcon, std::string_view, bool, bool) override {
        // An exact match with one of the two success texts sends it to the output, so a redirected
        // output holds the result and no warnings.
        if (text == kResetDone || text == kSelfTestDone) env_.out << text << '\n';
        else env_.err << text << '\n';
        // Each text is kept, whichever stream took it, because Service::Failed searches this list
        // before it prints the link's error.
        printed.emplace_back(text);
    }
    // The question is printed before either way of answering it, so the error stream shows what
    // --yes agreed to.
    bool AskYesNo(std::string_view text, std::string_view) override {
        env_.err << text << '\n';
        if (yes_) {
            env_.err << "- yes (--yes)\n";
            return true;
        }
        // Descriptor 0 is standard input. When it is a pipe or a file nothing is read from it, so
        // a "y" piped in does not count as consent.
        if (!terminal::IsTerminal(0)) {
            env_.err << "- no (answer with --yes)\n";
            return false;
        }
        env_.err << "[y/N] ";
        std::string line;
        // End of input counts as a refusal, as does an answer outside the list below: "YES" or "y
        // " with a trailing space means no.
        if (!std::getline(std::cin, line)) return false;
        return line == "y" || line == "Y" || line == "yes" || line == "д" || line == "Д" ||
               line == "да";
    }
    // The wait is refused at once, without evaluating the condition it was given.
    bool WaitForLink(std::string_view, const std::function<bool()>&, int) override { return false; }
    void BeginWait() override {}
    void EndWait() override {}
    std::vector<std::string> printed;

private:
    DiagEnv& env_;
    bool yes_;
};

// What one command needs for its run: the station's link, which is borrowed, and a prompter of its
// own. Commands build it after HasType, because Info() looks the row up by the chosen type.
struct Service {
    explicit Service(DiagEnv& e, bool yes = false) : env(e), link(e.station.Link()), prompter(e, yes) {}
    // Closes the port on every way out of a command, early returns included. In "return
    // s.Failed()" the call runs first, so the link's error is read before the port is closed.
    ~Service() { link.ClosePort(); }
    int Type() const { return env.station.Ecu().Type(); }
    const ServiceTypeInfo& Info() const { return ServiceType(Type()); }
    // The low-speed wait of types 0, 6, 11: the condition on the clock for --wait seconds.
    LowSpeedWait LowSpeed() {
        // The lambda holds this, so it must not outlive the Service. The ClockWaitUi is built when
        // the wait is run, not when LowSpeed() is called; waitSeconds of 30 becomes 30000 ms.
        return [this] {
            ClockWaitUi ui(env.station.GetClock(),
                           static_cast<std::uint32_t>(env.options.waitSeconds * 1000),
                           [this](const WaitSample& s) {
                               // A sample without a speed prints nothing, so the operator sees a
                               // line just for real readings.
                               if (s.haveSpeed) env.err << kLowSpeedPrompt << ": " << s.speedText << '\n';
                           });
            return WaitForLowSpeed(link, ui);
        };
    }
    // Prints the link's last error unless the operator has already seen it, and gives the exit
    // code, so that callers can return it directly. Both prompters have to be asked: OpenTable
    // talks through the station's, the other service calls through the one here.
    int Failed() {
        const std::string text = link.LastError();
        bool shown = env.prompter.Printed(text);
        // A substring is enough here: if a longer message that contains the error text was
        // printed, the bare error is not repeated after it.
        for (const auto& p : prompter.printed) shown = shown || p.find(text) != std::string::npos;
        if (!shown && !text.empty()) env.err << text << '\n';
        return kExitFailed;
    }

    DiagEnv& env;
    ecu::CEcuLink& link;
    ServicePrompter prompter;
};

// Run by each command after its arguments are checked and before a Service is built, so a wrong
// argument is reported as usage even when no type is chosen.
bool HasType(DiagEnv& env) {
    if (env.station.Ecu().Selected()) return true;
    env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
    return false;
}

// Gives back the usage code so that a command can refuse in a single return statement.
int NotOffered(DiagEnv& env, const char* what) {
    env.err << "tarvix-diag: " << what << " is not offered for ECU type " << env.station.Ecu().Type()
            << '\n';
    return kExitUsage;
}

bool ParseNumber(const std::string& s, int& v) {
    // The whole text must be a number: for "12x" parsing stops at the x, p is short of the end and
    // the result is false, though v already holds 12. A minus sign is accepted, so callers check
    // the range themselves.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char the bytes of Cyrillic UTF-8 text would be
    // negative, pass the test for c < 0x20 and be escaped. As it is they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// --- reset, selftest ---

int CmdReset(DiagEnv& env) {
    bool init = false, yes = false;
    for (const std::string& a : env.args) {
        if (a == "--init") init = true;
        else if (a == "--yes") yes = true;
        else return kExitUsage;
    }
    if (!HasType(env)) return kExitFailed;
    Service s(env, yes);
    // The two kinds of reset have separate flags in the type's row, so a type may offer one
    // without the other. This is checked before the question, so the operator is not asked about
    // something that cannot be done.
    if (!(init ? s.Info().resetInit : s.Info().reset)) return NotOffered(env, init ? "reset --init" : "reset");
    // A refusal returns the code directly and not through Failed(), since this command has not yet
    // used the link and has no error of its own to show.
    if (!s.prompter.AskYesNo(init ? kResetInitQuestion : kResetQuestion, {})) return kExitFailed;
    return EcuReset(s.link, s.prompter, init, false) ? kExitOk : s.Failed();
}

int CmdSelfTest(DiagEnv& env) {
    bool yes = false;
    for (const std::string& a : env.args) {
        if (a == "--yes") yes = true;
        else return kExitUsage;
    }
    if (!HasType(env)) return kExitFailed;
    Service s(env, yes);
    if (!s.Info().selfTest) return NotOffered(env, "selftest");
    Clock& clock = env.station.GetClock();
    // No question is asked here, unlike in CmdReset; --yes takes effect through the prompter
    // handed over. Pauses go through the station's clock, so the test keeps the same time as the
    // rest of the station.
    const int ok = EcuSelfTest(s.link, s.prompter, [&clock](std::uint32_t ms) { clock.SleepMs(ms); });
    if (ok) return kExitOk;
    // After a failure the state of the port decides the report: still open, the exit code alone is
    // returned; closed, Failed() also prints the link's error if it has not been shown.
    return s.link.IsOpen() ? kExitFailed : s.Failed();
}

// --- adc, fueltable ---

int OpenTable(Service& s, int table, TableLayout& shape) {
    // Uses the station's prompter and not the one in Service, which is why Failed() also asks
    // env.prompter what was printed.
    return PrepareTableWindow(s.link, s.env.station.GetPrompter(), table, s.LowSpeed(), shape);
}

void PrintAdc(DiagEnv& env, const TableModel& m, const std::vector<int>& rows, bool json) {
    if (json) {
        env.out << "{\"ecu\":" << env.station.Ecu().Type() << ",\"rows\":[";
        // rows holds row numbers of the table, not positions in the output. The number is printed
        // with each entry, so a --watch line that lists a few changed rows can be matched to the
        // first full one.
        for (std::size_t i = 0; i < rows.size(); ++i)
            env.out << (i ? "," : "") << "{\"row\":" << rows[i] << ",\"name\":" << Json(m.Cell(rows[i], 0))
                    << ",\"value\":" << Json(m.Cell(rows[i], 1)) << "}";
        env.out << "]}\n";
    } else {
        for (int r : rows) env.out << m.Cell(r, 0) << '\t' << m.Cell(r, 1) << '\n';
    }
    // Flushed after each call so that a program reading through a pipe gets every refresh when it
    // happens, not when a buffer fills.
    env.out.flush();
}

int CmdAdc(DiagEnv& env) {
    bool json = false;
    int watch = 0;
    // An index loop, because --watch takes the next argument too. A missing value, "5x" or "-1"
    // ends in the usage code, while 0 is valid and gives the first reading alone.
    for (std::size_t i = 0; i < env.args.size(); ++i) {
        if (env.args[i] == "--json") json = true;
        else if (env.args[i] == "--watch" && i + 1 < env.args.size() && ParseNumber(env.args[i + 1], watch) && watch >= 0) ++i;
        else return kExitUsage;
    }
    if (!HasType(env)) return kExitFailed;
    Service s(env);
    const TableKind kind = s.Info().table;
    if (kind != TableKind::AdcLocal03 && kind != TableKind::AdcMemory) return NotOffered(env, "adc");
    TableLayout shape;
    if (!OpenTable(s, 1, shape)) return s.Failed();
    // Declared after s, so the model is destroyed before the Service closes the port it reads
    // through.
    TableModel m(s.link, shape);
    if (!m.RefreshTable()) return s.Failed();
    std::vector<int> all;
    for (int r = 0; r < kAdcRows; ++r) all.push_back(r);
    PrintAdc(env, m, all, json);
    Clock& clock = env.station.GetClock();
    for (int i = 0; i < watch; ++i) {
        clock.SleepMs(kTableRefreshMs);
        std::vector<std::string> before;
        // The old texts are copied before Tick() renews the cells. The comparison is between
        // displayed texts, so a change too small to alter the text is not reported.
        for (int r = 0; r < kAdcRows; ++r) before.push_back(m.Cell(r, 1));
        if (!m.Tick()) return s.Failed();
        std::vector<int> changed;
        for (int r = 0; r < kAdcRows; ++r)
            if (m.Cell(r, 1) != before[static_cast<std::size_t>(r)]) changed.push_back(r);
        // A refresh without changes prints nothing, so --watch 5 gives from none to five further
        // outputs after the first.
        if (!changed.empty()) PrintAdc(env, m, changed, json);
    }
    return kExitOk;
}

int CmdFuelTable(DiagEnv& env) {
    int table = 1;
    bool csv = false, json = false, clear = false;
    // Arguments may come in any order and a later table number replaces an earlier one: "2 3"
    // shows table 3.
    for (const std::string& a : env.args) {
        int n = 0;
        if (a == "--csv") csv = true;
        else if (a == "--json") json = true;
        else if (a == "--clear") clear = true;
        else if (ParseNumber(a, n) && n >= 1 && n <= 4) table = n;
        else return kExitUsage;
    }
    if (csv && json) return kExitUsage;
    if (!HasType(env)) return kExitFailed;
    Service s(env);
    const TableKind kind = s.Info().table;
    if (kind != TableKind::FuelBlock && kind != TableKind::FuelQuarters) return NotOffered(env, "fueltable");
    TableLayout shape;
    if (!OpenTable(s, table, shape)) return s.Failed();
    TableModel m(s.link, shape);
    // Clearing comes before the refresh so that the printed table is the one after it. The
    // prompter was built without --yes, so a yes/no question put to it away from a terminal is
    // answered no.
    if (clear && !m.ClearLearned(&s.prompter)) return kExitFailed;
    if (!m.RefreshTable()) return s.Failed();
    const auto& cols = m.Shape().columns;
    if (json) {
        env.out << "{\"ecu\":" << s.Type() << ",\"table\":" << table << ",\"caption\":" << Json(shape.caption)
                << ",\"columns\":[";
        for (std::size_t c = 0; c < cols.size(); ++c) env.out << (c ? "," : "") << Json(cols[c]);
        env.out << "],\"rows\":[";
        for (int r = 0; r < kGridSize; ++r) {
            env.out << (r ? "," : "") << "{\"heading\":" << Json(m.Cell(r, 0)) << ",\"values\":[";
            // Column 0 is the row's heading, so the values start at 1. They go out unquoted to be
            // JSON numbers, which relies on Cell giving plain number text.
            for (int c = 1; c <= kGridSize; ++c) env.out << (c > 1 ? "," : "") << m.Cell(r, c);
            env.out << "]}";
        }
        env.out << "]}\n";
        return kExitOk;
    }
    const char sep = csv ? ',' : '\t';
    // The caption is left out of CSV so that the first line there is the column header.
    if (!csv) env.out << shape.caption << '\n';
    for (std::size_t c = 0; c < cols.size(); ++c) env.out << (c ? std::string(1, sep) : "") << cols[c];
    env.out << '\n';
    for (int r = 0; r < kGridSize; ++r) {
        // Runs to kGridSize inclusive, because the heading in column 0 comes on top of the
        // kGridSize values.
        for (int c = 0; c <= kGridSize; ++c) env.out << (c ? std::string(1, sep) : "") << m.Cell(r, c);
        env.out << '\n';
    }
    return kExitOk;
}

// --- passport, equipment ---

int CmdPassport(DiagEnv& env) {
    bool json = false;
    for (const std::string& a : env.args) {
        if (a == "--json") json = true;
        else return kExitUsage;
    }
    if (!HasType(env)) return kExitFailed;
    Service s(env);
    const PassportLayout* layout = nullptr;
    PassportTexts texts;
    // Layout and texts are filled in by the call. If it fails with no layout on a type whose
    // passport kind is None, the link's error is not printed; in other cases Failed() reports it.
    if (!ShowPassports(s.link, &s.prompter, s.LowSpeed(), layout, texts))
        return layout || s.Info().passport != PassportKind::None ? s.Failed() : kExitFailed;
    if (json) {
        env.out << "{\"ecu\":" << s.Type() << ",\"fields\":[";
        bool first = true;
        // Success is taken to mean that layout is set. The texts are looked up by the field's id,
        // not by its place in the layout, so the layout's order can change without moving a text
        // to the wrong label.
        for (const PassportField& f : layout->fields) {
            env.out << (first ? "" : ",") << "{\"id\":" << f.id << ",\"group\":" << Json(f.group)
                    << ",\"label\":" << Json(f.label) << ",\"text\":" << Json(texts[f.id]) << "}";
            first = false;
        }
        env.out << "]}\n";
        return kExitOk;
    }
    for (const PassportField& f : layout->fields)
        env.out << f.group << '\t' << f.label << '\t' << texts[f.id] << '\n';
    return kExitOk;
}

int CmdEquipment(DiagEnv& env) {
    if (!env.args.empty()) return kExitUsage;
    if (!HasType(env)) return kExitFailed;
    Service s(env);
    std::vector<EquipmentRow> rows;
    if (!ShowEquipment(s.link, &s.prompter, s.LowSpeed(), rows)) return s.Failed();
    for (const EquipmentRow& r : rows) env.out << r.code << '\t' << r.name << '\n';
    return kExitOk;
}

// The objects from here down exist for their constructors, which take the name, the help text and
// the handler during static initialisation. The type numbers in the help are written by hand,
// while the offer itself is decided by ServiceTypeInfo, so the two must be kept in step.
const DiagCommandRegistrar kReset("reset", "reset [--init] [--yes]: reset the ECU (11 01; --init: "
                                  "with initialisation, 11 90, type 9)", CmdReset);
const DiagCommandRegistrar kSelfTest("selftest", "selftest [--yes]: the ECU's internal test (type 4)",
                                     CmdSelfTest);
// The 800 ms in this text is also written by hand; the actual pause is kTableRefreshMs.
const DiagCommandRegistrar kAdc("adc", "adc [--json] [--watch N]: the ADC channels (types 2, 7, 9, 10); "
                                "--watch: N more refreshes every 800 ms, changes only", CmdAdc);
const DiagCommandRegistrar kFuel("fueltable", "fueltable [1..4] [--csv|--json] [--clear]: a learned fuel "
                                 "table (types 0, 1, 6, 11); --clear clears them first", CmdFuelTable);
const DiagCommandRegistrar kPassport("passport", "passport [--json]: the ECU's identification texts",
                                     CmdPassport);
const DiagCommandRegistrar kEquipment("equipment", "equipment: the equipment the ECU reports fitted",
                                      CmdEquipment);

}  // namespace
}  // namespace tarvix::diag
