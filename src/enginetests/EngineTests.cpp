/*
 * Runs six engine tests against a connected ECU and turns a finished one into a result sheet.
 * RunEngineTest repeats RunOnce, which opens the link, meets the conditions of the kind, edits its
 * settings and gives a new test object to a runner. In that object WaitStep prepares, Measure
 * reads frames until an end condition holds, and Result computes the sheet. Measuring and display
 * share the RunnerState, changed through Update and read as a snapshot. Four tests time themselves
 * with MeasureStream, while cranking and start have frame loops of their own.
 */
#include "enginetests/EngineTests.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "ecu/link/EcuLink.h"
#include "ecu/service/WaitCondition.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Clock.h"
#include "shell/Config.h"

namespace tarvix::enginetests {

namespace svc = ecu::service;

namespace {

// The link must already have type info, since the pointer is dereferenced directly.
const ecu::WellKnownCodes& Codes(TestContext& c) { return c.link.TypeInfo()->codes; }
// The tests use the indexes as follows: 0 is the upper speed, 1 the lower speed, 2 and 3 are
// values sent to the ECU in the idle acceleration, 4 is the upper and 5 the lower temperature, 6
// is a time in seconds.
double S(TestContext& c, int i) { return c.settings[static_cast<std::size_t>(i)]; }
// Milliseconds since the start, or 0 while nothing has started. The comparison guards the unsigned
// subtraction, which would wrap to a huge number if now were smaller.
std::uint64_t Since(TestContext& c, const RunnerState& s) {
    const std::uint64_t now = c.ticks.Now();
    return s.started && now > s.startMs ? now - s.startMs : 0;
}
// The limit of 1e9 either way keeps the rounded number inside int. Finite is applied first because
// clamp passes a NaN through. As an example, 99.6 becomes 100.
int Pos(double v) { return static_cast<int>(std::lround(std::clamp(Finite(v), -1e9, 1e9))); }

// The stopped engine before cranking and start: probing through a powered-down ECU.
bool WaitEngineStopped(TestEnv& env, TestContext& c) {
    svc::WaitRequest shape;
    shape.mode = svc::WaitMode::EngineStopped;
    shape.prompt = kStopEnginePrompt;
    shape.continueAllowed = false;
    shape.probeThroughFailures = true;
    env.host.Prompt(shape.prompt);
    bool cancelled = false;
    if (svc::WaitForCondition(env.link, shape, env.host.Waiting(), &cancelled) == 1) return true;
    const int t = c.type;
    // After a wait that failed without being cancelled, these four types get their port closed.
    // RunOnce opens the link again whenever it finds it not open, so the next attempt begins with
    // a new connection.
    if (!cancelled && (t == 2 || t == 7 || t == 9 || t == 10)) env.link.ClosePort();
    return false;
}

// Shows the prompt and waits for a speed condition. Any result but 1 gives false, and RunOnce then
// returns before a test object is made.
bool WaitSpeed(TestEnv& env, svc::WaitMode mode, double threshold, std::string prompt) {
    svc::WaitRequest shape;
    shape.mode = mode;
    shape.threshold = threshold;
    shape.prompt = std::move(prompt);
    shape.continueAllowed = false;
    // The text has been moved into shape, so it must be taken from there and no longer from
    // prompt.
    env.host.Prompt(shape.prompt);
    return svc::WaitForCondition(env.link, shape, env.host.Waiting()) == 1;
}

// Sends one external-control request ('b' pairs); 1 when the ECU answered a single 0.
int ExternalControl(TestContext& c, std::initializer_list<std::uint8_t> bytes) {
    // There are three results: 1 when accepted, 0 when the request itself failed, -1 when an
    // answer came but was not a single 0. Callers show the link error for 0 only, because after -1
    // the exchange itself worked.
    std::vector<std::uint8_t> req(bytes);
    std::uint8_t reply[8] = {};
    int n = 1;
    if (c.link.Request(req.data(), req.size(), reply, n, false, true) != 1) return 0;
    return n == 1 && reply[0] == 0 ? 1 : -1;
}

// One streamed measurement: every frame whose watched value `moves` the start notes the
// start anew, the first frame whose watched value `ends` it notes the end. The watched
// value is shown; with a summed slot, that value is shown too and summed beside the air
// flow (slot 2). A failed start or frame ends with failCode and the link's error shown.
struct StreamRule {
    // The order matters: watched and summed are indexes into this list, and with a summed slot the
    // air flow must come third.
    std::vector<FrameSource::Param> params;
    int watched = 0;
    int summed = -1;
    std::function<bool(double)> moves, ends;
    // Decides what follows a lost stream. With kEndLink RunOnce closes the port; with the default
    // it leaves the port alone and makes no sheet.
    int failCode = kEndCancelled;
};

// The result is the time between two frames, the last that moves the start and the first that
// ends. With limits 1000 and 3000, frames of 900 at 100 ms, 980 at 200 ms, 1500 at 300 ms and 3050
// at 900 ms give start 200 and end 900, so 700 ms.
int MeasureStream(TestContext& c, const StreamRule& r) {
    FrameSource frames(c, r.params, true);
    if (!frames.Start()) {
        c.showLinkError = true;
        return r.failCode;
    }
    // Taken once the stream is running, so its set-up is not timed. It stays the start if no frame
    // satisfies moves.
    std::uint64_t start = c.ticks.Now();
    c.Update([&](RunnerState& s) { s.started = true, s.startMs = start, s.count = 0, s.sums = {}; });
    // Four slots, so a rule may name at most four values.
    std::array<double, 4> v{};
    while (!c.Stopped()) {
        if (!frames.Next(v)) {
            c.showLinkError = true;
            return r.failCode;
        }
        const std::uint64_t now = c.ticks.Now();
        const double x = v[static_cast<std::size_t>(r.watched)];
        // If one frame satisfied both conditions, start and end would be equal and the time 0.
        if (r.moves(x)) start = now;
        const bool done = r.ends(x);
        // Sums and count change in the same update, so a mean worked out from a snapshot divides
        // matching numbers.
        c.Update([&](RunnerState& s) {
            if (r.summed >= 0) {
                const double y = v[static_cast<std::size_t>(r.summed)];
                s.sums[0] += y, s.sums[1] += v[2], s.more[0] = y;
            }
            ++s.count;
            s.last = x, s.startMs = start, s.nowMs = now;
            if (done) s.endMs = now;
        });
        if (done) return kEndFinished;
    }
    // The loop is left this way only after a stop. It counts as cancelled, so no sheet is computed
    // from a half-finished measurement.
    return kEndCancelled;
}

// ---------------------------------------------------------------- cranking

class Cranking final : public EngineTest {
public:
    void ShowTexts(TestContext& c, bool measuring, RunnerDisplay& d) override {
        d.title = "Тест - Прокрутка двигателя";
        d.valueLabel = "Положение дросселя, %";
        d.leftEnd = "0";
        // Before measuring, the bar shows the throttle in percent; during it, elapsed time. Only
        // the texts change in the second case, because WaitStep has already set the time range
        // when it let the test go.
        if (!measuring) {
            d.rangeLo = 0, d.rangeHi = 100;
            d.prompt = "Выжмите до упора педаль акселератора, а затем включите стартер.";
            d.caption.clear();
            d.rightEnd = "100%";
        } else {
            d.prompt = "Продолжайте прокрутку " + Fixed(S(c, 6), 0) + " сек";
            d.caption = "Время прокрутки";
            d.rightEnd = Fixed(S(c, 6), 0) + "с";
        }
    }
    // Repeated until the crankshaft turns, with the throttle shown meanwhile. A failed read ends
    // with kEndLink, on which RunOnce closes the port.
    Step WaitStep(TestContext& c, RunnerDisplay& d) override {
        if (c.Stopped()) return Step::End(kEndCancelled);
        const auto& k = Codes(c);
        double thr = 0;
        if (!ReadValue(c, k.throttle, 0, thr)) return Step::End(kEndLink);
        d.value = Fixed(thr, 0);
        d.position = Pos(thr);
        bool turning = false;
        // Types with no engine-state code are judged by speed, where anything above 0 counts as
        // turning.
        if (k.engineState == ecu::kNoCode) {
            double rpm = 0;
            if (!ReadValue(c, k.rpm, 0, rpm)) return Step::End(kEndLink);
            turning = rpm > 0;
        } else {
            double flag = 0;
            if (!ReadValue(c, k.engineState, k.engineStateMask, flag)) return Step::End(kEndLink);
            // The flag has opposite senses: on some types nonzero means running, on the others
            // zero does. Reading it without this choice would start the measurement on a standing
            // engine.
            turning = svc::EngineFlagMeansRunning(c.type) ? flag != 0 : flag == 0;
        }
        if (!turning) return Step::Wait();
        // The bar changes to milliseconds to match UpdateDisplay: a setting of 5 seconds gives the
        // range 0..5000.
        d.rangeLo = 0, d.rangeHi = Pos(S(c, 6) * 1000);
        return Step::Go();
    }
    void UpdateDisplay(TestContext& c, const RunnerState& s, RunnerDisplay& d) override {
        d.position = static_cast<int>(Since(c, s));
    }
    int Measure(TestContext& c) override {
        const auto& k = Codes(c);
        FrameSource frames(c, {{k.battery, 0}, {k.rpm, 0}}, FactsOf(c.type).streams);
        // The minimum starts far above any supply voltage, so the first frame replaces it. Result
        // shows it only when at least one frame was counted.
        c.Update([](RunnerState& s) { s.count = 0, s.sums = {}, s.minimum = 10000.0; });
        if (!frames.Start()) return kEndLink;
        const std::uint64_t start = c.ticks.Now();
        c.Update([&](RunnerState& s) { s.started = true, s.startMs = start; });
        // A negative setting is raised to 0 before it becomes unsigned. With a limit of 0 the
        // first frame ends the test.
        const auto limit = static_cast<std::uint64_t>(std::max(0.0, S(c, 6)) * 1000);
        double v[2] = {};
        for (;;) {
            if (c.Stopped()) return kEndCancelled;
            if (!frames.Next(v)) return kEndLink;
            const std::uint64_t now = c.ticks.Now();
            c.Update([&](RunnerState& s) {
                s.sums[0] += v[0];
                s.minimum = std::min(s.minimum, v[0]);
                s.sums[1] += v[1];
                ++s.count;
                s.last = v[1];
                s.nowMs = now;
            });
            // Tested after the frame has been added, so a finished run has at least one sample.
            // With a setting of 3, the first frame at or after 3000 ms ends it.
            if (now - start >= limit) return kEndFinished;
        }
    }
    std::optional<ResultSheet> Result(TestContext& c, TestHost&) override {
        const RunnerState s = c.Snapshot();
        ResultSheet r;
        r.title = "Прокрутка двигателя стартером";
        r.samples = s.count;
        r.Add(0, "Время прокрутки", Fixed(S(c, 6), 0) + " сек", S(c, 6));
        double avg = 0;
        // On these types the average comes from two counters read from the ECU after the run, not
        // from the frames: 12 turns in 3 seconds give 12 * 60 / 3 = 240. If either read fails
        // there is no sheet, and RunOnce reports a link error.
        if (FactsOf(c.type).ownStartCounters) {
            double tim = 0, rev = 0;
            if (!ReadValue(c, 22, 0, tim) || !ReadValue(c, 23, 0, rev)) return std::nullopt;
            if (tim != 0) avg = rev * 60.0 / tim;
        } else if (s.count > 0) {
            avg = s.sums[1] / s.count;
        }
        // The average is still 0 when there was no counter time or no frame, and the row is then
        // left out.
        if (avg != 0) r.Add(1, "Средняя частота вращения коленвала", Fixed(avg, 0) + " об/мин", avg);
        if (s.count > 0) {
            const double mean = s.sums[0] / s.count;
            r.Add(2, "Среднее напряжение бортсети", Fixed(mean, 1) + " В", mean);
            r.Add(3, "Минимальное напряжение бортсети", Fixed(s.minimum, 1) + " В", s.minimum);
        }
        return r;
    }
};

// ---------------------------------------------------------------- start

class Start final : public EngineTest {
public:
    void ShowTexts(TestContext&, bool measuring, RunnerDisplay& d) override {
        d.title = "Тест - Запуск двигателя";
        d.prompt = measuring ? "Запустите двигатель" : "";
        d.valueLabel = measuring ? "Положение дросселя, %" : "";
        d.caption.clear();
        d.leftEnd = "0";
        d.rightEnd = "100%";
    }
    Step WaitStep(TestContext& c, RunnerDisplay& d) override {
        d.rangeLo = 0, d.rangeHi = 100;
        // Goes on at once, since RunOnce has already waited for a stopped engine. The measuring
        // loop sets started itself when it sees the start.
        c.Update([](RunnerState& s) { s.started = false; });
        return Step::Go();
    }
    void UpdateDisplay(TestContext&, const RunnerState& s, RunnerDisplay& d) override {
        // Here the last value is the throttle, not the speed as in the other tests.
        d.position = Pos(s.last);
        d.value = Int(s.last);
    }
    int Measure(TestContext& c) override {
        const auto& k = Codes(c);
        const TestTypeFacts& f = FactsOf(c.type);
        std::vector<FrameSource::Param> params{{k.battery, 0}, {k.throttle, 0}};
        // Slot 2 is the crankshaft speed in both cases. A flag, when one is added, therefore lands
        // in slot 3, where the loop reads it.
        if (c.type == 4) params.push_back({k.rpm, 0});
        else params.push_back({k.fineRpm, 0});
        if (f.ownStartCounters) params.push_back({7, 2});  // RFRSTA, the start-mode flag
        else if (c.type != 4) params.push_back({k.engineState, k.engineStateMask});
        FrameSource frames(c, params, f.streams);
        c.Update([](RunnerState& s) { s.count = 0, s.sums = {}, s.minimum = 10000.0; });
        if (!frames.Start()) return kEndLink;
        bool flagDropped = false;
        double v[4] = {};
        for (;;) {
            if (!frames.Next(v)) return kEndLink;
            const std::uint64_t now = c.ticks.Now();
            const double volts = v[0], thr = v[1], speed = v[2];
            // The loop changes a copy and writes it back whole at the end of the pass. Anything
            // stored in the state by others in between would be overwritten.
            RunnerState s = c.Snapshot();
            bool done = false;
            if (f.ownStartCounters) {
                // Ends only once the flag has shown this start; a flag that drops while the
                // crankshaft stands is a start that failed.
                const bool flag = v[3] != 0;
                if (!s.started && flag) s.started = true, s.startMs = now;
                // Stays set once the flag has dropped, even if it comes back. With the flag on at
                // 0 ms and off at 800 ms at a speed of 700, the run goes on until a frame above
                // 900.
                if (s.started && !flag) flagDropped = true;
                if (flagDropped && speed == 0) {
                    c.warning = kNoStartText;
                    return kEndCancelled;
                }
                done = flagDropped && speed > 900;
            } else if (c.type == 4) {
                // The frame that notes the start can't also finish the test, even above 900,
                // because the end is tested only in the else branch.
                if (!s.started && speed > 0) s.started = true, s.startMs = now;
                else done = s.started && speed > 900;
            } else {
                const bool turning = svc::EngineFlagMeansRunning(c.type) ? v[3] != 0 : v[3] == 0;
                if (!s.started && turning) s.started = true, s.startMs = now;
                else done = s.started && speed > 900;
            }
            // Frames before the start or with a standing crankshaft are left out, as their zero
            // speeds would pull the average down.
            if (s.started && speed > 0) {
                s.sums[0] += volts;
                s.minimum = std::min(s.minimum, volts);
                s.sums[1] += speed;
                ++s.count;
            }
            s.last = thr;
            s.nowMs = now;
            if (done) s.endMs = now;
            c.Update([&](RunnerState& st) { st = s; });
            if (done) return kEndFinished;
            // Looked at after the end condition, so a start completed in this very frame still
            // counts as finished.
            if (c.Stopped()) return kEndCancelled;
        }
    }
    std::optional<ResultSheet> Result(TestContext& c, TestHost&) override {
        const RunnerState s = c.Snapshot();
        ResultSheet r;
        r.title = "Запуск двигателя";
        r.samples = s.count;
        double time = static_cast<double>(s.endMs - s.startMs) * 0.001, avg = 0;
        bool haveAvg = false;
        if (FactsOf(c.type).ownStartCounters) {
            double tim = 0, rev = 0;
            if (!ReadValue(c, 22, 0, tim) || !ReadValue(c, 23, 0, rev)) return std::nullopt;
            // The ECU's own time replaces the one taken between frames, so the sheet's time and
            // average come from the same counters.
            time = tim;
            // haveAvg is separate from the value, so an average of 0 still gets its row; cranking
            // leaves such a row out.
            if (tim != 0) avg = rev * 60.0 / tim, haveAvg = true;
        } else if (s.count > 0) {
            avg = s.sums[1] / s.count, haveAvg = true;
        }
        r.Add(0, "Время пуска двигателя", Fixed(time, 1) + " сек", time);
        if (haveAvg) r.Add(1, "Средняя частота вращения коленвала", Fixed(avg, 0) + " об/мин", avg);
        if (s.count > 0) {
            const double mean = s.sums[0] / s.count;
            r.Add(2, "Среднее напряжение бортсети", Fixed(mean, 1) + " В", mean);
            r.Add(3, "Минимальное напряжение бортсети", Fixed(s.minimum, 1) + " В", s.minimum);
        }
        return r;
    }
};

// ---------------------------------------------------------------- acceleration

// The acceleration result shared by both acceleration tests.
ResultSheet AccelerationSheet(TestContext& c, const char* title) {
    // Needs a finished MeasureStream, which sets both times. The speeds on the sheet are the set
    // limits, not the values of the first and last frame.
    const RunnerState s = c.Snapshot();
    ResultSheet r;
    r.title = title;
    r.samples = s.count;
    const double t = static_cast<double>(s.endMs - s.startMs) * 0.001;
    r.Add(0, "Начальная частота вращения КВ", Fixed(S(c, 1), 0) + " об/мин", S(c, 1));
    r.Add(1, "Конечная частота вращения КВ", Fixed(S(c, 0), 0) + " об/мин", S(c, 0));
    r.Add(2, "Время разгона", Fixed(t, 3) + " сек", t);
    return r;
}

// Times the rise from setting 1 to setting 0. RunOnce has the speed brought below setting 1 first,
// so that the stream begins with frames that still move the start.
class Acceleration final : public EngineTest {
public:
    void ShowTexts(TestContext& c, bool, RunnerDisplay& d) override {
        d.title = "Тест - Разгон";
        // The range is set on the first call only; later calls renew the texts and leave the bar
        // as it is.
        if (!rangeSet_) d.rangeLo = Pos(std::trunc(S(c, 1))), d.rangeHi = Pos(std::trunc(S(c, 0)));
        rangeSet_ = true;
        d.prompt = "Разгоните до " + Int(S(c, 0)) + " об/мин";
        d.valueLabel = "Частота вращения коленвала";
        d.caption.clear();
        d.leftEnd = Int(S(c, 1));
        d.rightEnd = Int(S(c, 0));
    }
    Step WaitStep(TestContext& c, RunnerDisplay& d) override {
        if (c.Stopped()) return Step::End(kEndCancelled);
        double rpm = 0;
        // A failed read is reported as a cancel with the link error shown, so the port stays open.
        // A stream lost in Measure ends with kEndLink and closes it.
        if (!ReadValue(c, Codes(c).rpm, 0, rpm)) {
            c.showLinkError = true;
            return Step::End(kEndCancelled);
        }
        d.value = Fixed(rpm, 0);
        d.position = Pos(rpm);
        // The stream starts at the first tick, below s1 or above it: every frame below s1
        // moves the start, so the time runs from the stream's own last frame below s1. A
        // tick that waited to see the speed above s1 would see it up to 100 ms (more with a
        // busy screen) after the crossing and take that off the time.
        return Step::Go();
    }
    void UpdateDisplay(TestContext&, const RunnerState& s, RunnerDisplay& d) override {
        d.position = Pos(s.last);
        d.value = Fixed(s.last, 0);
    }
    int Measure(TestContext& c) override {
        // The values are, in order, the parameters, the watched slot 0, -1 for no summed slot, the
        // two conditions and the fail code. A frame exactly at setting 1 no longer moves the
        // start, and one exactly at setting 0 ends.
        return MeasureStream(c, {{{Codes(c).rpm, 0}}, 0, -1,
                                 [&c](double rpm) { return rpm < S(c, 1); },
                                 [&c](double rpm) { return rpm >= S(c, 0); }, kEndLink});
    }
    std::optional<ResultSheet> Result(TestContext& c, TestHost&) override {
        return AccelerationSheet(c, "Разгон");
    }

private:
    bool rangeSet_ = false;
};

// ---------------------------------------------------------------- idle acceleration

class IdleAcceleration final : public EngineTest {
public:
    void ShowTexts(TestContext& c, bool measuring, RunnerDisplay& d) override {
        d.title = "Тест - Разгон на холостом ходу";
        d.leftEnd = "0";
        if (!measuring) {
            d.rangeLo = 0, d.rangeHi = 100;
            d.prompt = "Отпустите педаль акселератора. Тест пойдет автоматически.";
            d.valueLabel = "Положение дросселя, %";
            d.caption.clear();
            d.rightEnd = "100%";
        } else {
            d.prompt = "Идет ожидание установившегося режима " + Fixed(S(c, 6), 0) +
                       " сек\nНе нажимайте педаль акселератора.";
            d.valueLabel = "Частота вращения коленвала";
            d.caption = "Время";
            d.rightEnd = Fixed(S(c, 6), 0) + "с";
        }
    }
    Step WaitStep(TestContext& c, RunnerDisplay& d) override {
        if (c.Stopped()) return Step::End(kEndCancelled);
        double thr = 0;
        if (!ReadValue(c, Codes(c).throttle, 0, thr)) {
            c.showLinkError = true;
            return Step::End(kEndCancelled);
        }
        d.value = Fixed(thr, 0);
        // Only a reading of exactly 0 counts as a released pedal; anything else is shown on the
        // bar and waited out.
        if (thr != 0) {
            d.position = Pos(thr);
            return Step::Wait();
        }
        const auto& k = Codes(c);
        // Set before the request is sent, because a request that seems to fail may still have
        // reached the ECU. AfterRunner then knows that control may have to be given back.
        takenOver_ = true;
        const int ok = ExternalControl(c, {0x62, Byte(k.externalCommand), 0x60, Byte(k.idleValve),
                                           Byte(std::trunc(S(c, 3))), Byte(k.idleSetPoint), 0xFF});
        if (ok != 1) {
            if (ok == 0) c.showLinkError = true;
            // Control is given back at once on a refusal as well as on a failed request, since
            // Measure won't run to do it.
            ReleaseControl(c);
            return Step::End(kEndCancelled);
        }
        d.caption = "Время";
        d.rangeLo = 0, d.rangeHi = Pos(S(c, 6) * 1000);
        d.rightEnd = Fixed(S(c, 6), 0) + "с";
        const std::uint64_t start = c.ticks.Now();
        // This start marks the settling time. Accelerate reads it back from the state, and
        // MeasureStream later replaces it with the start of the run-up.
        c.Update([&](RunnerState& s) { s.started = true, s.startMs = start, s.phase = 0; });
        return Step::Go();
    }
    void UpdateDisplay(TestContext& c, const RunnerState& s, RunnerDisplay& d) override {
        // The bar changes from time to speed once, on the first display update after phase 1
        // begins. The flag keeps later updates from rebuilding the texts.
        if (s.phase == 1 && !accelShown_) {
            accelShown_ = true;
            d.prompt = "Идет разгон холостого хода.\nНе нажимайте педаль акселератора.";
            d.caption = "Частота вращения коленвала";
            d.leftEnd = Fixed(S(c, 1), 0);
            d.rightEnd = Fixed(S(c, 0), 0);
            d.rangeLo = Pos(std::trunc(S(c, 1))), d.rangeHi = Pos(std::trunc(S(c, 0)));
        }
        d.value = Fixed(s.last, 0);
        d.position = s.phase == 1 ? Pos(s.last) : static_cast<int>(Since(c, s));
    }
    // Accelerate has several returns, and the release stands here so that each of them is followed
    // by it.
    int Measure(TestContext& c) override {
        const int code = Accelerate(c);
        ReleaseControl(c);
        return code;
    }
    // Covers a run that took control in WaitStep but never came to Measure. It must run while the
    // link is still open, so RunOnce calls it before closing the port.
    void AfterRunner(TestContext& c) override {
        if (takenOver_ && !released_) ReleaseControl(c);
    }
    std::optional<ResultSheet> Result(TestContext& c, TestHost&) override {
        return AccelerationSheet(c, "Разгон холостого хода");
    }

private:
    // Cuts off the fraction and keeps the low eight bits: 45.7 is sent as 45, and 300 as 44.
    static std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(static_cast<int>(v) & 0xFF); }

