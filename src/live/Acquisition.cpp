/*
 * Polls an ECU link on one worker thread, paces repaints on another, and hands what both have to
 * say to the user-interface thread through one locked event record. A data turn stores a frame in
 * the ring, or lets the actuator panel read its status, and posts the outcome; once failures have
 * lasted longer than the link time-out it also runs the recovery step of the ECU type. Posts
 * gather in the channel until Take empties it, and only the first post after a take wakes the
 * sink. LiveAcquisition owns the channel and both threads, and prepares the data side before
 * starting them, because the prepared fields carry no lock.
 */
#include "live/Acquisition.h"

#include <algorithm>
#include <array>

#include "ecu/link/EcuLink.h"
#include "ecu/link/StopScope.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"

namespace tarvix::live {
namespace {

using enum RecoveryStep;
// The position in the table is the ECU type, so rows must keep their order; type 4, for example,
// gives IdentRequest after 1000 ms. The array's size is also the upper bound that RecoveryOf
// checks.
constexpr std::array<RecoveryFacts, 12> kRecovery = {{
    {SetupParamList, 6000},  // 0
    {None, 6000},            // 1
    {FastInit, 6000},        // 2
    {None, 6000},            // 3
    {IdentRequest, 1000},    // 4
    {None, 6000},            // 5
    {SetupParamList, 6000},  // 6
    {FastInit, 6000},        // 7
    {None, 6000},            // 8
    {FastInit, 500},         // 9
    {FastInit, 6000},        // 10
    {SetupParamList, 6000},  // 11
}};

constexpr std::size_t kMaxNotices = 16;
constexpr std::uint8_t kIdentRequest = 0xE1;
constexpr int kIdentReplySize = 40;

}  // namespace

RecoveryFacts RecoveryOf(int type) {
    if (type < 0 || type >= static_cast<int>(kRecovery.size())) return {None, 6000};
    return kRecovery[static_cast<std::size_t>(type)];
}

// None leaves the switch and yields "reopen". Recover returns before naming a None step, so that
// text comes only from Reopen, which passes None on purpose.
const char* StepName(RecoveryStep step) {
    switch (step) {
        case SetupParamList: return "SetupParamList";
        case FastInit: return "FastInit";
        case IdentRequest: return "E1";
        case None: break;
    }
    return "reopen";
}

// --- LiveChannel ---

void LiveChannel::Wake() {
    // The exchange lets one poster through until Take clears the flag; later posts only add to the
    // pending record.
    if (posted_.exchange(true)) return;
    if (LiveSink* s = sink_.load()) s->Wake();
}

void LiveChannel::PostTick() {
    {
        std::lock_guard<std::mutex> g(mu_);
        ++pending_.ticks;
    }
    // Called after the lock is released, as in the other posts: mu_ is not recursive, so a sink
    // that led straight into Take on this thread would otherwise deadlock.
    Wake();
}

void LiveChannel::PostFrame(bool ok, const std::string& error) {
    {
        std::lock_guard<std::mutex> g(mu_);
        pending_.frames = true;
        // The conditional makes a temporary string, which the reference keeps alive to the end of
        // the block.
        const std::string& text = ok ? std::string() : error;
        // status_ outlives each Take, so an unchanged status is not reported again. Two failures
        // with the same text followed by a success give two changes: the text, then the empty
        // string.
        if (text != status_) {
            status_ = text;
            pending_.status = text;
            pending_.statusChanged = true;
        }
    }
    Wake();
}

void LiveChannel::PostNotice(RecoveryNotice n) {
    {
        std::lock_guard<std::mutex> g(mu_);
        // Bounds the list while nobody takes: the 17th notice pushes out the oldest.
        if (pending_.notices.size() >= kMaxNotices) pending_.notices.erase(pending_.notices.begin());
        pending_.notices.push_back(std::move(n));
    }
    Wake();
}

void LiveChannel::PostReopen() {
    {
        std::lock_guard<std::mutex> g(mu_);
        pending_.reopen = true;
    }
    Wake();
}

void LiveChannel::PostFatal(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(mu_);
        pending_.fatal = text;
    }
    Wake();
}

