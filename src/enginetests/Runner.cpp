/*
 * Drives one engine test from its waiting phase to its end code, and supplies the value reads,
 * frame decoding and number texts a test needs. Tick polls the test's WaitStep until it asks to
 * start, then launches Measure on a worker thread and shows snapshots of the state in the shared
 * TestContext. The worker hands back its code under doneMu_; a later Tick joins it and reports. A
 * FrameSource must be started before frames are read, and holds the link reserved from a
 * successful stream start until Stop.
 */
#include "enginetests/Runner.h"

#include <chrono>
#include <cmath>

#include "ecu/link/EcuLink.h"
#include "ecu/link/Framing.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/FindParam.h"
#include "platform/Clock.h"

namespace tarvix::enginetests {

// ---------------------------------------------------------------- small helpers

double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

std::string Fixed(double v, int decimals) { return ecu::FixedDecimals(Finite(v), decimals); }

// Cuts toward zero instead of rounding: 2.9 gives "2" and -2.7 gives "-2".
std::string Int(double v) { return std::to_string(static_cast<long long>(std::trunc(Finite(v)))); }

Ticks64::Ticks64(Clock& clock) : clock_(clock), last_(clock.TickMs()), base_(last_) {}

std::uint64_t Ticks64::Now() {
    std::lock_guard g(mu_);
    const std::uint32_t t = clock_.TickMs();
    // Unsigned 32-bit subtraction survives one wrap: from 0xFFFFFFF0 to 0x10 it adds 32 ms. Calls
    // must therefore come less than 2^32 ms (about 49 days) apart.
    base_ += static_cast<std::uint32_t>(t - last_);
    last_ = t;
    return base_;
}

namespace {
// In type order. Types 3 and 9 offer no tests; 9's poll is given for completeness.
constexpr TestTypeFacts kFacts[12] = {
    {true, {0, 0}, 0, 0, true, true},           // 0
    {true, {0, 0}, 0, 0, true, false},          // 1
    {false, {0x21, 0x01}, 2, 33, true, false},  // 2
    {false, {0, 0}, 0, 0, true, false},         // 3
    {false, {0x11, 0}, 1, 18, false, false},    // 4
    {false, {0x01, 0x00}, 2, 64, true, false},  // 5
    {true, {0, 0}, 0, 0, true, true},           // 6
    {false, {0x21, 0x01}, 2, 35, true, false},  // 7
    {false, {0x01, 0x00}, 2, 66, true, false},  // 8
    {false, {0x21, 0x01}, 2, 37, true, false},  // 9
    {false, {0x21, 0x01}, 2, 35, true, false},  // 10
    {true, {0, 0}, 0, 0, true, true},           // 11
};
}  // namespace

const TestTypeFacts& FactsOf(int type) {
    // A type outside 0 to 11 gets the facts of type 3, which neither streams nor has a poll
    // request.
    return kFacts[type >= 0 && type < 12 ? type : 3];
}

// On false, value keeps what the caller had in it.
bool ReadValue(TestContext& c, std::int32_t code, std::int32_t mask, double& value) {
    if (code == ecu::kNoCode || c.link.FindRow(code, mask) < 0) return false;
    double v = 0;
    if (c.link.ReadParamByCode(code, v, mask, false) != 1) return false;
    value = Finite(v);
    return true;
}

// ---------------------------------------------------------------- frames

FrameSource::FrameSource(TestContext& c, std::vector<Param> params, bool stream)
    : c_(c), params_(std::move(params)), stream_(stream) {
    for (const Param& p : params_) {
        const int row = c_.link.FindRow(p.code, p.mask);
        // A missing row is kept as a negative index, so that Start can refuse it with an error
        // text; Start must succeed before Next uses these indexes.
        rows_.push_back(row);
        if (row >= 0) frameLen_ += c_.link.TypeInfo()->params[static_cast<std::size_t>(row)].size;
    }
    // A polled reply has a fixed length per type, which replaces the sum of the row sizes.
    if (!stream_) frameLen_ = FactsOf(c_.type).pollReply;
    buf_.assign(ecu::kReplyBufferSize, 0);
}

FrameSource::~FrameSource() { Stop(); }

int FrameSource::Start() {
    for (int row : rows_)
        if (row < 0) {
            c_.link.SetLastError("Нет в массиве параметра");
            return 0;
        }
    if (!stream_) return 1;
    std::vector<std::uint8_t> req{0x71};
    // Only the low byte of each code goes into the request.
    for (const Param& p : params_) req.push_back(static_cast<std::uint8_t>(p.code & 0xFF));
    // From the request to the line break nothing else may be sent.
    c_.link.Reserve();
    int n = 0;
    if (c_.link.Request(req.data(), req.size(), buf_.data(), n, false, true) != 1) {
        // A failed start gives the reservation back here, because Stop does nothing while started_
        // is false.
        c_.link.Release();
        return 0;
    }
    started_ = true;
    return 1;
}

// Values are written one by one, so after a return of 0 the first ones may already be overwritten.
int FrameSource::Next(std::span<double> values) {
    int len = frameLen_;
    if (stream_) {
        if (!started_) return 0;
        std::lock_guard g(c_.link.LinkLock());
        bool negative = false, busy = false;
        if (ecu::ReceiveReply(c_.link, 0x71, buf_.data(), len, true, negative, busy) != 1) return 0;
    } else {
        const TestTypeFacts& f = FactsOf(c_.type);
        // Type 4 accepts a reply of another length and is checked below instead: at least 18
        // bytes, with 0x11 at index 17. A 20-byte reply is cut to 18 and can pass; one of 17 bytes
        // fails.
        const bool exact = c_.type != 4;
        if (c_.link.Request(f.poll.data(), static_cast<std::size_t>(f.pollLen), buf_.data(), len,
                            false, exact) != 1)
            return 0;
        len = std::min(len, f.pollReply);
        if (c_.type == 4 && (len < 18 || buf_[17] != 0x11)) {
            c_.link.SetLastError("Ошибка формата");
            return 0;
        }
    }
    const ecu::DecodeContext dc{c_.type, false};
    int pos = 0;
    for (std::size_t i = 0; i < rows_.size() && i < values.size(); ++i) {
        const ecu::ParamDesc& row = c_.link.TypeInfo()->params[static_cast<std::size_t>(rows_[i])];
        double v = 0;
        // Stream values follow one another in request order, so pos carries over; in a polled
        // reply each row is decoded starting from pos 0.
        if (!stream_) pos = 0;
        if (!ecu::DecodeValue(dc, buf_, len, row, pos, v)) {
            c_.link.SetLastError("Неверная длина пакета");
            return 0;
        }
        values[i] = Finite(v);
    }
    return 1;
}

void FrameSource::Stop() {
    if (!started_) return;
    started_ = false;
    // The break comes before Release, while the link is still reserved.
    if (FactsOf(c_.type).breakAfterStream) c_.link.BreakPulse(100);
    c_.link.Release();
}

// ---------------------------------------------------------------- runner

TestRunner::TestRunner(EngineTest& test, TestContext& ctx, TestHost& host)
    : test_(test), ctx_(ctx), host_(host) {}

TestRunner::~TestRunner() {
    // The flag must be set before the join, which otherwise waits for Measure to end by itself;
    // destroying a joinable std::thread would terminate the program.
    ctx_.stop.store(true);
    if (worker_.joinable()) worker_.join();
}

void TestRunner::NotePrompt() {
    // An empty prompt is remembered but not announced, so the same text is announced again after a
    // blank.
    if (display_.prompt == shownPrompt_) return;
    shownPrompt_ = display_.prompt;
    if (!shownPrompt_.empty()) host_.Prompt(shownPrompt_);
}

void TestRunner::Finish(int code) {
    // After the join the worker's warning and showLinkError can be read without a lock. If
    // WaitStep ended the test, there is no worker to join.
    if (worker_.joinable()) worker_.join();
    measuring_ = false;
    ended_ = true;
    code_ = code;
    // What the worker could not show, shown here once.
    if (!ctx_.warning.empty()) host_.Warning(ctx_.warning);
    if (code == kEndLink || ctx_.showLinkError) host_.LinkError(ctx_.link.LastError());
}

void TestRunner::Tick() {
    // inTick_ turns away a nested Tick, should a host call or test operation let the timer fire
    // again.
    if (ended_ || inTick_) return;
    inTick_ = true;
    if (!textsShown_) {
        textsShown_ = true;
        test_.ShowTexts(ctx_, false, display_);
        NotePrompt();
    }
    if (measuring_) {
        bool done = false;
        int code = 0;
        {
            std::lock_guard g(doneMu_);
            done = workerDone_;
            code = workerCode_;
        }
        // The done flag was read before this snapshot, so the last update shows the worker's final
        // state before Finish runs.
        test_.UpdateDisplay(ctx_, ctx_.Snapshot(), display_);
        NotePrompt();
        if (done) Finish(code);
        inTick_ = false;
        return;
    }
    const Step step = test_.WaitStep(ctx_, display_);
    NotePrompt();
    if (step.kind == StepKind::End) {
        Finish(step.code);
    } else if (step.kind == StepKind::Start) {
        measuring_ = true;
        // Texts are set before the thread exists, so this call cannot overlap Measure.
        test_.ShowTexts(ctx_, true, display_);
        NotePrompt();
        worker_ = std::thread([this] {
            // Measure runs without doneMu_, leaving Tick free to check for completion meanwhile.
            const int code = test_.Measure(ctx_);
            std::lock_guard g(doneMu_);
            workerDone_ = true;
            workerCode_ = code;
            doneCv_.notify_all();
        });
    }
    inTick_ = false;
}

bool TestRunner::WaitWorker(std::uint32_t realMs) {
    std::unique_lock lk(doneMu_);
    // The predicate makes this return at once if the worker finished before the wait began.
    return doneCv_.wait_for(lk, std::chrono::milliseconds(realMs), [this] { return workerDone_; });
}

int RunRunnerLoop(TestRunner& runner, Clock& clock, std::uint32_t measuringRealMs,
                  const std::function<void(TestRunner&)>& afterTick) {
    for (;;) {
        runner.Tick();
        // Also runs after the tick that ended the runner, before the end code is returned.
        if (afterTick) afterTick(runner);
        if (runner.Ended()) return runner.EndCode();
        // A finishing worker cuts this wait short, and the next Tick collects its code.
        if (runner.Measuring()) runner.WaitWorker(measuringRealMs);
        else clock.SleepMs(kRunnerPeriodMs);
    }
}

}  // namespace tarvix::enginetests
