#pragma once
// The live window's two worker threads and what they tell the user-interface thread.
//
// CThrdData reads frames at the poll period into the sample ring and runs the recovery
// step of the ECU type after the link time-out; CThrdView ticks every 30 ms so that the
// window considers a repaint. Neither touches a window: everything they have to say goes
// into the LiveChannel, which wakes the user-interface thread through a LiveSink at most
// once until that thread has taken what is pending (coalesced, never blocking, never
// waiting for the user-interface thread).
//
// Acquisition states:
//   stopped  no thread; the parameter set and the view may be replaced.
//   running  both threads run on a copy of the set's rows taken at Start.
//   paused   stopped by PauseAcquisition (a user of the link that must have it alone
//            for a while); ResumeAcquisition sets the ECU's list up again and runs on, the ring
//            kept. Pauses nest.
// Stop requests both threads to end and joins them whatever it takes: every sleep of the
// threads and every long wait of the link's recovery (the fast initialisation's idle wait,
// type 9's attempts) honours the stop token, so a join ends within a frame exchange.
//
// A read refused because another thread has reserved the link (an engine test's stream)
// is "not now": no frame, no status, no recovery; the link time-out restarts from it.
//
// Recovery: ECU types 0, 6, 11 repeat SetupParamList, 2, 7, 9, 10 run FastInit, 4 sends
// E1, the others nothing; the link time-out is 1000 ms for type 4, 500 ms for type 9 and
// 6000 ms for the others. The worker never opens the port: finding it closed (another
// window closed it) it asks the user-interface thread to reopen it (LiveEvents::reopen,
// then Reopen), which sets the list up in a quiet scope of the link.
//
// Threads: Start, Stop, Pause, Resume, TakeEvents and Reopen on the user-interface thread
// only; DataTurn and ViewTurn are what the threads run (tests call them directly on a
// virtual clock, with no thread started).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "live/ParamSet.h"
#include "live/SampleRing.h"
#include "platform/Clock.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::live {

enum class RecoveryStep { None, SetupParamList, FastInit, IdentRequest };
struct RecoveryFacts {
    RecoveryStep step;
    std::uint32_t linkTimeoutMs;
};
// The recovery of an ECU type (0..11); None with 6000 ms outside.
RecoveryFacts RecoveryOf(int type);
// "SetupParamList", "FastInit", "E1", "reopen".
const char* StepName(RecoveryStep step);

inline constexpr std::uint32_t kViewTickMs = 30;
inline constexpr std::uint32_t kThreadSleepMs = 2;
inline constexpr std::uint32_t kStatusReadPeriodMs = 1000;
inline constexpr std::uint32_t kStopWaitCursorMs = 100;

// Wakes the user-interface thread. Called on the worker threads: it must only post a call
// to that thread (a queued call, a condition variable) and return.
class LiveSink {
public:
    virtual ~LiveSink() = default;
    virtual void Wake() = 0;
};

// The actuator panel's side of the acquisition: while it is in control mode the thread
// reads its status once a second instead of a frame.
class ActuatorStatusSource {
public:
    virtual ~ActuatorStatusSource() = default;
    // Acquisition thread; must be cheap and lock-free (an atomic flag).
    virtual bool InControlMode() const = 0;
    // Acquisition thread; must not touch a window (post what it read).
    virtual void ReadStatus() = 0;
};

struct RecoveryNotice {
    std::string step;       // StepName
    std::string text;       // the link's last error after the step, or "ok"
    std::uint32_t atMs = 0; // tick when the step began
};

// What the user-interface thread takes when woken.
struct LiveEvents {
    std::uint32_t ticks = 0;              // CThrdView ticks since the last take
    bool frames = false;                  // frames were stored
    std::vector<RecoveryNotice> notices;  // oldest first (the last 16 at most)
    bool statusChanged = false;
    std::string status;                   // the link's last error while frames fail; "" after a success
    bool reopen = false;                  // the port was found closed: call Reopen
    std::string fatal;                    // a fatal error ended the acquisition thread
};

class LiveChannel {
public:
    void SetSink(LiveSink* sink) { sink_.store(sink); }
    void PostTick();
    void PostFrame(bool ok, const std::string& error);
    void PostNotice(RecoveryNotice n);
    void PostReopen();
    void PostFatal(const std::string& text);
    LiveEvents Take();

private:
    void Wake();
    std::atomic<LiveSink*> sink_{nullptr};
    std::atomic<bool> posted_{false};
    std::mutex mu_;
    LiveEvents pending_;   // guarded by mu_
    std::string status_;   // guarded by mu_: the last status posted
};

// The acquisition thread.
class CThrdData {
public:
    CThrdData(ecu::CEcuLink& link, Clock& clock, SampleRing& ring, LiveChannel& channel);
    ~CThrdData() { Join(); }

    // Copies the rows of set, takes the link time-out of the type and starts the clocks.
    void Prepare(const ParamSet& set);
    // Waits for a status read running on the panel: once it returns the thread no longer
    // uses the panel it replaced (which may then be destroyed).
    void SetActuatorPanel(ActuatorStatusSource* panel) {
        std::lock_guard<std::mutex> g(panelMu_);
        panel_ = panel;
    }
    void Start();
    void RequestStop() { thread_.request_stop(); }
    void Join();
    bool Joinable() const { return thread_.joinable(); }
    bool Finished() const { return finished_.load(); }