    // The flag is set whatever the ECU answers, so AfterRunner sends no second release.
    void ReleaseControl(TestContext& c) {
        released_ = true;
        ExternalControl(c, {0x62, Byte(Codes(c).externalCommand), 0x00});
    }

    int Accelerate(TestContext& c) {
        const auto& k = Codes(c);
        const std::uint64_t settle = static_cast<std::uint64_t>(std::max(0.0, S(c, 6)) * 1000);
        std::uint64_t start = c.Snapshot().startMs;
        for (;;) {
            if (c.Stopped()) return kEndCancelled;
            double rpm = 0;
            if (!ReadValue(c, k.rpm, 0, rpm)) {
                c.showLinkError = true;
                return kEndCancelled;
            }
            const std::uint64_t now = c.ticks.Now();
            c.Update([&](RunnerState& s) { s.last = rpm, s.nowMs = now; });
            // The speed is still read and shown while the engine settles. With a setting of 10,
            // the first reading at or after 10000 ms goes on to the check below.
            if (now - start < settle) continue;
            // The run-up is timed from setting 1, so the settled speed must not lie above it. With
            // 950 against a limit of 900 the test is called off before the second command goes
            // out.
            if (rpm > S(c, 1)) {
                char text[160];
                std::snprintf(text, sizeof text, "Текущая частота %s больше минимальной %s\n      Тест отменяется.",
                              Fixed(rpm, 0).c_str(), Fixed(S(c, 1), 0).c_str());
                c.warning = text;
                return kEndCancelled;
            }
            break;
        }
        // Switches UpdateDisplay to the speed scale before the run-up is commanded.
        c.Update([](RunnerState& s) { s.phase = 1; });
        // The second command starts the run-up, with setting 2 as a whole byte. Control taken in
        // WaitStep must still be held at this point.
        const int ok = ExternalControl(c, {0x62, Byte(k.idleValve), Byte(std::trunc(S(c, 2)))});
        if (ok != 1) {
            if (ok == 0) c.showLinkError = true;
            return kEndCancelled;
        }
        // Same limits as in the plain acceleration, but a lost stream ends as cancelled, so
        // RunOnce leaves the port open.
        return MeasureStream(c, {{{k.rpm, 0}}, 0, -1,
                                 [&c](double rpm) { return rpm < S(c, 1); },
                                 [&c](double rpm) { return rpm >= S(c, 0); }, kEndCancelled});
    }