LiveEvents LiveChannel::Take() {
    // Cleared first: what is posted while this take runs wakes the thread again.
    posted_.store(false);
    // A post that lands between the clearing and this lock is taken now and still wakes the
    // thread, so a following take may return empty events.
    std::lock_guard<std::mutex> g(mu_);
    LiveEvents out = std::move(pending_);
    // Needed after the move: moving leaves plain members such as ticks and reopen at their old
    // values, and they would be delivered twice.
    pending_ = LiveEvents{};
    return out;
}

// --- CThrdData ---

CThrdData::CThrdData(ecu::CEcuLink& link, Clock& clock, SampleRing& ring, LiveChannel& channel)
    : link_(link), clock_(clock), ring_(ring), channel_(channel) {}

// Writes fields that the acquisition thread reads without a lock, so it may run only while that
// thread is stopped.
void CThrdData::Prepare(const ParamSet& set) {
    std::int32_t rows[kMaxEntries];
    const int n = EntryRows(set, rows);
    rows_.assign(rows, rows + n);
    timeoutMs_ = RecoveryOf(link_.Type()).linkTimeoutMs;
    const std::uint32_t now = clock_.TickMs();
    // The first frame is read at once; the link time-out runs from the start.
    lastRead_ = now - static_cast<std::uint32_t>(std::max(link_.PollPeriodMs(), 1));
    lastSuccess_ = now;
    // Set one full period back, so a panel already in control mode gets its status read on the
    // first turn.
    lastStatusRead_ = now - kStatusReadPeriodMs;
    frames_ = successes_ = recoveries_ = refused_ = 0;
}

void CThrdData::DataTurn(std::stop_token stop) {
    const std::uint32_t now = clock_.TickMs();
    // The unsigned difference stays right when the tick counter wraps: lastRead_ 4294967290 and
    // now 10 give 16 ms.
    if (static_cast<std::int32_t>(now - lastRead_) < link_.PollPeriodMs()) return;
    lastRead_ = now;
    {
        std::lock_guard<std::mutex> g(panelMu_);
        // A due status read takes the place of one frame; the other turns in control mode still
        // read frames. The mutex stays held through ReadStatus, which is what makes
        // SetActuatorPanel wait for it.
        if (panel_ && panel_->InControlMode() && now - lastStatusRead_ >= kStatusReadPeriodMs) {
            lastStatusRead_ = now;
            panel_->ReadStatus();
            return;
        }
    }
    ReadOneFrame(stop);
}

std::uint32_t CThrdData::SleepAfterTurn() const {
    const std::int32_t poll = std::max(link_.PollPeriodMs(), 1);
    const std::int32_t left = poll - static_cast<std::int32_t>(clock_.TickMs() - lastRead_);
    // With a 100 ms poll, 30 ms after the last read gives 70 ms, and 130 ms after it gives -30,
    // raised to 2. The upper bound is itself at least 2 because std::clamp requires low <= high,
    // even for a 1 ms poll.
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(left, kThreadSleepMs, std::max<std::int32_t>(poll, kThreadSleepMs)));
}