    // One turn of the loop: a frame (or the panel's status read) when the poll period has
    // passed since the last read. Without the 2 ms sleep.
    void DataTurn(std::stop_token stop);
    // How long the loop sleeps after a turn: until the next poll is due, at least 2 ms (a
    // loop waking every 2 ms to find nothing due was most of the window's processor time).
    std::uint32_t SleepAfterTurn() const;
    // Reading one frame; a second concurrent call returns at once.
    void ReadOneFrame(std::stop_token stop);
    void Run(std::stop_token stop);

    std::uint32_t LinkTimeoutMs() const { return timeoutMs_; }
    int Frames() const { return frames_.load(); }
    int Successes() const { return successes_.load(); }
    int Recoveries() const { return recoveries_.load(); }
    // Reads refused because another thread had reserved the link (not counted in Frames).
    int Refused() const { return refused_.load(); }
    const std::vector<int>& Rows() const { return rows_; }

private:
    void Recover(std::stop_token stop);

    ecu::CEcuLink& link_;
    Clock& clock_;
    SampleRing& ring_;
    LiveChannel& channel_;
    std::vector<int> rows_;               // the thread's own copy
    std::uint32_t timeoutMs_ = 6000;
    std::uint32_t lastRead_ = 0;
    std::uint32_t lastSuccess_ = 0;
    std::uint32_t lastStatusRead_ = 0;
    std::atomic<bool> busy_{false};
    std::atomic<bool> finished_{true};
    std::mutex panelMu_;
    ActuatorStatusSource* panel_ = nullptr;  // guarded by panelMu_
    std::atomic<int> frames_{0}, successes_{0}, recoveries_{0}, refused_{0};
    std::jthread thread_;
};

// The repaint pacing thread.
class CThrdView {
public:
    CThrdView(Clock& clock, LiveChannel& channel) : clock_(clock), channel_(channel) {}
    ~CThrdView() { Join(); }
    void Start();
    void RequestStop() { thread_.request_stop(); }
    void Join();
    bool Finished() const { return finished_.load(); }
    void ViewTurn();
    // Until the next 30 ms tick is due, at least 2 ms.
    std::uint32_t SleepAfterTurn() const;

private:
    Clock& clock_;
    LiveChannel& channel_;
    std::uint32_t lastTick_ = 0;
    std::atomic<bool> finished_{true};
    std::jthread thread_;
};

// The window's repaint pacing on the user-interface thread: a skip count from the duration
// of the last repaint (the smallest k >= 0 with 30(k+1) >= D+8; the first repaint assumes
// 100 ms), ticks counted against it.
class RepaintPacer {
public:
    void SetLastDuration(std::uint32_t ms) { lastMs_ = ms; }
    int SkipCount() const;
    // True when the view is to invalidate now (once per call at most).
    bool OnTicks(std::uint32_t ticks, bool running, bool repaintInProgress);

private:
    std::uint32_t lastMs_ = 100;
    int counter_ = 0;
};

class LiveAcquisition {
public:
    LiveAcquisition(ecu::CEcuLink& link, Clock& clock, SampleRing& ring);
    ~LiveAcquisition();
    LiveAcquisition(const LiveAcquisition&) = delete;
    LiveAcquisition& operator=(const LiveAcquisition&) = delete;

    void SetSink(LiveSink* sink) { channel_.SetSink(sink); }
    void SetActuatorPanel(ActuatorStatusSource* panel) { data_.SetActuatorPanel(panel); }

    // Clears the ring, prepares the acquisition on set's rows and starts CThrdData, then
    // CThrdView. Running threads are stopped first.
    void Start(const ParamSet& set);
    // What Start does without starting the threads: the caller drives Data().DataTurn and
    // View().ViewTurn itself (tests on a virtual clock).
    void Arm(const ParamSet& set);
    // Ends both threads and joins them. With wait given, the wait cursor shows once the
    // join has taken kStopWaitCursorMs.
    void Stop(Prompter* wait = nullptr);
    bool Running() const { return running_; }
    bool Paused() const { return pauses_ > 0; }

    // PauseAcquisition / ResumeAcquisition: a user of the link that must have it alone for
    // a while. Resume sets the list up again (quietly) and restarts on the same rows
    // without clearing the ring.
    void PauseAcquisition();
    void ResumeAcquisition();

    LiveEvents TakeEvents() { return channel_.Take(); }
    // After LiveEvents::reopen: SetupParamList in a quiet scope of the link. Returns its
    // result; the outcome is also posted as a "reopen" notice.
    int Reopen();

    CThrdData& Data() { return data_; }
    CThrdView& View() { return view_; }
    LiveChannel& Channel() { return channel_; }

private:
    void StartThreads();
    ecu::CEcuLink& link_;
    Clock& clock_;
    SampleRing& ring_;
    LiveChannel channel_;
    CThrdData data_;
    CThrdView view_;
    ParamSet set_{};        // the rows the acquisition runs on
    bool running_ = false;  // threads started (not stopped or paused)
    bool active_ = false;   // started and not stopped (paused or not)
    int pauses_ = 0;
};

}  // namespace tarvix::live
