// A warm idle wanders like a real one: what a graph of the simulated car shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "ecu/sim/EngineModel.h"
#include "ecu/sim/IdleWander.h"

namespace tarvix::ecu::sim {
namespace {

TEST(IdleWander, SpeedSwingsProbeSwitchesFuelAndAdvanceFollow) {
    EngineModel m(EngineStart::RunningWarm, EngineInputs{});
    m.AdvanceTo(20000);  // settled
    double lo = 1e9, hi = -1e9;
    int crossings = 0;
    bool rich = m.State().o2V > 0.45;
    std::set<long> injections;
    for (int ms = 20000; ms <= 24000; ms += 40) {
        m.AdvanceTo(ms);
        const EngineState& e = m.State();
        lo = std::min(lo, e.rpm);
        hi = std::max(hi, e.rpm);
        if ((e.o2V > 0.45) != rich) {
            rich = !rich;
            ++crossings;
        }
        injections.insert(std::lround(e.injectionMs * 1000));
        EXPECT_GE(e.o2V, 0.05);
        EXPECT_LE(e.o2V, 0.9);
    }
    EXPECT_GE(hi - lo, 20.0);   // ±10..20 rpm
    EXPECT_LE(hi - lo, 40.0);
    EXPECT_GE(crossings, 6);    // about twice a second over four seconds
    EXPECT_LE(crossings, 10);
    EXPECT_GT(injections.size(), 10u);
    EXPECT_GT(IdleAdvance(800, 820), IdleAdvance(840, 820));
    EXPECT_GT(IdleFuelFactor(-15, 820), IdleFuelFactor(15, 820));
}

}  // namespace
}  // namespace tarvix::ecu::sim
