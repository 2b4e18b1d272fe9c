#pragma once
// The mechanic at the simulated car, for tests and the command line's --sim-operator: he
// reads each prompt the engine tests show and does what it asks. He stalls the engine,
// floors the pedal and cranks, starts (letting go of the key when it catches, or
// after kGiveUpMs when it does not), revs, and
// lets go; when a test ends he takes his feet and hand off everything.
//
// Threads: any; the prompts are plain texts and every action is one edit of the ECU.
#include <string>
#include <string_view>
#include <vector>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

class SimOperator {
public:
    static constexpr double kGiveUpMs = 8000;  // a start that has not caught by then
    explicit SimOperator(SimEcu& ecu) : ecu_(ecu) {}
    // A prompt as shown (UTF-8). Texts that ask nothing of him change nothing.
    void OnPrompt(std::string_view text);
    // The test has ended (any way): pedal released, starter off.
    void OnEnd();
    // What he did, one word each ("stall", "crank", "start", "floor", "release", "end").
    const std::vector<std::string>& Actions() const { return actions_; }

private:
    void Do(const char* what, bool starter, double throttle, bool releaseOnCatch);
    SimEcu& ecu_;
    std::vector<std::string> actions_;
};

}  // namespace tarvix::ecu::sim
