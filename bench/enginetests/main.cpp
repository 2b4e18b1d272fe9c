// tarvix-bench-enginetests: the engine tests' measurement at wire speed while the screen is
// busy and a live window polls the link.
//   1. the stream: frames read over frames the ECU sent (target 1.000) and the longest gap
//      between two frames (none late: within 1.5 stream periods);
//   2. the acceleration test: the measured time against the engine model's own crossing
//      time, computed by a replica of the model (error target: within one stream period).
// The "screen" is a user-interface loop that spends 60 ms of every 100 ms tick repainting;
// the "live window" reads the crankshaft speed every 40 ms from a thread of its own.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/service/WaitCondition.h"
#include "ecu/sim/EngineModel.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimOperator.h"
#include "ecu/tables/EcuTypes.h"
#include "enginetests/EngineTests.h"
#include "platform/Clock.h"
#include "shell/Config.h"

using namespace tarvix;
using namespace tarvix::enginetests;

namespace {

constexpr int kType = 0;
constexpr double kStreamPeriodMs = 10;

void Repaint(int ms) {  // a slow screen: the user-interface thread is busy
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
    }
}

struct Bench {
    Bench() : sim(clock, [] { return kType; }, Config()), timer(&clock), config("/dev/null") {
        ecu::LinkServices s;
        s.clock = &clock;
        s.ports = &sim;
        s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        s.keepAliveTimer = &timer;
        link = std::make_unique<ecu::CEcuLink>(s);
        link->SetEcuType(&ecu::EcuType(kType));
        link->SetConfiguredPort(1);
    }
    static ecu::sim::SimConfig Config() {
        ecu::sim::SimConfig c;
        c.wireSpeed = true;
        return c;
    }
    // The live window: a read every 40 ms; during a stream they fail quietly.
    void StartLive() {
        live = std::thread([this] {
            while (!stopLive.load()) {
                double v = 0;
                (link->ReadParamByCode(41, v, 0, false) ? liveOk : liveRefused).fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    void StopLive() {
        stopLive.store(true);
        if (live.joinable()) live.join();
    }
    RealClock clock;
    ecu::sim::SimSerialPortFactory sim;
    ecu::ThreadLinkTimer timer;
    shell::ConfigFile config;
    std::unique_ptr<ecu::CEcuLink> link;
    std::thread live;
    std::atomic<bool> stopLive{false};
    std::atomic<int> liveOk{0}, liveRefused{0};
};

class BenchHost final : public TestHost {
public:
    BenchHost(Clock& clock, ecu::sim::SimEcu& ecu) : clock_(clock), ecu_(ecu), op_(ecu), wait_(clock, 20000) {}
    bool EditSettings(TestKind, TestSettings&, const std::string&) override { return true; }
    ecu::service::WaitUi& Waiting() override { return wait_; }
    void Prompt(const std::string& text) override {
        if (text.rfind("Разгоните до", 0) == 0) pedalAtUs = ecu_.NowUs();
        op_.OnPrompt(text);
    }
    int RunRunner(TestRunner& r) override {
        return RunRunnerLoop(r, clock_, kRunnerPeriodMs, [](TestRunner& runner) {
            if (runner.Measuring()) Repaint(60);
        });
    }
    int ShowSheet(const ResultSheet&, TestKind, const TestSettings&) override { return kSheetClose; }
    void Warning(const std::string& t) override { std::fprintf(stderr, "warning: %s\n", t.c_str()); }
    void LinkError(const std::string& t) override { std::fprintf(stderr, "link: %s\n", t.c_str()); }
    void Ended() override { op_.OnEnd(); }
    std::int64_t pedalAtUs = -1;

private:
    Clock& clock_;
    ecu::sim::SimEcu& ecu_;
    ecu::sim::SimOperator op_;
    ecu::service::ClockWaitUi wait_;
};

// The model's own time from the last moment below lo to the first at or above hi, with
// the pedal floored at pedalMs (the replica settles at idle first, as the car had).
double ModelCrossingS(std::int64_t pedalMs, double lo, double hi) {
    ecu::sim::EngineModel m(ecu::sim::EngineStart::RunningWarm, ecu::sim::EngineInputs{});
    m.AdvanceTo(pedalMs - 60000);
    m.AdvanceTo(pedalMs);
    ecu::sim::EngineInputs in = m.Inputs();
    in.throttle = 100;
    m.SetInputs(in);
    std::int64_t below = pedalMs;
    for (std::int64_t t = pedalMs; t < pedalMs + 20000; ++t) {
        m.AdvanceTo(t);
        const double rpm = m.State().rpm;
        if (rpm < lo) below = t;
        if (rpm >= hi) return static_cast<double>(t - below) / 1000.0;
    }
    return NAN;
}

}  // namespace

int main() {
    // 1. The stream under a busy screen and a polling live window.
    double ratio = 0, maxGapMs = 0;
    int read = 0, expected = 0;
    {
        Bench b;
        if (b.link->OpenPort(1, false) != 1) {
            std::fprintf(stderr, "open: %s\n", b.link->LastError().c_str());
            return 1;
        }
        b.StartLive();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TestContext ctx(*b.link, b.clock, kType);
        std::atomic<bool> busy{true};
        std::thread screen([&] {
            while (busy.load()) {
                Repaint(60);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        FrameSource frames(ctx, {{41, 0}}, true);
        if (!frames.Start()) return 1;
        double v[1];
        const auto t0 = std::chrono::steady_clock::now();
        auto last = t0;
        std::chrono::steady_clock::time_point first{};
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
            if (!frames.Next(v)) {
                std::fprintf(stderr, "frame lost: %s\n", b.link->LastError().c_str());
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (read == 0) first = now;
            else maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            ++read;
        }
        frames.Stop();
        busy.store(false);
        screen.join();
        b.StopLive();
        const double spanMs = std::chrono::duration<double, std::milli>(last - first).count();
        expected = static_cast<int>(std::lround(spanMs / kStreamPeriodMs)) + 1;
        ratio = static_cast<double>(read) / expected;
        std::printf("stream: %d frames read, %d sent in %.0f ms -> ratio %.3f (target 1.000); "
                    "longest gap %.1f ms (late above %.1f); live reads ok %d, refused during the stream %d\n",
                    read, expected, spanMs, ratio, maxGapMs, 1.5 * kStreamPeriodMs, b.liveOk.load(),
                    b.liveRefused.load());
    }
    // 2. The acceleration test against the model's crossing time.
    Bench b;
    b.StartLive();
    BenchHost host(b.clock, *b.sim.Ecu());
    TestEnv env{*b.link, b.config, host, b.clock, false};
    const TestOutcome out = RunEngineTest(TestKind::Acceleration, env);
    b.StopLive();
    if (!out.sheet || host.pedalAtUs < 0) {
        std::fprintf(stderr, "acceleration: no sheet\n");
        return 1;
    }
    const double measured = out.sheet->rows[2].number;
    // The decoded speed steps by 40 rpm (raw = round(rpm / 40)): a frame reads below 2000
    // under 1980 rpm and at least 4360 from 4340 rpm on.
    const double model = ModelCrossingS(host.pedalAtUs / 1000, 1980, 4340);
    const double errMs = std::fabs(measured - model) * 1000;
    std::printf("acceleration: measured %.3f s, model %.3f s -> ratio %.4f, error %.1f ms "
                "(target within %.0f ms)\n",
                measured, model, measured / model, errMs, kStreamPeriodMs);
    const bool ok = ratio >= 0.999 && maxGapMs <= 1.5 * kStreamPeriodMs && errMs <= kStreamPeriodMs;
    std::printf("%s\n", ok ? "PASS" : "OUTSIDE TARGET");
    return 0;
}
