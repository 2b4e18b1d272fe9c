#pragma once
// The commands of tarvix-diag. Each cmd_*.cpp file registers its commands with a static
// DiagCommandRegistrar; main.cpp parses the options, builds the station, loads the configuration and runs
// the command named on the command line.
//
// A command returns the exit code: 0 done, 1 failed (its text already on env.err),
// 2 usage error.
#include <iosfwd>
#include <string>
#include <vector>

#include "DiagPrompter.h"
#include "station/Station.h"

namespace tarvix::diag {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct DiagOptions {
    std::string dir;      // --dir DIR: the program directory; empty = the executable's
    std::string port;     // --port DEV|COMn|SIM; empty = the configured port
    int ecu = -1;         // --ecu N: ECU type for this run; -1 = the configured one
    double waitSeconds = 0;  // --wait S: how long to wait for the link (and the like)
    bool waitGiven = false;
    std::string simLines;    // --sim "LINE;…": simulator control lines (with --port SIM)
    bool simOperator = false;  // --sim-operator: the simulated mechanic obeys the prompts
};

struct DiagEnv {
    station::Station& station;
    const DiagPrompter& prompter;   // what has been printed already
    std::vector<std::string> args;  // after the command name
    std::ostream& out;
    std::ostream& err;
    DiagOptions options;
};

using DiagFn = int (*)(DiagEnv&);

struct DiagCommand {
    const char* name;
    const char* usage;  // one line: arguments and what it does
    DiagFn fn;
};

struct DiagCommandRegistrar {
    DiagCommandRegistrar(const char* name, const char* usage, DiagFn fn);
};

// Every registered command, in name order.
std::vector<DiagCommand> DiagCommands();
const DiagCommand* FindDiagCommand(const std::string& name);

}  // namespace tarvix::diag
