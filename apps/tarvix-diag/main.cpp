// tarvix-diag: the workstation's core from a terminal.
//   tarvix-diag [--dir DIR] [--port DEV|COMn|SIM] [--ecu N] [--wait S] COMMAND [ARGS...]
// Exit codes: 0 done, 1 failed (text on stderr), 2 usage error.
#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "DiagCommand.h"
#include "DiagSim.h"
#include "DiagPrompter.h"
#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "shell/PortMap.h"
#include "station/Station.h"

namespace tarvix::diag {

namespace {
// Runs one diagnostic command against a station built for that single call. Commands register
// themselves in a map before main starts; the map sits inside a function so that it exists
// whichever file's static objects are built first. Run parses the words, finds the command, builds
// the station, loads its configuration and lays the command-line options over it, then calls the
// command. Its result becomes the exit code, and main turns an exception into a failure code.
std::map<std::string, DiagCommand>& Registry() {
    static std::map<std::string, DiagCommand> registry;
    return registry;
}
}  // namespace

DiagCommandRegistrar::DiagCommandRegistrar(const char* name, const char* usage, DiagFn fn) {
    // The name is the key, so a second registration under the same name replaces the first.
    Registry()[name] = DiagCommand{name, usage, fn};
}

// The map is sorted, so the copies come out in name order whatever the order of registration.
std::vector<DiagCommand> DiagCommands() {
    std::vector<DiagCommand> all;
    for (const auto& [name, cmd] : Registry()) all.push_back(cmd);
    return all;
}

// The pointer leads into the static map, whose nodes do not move when others are added. Null means
// an unknown name.
const DiagCommand* FindDiagCommand(const std::string& name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : &it->second;
}

namespace {

// One command a line pair: its synopsis, then what it does, indented under it. A usage
// text is "SYNOPSIS: WHAT IT DOES" (the first ": " ends the synopsis).
void PrintCommand(std::ostream& out, std::string_view usage) {
    const auto colon = usage.find(": ");
    if (colon == std::string_view::npos) {
        out << "  " << usage << '\n';
        return;
    }
    // The 2 skips the colon and the blank: in "types: list" the colon is at 5, so the synopsis is
    // "types" and the rest starts at 7.
    out << "  " << usage.substr(0, colon) << "\n      " << usage.substr(colon + 2) << '\n';
}

void PrintUsage(std::ostream& out) {
    out << "usage: tarvix-diag [--dir DIR] [--port DEV|COM1..COM4|SIM] [--ecu N] [--wait S]\n"
           "                   [--sim \"LINE;...\"] [--sim-operator] COMMAND [ARGS...]\n"
           "       tarvix-diag --help\n"
           "  --dir DIR     the program directory (it must exist); default: the program's own\n"
           "  --port P      the port for this run: COM1..COM4 of the configuration, a device\n"
           "                path, or SIM for the simulated ECU\n"
           "  --ecu N       the ECU type for this run (0..11, see types)\n"
           "  --wait S      seconds to wait for the link before giving up (default 0)\n"
           "commands:\n";
    for (const auto& cmd : DiagCommands()) PrintCommand(out, cmd.usage);
}

// "COM" followed by digits only.
bool LooksLikeComName(const std::string& s) {
    // The size test refuses a bare "COM", which has no digit for the loop below to check.
    if (s.size() < 4 || s.compare(0, 3, "COM") != 0) return false;
    for (std::size_t i = 3; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool ParseInt(const std::string& s, int& v) {
    // from_chars takes no leading blank or plus sign and reports overflow in ec. The pointer test
    // refuses trailing text: "12x" stops at the x.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Seconds as digits with an optional '.' fraction; independent of the locale.
bool ParseSeconds(const std::string& s, double& v) {
    if (s.empty()) return false;
    // For "2.5" whole becomes 2, the dot switches sides, scale drops to 0.1 and frac becomes 0.5.
    // ".5" and "5." pass, a lone "." fails for want of digits, and a second dot or a sign is
    // refused.
    double whole = 0, frac = 0, scale = 1;
    bool dot = false, digits = false;
    for (char c : s) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (dot) {
                scale /= 10;
                frac += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    v = whole + frac;
    return digits;
}

struct Parsed {
    bool help = false;
    DiagOptions options;
    std::string command;
    std::vector<std::string> args;
};

// Global options may stand anywhere; an unknown "--" word before the command is a usage
// error, after it the command's own.
bool ParseArgs(int argc, char** argv, Parsed& p, std::ostream& err) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on past the value, so the loop does not see that word again. The next word is
        // taken as it is, even if it begins with "--".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                err << "tarvix-diag: " << a << " needs a value\n";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        // After the command, a help word falls through to the command's own arguments.
        if ((a == "--help" || a == "-h") && p.command.empty()) {
            p.help = true;
            return true;
        } else if (a == "--dir") {
            if (!value(p.options.dir)) return false;
        } else if (a == "--port") {
            if (!value(p.options.port)) return false;
            // "COM5" is refused here, while SIM or a device path does not look like a COM name and
            // passes unchecked.
            if (LooksLikeComName(p.options.port) &&
                (shell::ComNumber(p.options.port) < 1 || shell::ComNumber(p.options.port) > 4)) {
                err << "tarvix-diag: --port " << p.options.port
                    << ": the configured ports are COM1..COM4\n";
                return false;
            }
        } else if (a == "--ecu") {
            if (!value(v)) return false;
            if (!ParseInt(v, p.options.ecu) || p.options.ecu < 0) {
                err << "tarvix-diag: --ecu wants a type number, not '" << v << "'\n";
                return false;
            }
        } else if (a == "--wait") {
            if (!value(v)) return false;
            if (!ParseSeconds(v, p.options.waitSeconds)) {
                err << "tarvix-diag: --wait wants seconds, not '" << v << "'\n";
                return false;
            }
            p.options.waitGiven = true;
        } else if (a == "--sim") {
            if (!value(v)) return false;
            // Repeated --sim options add up: A and then B give "A;B".
            p.options.simLines += (p.options.simLines.empty() ? "" : ";") + v;
        } else if (a == "--sim-operator") {
            p.options.simOperator = true;
        } else if (p.command.empty()) {
            // An empty word must not become the command, because an empty command is how this loop
            // knows that none has been seen.
            if (a.rfind("--", 0) == 0 || a.empty()) {
                err << "tarvix-diag: unknown option " << a << '\n';
                return false;
            }
            p.command = a;
        } else {
            p.args.push_back(a);
        }
    }
    if (p.command.empty()) {
        err << "tarvix-diag: no command\n";
        return false;
    }
    return true;
}

int Run(int argc, char** argv, DiagPrompter::Texts& shown) {
    Parsed p;
    if (!ParseArgs(argc, argv, p, std::cerr)) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    if (p.help) {
        PrintUsage(std::cout);
        return kExitOk;
    }
    const DiagCommand* cmd = FindDiagCommand(p.command);
    if (!cmd) {
        std::cerr << "tarvix-diag: unknown command " << p.command << '\n';
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    if (!p.options.dir.empty()) {
        // The program directory is the user's to make: a mistyped path is not created.
        if (!files::IsDirectory(p.options.dir)) {
            std::cerr << "tarvix-diag: --dir " << p.options.dir
                      << ": no such folder (create it first)\n";
            return kExitFailed;
        }
        // Must come before ProgramDir() is read for the station options below.
        files::SetProgramDir(p.options.dir);
    }

    RealClock clock;
    DiagPrompter prompter(std::cerr, clock, p.options.waitSeconds);
    // Hands the printed texts to main even when an exception leaves Run. Declared after the
    // prompter, it is destroyed first, while the prompter can still be asked.
    struct Remember {
        DiagPrompter& p;
        DiagPrompter::Texts& shown;
        ~Remember() { shown = p.PrintedTexts(); }
    } remember{prompter, shown};
    station::StationOptions so;
    so.clock = &clock;
    so.prompter = &prompter;
    so.programDir = files::ProgramDir();
    // No port chooser from a terminal: the port stays as read (or as --port names it).
    auto st = station::MakeStation(std::move(so));

    // The configuration is loaded first, so that the port and ECU type from the command line
    // replace what it holds.
    st->LoadConfig();
    if (!p.options.port.empty()) {
        if (int n = shell::ComNumber(p.options.port); n > 0)
            st->SetPort(n);
        else
            st->PortMapping().SetOverride(p.options.port);
    }
    if (p.options.ecu >= 0) st->SelectEcuType(p.options.ecu);
    if (!p.options.simLines.empty() || p.options.simOperator) {
        if (p.options.port != shell::kSimulatedPort) {
            std::cerr << "tarvix-diag: --sim and --sim-operator need --port SIM\n";
            return kExitUsage;
        }
        if (!ApplySimLines(*st->Simulator().Ecu(), p.options.simLines, std::cerr)) return kExitUsage;
    }

    DiagEnv env{*st, prompter, p.args, std::cout, std::cerr, p.options};
    int rc = cmd->fn(env);
    // A command reports wrong arguments by this code alone; its own synopsis is printed here, not
    // the whole list.
    if (rc == kExitUsage) {
        std::cerr << "usage: tarvix-diag [options] COMMAND ...\n";
        PrintCommand(std::cerr, cmd->usage);
    }
    std::cout.flush();
    return rc;
}

}  // namespace
}  // namespace tarvix::diag

int main(int argc, char** argv) {
    // Lives outside the try block so that the handler can still read it after Run has been
    // unwound.
    tarvix::diag::DiagPrompter::Texts shown;  // what the prompter printed
    try {
        return tarvix::diag::Run(argc, argv, shown);
    } catch (const std::exception& e) {
        // An error the prompter has already put on the terminal is not printed a second time.
        if (!tarvix::diag::DiagPrompter::Contains(shown, e.what())) std::cerr << "tarvix-diag: " << e.what() << '\n';
        return tarvix::diag::kExitFailed;
    }
}
