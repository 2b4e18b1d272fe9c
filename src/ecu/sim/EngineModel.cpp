#include "ecu/sim/EngineModel.h"
#include "ecu/sim/IdleWander.h"

#include <algorithm>
#include <cmath>

namespace tarvix::ecu::sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRiseRpmPerS = 1500;
constexpr double kFallRpmPerS = 1200;
constexpr double kWarmupCPerS = 0.5;
constexpr double kCoolDownCPerS = 0.01;

double Lag(double x, double target, double dtMs, double tauMs) {
    return x + (target - x) * (1.0 - std::exp(-dtMs / tauMs));
}
}  // namespace

EngineModel::EngineModel(EngineStart start, const EngineInputs& inputs) : in_(inputs) {
    st_.coolantC = in_.ambientC;
    st_.throttle = in_.throttle;
    if (start == EngineStart::RunningWarm) st_.coolantC = 88.0;
    sensedC_ = st_.coolantC;
    if (start != EngineStart::Stopped && in_.ignition) {
        st_.running = true;
        rpm_ = IdleTarget(st_.coolantC);
        st_.batteryV = 14.0;
        st_.lastStartSeconds = 0.8;
        st_.lastStartRevolutions = 3;
    } else {
        st_.batteryV = in_.ignition ? 12.4 : 12.6;
    }
    rpmTarget_ = rpm_;
    Outputs();
}

double EngineModel::IdleTarget(double coolantC) {
    // 1150 rpm cold (≤ 20 °C), 820 rpm warm (≥ 80 °C), linear between.
    const double k = std::clamp((coolantC - 20.0) / 60.0, 0.0, 1.0);
    return 1150.0 - k * 330.0;
}

void EngineModel::Stall() {
    st_.running = false;
    st_.cranking = false;
    in_.starter = false;
    rpmTarget_ = 0;
    Outputs();
}

void EngineModel::SetCold(double c) {
    in_.ambientC = c;
    st_.coolantC = c;
    sensedC_ = c;
    Outputs();
}

void EngineModel::SetInputs(const EngineInputs& in) {
    in_ = in;
    in_.throttle = std::clamp(in_.throttle, 0.0, 100.0);
    st_.throttle = in_.throttle;
    Outputs();
}

void EngineModel::AdvanceTo(std::int64_t atMs) {
    if (nowMs_ < 0) {
        nowMs_ = atMs;
        Outputs();
        return;
    }
    if (atMs <= nowMs_) return;
    std::int64_t left = atMs - nowMs_;
    // 10 ms steps; a long jump of virtual time takes coarser steps (at most 20000 of them).
    const std::int64_t step = std::max<std::int64_t>(10, left / 20000);
    while (left > 0) {
        const std::int64_t dt = std::min(step, left);
        nowMs_ += dt;
        Step(static_cast<double>(dt));
        left -= dt;
    }
    Outputs();
}

void EngineModel::Step(double dtMs) {
    const double dtS = dtMs / 1000.0;
    if (!in_.ignition) {
        st_.running = false;
        st_.cranking = false;
        crankMs_ = 0;
        rpmTarget_ = 0;
    } else if (!st_.running) {
        if (in_.starter) {
            if (!st_.cranking) {
                crankMs_ = 0;
                crankRevs_ = 0;
            }
            st_.cranking = true;
            crankMs_ += dtMs;
            crankRevs_ += rpm_ / 60.0 * dtS;
            using B = EngineFaults::Battery;
            rpmTarget_ = faults_.battery == B::Healthy ? kCrankRpm
                         : faults_.battery == B::Weak  ? 150.0
                                                       : 60.0;
            // The ECU's start counters run through the attempt and hold after it.
            st_.lastStartSeconds = crankMs_ / 1000.0;
            st_.lastStartRevolutions = crankRevs_;
            // A flooded engine (pedal ≥ 75 % clears it), a faulty one and a flat battery
            // do not catch.
            const double catchMs = faults_.hardStartS > 0 ? faults_.hardStartS * 1000.0 : kCatchMs;
            if (!in_.wontStart && faults_.battery != B::Flat && in_.throttle < 75.0 &&
                crankMs_ >= catchMs) {
                st_.running = true;
                st_.cranking = false;
                sinceCatchMs_ = 0;
                if (in_.starterReleasesOnCatch) in_.starter = false;
            } else if (in_.starterGiveUpMs > 0 && crankMs_ >= in_.starterGiveUpMs) {
                in_.starter = false;
            }
        } else {
            st_.cranking = false;
            rpmTarget_ = 0;
        }
    }
    if (st_.running) {
        st_.cranking = false;
        sinceCatchMs_ += dtMs;
        const double idle = IdleSetPoint();
        // A weak cylinder takes from the top speed as well as from the rise.
        rpmTarget_ = idle + in_.throttle * 50.0 * (0.5 + 0.5 * faults_.power) + TesterOffsetRpm();
        if (faults_.idleHighRpm > 0 && in_.throttle == 0.0)
            rpmTarget_ = std::max(rpmTarget_, faults_.idleHighRpm);
        if (sinceCatchMs_ < kFlareMs) rpmTarget_ = std::max(rpmTarget_, kFlareRpm);
    }
    const bool external = st_.running && externalSsm_ >= 0 && in_.throttle == 0.0 &&
                          faults_.idleValve != EngineFaults::IdleValve::Stuck;
    if (external) {
        rpmTarget_ = std::max(300.0 + 10.0 * externalSsm_ + TesterOffsetRpm(), faults_.idleHighRpm);
        const double tau = faults_.idleValve == EngineFaults::IdleValve::Slow ? 3000 : 500;
        rpm_ = Lag(rpm_, rpmTarget_, dtMs, tau);
    }

    // Speed: cranking and stopping follow quickly; a running engine is rate-limited.
    if (external) {
        // the valve alone sets the speed
    } else if (st_.running && !(sinceCatchMs_ < 200)) {
        const double diff = rpmTarget_ - rpm_;
        const double up = kRiseRpmPerS * faults_.power * dtS;
        const double down = kFallRpmPerS * faults_.losses * dtS;
        const double slewed = rpm_ + std::clamp(diff, -down, up);
        // Close to the target the idle regulator settles smoothly.
        rpm_ = std::abs(diff) < 60 ? Lag(rpm_, rpmTarget_, dtMs, 150) : slewed;
    } else {
        rpm_ = Lag(rpm_, rpmTarget_, dtMs, st_.running ? 80 : 120);
        if (!st_.running && !st_.cranking && rpm_ < 5) rpm_ = 0;
    }

    // Coolant: warms only while running, held by the thermostat; cools slowly otherwise.
    // An open thermostat lets the radiator take the heat: slow, and never past 70 °C.
    const double level = faults_.thermostatOpen ? kOpenThermostatC : kThermostatC;
    const double rate = kWarmupCPerS * (faults_.thermostatOpen ? 0.3 : 1.0);
    if (st_.running) {
        if (st_.coolantC < level)
            st_.coolantC = std::min(level, st_.coolantC + rate * in_.warmupScale * dtS);
    } else if (st_.coolantC > in_.ambientC) {
        st_.coolantC = std::max(in_.ambientC, st_.coolantC - kCoolDownCPerS * dtS);
    }
    sensedC_ = faults_.coolantLagS > 0 ? Lag(sensedC_, st_.coolantC, dtMs, faults_.coolantLagS * 1000)
                                       : st_.coolantC;

    // Battery: charging while running; under the starter the inrush dip, then cranking.
    using B = EngineFaults::Battery;
    const double crankV = faults_.battery == B::Healthy ? 10.0 : faults_.battery == B::Weak ? 8.6 : 7.0;
    const double dipV = faults_.battery == B::Healthy ? 8.5 : faults_.battery == B::Weak ? 7.4 : 6.0;
    double volts = in_.ignition ? 12.4 : 12.6;
    if (faults_.battery == B::Flat && !st_.running) volts -= 0.6;
    double tau = 150;
    if (st_.running) {
        volts = 14.0;
    } else if (st_.cranking) {
        volts = crankMs_ <= kStarterDipMs ? dipV : crankV;
        tau = 15;
    }
    st_.batteryV = Lag(st_.batteryV, volts, dtMs, tau);
}

