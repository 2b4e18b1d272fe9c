// tarvix-ecusim --ecu N [--link PATH] [options]: one simulated ECU on a pseudo-terminal.
// Prints the slave path; --link also makes a symlink to it (removed at the end). Stops on
// SIGTERM or SIGINT.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ecu/sim/PtyServer.h"
#include "ecu/sim/SimHandheld.h"
#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimEcu.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Pty.h"
#include "platform/Signals.h"

namespace {


// Serves a simulated ECU, or a simulated handheld tester, on a pseudo-terminal until a termination
// signal or a terminal failure. The options are first gathered into a configuration, a set of
// faults and the tester's contents, and settings that depend on several options are settled after
// the loop. Then the terminal is opened, the link made, the ECU built and given its faults, and
// the slave path printed. The server runs on the main thread, while an optional second thread
// applies operator commands to the same ECU.
constexpr const char* kUsage =
    "usage: tarvix-ecusim --ecu N [--link PATH] [--verbose] [--control]\n"
    "  --control: read operator commands from standard input, one a line\n"
    "             (ignition on|off, starter on|off, throttle P, silence [N|always|off], ...)\n"
    "  engine:  [--stopped | --cold] [--ambient C] [--wont-start] [--throttle P]\n"
    "  line:    [--reply-delay MS] [--wire-speed] [--any-rate]\n"
    "  tester:  [--handheld [--handheld-version HEX]]: the handheld tester PLK2 with a\n"
    "           recording of the ECU type, instead of the ECU; its recording:\n"
    "           [--handheld-frames N] [--handheld-first F] [--handheld-steps S,S,..]\n"
    "           [--handheld-numbers N,N,..] [--handheld-code C] [--handheld-byte B]\n"
    "           [--handheld-file PATH] (code/byte/version/first, numbers, frames in text)\n"
    "           its faults: --handheld-mute --handheld-wrong-byte0 HEX\n"
    "           --handheld-last-before-first --handheld-list-alone\n"
    "           --handheld-extra-numbers N --handheld-echo-other F --handheld-short F\n"
    "           --handheld-silent-from F [--handheld-silent-ms MS]\n"
    "  faults (=N: the next N replies; without: every reply):\n"
    "           --unpowered --silence[=N] --late-first-byte[=N] [--late-ms MS]\n"
    "           --gap[=N] [--gap-ms MS] --truncate[=N] --bad-checksum[=N]\n"
    "           --bad-header[=N] [--header-byte format|target|source|length]\n"
    "           --negative[=N] [--negative-code HEX] --busy[=N] --wrong-key-bytes[=N]\n"
    "           --wrong-length[=N] [--length-by BYTES]\n"
    "           [--fault-service HEX] [--fault-after K] (from the K-th such request)\n"
    "           [--session-timeout MS] [--stale-session]\n";

// Returns the exit code for a usage error, so that main can print the reason and leave in one
// statement.
int Usage(const std::string& why) {
    std::cerr << "tarvix-ecusim: " << why << "\n" << kUsage;
    return 2;
}

// The whole word must be a number: strtol leaves end at the first character it did not use, so
// "12x" fails at the x. With base 16, "3E" gives 62. An empty word is refused first, since strtol
// would stop at its end and look successful.
bool ParseInt(const std::string& s, int base, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, base);
    return end && *end == 0;
}

