// tarvix-bench-enginetests: the engine tests' measurement at wire speed while the screen is
// busy and a live window polls the link.
//   1. the stream: frames read over frames the ECU sent (target 1.000) and how late each
//      frame is read after it has come in full (none late: within half a stream period
//      of the earliest);
//   2. the acceleration test, run several times: the measured time against the time a
//      perfect clock would give on the same stream (the engine model, replayed, sampled
//      at the stream's own frames): the timing error, target within one stream period.
//      Also against the model's continuous crossing time, which the test's rule (from the
//      last frame below s1 to the first at or above s0) spans plus up to two periods.
// The "screen" is a user-interface loop that spends 60 ms of every 100 ms tick repainting;
// the live window is the live window's own acquisition (its two threads, the type's
// standard set at the type's poll period) on the same link: its frames before, during and
// after the stream, and its reads refused while the stream owns the link.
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
#include "ecu/tables/FindParam.h"
#include "enginetests/EngineTests.h"
#include "live/Acquisition.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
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
    // The live window on the type's first standard set, polling from now on.
    bool StartLive() {
        if (!link->IsOpen() && link->OpenPort(1, false) != 1) return false;
        const ecu::EcuTypeInfo& info = ecu::EcuType(kType);
        std::vector<int> rows;
        for (const auto& slot : info.standardSets.front().slots) {
            const auto name = cp1251::FixedText(slot, sizeof slot);
            if (!name.empty()) rows.push_back(ecu::FindParamByShortName(info.params, name));
        }
        live::SetOfRows(set, info.params, rows);
        if (link->SetupParamList(rows) != 1) return false;
        acquisition = std::make_unique<live::LiveAcquisition>(*link, clock, ring);
        acquisition->Start(set);
        return true;
    }
    void StopLive() {
        if (acquisition) acquisition->Stop();
    }
    // The live window's frames stamped from tick `from` (inclusive) to `to` (exclusive).
    int LiveFrames(std::uint32_t from, std::uint32_t to) const {
        std::uint64_t next = 0;
        std::vector<live::Frame> frames;
        ring.FramesSince(next, frames);
        int n = 0;
        for (const live::Frame& f : frames)
            n += static_cast<std::int32_t>(f.stamp - live::StampOfTick(from)) >= 0 &&
                 static_cast<std::int32_t>(f.stamp - live::StampOfTick(to)) < 0;
        return n;
    }
    RealClock clock;
    ecu::sim::SimSerialPortFactory sim;
    ecu::ThreadLinkTimer timer;
    shell::ConfigFile config;
    std::unique_ptr<ecu::CEcuLink> link;
    live::SampleRing ring;
    live::ParamSet set{};
    std::unique_ptr<live::LiveAcquisition> acquisition;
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

// The model replayed from the pedal on: rpm each millisecond, with the pedal floored at
// pedalMs (the replica settles at idle first, as the car had).
std::vector<double> ModelRpm(std::int64_t pedalMs, int spanMs) {
    ecu::sim::EngineModel m(ecu::sim::EngineStart::RunningWarm, ecu::sim::EngineInputs{});
    m.AdvanceTo(pedalMs - 60000);
    m.AdvanceTo(pedalMs);
    ecu::sim::EngineInputs in = m.Inputs();
    in.throttle = 100;
    m.SetInputs(in);
    std::vector<double> rpm;
    for (std::int64_t t = pedalMs; t < pedalMs + spanMs; ++t) {
        m.AdvanceTo(t);
        rpm.push_back(m.State().rpm);
    }
    return rpm;
}

// From the last moment below lo to the first at or above hi, over instants ms from the
// pedal on (every millisecond: the continuous model).
double CrossingS(const std::vector<double>& rpm, const std::vector<std::int64_t>& at, double lo, double hi) {
    std::int64_t below = -1;
    for (std::int64_t t : at) {
        if (t < 0 || t >= static_cast<std::int64_t>(rpm.size())) continue;
        const double v = rpm[static_cast<std::size_t>(t)];
        if (v < lo) below = t;
        if (v >= hi) return below < 0 ? NAN : static_cast<double>(t - below) / 1000.0;
    }
    return NAN;
}