void CThrdData::ReadOneFrame(std::stop_token stop) {
    if (busy_.exchange(true)) return;
    const std::uint32_t t = clock_.TickMs();
    // A read that fails before any exchange leaves the stamp as it was: the attempt's time.
    std::uint32_t stamp = StampOfTick(t);
    double values[kMaxEntries];
    std::fill(std::begin(values), std::end(values), kNoValue);
    // A refused read and a failed one both return something other than 1; the change in this
    // thread's refusal count tells them apart.
    const std::uint64_t refusedBefore = ecu::CEcuLink::RefusalsOfThisThread();
    const bool ok = link_.ReadFrame(rows_, stamp, std::span<double>(values, rows_.size())) == 1;
    if (!ok && ecu::CEcuLink::RefusalsOfThisThread() != refusedBefore) {
        // An engine test streams on the link: not now rather than a failure. Nothing is
        // stored or said, and no recovery may cut into or end the stream; the link's
        // time-out runs again from when the link is free.
        ++refused_;
        lastSuccess_ = t;
        busy_.store(false);
        return;
    }
    ++frames_;
    if (ok) {
        lastSuccess_ = t;
        ++successes_;
        ring_.Store(stamp, std::span<const double>(values, rows_.size()));
        channel_.PostFrame(true, {});
    } else {
        ring_.Store(stamp, {});
        channel_.PostFrame(false, link_.LastError());
        if (t - lastSuccess_ > timeoutMs_) {
            Recover(stop);
            // Restarts the time-out whatever the recovery achieved, so attempts are spaced by a
            // full time-out instead of following every further failed frame.
            lastSuccess_ = t;
        }
    }
    busy_.store(false);
}

void CThrdData::Recover(std::stop_token stop) {
    const RecoveryStep step = RecoveryOf(link_.Type()).step;
    if (step == None) return;
    ++recoveries_;
    // Held from the open check to the end of the step, so no other holder of the link lock can
    // come in between.
    std::lock_guard<std::recursive_mutex> g(link_.LinkLock());
    if (!link_.IsOpen()) {
        // Opening the port is the user-interface thread's: it may need the user.
        channel_.PostReopen();
        return;
    }
    ecu::StopScope scope(stop);
    const std::uint32_t at = clock_.TickMs();
    int ok = 0;
    switch (step) {
        case SetupParamList:
            ok = link_.SetupParamList(rows_);
            break;
        case FastInit:
            ok = link_.FastInit();
            break;
        case IdentRequest: {
            std::array<std::uint8_t, ecu::kReplyBufferSize> reply{};
            int n = kIdentReplySize;
            ok = link_.Request(&kIdentRequest, 1, reply.data(), n, false, true);
            break;
        }
        case None:
            break;
    }
    channel_.PostNotice({StepName(step), ok ? "ok" : link_.LastError(), at});
}

void CThrdData::Run(std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            DataTurn(stop);
            ecu::StopScope scope(stop);
            ecu::SleepUnlessStopped(clock_, SleepAfterTurn());
        }
    } catch (const std::exception& e) {
        // A worker may not show a box: the window hears of it and closes.
        busy_.store(false);
        channel_.PostFatal(e.what());
    }
    finished_.store(true);
}

