#pragma once
// Waiting for the engine: the operator is held until a speed or engine-stop condition
// holds. Used before the fault window, the reset, the passports and by the engine tests.
//
// The core here is Qt-free. One pass of waiting is:
//   WaitForCondition(link, shape, ui, &cancelled)
//     1. opens the link on its configured port when it is not open (failure → 0);
//     2. tests the condition once: holds → 1 at once, nothing shown; the read fails → 0
//        with cancelled left untouched;
//     3. otherwise ui.Run shows the waiting dialog and calls `tick` every kWaitPeriodMs;
//        a tick reads the crankshaft speed, and returns Holds (the dialog closes with Ok),
//        NotYet (the dialog shows the speed text and goes on) or ReadFailed (the timer stops
//        and the dialog closes with Cancel);
//     4. Ok (condition met or "&Продолжить (Enter)") → 1; otherwise cancelled = true, 0.
//
// Extension point for the engine tests: a WaitRequest names the mode (speed at least, speed
// at most, engine stopped), the threshold, the prompt and whether continuing is allowed;
// every mode uses the same dialog and the same tick. A new mode is one more WaitMode and
// one more case in WaitCondition::Test.
//
// The engine-stop mode reads the type's engine-state flag (well-known code with its mask);
// whether the flag means "running" or "stopped" is a fact of the type (EngineFlagMeansRunning).
// A type without the flag counts the engine stopped at crankshaft speed 0.
//
// Threads: the user-interface thread (the link may prompt on it).
#include <cstdint>
#include <functional>
#include <string>

namespace tarvix {
class Clock;
}

namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

inline constexpr int kWaitPeriodMs = 300;            // the waiting dialog's timer
inline constexpr double kLowSpeedRpm = 1500.0;
inline constexpr const char* kLowSpeedPrompt = "Сбросьте обороты";

enum class WaitMode {
    SpeedAtLeast,   // crankshaft speed >= threshold (direction 1)
    SpeedAtMost,    // crankshaft speed <= threshold (direction 0)
    EngineStopped,  // the engine-state flag says stopped (or speed 0 without the flag)
};

struct WaitRequest {
    WaitMode mode = WaitMode::SpeedAtMost;
    double threshold = kLowSpeedRpm;
    std::string prompt;            // UTF-8, shown in control 57061
    bool continueAllowed = true;   // "&Продолжить (Enter)" shown
    // Engine-stop mode of the engine tests: stopping the engine may power the ECU down, so
    // a read that fails while the dialog is open does not close it; the link is closed
    // and reopened on the next tick until the engine reads stopped or the operator
    // cancels. The test before the dialog still fails on a failed read.
    bool probeThroughFailures = false;
};

enum class ConditionState { Holds, NotYet, ReadFailed };

struct WaitSample {
    ConditionState state = ConditionState::ReadFailed;
    bool haveSpeed = false;
    double speed = 0;          // rpm when haveSpeed
    std::string speedText;     // "%.0f" of speed; empty without one
};

// The condition against the link: one Test() is one (or two) quiet reads.
class WaitCondition {
public:
    WaitCondition(CEcuLink& link, WaitRequest shape);
    WaitSample Test();
    // A tick of the dialog: Test, except that with probeThroughFailures a failed read (or
    // a link that cannot be reopened) is NotYet, the link closed for the next tick.
    WaitSample Probe();
    const WaitRequest& Shape() const { return shape_; }

private:
    CEcuLink& link_;
    WaitRequest shape_;
};

// Whether the type's engine-state flag reads 1 while the engine runs (ALDL types) rather
// than while it is stopped (all others).
bool EngineFlagMeansRunning(int type);
// Whether the service windows of the type wait for low speed first (0, 6 and 11).
bool WaitsForLowSpeed(int type);
// "%.0f" without the locale.
std::string SpeedText(double rpm);

// The narrow interface of the waiting dialog (template 3058).
class WaitUi {
public:
    enum class Outcome { Ok, Cancel };
    virtual ~WaitUi() = default;
    // Shows the prompt and the first speed, then calls tick every kWaitPeriodMs until it
    // returns Holds (Ok) or ReadFailed (Cancel), or the operator continues (Ok) or cancels.
    virtual Outcome Run(const WaitRequest& shape, const WaitSample& first,
                        const std::function<WaitSample()>& tick) = 0;
};

// The dialog without a screen: ticks on a clock until the condition holds, a read fails
// or limitMs have passed (then Cancel, as an operator's Esc). onTick (optional) sees every
// sample, the first included. The command line's --wait and the tests use it.
class ClockWaitUi final : public WaitUi {
public:
    ClockWaitUi(Clock& clock, std::uint32_t limitMs,
                std::function<void(const WaitSample&)> onTick = {});
    Outcome Run(const WaitRequest& shape, const WaitSample& first,
                const std::function<WaitSample()>& tick) override;
    int Ticks() const { return ticks_; }

private:
    Clock& clock_;
    std::uint32_t limitMs_;
    std::function<void(const WaitSample&)> onTick_;
    int ticks_ = 0;
};

// wait for condition: 1 when it holds or the operator continued, 0 otherwise (see above).
int WaitForCondition(CEcuLink& link, const WaitRequest& shape, WaitUi& ui,
                     bool* cancelled = nullptr);
// wait for low speed: at most 1500 rpm, "Сбросьте обороты", continue allowed, for the types
// that wait (WaitsForLowSpeed); 1 at once, nothing read, for the others.
int WaitForLowSpeed(CEcuLink& link, WaitUi& ui, bool* cancelled = nullptr);

}  // namespace tarvix::ecu::service
