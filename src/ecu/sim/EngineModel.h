#pragma once
// A small petrol engine for the simulated ECU: cranking, catching, flare, cold and warm
// idle, throttle response, warm-up, charging. Deterministic (no random numbers): the small
// idle wobble is a function of time, so a test that fails repeats.
//
// States: stopped (ignition on or off) → cranking (starter) → running (caught after
// kCatchMs of cranking unless it "won't start") → stopped (ignition off, or a stall with
// the ignition still on).
//
// Faults (EngineFaults) make each engine test have a bad case: a weak or flat battery, a
// hard start, a weak cylinder, more friction, an open thermostat, a slow coolant sensor, a
// high idle and a slow or stuck idle air valve.
#include <cstdint>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

struct EngineFaults {
    enum class Battery { Healthy, Weak, Flat };
    enum class IdleValve { Healthy, Slow, Stuck };
    Battery battery = Battery::Healthy;   // weak: lower cranking voltage and speed; flat: no start
    double hardStartS = 0;                // > 0: catches only after this much cranking
    double power = 1.0;                   // < 1: slower rise, lower top speed
    double losses = 1.0;                  // > 1: faster coast-down
    bool thermostatOpen = false;          // warms slowly, levels at 70 °C
    double coolantLagS = 0;               // the coolant sensor's time constant
    double idleHighRpm = 0;               // > 0: an air leak holds the idle at this speed
    IdleValve idleValve = IdleValve::Healthy;
};

// What the tester's outputs do to a running engine (SimEngineEffects.cpp works them out
// from the outputs held).
struct TesterEffects {
    double idleRpm = -1;      // > 0: the idle speed set-point the tester holds
    double raiseRpm = 0;      // added to the ECU's own set-point
    int cutCylinders = 0;     // injectors cut off: about 120 rpm a cylinder at idle
    double advanceDeg = 0;    // ignition advance away from the ECU's own
    bool operator==(const TesterEffects&) const = default;
};

class EngineModel {
public:
    EngineModel(EngineStart start, const EngineInputs& inputs);

    // Moves the model to the time atMs (milliseconds of the simulator's time base). Going
    // back in time does nothing.
    void AdvanceTo(std::int64_t atMs);

    const EngineInputs& Inputs() const { return in_; }
    void SetInputs(const EngineInputs& in);
    const EngineState& State() const { return st_; }
    // The tester holds the idle air valve at ssm steps (idle ≈ 300 + 10 × ssm rpm);
    // a negative value gives the valve back to the ECU.
    void SetExternalIdle(double ssm) { externalSsm_ = ssm; }
    void SetTesterEffects(const TesterEffects& e) { tester_ = e; }
    const TesterEffects& Tester() const { return tester_; }
    static constexpr double kCutRpmPerCylinder = 120;
    static constexpr double kRpmPerDegree = 10;

    const EngineFaults& Faults() const { return faults_; }
    void SetFaults(const EngineFaults& f) { faults_ = f; }
    // The engine stops by itself; the ignition stays on and the starter is let go.
    void Stall();
    // Engine, coolant and the air around it at c °C (a car that stood overnight).
    void SetCold(double c);

    // Warm idle speed and the speed the idle regulator aims at for this coolant temperature.
    static double IdleTarget(double coolantC);

    static constexpr double kCatchMs = 1000;     // cranking time before the engine catches
    static constexpr double kCrankRpm = 200;
    static constexpr double kFlareRpm = 1400;
    static constexpr double kFlareMs = 1500;
    static constexpr double kThermostatC = 90;
    static constexpr double kOpenThermostatC = 70;
    static constexpr double kStarterDipMs = 100;  // the starter's inrush before it turns

private:
    void Step(double dtMs);
    double IdleSetPoint() const;
    double TesterOffsetRpm() const;
    void Outputs();

    EngineInputs in_;
    EngineState st_;
    std::int64_t nowMs_ = -1;
    double crankMs_ = 0;        // cranking time of the current start attempt
    double crankRevs_ = 0;
    double sinceCatchMs_ = 1e9;
    double rpmTarget_ = 0;
    double rpm_ = 0;
    double externalSsm_ = -1;
    TesterEffects tester_;
    EngineFaults faults_;
    double sensedC_ = 15;       // the coolant sensor's reading
};

}  // namespace tarvix::ecu::sim
