// The engine model behaves like an engine at the car: what a mechanic expects to see.
#include <gtest/gtest.h>

#include <algorithm>

#include "ecu/sim/EngineModel.h"

namespace tarvix::ecu::sim {
namespace {

// Runs the engine model through starts, warm-up, throttle changes and switching off, and checks
// speeds, voltages and injection times, mostly against ranges. Each test builds a Drive, which
// moves the model to absolute times in milliseconds. Inputs are changed between two such moments,
// and the times a test passes to At never go back.
EngineInputs Inputs(bool starter, double throttle, bool wontStart) {
    EngineInputs in;
    in.starter = starter;
    in.throttle = throttle;
    in.wontStart = wontStart;
    return in;
}

struct Drive {
    explicit Drive(EngineStart start, EngineInputs in = {}) : model(start, in) { model.AdvanceTo(0); }
    // The reference follows the model, so copy a number out before advancing again if two moments
    // are to be compared.
    const EngineState& At(std::int64_t ms) {
        model.AdvanceTo(ms);
        return model.State();
    }
    // Edits a copy of the current inputs, so fields the edit leaves alone keep their values. As
    // edit is a plain function pointer, a lambda passed here cannot capture.
    void Set(void (*edit)(EngineInputs&)) {
        EngineInputs in = model.Inputs();
        edit(in);
        model.SetInputs(in);
    }
    EngineModel model;
};

TEST(EngineModel, WarmIdleStaysNear800) {
    Drive run(EngineStart::RunningWarm);
    for (std::int64_t t = 10'000; t < 20'000; t += 100) {
        const EngineState& s = run.At(t);
        EXPECT_GE(s.rpm, 780) << t;
        EXPECT_LE(s.rpm, 870) << t;
        EXPECT_GE(s.batteryV, 13.8);
        EXPECT_LE(s.batteryV, 14.3);
        EXPECT_GE(s.injectionMs, 2.5);
        EXPECT_LE(s.injectionMs, 3.5);
        EXPECT_GE(s.airflowKgH, 8);
        EXPECT_LE(s.airflowKgH, 12);
    }
}

TEST(EngineModel, ColdEngineIdlesFastAndWarmsUpOnlyWhileRunning) {
    Drive stopped(EngineStart::Stopped);
    EXPECT_DOUBLE_EQ(stopped.At(60'000).coolantC, 15.0);
    EXPECT_EQ(stopped.At(60'000).rpm, 0.0);

    Drive cold(EngineStart::RunningCold);
    const EngineState& s = cold.At(3'000);
    EXPECT_GE(s.rpm, 1100);
    EXPECT_LE(s.rpm, 1200);
    // Sixty seconds at 0.5 °C/s add 30 °C; on top of 15 °C that makes 45, the middle of the
    // window.
    const double c60 = cold.At(60'000).coolantC;
    EXPECT_GT(c60, 40);  // about 0.5 °C/s
    EXPECT_LT(c60, 50);
    const EngineState& warm = cold.At(600'000);
    EXPECT_NEAR(warm.coolantC, 90, 2);
    EXPECT_LE(warm.rpm, 850 + 20);
}

TEST(EngineModel, CrankingSagsTheBatteryThenCatchesWithAFlare) {
    Drive run(EngineStart::Stopped);
    EXPECT_NEAR(run.At(100).batteryV, 12.4, 0.05);
    run.Set([](EngineInputs& in) { in.starter = true; });
    const EngineState& cranking = run.At(800);
    EXPECT_TRUE(cranking.cranking);
    EXPECT_GE(cranking.rpm, 150);
    EXPECT_LE(cranking.rpm, 250);
    EXPECT_GE(cranking.batteryV, 9.5);
    EXPECT_LE(cranking.batteryV, 10.5);
    std::int64_t caught = -1;
    double peak = 0;
    for (std::int64_t t = 800; t < 4'000; t += 10) {
        const EngineState& s = run.At(t);
        // Only the first catch is recorded, to the 10 ms step, and the starter is let go there as
        // a driver would.
        if (s.running && caught < 0) {
            caught = t;
            run.Set([](EngineInputs& in) { in.starter = false; });
        }
        peak = std::max(peak, s.rpm);
    }
    // The starter went on at 100 ms, hence the subtraction. An engine that never caught leaves -1,
    // and -101 fails the lower bound.
    EXPECT_GE(caught - 100, 500);
    EXPECT_LE(caught - 100, 1500);
    EXPECT_GE(peak, 1300);
    EXPECT_LE(peak, 1550);
    EXPECT_GT(run.At(4'000).batteryV, 13.5);
}

TEST(EngineModel, WontStartAndFloodedEngineKeepCranking) {
    Drive faulty(EngineStart::Stopped, Inputs(true, 0, true));
    EXPECT_FALSE(faulty.At(10'000).running);
    EXPECT_NEAR(faulty.At(10'000).rpm, 200, 50);

    // wontStart is false here: it is the full throttle that withholds the fuel.
    Drive flooded(EngineStart::Stopped, Inputs(true, 100, false));
    EXPECT_FALSE(flooded.At(5'000).running);
    EXPECT_EQ(flooded.At(5'000).injectionMs, 0.0);  // flood clear
}

TEST(EngineModel, PedalRaisesAndReleaseDropsTheSpeedAtTheirRates) {
    Drive run(EngineStart::RunningWarm);
    const double idle = run.At(5'000).rpm;
    run.Set([](EngineInputs& in) { in.throttle = 100; });
    const double up = run.At(6'000).rpm - idle;
    EXPECT_NEAR(up, 1500, 200);
    // Holds full throttle for four more seconds, so that one second after the release the speed is
    // still high enough for the fuel cut to show.
    run.At(10'000);
    run.Set([](EngineInputs& in) { in.throttle = 0; });
    // Asking for the same time again advances nothing and gives the speed at the moment of
    // release.
    const double top = run.At(10'000).rpm;
    const double down = top - run.At(11'000).rpm;
    EXPECT_NEAR(down, 1200, 200);
    EXPECT_EQ(run.At(11'000).injectionMs, 0.0);  // fuel cut on the overrun
    EXPECT_NEAR(run.At(20'000).rpm, 820, 40);
}

TEST(EngineModel, IgnitionOffStopsTheEngine) {
    Drive run(EngineStart::RunningWarm);
    run.Set([](EngineInputs& in) { in.ignition = false; });
    EXPECT_EQ(run.At(5'000).rpm, 0.0);
    EXPECT_FALSE(run.At(5'000).running);
}

}  // namespace
}  // namespace tarvix::ecu::sim
