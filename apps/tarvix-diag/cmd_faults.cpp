// faults, freeze, clear: the fault codes window from a terminal, on the same core.
#include <charconv>
#include <ostream>
#include <string>

#include "ServiceLink.h"
#include "ecu/service/Faults.h"
#include "ecu/service/FreezeFrame.h"
#include "ecu/service/WaitCondition.h"

namespace tarvix::diag {
namespace {

using namespace ecu::service;

// Removes the first match, so what remains can be checked as plain arguments. A repeated --json
// leaves one behind and the commands answer with the usage code.
bool TakeFlag(std::vector<std::string>& args, const char* name) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == name) {
            // Erasing invalidates the iterator, so the function has to return without continuing
            // the loop.
            args.erase(it);
            return true;
        }
    }
    return false;
}

void PrintRows(DiagEnv& env, const std::vector<FaultRow>& rows, bool json) {
    // The layout of the ECU type decides which flags appear and in what order, for the header and
    // the rows alike, so the columns stay aligned.
    const FaultLayout& layout = FaultLayoutFor(env.station.Ecu().Type());
    if (json) {
        env.out << "{\"ecu\":" << env.station.Ecu().Type() << ",\"faults\":[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const FaultRow& r = rows[i];
            // The comma goes before each item but the first, so an empty list still gives valid
            // JSON: {"ecu":9,"faults":[]}.
            env.out << (i ? "," : "") << "{\"code\":" << JsonText(r.code);
            for (const FaultColumn& c : layout.flags)
                env.out << ",\"" << FlagKey(c.flag) << "\":" << (r.flags[c.flag] ? "true" : "false");
            env.out << ",\"name\":" << JsonText(r.name) << "}";
        }
        env.out << "]}\n";
        return;
    }
    env.out << "код";
    for (const FaultColumn& c : layout.flags) env.out << '\t' << c.title;
    env.out << "\tнаименование\n";
    for (const FaultRow& r : rows) {
        env.out << r.code;
        // A cleared flag prints an empty cell but keeps its tab, so the number of columns is the
        // same in each row.
        for (const FaultColumn& c : layout.flags) env.out << '\t' << (r.flags[c.flag] ? "+" : "");
        env.out << '\t' << r.name << '\n';
    }
}

// Opens the link and waits, as the window does, for low speed where the type asks it.
int OpenForFaults(DiagEnv& env, ServiceLink& s) {
    // Shared start of faults and clear. The ServiceLink belongs to the caller, so the port stays
    // open after success and is closed by that object's destructor whenever the command returns.
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitUsage;
    }
    if (!s.Open()) return s.Failed(env.err);
    bool told = false;
    // The wait is limited by --wait, converted to milliseconds. The callback may be given many
    // samples, so told keeps the prompt to one line carrying the first speed text it receives.
    ClockWaitUi ui(env.station.GetClock(), static_cast<std::uint32_t>(env.options.waitSeconds * 1000),
                   [&](const WaitSample& w) {
                       if (!told) env.err << kLowSpeedPrompt << ": " << w.speedText << '\n';
                       told = true;
                   });
    bool cancelled = false;
    if (!WaitForLowSpeed(*s.link, ui, &cancelled)) {
        // A false result has two causes: a cancelled wait repeats the low speed prompt as the
        // reason, anything else is reported as the link's last error.
        if (cancelled) {
            env.err << kLowSpeedPrompt << '\n';
            return kExitFailed;
        }
        return s.Failed(env.err);
    }
    return kExitOk;
}

int CmdFaults(DiagEnv& env) {
    const bool json = TakeFlag(env.args, "--json");
    if (!env.args.empty()) return kExitUsage;
    ServiceLink s(env);
    if (int rc = OpenForFaults(env, s); rc != kExitOk) return rc;
    FaultReader reader(*s.link);
    // Failed is the one result treated as an error; with any other, the reader's current rows are
    // printed.
    if (reader.Refresh() == FaultReader::Pass::Failed) return s.Failed(env.err);
    PrintRows(env, reader.Rows(), json);
    return kExitOk;
}

int CmdClear(DiagEnv& env) {
    const bool json = TakeFlag(env.args, "--json");
    if (!env.args.empty()) return kExitUsage;
    // Refused before the link is opened. With no type selected the test is skipped on purpose of
    // order: OpenForFaults then prints the message about choosing one.
    if (env.station.Ecu().Selected() && !FaultLayoutFor(env.station.Ecu().Type()).clearable) {
        env.err << "tarvix-diag: this ECU type offers no clearing of its faults\n";
        return kExitUsage;
    }
    ServiceLink s(env);
    if (int rc = OpenForFaults(env, s); rc != kExitOk) return rc;
    const ClearResult r = ClearFaults(*s.link);
    if (r == ClearResult::NotOffered) return kExitUsage;
    if (r == ClearResult::Failed) {
        // The prompter may have shown this text during the clearing, so it is printed just when it
        // has not.
        if (!env.prompter.Printed("Ошибка сброса")) env.err << "Ошибка сброса\n";
        return kExitFailed;
    }
    // What is left, read as the window's next tick reads it.
    env.station.GetClock().SleepMs(kWaitPeriodMs);
    // The list comes from a new read after the clearing, so faults that remain or have come back
    // are shown.
    FaultReader reader(*s.link);
    if (reader.Refresh() == FaultReader::Pass::Failed) return s.Failed(env.err);
    PrintRows(env, reader.Rows(), json);
    return kExitOk;
}

