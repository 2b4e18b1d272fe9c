#pragma once
// A small petrol engine for the simulated ECU: cranking, catching, flare, cold and warm
// idle, throttle response, warm-up, charging. Deterministic (no random numbers): the small
// idle wobble is a function of time, so a test that fails repeats.
//
// States: stopped (ignition on or off) → cranking (starter) → running (caught after
// kCatchMs of cranking unless it "won't start") → stopped (ignition off).
#include <cstdint>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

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

    // Warm idle speed and the speed the idle regulator aims at for this coolant temperature.
    static double IdleTarget(double coolantC);

    static constexpr double kCatchMs = 1000;     // cranking time before the engine catches
    static constexpr double kCrankRpm = 200;
    static constexpr double kFlareRpm = 1400;
    static constexpr double kFlareMs = 1500;
    static constexpr double kThermostatC = 90;

private:
    void Step(double dtMs);
    void Outputs();

    EngineInputs in_;
    EngineState st_;
    std::int64_t nowMs_ = -1;
    double crankMs_ = 0;        // cranking time of the current start attempt
    double crankRevs_ = 0;
    double sinceCatchMs_ = 1e9;
    double rpmTarget_ = 0;
    double rpm_ = 0;
    double externalSsm_ = -1;            // smooth speed; the state adds the idle wobble
};

}  // namespace tarvix::ecu::sim
