/*
 * Decides whether the engine has reached a requested speed or has stopped, and polls until it has.
 * WaitForCondition opens the link if needed and tests once; only when the condition does not hold
 * yet does it hand control to a WaitUi, which calls back into Probe on each tick. Test does one
 * round of readings, and Probe wraps it for waits that must outlast a lost connection.
 */
#include "ecu/service/WaitCondition.h"

#include <array>
#include <cmath>
#include <utility>

#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Clock.h"

namespace tarvix::ecu::service {

namespace {

// Per-type facts of the waits, in type order.
struct WaitFacts {
    bool waitsForLowSpeed;
    // Gives the polarity of the engine-state flag: true when a set flag means running, false when
    // it means stopped.
    bool flagMeansRunning;
};
// Indexed by type number. Types 0, 6 and 11 wait for low speed, the same ones that set
// lowSpeedWait in ServiceTypes.cpp, so the two must agree.
constexpr std::array<WaitFacts, kEcuTypeCount> kWaitFacts = {{
    {true, false},  {false, false}, {false, false}, {false, false},
    {false, false}, {false, true},  {true, false},  {false, false},
    {false, true},  {false, false}, {false, false}, {true, false},
}};

const WaitFacts* FactsOf(int type) {
    if (type < 0 || type >= kEcuTypeCount) return nullptr;
    return &kWaitFacts[static_cast<std::size_t>(type)];
}

}  // namespace

bool EngineFlagMeansRunning(int type) {
    const WaitFacts* f = FactsOf(type);
    return f && f->flagMeansRunning;
}

bool WaitsForLowSpeed(int type) {
    const WaitFacts* f = FactsOf(type);
    return f && f->waitsForLowSpeed;
}

std::string SpeedText(double rpm) { return FixedDecimals(rpm, 0); }

WaitCondition::WaitCondition(CEcuLink& link, WaitRequest shape)
    : link_(link), shape_(std::move(shape)) {}

WaitSample WaitCondition::Test() {
    WaitSample s;
    const EcuTypeInfo* info = link_.TypeInfo();
    if (!info) return s;
    const WellKnownCodes& c = info->codes;
    // Speed is essential for both speed modes, and for the stopped mode when the type has no
    // engine-state code to read instead.
    const bool needSpeed = shape_.mode != WaitMode::EngineStopped || c.engineState == kNoCode;
    // The dialog shows the speed in every mode; only a mode that needs it fails on it.
    double rpm = 0;
    const bool speedOk =
        c.rpm != kNoCode && link_.ReadParamByCode(c.rpm, rpm, 0, false) == 1;
    if (speedOk) {
        s.haveSpeed = true;
        s.speed = rpm;
        s.speedText = SpeedText(rpm);
    } else if (needSpeed) {
        return s;
    }
    bool holds = false;
    switch (shape_.mode) {
    case WaitMode::SpeedAtLeast: holds = rpm >= shape_.threshold; break;
    case WaitMode::SpeedAtMost: holds = rpm <= shape_.threshold; break;
    case WaitMode::EngineStopped:
        if (c.engineState == kNoCode) {
            // With no flag to consult, only a reading of exactly zero counts as stopped.
            holds = rpm == 0;
        } else {
            double flag = 0;
            // A failed flag read returns without a verdict, but the sample keeps any speed already
            // read.
            if (link_.ReadParamByCode(c.engineState, flag, c.engineStateMask, false) != 1)
                return s;
            const bool flagSet = flag != 0;
            // For type 5 a flag of 0 means stopped, so the condition holds; for a type with the
            // opposite polarity it holds on a non-zero flag.
            holds = EngineFlagMeansRunning(info->index) ? !flagSet : flagSet;
        }
        break;
    }
    s.state = holds ? ConditionState::Holds : ConditionState::NotYet;
    return s;
}

// Without probeThroughFailures this is plain Test. With it, a failed open or read becomes NotYet,
// so the wait goes on.
WaitSample WaitCondition::Probe() {
    if (!shape_.probeThroughFailures) return Test();
    WaitSample s;
    s.state = ConditionState::NotYet;
    if (!link_.IsOpen()) {
        // A powered-down ECU is expected here: reopening fails quietly until it answers.
        link_.SetMessageSwitch(0);
        const int opened = link_.OpenPort(link_.ConfiguredPort(), false);
        // Messages are switched back on before the result is examined, so a failed attempt does
        // not leave them off.
        link_.SetMessageSwitch(1);
        if (opened != 1) return s;
    }
    s = Test();
    if (s.state == ConditionState::ReadFailed) {
        // Closing the link sends the next probe down the reopening path above.
        link_.ClosePort();
        s.state = ConditionState::NotYet;
    }
    return s;
}

ClockWaitUi::ClockWaitUi(Clock& clock, std::uint32_t limitMs,
                         std::function<void(const WaitSample&)> onTick)
    : clock_(clock), limitMs_(limitMs), onTick_(std::move(onTick)) {}

WaitUi::Outcome ClockWaitUi::Run(const WaitRequest&, const WaitSample& first,
                                 const std::function<WaitSample()>& tick) {
    if (onTick_) onTick_(first);
    const std::uint32_t start = clock_.TickMs();
    // Elapsed time is checked only between ticks, so a wait can overrun the limit by one sleep and
    // one probe. The sleep comes first because the caller has just taken the first sample.
    while (clock_.TickMs() - start < limitMs_) {
        clock_.SleepMs(kWaitPeriodMs);
        ++ticks_;
        const WaitSample s = tick();
        if (onTick_) onTick_(s);
        if (s.state == ConditionState::Holds) return Outcome::Ok;
        if (s.state == ConditionState::ReadFailed) return Outcome::Cancel;
    }
    return Outcome::Cancel;
}

// cancelled is written only when the UI ends without Ok, so the caller must initialise it to tell
// a cancelled wait from a failed one. The first check uses Test, so a read failure there ends the
// call even with probeThroughFailures set.
int WaitForCondition(CEcuLink& link, const WaitRequest& shape, WaitUi& ui, bool* cancelled) {
    if (!link.IsOpen() && link.OpenPort(link.ConfiguredPort(), false) != 1) return 0;
    WaitCondition cond(link, shape);
    const WaitSample first = cond.Test();
    if (first.state == ConditionState::Holds) return 1;
    if (first.state == ConditionState::ReadFailed) return 0;
    // The callback refers to the local cond and must not be kept after Run returns.
    const auto outcome = ui.Run(shape, first, [&cond] { return cond.Probe(); });
    if (outcome == WaitUi::Outcome::Ok) return 1;
    if (cancelled) *cancelled = true;
    return 0;
}

int WaitForLowSpeed(CEcuLink& link, WaitUi& ui, bool* cancelled) {
    // Other types succeed at once, without the link being opened or read.
    if (!WaitsForLowSpeed(link.Type())) return 1;
    WaitRequest shape;
    shape.mode = WaitMode::SpeedAtMost;
    shape.threshold = kLowSpeedRpm;
    shape.prompt = kLowSpeedPrompt;
    shape.continueAllowed = true;
    return WaitForCondition(link, shape, ui, cancelled);
}

}  // namespace tarvix::ecu::service
