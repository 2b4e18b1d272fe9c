/*
 * Runs an engine test end to end against simulated hardware. TestRig::Run hands the link,
 * configuration, host and clock to RunEngineTest, which calls back into ScriptedHost for its
 * dialogs, prompts and sheets. The host passes prompts on to the SimOperator, which works on the
 * same simulated ECU that the link talks to. One virtual clock is shared by all of them. Set the
 * script fields and call Sim before Run, or from the hooks during it, and read the record fields
 * afterwards.
 */
#pragma once
// An engine test at the simulated car in virtual time: the link, the configuration file in
// a fresh directory, the simulated mechanic and a scripted host that records what every
// test shows (and on which thread) and answers from a script.
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/service/WaitCondition.h"
#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimOperator.h"
#include "ecu/tables/EcuTypes.h"
#include "enginetests/EngineTests.h"
#include "platform/Clock.h"
#include "shell/Config.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::enginetests::testing {

class ScriptedHost final : public TestHost {
public:
    // op may be null: prompts are then only recorded. Construct the host on the thread that will
    // run the test, because that thread's id becomes the reference for offThread.
    ScriptedHost(Clock& clock, ecu::sim::SimOperator* op)
        : clock_(clock), op_(op),
          wait_(clock, 60'000,
                [this](const ecu::service::WaitSample& s) {
                    // Stored before the hook runs, so onWaitTick finds the current sample at the
                    // back of waitSamples.
                    waitSamples.push_back(s);
                    if (onWaitTick) onWaitTick();
                }),
          ui_(std::this_thread::get_id()) {}

    bool EditSettings(TestKind kind, TestSettings& s, const std::string& current) override {
        Note("settings");
        ++settingsShown;
        currentShown = current;
        // A cancel returns before the overrides, leaving the settings untouched. A refusal also
        // returns false, but with the overrides already written: slot 6 set to 40 for Cranking
        // leaves its message in settingsRefusal.
        if (cancelSettings) return false;
        for (auto [slot, v] : overrides) s[static_cast<std::size_t>(slot)] = v;
        settingsRefusal = CheckSettings(kind, s);
        return settingsRefusal.empty();
    }
    ecu::service::WaitUi& Waiting() override {
        Note("wait");
        return wait_;
    }
    void Prompt(const std::string& text) override {
        Note("prompt");
        prompts.push_back(text);
        // The operator acts before onPrompt runs, so a hook sees, and can still change, the state
        // the operator left.
        if (op_ && operatorOn) op_->OnPrompt(text);
        if (onPrompt) onPrompt(text);
    }
    int RunRunner(TestRunner& runner) override {
        Note("runner");
        // Taken anew for each runner, so a repeated test gets the full stopAfterMs again.
        const std::uint32_t start = clock_.TickMs();
        return RunRunnerLoop(runner, clock_, 1, [&](TestRunner& r) {
            Note("tick");
            displays.push_back(r.Display());
            // With stopAfterMs at 3000, the first tick 3000 ms or more after start asks for the
            // stop. That tick's display is already recorded, and onTick still runs.
            if (clock_.TickMs() - start >= stopAfterMs) r.RequestStop();
            if (onTick) onTick(r);
        });
    }
    int ShowSheet(const ResultSheet& sheet, TestKind, const TestSettings&) override {
        Note("sheet");
        sheets.push_back(sheet);
        // With repeats at 1 the first sheet asks for a repeat and the second closes, giving two
        // sheets. The count then goes negative, which still means close.
        return repeats-- > 0 ? kSheetRepeat : kSheetClose;
    }
    void Warning(const std::string& text) override {
        Note("warning");
        warnings.push_back(text);
    }
    void LinkError(const std::string& text) override {
        Note("link error");
        linkErrors.push_back(text);
    }
    void Ended() override {
        Note("ended");
        // Not subject to operatorOn, so the operator hears of the end even when told to ignore
        // prompts.
        if (op_) op_->OnEnd();
    }