// One acceleration test on a fresh car: measured, perfect-clock and continuous times (s).
struct AccelRun {
    double measured = NAN, sampled = NAN, continuous = NAN;
    int liveRefused = 0, liveRecoveries = 0;
};
bool RunAcceleration(AccelRun& run) {
    Bench b;
    if (!b.StartLive()) {
        std::fprintf(stderr, "live window: %s\n", b.link->LastError().c_str());
        return false;
    }
    BenchHost host(b.clock, *b.sim.Ecu());
    TestEnv env{*b.link, b.config, host, b.clock, false};
    const TestOutcome out = RunEngineTest(TestKind::Acceleration, env);
    b.StopLive();
    run.liveRefused = b.acquisition->Data().Refused();
    run.liveRecoveries = b.acquisition->Data().Recoveries();
    const std::int64_t firstUs = b.sim.Ecu()->Stats().streamFirstUs;
    if (!out.sheet || host.pedalAtUs < 0 || firstUs < 0) {
        std::fprintf(stderr, "acceleration: no sheet\n");
        return false;
    }
    run.measured = out.sheet->rows[2].number;
    const std::int64_t pedalMs = host.pedalAtUs / 1000;
    constexpr int kSpanMs = 20000;
    const std::vector<double> rpm = ModelRpm(pedalMs, kSpanMs);
    std::vector<std::int64_t> everyMs(kSpanMs);
    for (int t = 0; t < kSpanMs; ++t) everyMs[static_cast<std::size_t>(t)] = t;
    // The decoded speed steps by 40 rpm (raw = round(rpm / 40)): a frame reads below 2000
    // under 1980 rpm and at least 4360 from 4340 rpm on.
    run.continuous = CrossingS(rpm, everyMs, 1980, 4340);
    // A perfect clock on the stream: the speeds the frames carried, at the frames' own
    // instants (a period apart from the first).
    const std::vector<double> sent = b.sim.Ecu()->Stats().streamRpm;
    std::int64_t below = -1;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const std::int64_t atMs = static_cast<std::int64_t>(k) * static_cast<std::int64_t>(kStreamPeriodMs);
        if (sent[k] < 1980) below = atMs;
        if (sent[k] >= 4340) {
            run.sampled = below < 0 ? NAN : static_cast<double>(atMs - below) / 1000.0;
            break;
        }
    }
    return true;
}

}  // namespace