void CThrdData::Start() {
    // Cleared before the thread exists; done afterwards, it could overwrite the true of a thread
    // that had already ended, and a Stop waiting on it would not return.
    finished_.store(false);
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

void CThrdData::Join() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

// --- CThrdView ---

void CThrdView::ViewTurn() {
    const std::uint32_t now = clock_.TickMs();
    if (now - lastTick_ < kViewTickMs) return;
    // Set to now rather than advanced by 30, so a late turn shifts the following ticks instead of
    // causing a burst to catch up.
    lastTick_ = now;
    channel_.PostTick();
}

std::uint32_t CThrdView::SleepAfterTurn() const {
    const std::uint32_t since = clock_.TickMs() - lastTick_;
    // The first case keeps the unsigned subtraction from wrapping. 12 ms after a tick the sleep is
    // 18 ms; after 29 ms it is 2, not 1.
    return since >= kViewTickMs ? kThreadSleepMs : std::max(kViewTickMs - since, kThreadSleepMs);
}

void CThrdView::Start() {
    lastTick_ = clock_.TickMs();
    finished_.store(false);
    thread_ = std::jthread([this](std::stop_token st) {
        ecu::StopScope scope(st);
        while (!st.stop_requested()) {
            ViewTurn();
            ecu::SleepUnlessStopped(clock_, SleepAfterTurn());
        }
        finished_.store(true);
    });
}

void CThrdView::Join() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

// --- RepaintPacer ---

int RepaintPacer::SkipCount() const {
    const std::uint32_t need = lastMs_ + 8;
    // Rounds up to whole ticks, less one. A 100 ms repaint needs 108 ms, which is 4 ticks, so 3
    // are skipped; a 10 ms repaint needs 18 ms and skips none.
    const int k = static_cast<int>((need + kViewTickMs - 1) / kViewTickMs) - 1;
    return std::max(k, 0);
}

bool RepaintPacer::OnTicks(std::uint32_t ticks, bool running, bool repaintInProgress) {
    if (!running) {
        counter_ = 0;
        return false;
    }
    bool due = false;
    for (std::uint32_t i = 0; i < ticks; ++i) {
        // Ticks that arrive during a repaint still count, so the first one after it may be due at
        // once. Ticks left over in the same call count towards the next repaint.
        if (counter_ >= SkipCount() && !repaintInProgress && !due) {
            due = true;
            counter_ = 0;
        } else {
            ++counter_;
        }
    }
    return due;
}

// --- LiveAcquisition ---

LiveAcquisition::LiveAcquisition(ecu::CEcuLink& link, Clock& clock, SampleRing& ring)
    : link_(link), clock_(clock), ring_(ring), data_(link, clock, ring, channel_),
      view_(clock, channel_) {}

LiveAcquisition::~LiveAcquisition() { Stop(); }

void LiveAcquisition::Start(const ParamSet& set) {
    Stop();
    set_ = set;
    ring_.Clear();
    // Discards events left from the previous run and re-arms the wake-up.
    channel_.Take();
    pauses_ = 0;
    active_ = true;
    StartThreads();
}

// Leaves active_ and running_ false, so pausing and resuming have no effect after it.
void LiveAcquisition::Arm(const ParamSet& set) {
    Stop();
    set_ = set;
    ring_.Clear();
    channel_.Take();
    data_.Prepare(set_);
}

void LiveAcquisition::StartThreads() {
    data_.Prepare(set_);
    data_.Start();
    view_.Start();
    running_ = true;
}

void LiveAcquisition::Stop(Prompter* wait) {
    // Reset before the running check so that stopping while paused, when the threads are already
    // joined, also ends the acquisition; a later resume then does nothing.
    active_ = false;
    pauses_ = 0;
    if (!running_) return;
    data_.RequestStop();
    view_.RequestStop();
    // The threads end within an exchange; the cursor says so when that is noticeable.
    const std::uint32_t start = clock_.TickMs();
    bool cursor = false;
    while (!(data_.Finished() && view_.Finished())) {
        if (!cursor && wait && clock_.TickMs() - start >= kStopWaitCursorMs) {
            wait->BeginWait();
            cursor = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Without a prompter there is no cursor to show, so the joins below do the waiting.
        if (!wait) break;
    }
    data_.Join();
    view_.Join();
    if (cursor) wait->EndWait();
    running_ = false;
}

void LiveAcquisition::PauseAcquisition() {
    if (!active_) return;
    if (pauses_++ > 0) return;
    const bool keep = active_;
    if (running_) {
        // Both stops are requested before either join, so the threads wind down together.
        data_.RequestStop();
        view_.RequestStop();
        data_.Join();
        view_.Join();
        running_ = false;
    }
    active_ = keep;
}

void LiveAcquisition::ResumeAcquisition() {
    if (!active_ || pauses_ == 0) return;
    // Only the resume matching the outermost pause goes on: two pauses need two resumes.
    if (--pauses_ > 0) return;
    // Runs before the threads start, so the list is set up with no frame read under way. Its
    // result is not checked here: the threads start even after a failure, which the posted notice
    // reports.
    Reopen();
    StartThreads();
}

int LiveAcquisition::Reopen() {
    ecu::QuietLink quiet(link_);
    std::int32_t rows[kMaxEntries];
    const int n = EntryRows(set_, rows);
    const std::vector<int> list(rows, rows + n);
    const std::uint32_t at = clock_.TickMs();
    const int ok = link_.SetupParamList(list);
    channel_.PostNotice({StepName(None), ok ? "ok" : link_.LastError(), at});
    return ok;
}

}  // namespace tarvix::live