    bool takenOver_ = false, released_ = false, accelShown_ = false;
};

// ---------------------------------------------------------------- mechanical losses

class MechanicalLosses final : public EngineTest {
public:
    void ShowTexts(TestContext& c, bool, RunnerDisplay& d) override {
        d.title = "Тест - Определение механических потерь";
        // The lower speed is on the left although this test runs downwards, so the bar moves from
        // right to left.
        if (!rangeSet_) d.rangeLo = Pos(std::trunc(S(c, 1))), d.rangeHi = Pos(std::trunc(S(c, 0)));
        rangeSet_ = true;
        d.prompt = "Резко отпустите педаль акселератора";
        d.valueLabel = "Длительность впрыска, мсек";
        d.caption = "Частота вращения коленвала";
        d.leftEnd = Int(S(c, 1));
        d.rightEnd = Int(S(c, 0));
    }
    Step WaitStep(TestContext& c, RunnerDisplay& d) override {
        if (c.Stopped()) return Step::End(kEndCancelled);
        double rpm = 0, inj = 0;
        // If the speed can't be read, the injection is not asked for; either failure ends the
        // test.
        if (!ReadValue(c, Codes(c).rpm, 0, rpm) || !ReadValue(c, Codes(c).injection, 0, inj)) {
            c.showLinkError = true;
            return Step::End(kEndCancelled);
        }
        d.position = Pos(rpm);
        d.value = Fixed(inj, 3);
        // As in the acceleration: the stream starts at once and its frames above s0 move
        // the start, so it times the fall through s0 itself.
        return Step::Go();
    }
    void UpdateDisplay(TestContext&, const RunnerState& s, RunnerDisplay& d) override {
        // The watched speed moves the bar, while the summed value, here the injection duration, is
        // shown as the number.
        d.position = Pos(s.last);
        d.value = Fixed(s.more[0], 3);
    }
    int Measure(TestContext& c) override {
        // The speed is slot 0 and watched, the injection slot 1 and summed, the air flow slot 2.
        // With limits 3000 and 1000, the last frame above 3000 starts the time and the first at or
        // below 1000 ends it.
        const auto& k = Codes(c);
        // The start follows the speed above s0; the injection duration is shown and summed.
        return MeasureStream(c, {{{k.rpm, 0}, {k.injection, 0}, {k.airflow, 0}}, 0, 1,
                                 [&c](double rpm) { return rpm > S(c, 0); },
                                 [&c](double rpm) { return rpm <= S(c, 1); }});
    }
    std::optional<ResultSheet> Result(TestContext& c, TestHost&) override {
        const RunnerState s = c.Snapshot();
        ResultSheet r;
        r.title = "Торможение";
        r.samples = s.count;
        const double t = static_cast<double>(s.endMs - s.startMs) * 0.001;
        r.Add(0, "Начальная скорость", Fixed(S(c, 0), 0) + " об/мин", S(c, 0));
        r.Add(1, "Конечная скорость", Fixed(S(c, 1), 0) + " об/мин", S(c, 1));
        r.Add(2, "Время торможения", Fixed(t, 3) + " сек", t);
        if (s.count > 0) {
            // The first sum belongs to the summed slot, the second to the air flow. Both grow once
            // per counted frame, so one count serves for both means.
            const double inj = s.sums[0] / s.count, air = s.sums[1] / s.count;
            r.Add(3, "Средняя длительность впрыска", Fixed(inj, 3) + " мсек", inj);
            r.Add(4, "Средний расход воздуха", Fixed(air, 0) + " кг/час", air);
        }
        return r;
    }

private:
    bool rangeSet_ = false;
};

// ---------------------------------------------------------------- warm-up

class WarmUp final : public EngineTest {
public:
    void ShowTexts(TestContext& c, bool measuring, RunnerDisplay& d) override {
        d.title = "Тест - Скорость прогрева двигателя";
        d.prompt = "Идет прогрев.";
        d.caption = "Температура";
        // The temperature range is set before measuring and kept during it. Only the label of the
        // number changes, because the number then shows the crankshaft speed.
        if (!measuring) {
            d.rangeLo = Pos(std::trunc(S(c, 5))), d.rangeHi = Pos(std::trunc(S(c, 4)));
            d.leftEnd = Int(S(c, 5));
            d.rightEnd = Int(S(c, 4)) + "C";
            d.valueLabel = "Температура";
        } else {
            d.valueLabel = "Частота вращения коленвала";
        }
    }
    Step WaitStep(TestContext& c, RunnerDisplay& d) override {
        if (c.Stopped()) return Step::End(kEndCancelled);
        double t = 0;
        if (!ReadValue(c, Codes(c).coolant, 0, t)) {
            c.showLinkError = true;
            return Step::End(kEndCancelled);
        }
        d.position = Pos(t);
        d.value = Fixed(t, 1);
        // RunOnce refuses an engine already warmer than setting 5, so this normally waits from
        // below until the lower limit is reached.
        return t >= S(c, 5) ? Step::Go() : Step::Wait();
    }
    void UpdateDisplay(TestContext&, const RunnerState& s, RunnerDisplay& d) override {
        d.position = Pos(s.last);
        d.value = Fixed(s.more[0], 0);
    }
    int Measure(TestContext& c) override {
        // Here slot 1, the temperature, is watched and slot 0, the speed, is summed. With limits
        // 40 and 80 the time runs from the last frame below 40 to the first at 80 or more.
        const auto& k = Codes(c);
        // The start follows the temperature below s5; the speed is shown and summed.
        return MeasureStream(c, {{{k.rpm, 0}, {k.coolant, 0}, {k.airflow, 0}}, 1, 0,
                                 [&c](double t) { return t < S(c, 5); },
                                 [&c](double t) { return t >= S(c, 4); }});
    }
    std::optional<ResultSheet> Result(TestContext& c, TestHost&) override {
        const RunnerState s = c.Snapshot();
        ResultSheet r;
        r.title = "Разогрев";
        r.samples = s.count;
        const double t = static_cast<double>(s.endMs - s.startMs) * 0.001;
        r.Add(0, "Начальная температура", Fixed(S(c, 5), 0) + " град.C", S(c, 5));
        r.Add(1, "Конечная температура", Fixed(S(c, 4), 0) + " град.C", S(c, 4));
        r.Add(2, "Время разогрева", Fixed(t, 1) + " сек", t);
        if (s.count > 0) {
            const double rpm = s.sums[0] / s.count, air = s.sums[1] / s.count;
            r.Add(3, "Средняя частота вращения коленвала", Fixed(rpm, 0) + " об/мин", rpm);
            r.Add(4, "Средний расход воздуха", Fixed(air, 0) + " кг/час", air);
        }
        return r;
    }
};

std::unique_ptr<EngineTest> Make(TestKind kind);

// Each run needs a new object, since flags such as rangeSet_ and released_ must begin as false.
std::unique_ptr<EngineTest> Make(TestKind kind) {
    switch (kind) {
    case TestKind::Cranking: return std::make_unique<Cranking>();
    case TestKind::Start: return std::make_unique<Start>();
    case TestKind::Acceleration: return std::make_unique<Acceleration>();
    case TestKind::IdleAcceleration: return std::make_unique<IdleAcceleration>();
    case TestKind::MechanicalLosses: return std::make_unique<MechanicalLosses>();
    case TestKind::WarmUp: return std::make_unique<WarmUp>();
    }
    // Reached only for a value without a case. RunOnce dereferences the result, so a new kind must
    // be added above.
    return nullptr;
}

// Returns false when the host declines. Nothing is stored then, although s already holds the
// loaded values.
bool EditSettings(TestEnv& env, TestKind kind, TestSettings& s, const std::string& current = {}) {
    s = LoadSettings(env.config, kind);
    if (!env.host.EditSettings(kind, s, current)) return false;
    // The edited values apply to this run in either case; the switch only decides whether they are
    // kept.
    if (env.storeSettings) StoreSettings(env.config, kind, s);
    return true;
}

// One pass from the link to the sheet; nullopt-free: the outcome's sheet is set on code 1.
TestOutcome RunOnce(TestKind kind, TestEnv& env, int& sheetButton) {
    TestOutcome out;
    sheetButton = 0;
    ecu::CEcuLink& link = env.link;
    // A link that is already open is used as it is. A finished run leaves it open, so a repeat
    // goes on over the same connection.
    if (!link.IsOpen() && link.OpenPort(link.ConfiguredPort(), false) != 1) {
        out.end = TestEnd::Link;
        return out;
    }
    TestContext ctx(link, env.clock, link.Type());
    const auto& k = link.TypeInfo()->codes;
    // A reference into the context, so what is edited here is what the tests later read through S.
    TestSettings& s = ctx.settings;
    switch (kind) {
    case TestKind::Cranking:
        if (!WaitEngineStopped(env, ctx)) return out;
        if (!EditSettings(env, kind, s)) return out;
        break;
    case TestKind::Start:
        // This test reads no settings, so none are loaded or edited.
        if (!WaitEngineStopped(env, ctx)) return out;
        break;
    case TestKind::Acceleration:
        if (!EditSettings(env, kind, s)) return out;
        // The margin of 80 gives the stream time below the limit: a setting of 1000 waits for at
        // most 920. The threshold is kept from going negative.
        if (!WaitSpeed(env, svc::WaitMode::SpeedAtMost, std::max(0.0, std::trunc(s[1]) - 80),
                       "Сбросьте обороты ниже " + Fixed(s[1], 0)))
            return out;
        break;
    case TestKind::IdleAcceleration:
        if (!EditSettings(env, kind, s)) return out;
        break;
    case TestKind::MechanicalLosses:
        if (!EditSettings(env, kind, s)) return out;
        // The mirror case: a setting of 3000 waits for at least 3080, so the fall through 3000
        // lies ahead when the stream starts.
        if (!WaitSpeed(env, svc::WaitMode::SpeedAtLeast, std::trunc(s[0]) + 80,
                       "Разгоните обороты выше " + Fixed(s[0], 0)))
            return out;
        break;
    case TestKind::WarmUp: {
        double t = 0;
        // Read before the settings are edited, so that the host can show the current temperature
        // beside them.
        if (!ReadValue(ctx, k.coolant, 0, t)) {
            env.host.LinkError(link.LastError());
            out.end = TestEnd::Link;
            return out;
        }
        if (!EditSettings(env, kind, s, Fixed(t, 0))) return out;
        // An engine exactly at the lower limit is accepted; only a warmer one is refused, because
        // its passage through the limit is already over.
        if (t > s[5]) {
            char text[200];
            std::snprintf(text, sizeof text, "Текущая температура %s\nуже выше минимума %s.\n\n\tТест отменяется.",
                          Fixed(t, 1).c_str(), Fixed(s[5], 1).c_str());
            env.host.Warning(text);
            out.settings = s;
            out.end = TestEnd::Refused;
            return out;
        }
        break;
    }
    }
    out.settings = s;
    auto test = Make(kind);
    int code = 0;
    {
        // The inner scope ends the runner before AfterRunner and Result use the same test and
        // context.
        TestRunner runner(*test, ctx, env.host);
        code = env.host.RunRunner(runner);
        // If the host returns before the runner has ended, its code says nothing about the test
        // and is replaced by a cancel.
        if (!runner.Ended()) code = kEndCancelled;
    }
    test->AfterRunner(ctx);
    // Counts every pass that reached the runner, also a cancelled or failed one; the returns above
    // leave it untouched.
    ++out.runs;
    if (code == kEndLink) {
        link.ClosePort();
        out.end = TestEnd::Link;
        return out;
    }
    if (code != kEndFinished) return out;
    // Some tests read the ECU again here, so the port must still be open. An empty result means
    // that such a read failed.
    out.sheet = test->Result(ctx, env.host);
    if (!out.sheet) {
        env.host.LinkError(link.LastError());
        out.end = TestEnd::Link;
        return out;
    }
    out.end = TestEnd::Finished;
    sheetButton = env.host.ShowSheet(*out.sheet, kind, s);
    return out;
}

}  // namespace