double EngineModel::IdleSetPoint() const {
    if (tester_.idleRpm > 0) return tester_.idleRpm;
    return IdleTarget(st_.coolantC) + tester_.raiseRpm;
}

double EngineModel::TesterOffsetRpm() const {
    // Cut injectors and a moved advance act on the speed whatever holds the idle; at
    // least one cylinder keeps firing.
    const int cut = std::clamp(tester_.cutCylinders, 0, 3);
    return std::clamp(tester_.advanceDeg * kRpmPerDegree, -200.0, 200.0) - cut * kCutRpmPerCylinder;
}

void EngineModel::Outputs() {
    const double t = static_cast<double>(std::max<std::int64_t>(nowMs_, 0)) / 1000.0;
    st_.throttle = in_.throttle;
    const double warm = std::clamp((st_.coolantC - 20.0) / 60.0, 0.0, 1.0);
    st_.idleSetPointRpm = st_.running ? IdleSetPoint() : 0.0;

    // The idle's wander of a running engine (IdleWander.h), a function of time only; while
    // cranking, the compression strokes (two a revolution) ripple the speed.
    const double wobble = st_.running ? IdleWobbleRpm(t) : 0.0;
    st_.rpm = st_.running ? rpm_ + wobble
              : st_.cranking ? rpm_ * (1.0 + 0.1 * std::sin(4 * kPi * crankRevs_))
                             : rpm_;
    st_.startMode = st_.cranking && !st_.running;
    st_.sensedCoolantC = sensedC_;
    const double idle = IdleSetPoint();
    const bool overrun = st_.running && in_.throttle == 0.0 && rpm_ > idle + 300.0;
    if (st_.cranking) {
        st_.injectionMs = in_.throttle >= 75.0 ? 0.0 : 6.0;
        st_.airflowKgH = 2.0;
    } else if (!st_.running) {
        st_.injectionMs = 0.0;
        st_.airflowKgH = 0.0;
    } else if (overrun) {
        st_.injectionMs = 0.0;
        st_.airflowKgH = 6.0 * rpm_ / 820.0;
    } else {
        // 3 ms warm at idle, up to 5 ms cold; the pedal adds load.
        st_.injectionMs = (3.0 + 2.0 * (1.0 - warm)) * (1.0 + in_.throttle / 40.0);
        if (in_.throttle == 0.0) st_.injectionMs *= IdleFuelFactor(wobble, idle);
        st_.airflowKgH = std::min(160.0, 10.0 * rpm_ / 820.0 + in_.throttle * 1.4);
    }
    st_.idleValve = !st_.running ? 0.0
                    : externalSsm_ >= 0 ? externalSsm_
                                        : 30.0 + 20.0 * (1.0 - warm) + in_.throttle * 0.1;
    st_.o2V = (st_.running && warm >= 1.0) ? SwitchingProbeV(t) : 0.45;
}

}  // namespace tarvix::ecu::sim
