#pragma once
// The engine test runner and what a test is made of.
//
// A test kind supplies five operations: ShowTexts, WaitStep, UpdateDisplay, Measure and
// Result. The runner (the window's 100 ms timer calls Tick on the user-interface thread):
//   waiting    each tick runs WaitStep; it may end the runner (code 2 or 3) or start the
//              measurement: ShowTexts(measuring) and Measure on a worker thread;
//   measuring  each tick copies the worker's RunnerState and runs UpdateDisplay with it;
//              the worker's own frames are timed as they complete, so a busy screen cannot
//              stretch a measured time;
//   ended      the worker has returned its code (1 finished, 2 cancelled, 3 link failure);
//              what it left to say (a warning, the link's error after a failed read) is
//              shown on the user-interface thread by the tick that sees it end.
// Stop (the button, Esc, Ctrl+C, the command line's time-out, closing the main window)
// only sets an atomic flag; WaitStep and Measure check it and end with code 2.
//
// Threads: Tick, Display and everything of TestHost on the user-interface thread; Measure on
// the worker, which never calls the host. RequestStop from any thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ecu/service/WaitCondition.h"
#include "enginetests/TestSettings.h"

namespace tarvix {
class Clock;
}
namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::enginetests {

inline constexpr int kRunnerPeriodMs = 100;
inline constexpr int kEndFinished = 1, kEndCancelled = 2, kEndLink = 3;
inline constexpr int kSheetClose = 1, kSheetRepeat = 4072;
inline constexpr int kSheetPairs = 5;

// The result sheet: the title and up to five pairs (an empty label = an empty pair) with
// the numbers behind the values.
struct SheetRow {
    std::string label, value;
    double number = 0;
};
struct ResultSheet {
    std::string title;
    std::array<SheetRow, kSheetPairs> rows;
    int samples = 0;
    void Add(int at, std::string label, std::string value, double number) {
        rows[static_cast<std::size_t>(at)] = {std::move(label), std::move(value), number};
    }
};

// What the runner window shows (set by the test's operations on the UI thread).
struct RunnerDisplay {
    std::string title = "Тест";
    std::string prompt, valueLabel, value, caption, leftEnd, rightEnd;
    int rangeLo = 0, rangeHi = 100, position = 0;
};

class TestRunner;

// Everything a test shows or asks, implemented by the window, the command line and tests.
class TestHost {
public:
    virtual ~TestHost() = default;
    // The settings dialog of the kind; true = OK with the block changed (already checked).
    virtual bool EditSettings(TestKind kind, TestSettings& s, const std::string& current) = 0;
    // The waiting dialog 3058.
    virtual ecu::service::WaitUi& Waiting() = 0;
    // Every new prompt text (runner or waiting dialog), once; for the mechanic.
    virtual void Prompt(const std::string& text) = 0;
    // Runs the runner modally to its end (the window: dialog 3061 with its timer);
    // returns the end code.
    virtual int RunRunner(TestRunner& runner) = 0;
    virtual int ShowSheet(const ResultSheet& sheet, TestKind kind, const TestSettings& s) = 0;
    // A warning box (beep); the link's error text after a failure.
    virtual void Warning(const std::string& text) = 0;
    virtual void LinkError(const std::string& text) = 0;
    // The test has ended, whatever the way.
    virtual void Ended() {}
};

// Milliseconds as 64 bits from a 32-bit tick that wraps.
class Ticks64 {
public:
    explicit Ticks64(Clock& clock);
    std::uint64_t Now();

private:
    Clock& clock_;
    std::mutex mu_;
    std::uint32_t last_;
    std::uint64_t base_;
};

// The runner state the worker writes and the timer reads.
struct RunnerState {
    bool started = false;           // the start tick is set (a tick of 0 is a real tick)
    std::uint64_t startMs = 0, endMs = 0;
    double last = 0;                // the last value read
    std::array<double, 3> more{};   // up to three further values
    int count = 0;
    std::array<double, 3> sums{};
    double minimum = 10000.0;
    int phase = 0;                  // test-defined (idle acceleration: 1 = accelerating)
    std::uint64_t nowMs = 0;        // the worker's last frame time
};

// What one test run shares between its operations.
struct TestContext {
    ecu::CEcuLink& link;
    Clock& clock;
    TestSettings settings{};
    int type = 0;
    Ticks64 ticks;
    std::atomic<bool> stop{false};
    // Written by the worker under mu; read by the timer through Snapshot.
    std::mutex mu;
    RunnerState state;
    // Left by the worker for the user-interface thread.
    std::string warning;
    bool showLinkError = false;

    TestContext(ecu::CEcuLink& l, Clock& c, int t) : link(l), clock(c), type(t), ticks(c) {}
    RunnerState Snapshot() {
        std::lock_guard g(mu);
        return state;
    }
    template <class F> void Update(F&& f) {
        std::lock_guard g(mu);
        f(state);
    }
    bool Stopped() const { return stop.load(); }
};

enum class StepKind { Continue, Start, End };
struct Step {
    StepKind kind = StepKind::Continue;
    int code = 0;
    static Step Go() { return {StepKind::Start, 0}; }
    static Step Wait() { return {}; }
    static Step End(int code) { return {StepKind::End, code}; }
};

class EngineTest {
public:
    virtual ~EngineTest() = default;
    virtual void ShowTexts(TestContext& c, bool measuring, RunnerDisplay& d) = 0;
    virtual Step WaitStep(TestContext& c, RunnerDisplay& d) = 0;
    virtual void UpdateDisplay(TestContext& c, const RunnerState& s, RunnerDisplay& d) = 0;
    // On the worker; 1, 2 or 3. Sets c.showLinkError after a failed read, c.warning for a
    // warning to show.
    virtual int Measure(TestContext& c) = 0;
    virtual std::optional<ResultSheet> Result(TestContext& c, TestHost& host) = 0;
    // After the runner ended with any code (idle acceleration: the last release).
    virtual void AfterRunner(TestContext&) {}
};

class TestRunner {
public:
    TestRunner(EngineTest& test, TestContext& ctx, TestHost& host);
    ~TestRunner();  // stops and joins a running worker
    TestRunner(const TestRunner&) = delete;
    TestRunner& operator=(const TestRunner&) = delete;

    void Tick();
    void RequestStop() { ctx_.stop.store(true); }
    bool Ended() const { return ended_; }
    int EndCode() const { return code_; }
    bool Measuring() const { return measuring_; }
    const RunnerDisplay& Display() const { return display_; }
    // Waits up to realMs of real time for the worker to finish (true = it has).
    bool WaitWorker(std::uint32_t realMs);

private:
    void Finish(int code);
    void NotePrompt();

    EngineTest& test_;
    TestContext& ctx_;
    TestHost& host_;
    RunnerDisplay display_;
    std::string shownPrompt_;
    bool textsShown_ = false, inTick_ = false, measuring_ = false, ended_ = false;
    int code_ = 0;
    std::thread worker_;
    std::mutex doneMu_;
    std::condition_variable doneCv_;
    bool workerDone_ = false;  // guarded by doneMu_
    int workerCode_ = 0;       // guarded by doneMu_
};

// The runner without a window: ticks until it ends. While waiting each tick sleeps
// kRunnerPeriodMs on the clock; while measuring it waits up to measuringRealMs of real
// time for the worker (the worker's reads move a virtual clock). afterTick runs after every
// tick (the command line's time-out and progress).
int RunRunnerLoop(TestRunner& runner, Clock& clock, std::uint32_t measuringRealMs,
                  const std::function<void(TestRunner&)>& afterTick = {});

// --- frames on the link (worker thread) ---

// Per-type facts of the tests.
struct TestTypeFacts {
    bool streams;                    // 0x71 stream (0, 1, 6, 11); the others are polled
    std::array<std::uint8_t, 2> poll;  // polled frame request
    int pollLen;                     // its request length
    int pollReply;                   // the reply length
    bool breakAfterStream;           // false on type 4
    bool ownStartCounters;           // TIMST/REVST and RFRSTA (0, 6, 11)
};
const TestTypeFacts& FactsOf(int type);

// One source of frames: the fast stream of up to four codes, or the polled frame request.
// Decoded values are never NaN or infinite (a reciprocal row's raw 0 is 0 rpm).
class FrameSource {
public:
    struct Param {
        std::int32_t code, mask;
    };
    FrameSource(TestContext& c, std::vector<Param> params, bool stream);
    ~FrameSource();  // stops a started stream
    // Starts the stream (0x71 + codes); polled sources need nothing. 1 = ok.
    int Start();
    // One frame: values in the order of the params. 1 = ok (the link's last error is set
    // otherwise).
    int Next(std::span<double> values);
    // The line break after a started stream (not on type 4); idempotent.
    void Stop();
    bool Streaming() const { return started_; }

private:
    TestContext& c_;
    std::vector<Param> params_;
    std::vector<int> rows_;
    bool stream_;
    bool started_ = false;
    int frameLen_ = 0;
    std::vector<std::uint8_t> buf_;
};

// A single quiet read by well-known code; false when the row is absent or the read fails.
// A non-finite value reads 0.
bool ReadValue(TestContext& c, std::int32_t code, std::int32_t mask, double& value);
double Finite(double v);

// Locale-free "%.Nf" and "%d".
std::string Fixed(double v, int decimals);
std::string Int(double v);

}  // namespace tarvix::enginetests
