/*
 * Computes the idle's small swings as pure functions, so the same time or speed always gives the
 * same result.
 */
#include "ecu/sim/IdleWander.h"

#include <algorithm>
#include <cmath>

namespace tarvix::ecu::sim {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

double IdleWobbleRpm(double t) {
    return 13.0 * std::sin(2 * kPi * 0.7 * t) + 5.0 * std::sin(2 * kPi * 1.9 * t);
}

double SwitchingProbeV(double t) {
    // A square-ish wave: the probe flips quickly and dwells lean or rich.
    const double s = std::tanh(4.0 * std::sin(2 * kPi * 1.0 * t));
    return 0.45 + 0.35 * s + 0.03 * std::sin(2 * kPi * 3.1 * t);
}

// A dip enriches the mixture: at 850 rpm a wobble of -17 gives 1 + 34/850 = 1.04.
double IdleFuelFactor(double wobbleRpm, double idleRpm) {
    if (idleRpm <= 0) return 1.0;
    return std::clamp(1.0 - 2.0 * wobbleRpm / idleRpm, 0.9, 1.1);
}

// 25 rpm off the set point already reaches the 3 degree limit.
double IdleAdvance(double rpm, double setPointRpm) {
    return 12.0 + std::clamp((setPointRpm - rpm) * 0.12, -3.0, 3.0);
}

}  // namespace tarvix::ecu::sim
