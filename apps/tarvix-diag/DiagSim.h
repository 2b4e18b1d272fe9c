#pragma once
// The global --sim option: simulator control lines, ';'-separated, sent to the simulated
// ECU before a command runs (only meaningful with --port SIM).
#include <ostream>
#include <string>

#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimEcu.h"

namespace tarvix::diag {

// false (with the reason on err) at the first line the simulator does not understand.
inline bool ApplySimLines(ecu::sim::SimEcu& ecu, const std::string& lines, std::ostream& err) {
    std::string line, error;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i < lines.size() && lines[i] != ';') {
            line += lines[i];
            continue;
        }
        if (!ecu::sim::ApplyControl(ecu, line, error)) {
            err << "tarvix-diag: --sim " << line << ": " << error << '\n';
            return false;
        }
        line.clear();
    }
    return true;
}

}  // namespace tarvix::diag