std::unique_ptr<EngineTest> MakeEngineTest(TestKind kind) { return Make(kind); }

const char* EndName(TestEnd end) {
    switch (end) {
    case TestEnd::Finished: return "finished";
    case TestEnd::Stopped: return "stopped";
    case TestEnd::Link: return "link";
    case TestEnd::Refused: return "refused";
    }
    return "";
}

// Cranking and start are offered for types 0, 1, 2, 4, 5, 7, 8, 10 and 11, the other four tests
// only for 0, 1 and 11. Types 3, 6 and 9 get none.
bool TestOffered(TestKind kind, int type) {
    const bool all = type == 0 || type == 1 || type == 11;
    const bool two = all || type == 2 || type == 4 || type == 5 || type == 7 || type == 8 || type == 10;
    return kind == TestKind::Cranking || kind == TestKind::Start ? two : all;
}

TestOutcome RunEngineTest(TestKind kind, TestEnv& env) {
    int runs = 0;
    for (;;) {
        int button = 0;
        TestOutcome out = RunOnce(kind, env, button);
        // The total carries over between passes, so a test repeated twice reports 3 runs.
        // Everything else in the returned outcome comes from the last pass.
        runs += out.runs;
        out.runs = runs;
        // The host is told of the end once, after the last pass, and not between repeats.
        if (button != kSheetRepeat) {
            env.host.Ended();
            return out;
        }
    }
}

}  // namespace tarvix::enginetests