// Reads comma-separated decimal numbers, each within lo..hi. On failure out may hold the numbers
// read before the bad one.
bool ParseList(const std::string& s, long lo, long hi, std::vector<int>& out) {
    out.clear();
    std::size_t at = 0;
    // The test is <= so that a trailing comma is noticed: in "3," the second round starts at 2,
    // the size, finds an empty piece and fails. In "3,7" the last piece ends at 3, at becomes 4
    // and the loop stops.
    while (at <= s.size()) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        long n = 0;
        if (!ParseInt(s.substr(at, comma - at), 10, n) || n < lo || n > hi) return false;
        out.push_back(static_cast<int>(n));
        at = comma + 1;
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvix;
    using namespace tarvix::ecu::sim;
    SimConfig config;
    // No valid type is negative, so -1 still standing after the loop means that --ecu was not
    // given.
    config.type = -1;
    SimFaults faults;
    std::string link;
    bool verbose = false, checkRate = true, control = false;
    long service = 0, after = 0;
    // Filled by the tester options whether or not --handheld is given; it is attached to the
    // configuration after the loop.
    auto tester = std::make_shared<TesterContents>();
    std::string testerFile;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        std::string value;
        bool hasValue = false;
        // Splits at the first '=', so a value may itself contain one: "--link=a=b" gives "a=b".
        // From here on a is the bare option name, which the messages below also use.
        if (const auto eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasValue = true;
        }
        // Takes the value after '=' if there was one, otherwise the next word, moving i past it.
        auto next = [&](std::string& v) {
            if (hasValue) { v = value; return true; }
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        auto number = [&](int base, long& n) {
            std::string v;
            return next(v) && ParseInt(v, base, n);
        };
        // The count is accepted only in the "=N" form: "--silence=3" means three replies and
        // "--silence" means kAlways. In "--silence 3" the 3 would be read as an option of its own
        // and refused.
        auto shot = [&](FaultShot& f) {
            long n = kAlways;
            if (hasValue && !ParseInt(value, 10, n)) return false;
            f.times = static_cast<int>(n);
            return true;
        };
        long n = 0;
        std::string v;
        bool ok = true;
        // In these lines the comma ends the assignment to ok, so the field is stored even when the
        // check fails. That value is not used: a false ok ends the program after the chain. For
        // 12, ok is false although type has become 12.
        if (a == "--ecu") ok = number(10, n) && n >= 0 && n <= 11, config.type = static_cast<int>(n);
        else if (a == "--link") ok = next(link);
        else if (a == "--verbose") verbose = true;
        else if (a == "--control") control = true;
        else if (a == "--stopped") config.start = EngineStart::Stopped;
        else if (a == "--cold") config.start = EngineStart::RunningCold;
        else if (a == "--ambient") ok = number(10, n), config.inputs.ambientC = static_cast<double>(n);
        else if (a == "--throttle") ok = number(10, n), config.inputs.throttle = static_cast<double>(n);
        else if (a == "--wont-start") config.inputs.wontStart = true;
        else if (a == "--reply-delay") ok = number(10, n), config.replyDelayMs = static_cast<int>(n);
        else if (a == "--wire-speed") config.wireSpeed = true;
        else if (a == "--handheld") config.handheld = true;
        else if (a == "--handheld-version") ok = number(16, n), config.handheldVersion = static_cast<int>(n);
        else if (a == "--handheld-frames") ok = number(10, n) && n >= 1 && n <= 32767, tester->frames = static_cast<int>(n);
        else if (a == "--handheld-first") ok = number(10, n) && n >= -32768 && n <= 32767, tester->first = static_cast<int>(n);
        else if (a == "--handheld-steps") ok = next(v) && ParseList(v, 0, 255, tester->steps);
        else if (a == "--handheld-numbers") ok = next(v) && ParseList(v, 0, 255, tester->numbers);
        else if (a == "--handheld-code") ok = number(10, n) && n >= 0 && n <= 255, tester->ecuCode = static_cast<int>(n);
        else if (a == "--handheld-byte") ok = number(10, n) && n >= 0 && n <= 255, tester->identByte = static_cast<int>(n);
        else if (a == "--handheld-file") ok = next(testerFile);
        else if (a == "--handheld-mute") tester->mute = true;
        else if (a == "--handheld-wrong-byte0") ok = number(16, n), tester->wrongByte0 = static_cast<int>(n);
        else if (a == "--handheld-last-before-first") tester->lastBeforeFirst = true;
        else if (a == "--handheld-list-alone") tester->listAlone = true;
        else if (a == "--handheld-extra-numbers") ok = number(10, n) && n >= 0, tester->extraNumbers = static_cast<int>(n);
        else if (a == "--handheld-echo-other") ok = number(10, n), tester->echoOtherAt = static_cast<int>(n);
        else if (a == "--handheld-short") ok = number(10, n), tester->shortAt = static_cast<int>(n);
        else if (a == "--handheld-silent-from") ok = number(10, n), tester->silentFrom = static_cast<int>(n);
        else if (a == "--handheld-silent-ms") ok = number(10, n), tester->silentForMs = static_cast<int>(n);
        else if (a == "--fault-after") ok = number(10, after) && after >= 1;
        else if (a == "--any-rate") checkRate = false;
        else if (a == "--unpowered") faults.unpowered = true;
        else if (a == "--silence") ok = shot(faults.silence);
        else if (a == "--late-first-byte") ok = shot(faults.lateFirstByte);
        else if (a == "--late-ms") ok = number(10, n), faults.lateFirstByteMs = static_cast<std::uint32_t>(n);
        else if (a == "--gap") ok = shot(faults.gap);
        else if (a == "--gap-ms") ok = number(10, n), faults.gapMs = static_cast<std::uint32_t>(n);
        else if (a == "--truncate") ok = shot(faults.truncate);
        else if (a == "--bad-checksum") ok = shot(faults.badChecksum);
        else if (a == "--bad-header") ok = shot(faults.badHeader);
        else if (a == "--header-byte") {
            // ok first tells whether a word was there; a word that names none of the four bytes
            // then makes it false.
            ok = next(v);
            if (v == "format") faults.headerFault = HeaderFault::Format;
            else if (v == "target") faults.headerFault = HeaderFault::Target;
            else if (v == "source") faults.headerFault = HeaderFault::Source;
            else if (v == "length") faults.headerFault = HeaderFault::Length;
            else ok = false;
        } else if (a == "--negative") ok = shot(faults.negative);
        else if (a == "--negative-code") ok = number(16, n), faults.negativeCode = static_cast<std::uint8_t>(n);
        else if (a == "--busy") ok = shot(faults.busy);
        else if (a == "--wrong-key-bytes") ok = shot(faults.wrongKeyBytes);
        else if (a == "--wrong-length") ok = shot(faults.wrongLength);
        else if (a == "--length-by") ok = next(v) && ParseInt(v, 10, n), faults.wrongLengthBy = static_cast<int>(n);
        else if (a == "--fault-service") ok = number(16, service);
        else if (a == "--session-timeout") ok = number(10, n), faults.dropSessionAfterIdleMs = static_cast<std::uint32_t>(n);
        else if (a == "--stale-session") faults.staleSession = true;
        else return Usage("unknown option " + a);
        // One test serves the whole chain, so a new option has only to set ok.
        if (!ok) return Usage("bad value for " + a);
    }
    if (config.type < 0) return Usage("--ecu N (0..11) is required");
    for (FaultShot* f : {&faults.silence, &faults.lateFirstByte, &faults.gap, &faults.truncate,
                         &faults.badChecksum, &faults.badHeader, &faults.negative, &faults.busy,
                         &faults.wrongKeyBytes, &faults.wrongLength}) {
        // One service and one starting point apply to all the shots. Setting them after the loop
        // lets --fault-service and --fault-after stand before or after the faults they limit. With
        // --fault-after 3, two matching requests are skipped and the third is the first to be hit.
        f->service = static_cast<std::uint8_t>(service);
        f->skip = after > 0 ? static_cast<int>(after - 1) : 0;
    }
    // Read after the loop, so the file is applied to contents that the other tester options have
    // already filled, wherever --handheld-file stood.
    if (!testerFile.empty()) {
        std::string text, why;
        if (!FileSystem().ReadAll(testerFile, &text)) return Usage("cannot read " + testerFile);
        if (!ParseTesterText(text, *tester, why)) return Usage(testerFile + ": " + why);
    }
    // Without --handheld the tester options are checked but not passed on. This must precede the
    // building of the ECU, which receives the configuration.
    if (config.handheld) config.tester = tester;

    int error = 0;
    // Opened once the options have passed, so a usage error leaves neither a terminal nor a link
    // behind.
    auto pty = Pty::Open(error);
    if (!pty) {
        std::cerr << "tarvix-ecusim: cannot open a pseudo-terminal (error " << error << ")\n";
        return 1;
    }
    if (!link.empty()) {
        const FileSystem fs;
        // Only a link left by an earlier run is replaced, never a file of that name.
        if (fs.IsSymlink(link)) fs.Remove(link);
        int err = 0;
        // If a file that is not a link has this name, making the link fails and the program ends
        // with 1, the file untouched.
        if (!fs.MakeSymlink(pty->SlavePath(), link, &err)) {
            std::cerr << "tarvix-ecusim: cannot make the link " << link << ": " << std::strerror(err) << "\n";
            return 1;
        }
    }

    // The control thread below is detached and may still be applying a line while main
    // returns, so the ECU and its clock are never destroyed (static pointers keep them
    // reachable to the end).
    static RealClock* const clock = new RealClock;
    // Being static, the pointer can be used in the control thread's lambda without a capture, so
    // the thread holds no reference to a local of main.
    static SimEcu* const ecuAlive = new SimEcu(config, *clock);
    SimEcu& ecu = *ecuAlive;
    // The faults are in place before the path is printed, so the first request of a client already
    // meets them.
    ecu.EditFaults([&](SimFaults& f) { f = faults; });
    // Fetched before the path is printed, so that a caller may send the signal as soon as it has
    // read the path.
    const std::atomic<bool>& stop = StopFlagOnTerminationSignals();

    // endl also flushes; a script reading through a pipe would otherwise wait for the path while
    // the server runs.
    std::cout << pty->SlavePath() << std::endl;
    PtyServer::Log log;
    if (verbose) log = [](const std::string& line) { std::cerr << "tarvix-ecusim: " << line << std::endl; };
    if (control) {
        // Blocks on standard input; left behind when the server stops.
        std::thread([] {
            std::string line, error, output;
            // The end of standard input ends this thread but not the server. A refused line is
            // reported and the next one is read.
            while (std::getline(std::cin, line)) {
                // The string is reused, so it is cleared to keep the last command's output from
                // being printed again.
                output.clear();
                if (!ApplyControl(*ecuAlive, line, error, output)) std::cerr << "tarvix-ecusim: " << error << std::endl;
                if (!output.empty()) std::cout << output << std::flush;
            }
        }).detach();
    }
    PtyServer server(ecu, *pty, checkRate, log);
    // Blocks until the stop flag is set or the terminal fails; false means the failure.
    const bool ok = server.Run(stop);
    if (!link.empty()) {
        // Done before the result is tested, so that the link goes away after a failure too.
        FileSystem().Remove(link);
    }
    if (!ok) {
        std::cerr << "tarvix-ecusim: pseudo-terminal failure (error " << pty->LastError() << ")\n";
        return 1;
    }
    return 0;
}