int CmdFreeze(DiagEnv& env) {
    const bool json = TakeFlag(env.args, "--json");
    if (env.args.size() != 1) return kExitUsage;
    unsigned code = 0;
    const std::string& a = env.args[0];
    // Parsed as bare hexadecimal: "0300" gives 768. "0x300" is refused because parsing stops at
    // the x, and "P0300" because P is not a hex digit.
    auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), code, 16);
    if (ec != std::errc() || p != a.data() + a.size() || code == 0 || code > 0xFFFF)
        return kExitUsage;
    // Selection is tested first, so the layout is looked up just for a chosen type.
    if (!env.station.Ecu().Selected() || !FaultLayoutFor(env.station.Ecu().Type()).freezeFrames) {
        env.err << "tarvix-diag: freeze frames are offered for ECU type 9 only\n";
        return kExitUsage;
    }
    std::array<std::string, 4> titles;
    // Fills the four column titles as well as telling whether the code has a frame; done before
    // the port is opened, so an unsuitable code causes no traffic.
    if (!FreezeColumns(static_cast<std::int32_t>(code), titles)) {
        env.err << "tarvix-diag: no freeze frame is kept for " << a << '\n';
        return kExitFailed;
    }
    ServiceLink s(env);
    if (!s.Open()) return s.Failed(env.err);
    // Zero-filled, so no byte is indeterminate before the read; decoding happens just after a
    // successful read.
    std::array<std::uint8_t, kFreezeReplySize> reply{};
    if (!ReadFreezeFrame(*s.link, static_cast<std::int32_t>(code), reply)) return s.Failed(env.err);
    const FreezeFrame f = DecodeFreezeFrame(static_cast<std::int32_t>(code), reply.data());
    // Joins the eight numbers with commas, such as "1,0,2" for the first three. The same text
    // serves as the body of a JSON array and as a plain cell.
    auto icons = [](const std::array<int, 8>& v) {
        std::string o;
        for (int i : v) o += (o.empty() ? "" : ",") + std::to_string(i);
        return o;
    };
    const std::string caption = FreezeCaption(static_cast<std::int32_t>(code));
    if (json) {
        env.out << "{\"caption\":" << JsonText(caption) << ",\"ftt\":[" << icons(f.currentIcons)
                << "],\"ftd\":[" << icons(f.storedIcons) << "],\"flc\":" << JsonText(f.flc)
                << ",\"hlc\":" << JsonText(f.hlc) << ",\"dlc\":" << JsonText(f.dlc)
                << ",\"hz\":" << JsonText(f.hz) << ",\"tsf\":" << JsonText(f.tsf)
                << ",\"columns\":[";
        for (std::size_t i = 0; i < titles.size(); ++i) env.out << (i ? "," : "") << JsonText(titles[i]);
        env.out << "],\"records\":[";
        for (std::size_t i = 0; i < f.records.size(); ++i) {
            const auto& r = f.records[i];
            // Each record becomes a flat array with the time first and its values after it,
            // matching the order of the titles in "columns".
            env.out << (i ? "," : "") << "[" << JsonText(r.time);
            for (const auto& v : r.values) env.out << "," << JsonText(v);
            env.out << "]";
        }
        env.out << "]}\n";
        return kExitOk;
    }
    env.out << caption << '\n'
            << "FTT\t" << icons(f.currentIcons) << '\n'
            << "FTD\t" << icons(f.storedIcons) << '\n'
            << "FLC\t" << f.flc << '\n' << "HLC\t" << f.hlc << '\n'
            << "DLC\t" << f.dlc << '\n' << "HZ\t" << f.hz << '\n' << "TSF\t" << f.tsf << '\n';
    // The first title heads the time and the other three head the values, so the rows below print
    // the time and values 0 to 2.
    env.out << titles[0] << '\t' << titles[1] << '\t' << titles[2] << '\t' << titles[3] << '\n';
    for (const auto& r : f.records)
        env.out << r.time << '\t' << r.values[0] << '\t' << r.values[1] << '\t' << r.values[2] << '\n';
    return kExitOk;
}

// These three objects hand the command functions over by name; the functions are not called
// directly in this file.
const DiagCommandRegistrar kFaults(
    "faults", "faults [--json]: read the fault codes as the fault window shows them "
              "(0/6/11 first wait up to --wait for at most 1500 rpm)", CmdFaults);
const DiagCommandRegistrar kClear(
    "clear", "clear [--json]: clear the fault memory, then list what is left", CmdClear);
const DiagCommandRegistrar kFreeze(
    "freeze", "freeze CODE [--json]: the freeze frame of a type 9 trouble code (hex)", CmdFreeze);

}  // namespace
}  // namespace tarvix::diag
