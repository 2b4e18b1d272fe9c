/*
 * Matches a prompt by its opening words, records one action word and edits the ECU's inputs to
 * suit; a prompt that fits no branch leaves both untouched.
 */
#include "ecu/sim/SimOperator.h"

#include "ecu/sim/EngineModel.h"

namespace tarvix::ecu::sim {

namespace {
bool Starts(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a prompt shorter than the prefix, even an empty one,
    // just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}
}  // namespace

// Sets all four inputs together so nothing lingers from the action before: "floor" after "start"
// also takes the give-up time from 8000 back to 0.
void SimOperator::Do(const char* what, bool starter, double throttle, bool releaseOnCatch) {
    actions_.emplace_back(what);
    ecu_.EditInputs([&](EngineInputs& in) {
        in.starter = starter;
        in.throttle = throttle;
        in.starterReleasesOnCatch = releaseOnCatch;
        // A start he tries for a while and then gives up; cranking he holds until told.
        in.starterGiveUpMs = releaseOnCatch ? kGiveUpMs : 0;
    });
}

void SimOperator::OnPrompt(std::string_view text) {
    if (Starts(text, "Заглушите двигатель")) {
        actions_.emplace_back("stall");
        // Inputs go first, so a starter still held from an earlier prompt does not crank the
        // stalled engine.
        ecu_.EditInputs([](EngineInputs& in) {
            in.starter = false;
            in.throttle = 0;
        });
        ecu_.EditModel([](EngineModel& m) { m.Stall(); });
    } else if (Starts(text, "Выжмите до упора педаль акселератора")) {
        Do("crank", true, 100, false);  // a floored pedal clears the mixture: no start
    } else if (Starts(text, "Запустите двигатель")) {
        Do("start", true, 0, true);
    } else if (Starts(text, "Разгоните")) {
        Do("floor", false, 100, false);
    } else if (Starts(text, "Сбросьте обороты") || Starts(text, "Отпустите педаль") ||
               Starts(text, "Резко отпустите педаль")) {
        Do("release", false, 0, false);
    }
}

// Same inputs as "release"; only the recorded word differs.
void SimOperator::OnEnd() { Do("end", false, 0, false); }

}  // namespace tarvix::ecu::sim