int main() {
    // 1. The stream under a busy screen and a polling live window.
    double ratio = 0, maxGapMs = 0, maxLateMs = 0;
    int read = 0, expected = 0, late = 0;
    int liveBefore = 0, liveDuring = 0, liveAfter = 0, liveRefused = 0, liveRefusedAfter = 0, liveRecoveries = 0;
    {
        Bench b;
        const std::uint32_t liveFrom = b.clock.TickMs();
        if (!b.StartLive()) {
            std::fprintf(stderr, "live window: %s\n", b.link->LastError().c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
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
        // Ticks inside the reservation: no live frame may be stamped between them.
        const std::uint32_t streamFrom = b.clock.TickMs() + 1;
        double v[1];
        std::vector<std::int64_t> readUs;
        const std::int64_t t0 = b.clock.MonotonicUs();
        while (b.clock.MonotonicUs() - t0 < 3'000'000) {
            if (!frames.Next(v)) {
                std::fprintf(stderr, "frame lost: %s\n", b.link->LastError().c_str());
                break;
            }
            readUs.push_back(b.clock.MonotonicUs());
        }
        const std::uint32_t streamTo = b.clock.TickMs();
        frames.Stop();  // the line break ends the reservation
        const int refusedDuring = b.acquisition->Data().Refused();
        busy.store(false);
        screen.join();
        const std::uint32_t stoppedAt = b.clock.TickMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        b.StopLive();
        liveBefore = b.LiveFrames(liveFrom, streamFrom);
        liveDuring = b.LiveFrames(streamFrom, streamTo);
        liveAfter = b.LiveFrames(stoppedAt, b.clock.TickMs() + 1);
        liveRefused = refusedDuring;
        liveRefusedAfter = b.acquisition->Data().Refused() - refusedDuring;
        liveRecoveries = b.acquisition->Data().Recoveries();
        // Frame k begins at first + k periods and has come in full some bytes later; each
        // is late by what it was read after the earliest such delay.
        const std::int64_t firstUs = b.sim.Ecu()->Stats().streamFirstUs;
        const std::int64_t periodUs = static_cast<std::int64_t>(kStreamPeriodMs) * 1000;
        read = static_cast<int>(readUs.size());
        std::int64_t minDelay = INT64_MAX;
        for (int k = 0; k < read; ++k) minDelay = std::min(minDelay, readUs[static_cast<std::size_t>(k)] - firstUs - k * periodUs);
        for (int k = 0; k < read; ++k) {
            const double lateMs = static_cast<double>(readUs[static_cast<std::size_t>(k)] - firstUs - k * periodUs - minDelay) / 1000.0;
            maxLateMs = std::max(maxLateMs, lateMs);
            if (lateMs > kStreamPeriodMs / 2) ++late;
            if (k > 0)
                maxGapMs = std::max(maxGapMs, static_cast<double>(readUs[static_cast<std::size_t>(k)] - readUs[static_cast<std::size_t>(k - 1)]) / 1000.0);
        }
        // Frames that had come in full by the last read.
        expected = read == 0 ? 0 : static_cast<int>((readUs.back() - minDelay - firstUs) / periodUs) + 1;
        ratio = expected ? static_cast<double>(read) / expected : 0;
        std::printf("stream: %d frames read, %d sent -> ratio %.3f (target 1.000); read after their arrival: "
                    "at most %.1f ms later than the earliest (late above %.1f: %d frames); longest gap %.1f ms\n",
                    read, expected, ratio, maxLateMs, kStreamPeriodMs / 2, late, maxGapMs);
        std::printf("live window (poll %d ms): frames stored before the stream %d, during it %d (target 0), "
                    "in the 500 ms after it %d; reads refused during the stream %d, after it %d; recoveries %d\n",
                    b.link->PollPeriodMs(), liveBefore, liveDuring, liveAfter, liveRefused, liveRefusedAfter,
                    liveRecoveries);
    }
    // 2. The acceleration test against the model, a few times (the stream's phase against
    // the crossings differs each time).
    constexpr int kRuns = 5;
    double maxErrMs = 0, maxContMs = 0, minContMs = 1e9;
    bool accelLiveQuiet = true;
    for (int i = 0; i < kRuns; ++i) {
        AccelRun r;
        if (!RunAcceleration(r)) return 1;
        const double errMs = (r.measured - r.sampled) * 1000, contMs = (r.measured - r.continuous) * 1000;
        maxErrMs = std::max(maxErrMs, std::fabs(errMs));
        maxContMs = std::max(maxContMs, contMs);
        minContMs = std::min(minContMs, contMs);
        std::printf("acceleration %d: measured %.3f s; perfect clock on the stream %.3f s -> ratio %.4f, "
                    "timing error %+.1f ms; continuous model %.3f s (%+.1f ms); live reads refused %d, "
                    "recoveries %d\n",
                    i + 1, r.measured, r.sampled, r.measured / r.sampled, errMs, r.continuous, contMs,
                    r.liveRefused, r.liveRecoveries);
        accelLiveQuiet = accelLiveQuiet && r.liveRefused > 0 && r.liveRecoveries == 0;
    }
    std::printf("acceleration: largest timing error %.1f ms (target within %.0f ms); against the continuous "
                "model %+.1f..%+.1f ms (the rule's sampling allows 0..%+.0f)\n",
                maxErrMs, kStreamPeriodMs, minContMs, maxContMs, 2 * kStreamPeriodMs);
    const bool liveOk = liveBefore > 0 && liveDuring == 0 && liveAfter > 0 && liveRefused > 0 &&
                        liveRefusedAfter == 0 && liveRecoveries == 0 && accelLiveQuiet;
    const bool ok = ratio >= 0.999 && late == 0 && maxErrMs <= kStreamPeriodMs && liveOk;
    std::printf("%s\n", ok ? "PASS" : "OUTSIDE TARGET");
    return 0;
}