    // Script.
    std::map<int, double> overrides;
    bool cancelSettings = false;
    int repeats = 0;
    std::uint32_t stopAfterMs = 120'000;  // the stop button after this much virtual time
    std::function<void(TestRunner&)> onTick;
    std::function<void()> onWaitTick;
    std::function<void(const std::string&)> onPrompt;
    bool operatorOn = true;
    // Record.
    int settingsShown = 0;
    std::string currentShown, settingsRefusal;
    std::vector<std::string> prompts, warnings, linkErrors, offThread;
    std::vector<ResultSheet> sheets;
    std::vector<RunnerDisplay> displays;
    std::vector<ecu::service::WaitSample> waitSamples;

private:
    void Note(const char* what) {
        // Only calls from a foreign thread leave an entry, so an empty offThread means each noted
        // call came from the constructing thread.
        if (std::this_thread::get_id() != ui_) offThread.emplace_back(what);
    }
    Clock& clock_;
    ecu::sim::SimOperator* op_;
    ecu::service::ClockWaitUi wait_;
    std::thread::id ui_;
};

struct TestRig {
    explicit TestRig(int type, ecu::sim::SimConfig base = {})
        : sim(clock, [type] { return type; }, base), config(dir.File("tarvix.cfg")) {
        prompter.clock = &clock;
        ecu::LinkServices s;
        s.clock = &clock;
        s.prompter = &prompter;
        s.ports = &sim;
        s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        s.keepAliveTimer = &timer;
        link = std::make_unique<ecu::CEcuLink>(s);
        link->SetEcuType(&ecu::EcuType(type));
        link->SetConfiguredPort(2);
        op = std::make_unique<ecu::sim::SimOperator>(Ecu());
        host = std::make_unique<ScriptedHost>(clock, op.get());
    }
    ecu::sim::SimEcu& Ecu() { return *sim.Ecu(); }
    // Control lines, ';'-separated, as --sim gives them.
    void Sim(const std::string& lines) {
        std::string line, error;
        // Runs one step past the last character so that the final line needs no ';'.
        // "stall;period-zero" is applied as two lines, in that order.
        for (std::size_t i = 0; i <= lines.size(); ++i) {
            if (i == lines.size() || lines[i] == ';') {
                // A rejected line fails the test and leaves Sim at once; the lines after it are
                // not applied.
                ASSERT_TRUE(ecu::sim::ApplyControl(Ecu(), line, error)) << line << ": " << error;
                line.clear();
            } else {
                line += lines[i];
            }
        }
    }
    TestOutcome Run(TestKind kind) {
        // Nothing is reset between calls: the simulated car, the configuration and the host's
        // records carry over into the next Run.
        TestEnv env{*link, config, *host, clock};
        return RunEngineTest(kind, env);
    }

    // Members are built in this order and destroyed in reverse. dir must precede config and clock
    // must precede sim, whose constructors use them; host comes after op because it keeps a plain
    // pointer to it.
    tarvix::testing::TempDir dir;
    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    ecu::sim::SimSerialPortFactory sim;
    ecu::ManualLinkTimer timer;
    shell::ConfigFile config;
    std::unique_ptr<ecu::CEcuLink> link;
    std::unique_ptr<ecu::sim::SimOperator> op;
    std::unique_ptr<ScriptedHost> host;
};

// The value of the pair with this label; NaN when the sheet has none.
inline double Number(const ResultSheet& s, const std::string& label) {
    for (const SheetRow& r : s.rows)
        if (r.label == label) return r.number;
    // NaN fails EXPECT_NEAR, so a missing label cannot pass for a measured zero.
    return std::nan("");
}
inline std::string Text(const ResultSheet& s, const std::string& label) {
    for (const SheetRow& r : s.rows)
        if (r.label == label) return r.value;
    // A missing label and a row with an empty value look the same to the caller.
    return {};
}

}  // namespace tarvix::enginetests::testing
