#pragma once
// The six engine tests: cranking, start, acceleration, idle acceleration, mechanical
// losses and warm-up. RunEngineTest runs one from its beginning to its end, again from the
// beginning whenever its result sheet answers "&Повторить".
//
// Every test opens the link if needed (a failure ends it silently: OpenPort has said why),
// asks for its settings and its preconditions, runs the runner and shows the sheet.
// Threads: the user-interface thread (the runner's worker is the runner's own).
#include <memory>
#include <optional>

#include "enginetests/Runner.h"
#include "enginetests/TestSettings.h"

namespace tarvix {
class Clock;
}
namespace tarvix::shell {
class ConfigFile;
}

namespace tarvix::enginetests {

enum class TestEnd { Finished, Stopped, Link, Refused };
const char* EndName(TestEnd end);  // finished stopped link refused

struct TestOutcome {
    TestEnd end = TestEnd::Stopped;
    std::optional<ResultSheet> sheet;  // the last sheet shown
    TestSettings settings{};
    int runs = 0;                      // runner runs (repeats included)
};

struct TestEnv {
    ecu::CEcuLink& link;
    shell::ConfigFile& config;
    TestHost& host;
    Clock& clock;
    bool storeSettings = true;  // the dialog's OK stores the block under the key
};

TestOutcome RunEngineTest(TestKind kind, TestEnv& env);

// The five operations of a kind (for a runner of one's own).
std::unique_ptr<EngineTest> MakeEngineTest(TestKind kind);

// Whether the panel of the type offers the test.
bool TestOffered(TestKind kind, int type);

// Texts the tests show beyond those of the runner.
inline constexpr const char* kStopEnginePrompt = "Заглушите двигатель!";
inline constexpr const char* kNoStartText = "Двигатель не запустился";

}  // namespace tarvix::enginetests
