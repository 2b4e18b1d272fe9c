/*
 * Simulates the serial device by stamping bytes with their arrival time and keeping them in one
 * time-ordered queue. Write feeds the parser, passes complete requests to the context and queues
 * echo and replies; stream frames are made only when Read, NextOutputUs or TakeDue looks ahead.
 * Operator edits change the same context under the same mutex, after bringing the engine up to now
 * where elapsed time matters. The serial port forwards to a shared ECU, which the factory picks
 * and keeps across reopens.
 */
#include "ecu/sim/SimEcu.h"

#include "ecu/sim/SimHandheld.h"

#include <algorithm>

#include "ecu/catalogue/Catalogue.h"
#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {

namespace {
SimConfig Resolved(SimConfig c) {
    if (c.params.empty()) c.params = CatalogueParams(c.type);
    if (c.actuators.empty()) c.actuators = CatalogueActuators(c.type);
    return c;
}

// A configured 0 is a real delay of none; only a negative value selects the default. The handheld
// gets 3 ms even when its recorded type uses KWP framing.
std::int64_t DefaultReplyDelayUs(const SimConfig& c) {
    if (c.replyDelayMs >= 0) return static_cast<std::int64_t>(c.replyDelayMs) * 1000;
    return FramingOf(c.type) == SimFraming::Kwp && !c.handheld ? 15'000 : 3'000;
}

}  // namespace

std::uint32_t LineRateFor(int type) {
    switch (type) {
    case 2: case 7: case 9: case 10: return 10400;
    case 3: return 10415;
    case 5: case 8: return 8192;
    default: return 9600;
    }
}

SimEcu::SimEcu(const SimConfig& config, Clock& clock)
    : type_(config.type), clock_(clock),
      wireSpeed_(config.wireSpeed), replyDelayUs_(DefaultReplyDelayUs(config)),
      needsDtr_(config.adapterNeedsDtr), lineRate_(config.handheld ? 9600 : LineRateFor(config.type)),
      ctx_(std::make_unique<SimContext>(Resolved(config))) {
    // Needs no lock, since no other thread can know the object yet. The engine counts in
    // milliseconds, the queue in microseconds.
    ctx_->engine.AdvanceTo(NowUsLocked() / 1000);
}

// Defined here because the header only forward-declares SimContext, and unique_ptr needs the
// complete type to delete it.
SimEcu::~SimEcu() = default;

std::int64_t SimEcu::NowUsLocked() { return clock_.MonotonicUs(); }

std::int64_t SimEcu::NowUs() {
    std::lock_guard lock(mu_);
    return NowUsLocked();
}

// Ten bits per byte, rounded down to whole microseconds: 10400 Bd gives 961, 9600 Bd gives 1041. A
// rate never set falls back to the device's own, which also avoids dividing by zero. Without wire
// speed the result is 0, so the bytes of a frame share one time stamp.
std::int64_t SimEcu::ByteUs() const {
    if (!wireSpeed_) return 0;
    const std::uint32_t baud = ctx_->stats.lineRate ? ctx_->stats.lineRate : lineRate_;
    return 10'000'000 / baud;
}

// Call without mu_ held: it locks the mutex itself, and sleeps unlocked so that other threads can
// go on using the ECU.
void SimEcu::WaitUntilUs(std::int64_t atUs) {
    std::int64_t now;
    {
        std::lock_guard lock(mu_);
        now = NowUsLocked();
    }
    if (atUs <= now) return;
    clock_.SleepUntilUs(atUs);
}

void SimEcu::QueueReply(std::vector<std::uint8_t> frame, std::int64_t startUs, bool late, bool gap) {
    const std::int64_t bt = ByteUs();
    // Lateness moves the whole reply, because the later bytes count on from this start.
    std::int64_t t = startUs + (late ? static_cast<std::int64_t>(ctx_->faults.lateFirstByteMs) * 1000 : 0);
    const std::size_t gapAt = frame.size() / 2;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The pause falls before the middle byte, the third of five. A one-byte frame has no
        // middle, so it gets no pause.
        if (gap && i == gapAt && i > 0) t += static_cast<std::int64_t>(ctx_->faults.gapMs) * 1000;
        // The stamp is the end of the byte: a reply starting at 100000 with 961 per byte delivers
        // its first byte at 100961.
        t += bt;
        out_.push_back({t, frame[i], true});
    }
}

void SimEcu::PumpStreamLocked(std::int64_t untilUs) {
    constexpr std::int64_t kStreamPeriodUs = 10'000;
    while (ctx_->streaming && ctx_->streamNextUs <= untilUs) {
        // The engine is advanced to the frame's own moment, so several frames made in one call
        // still carry values 10 ms or more apart.
        ctx_->engine.AdvanceTo(ctx_->streamNextUs / 1000);
        std::vector<std::uint8_t> frame = ctx_->StreamFrame();
        const std::int64_t frameUs = static_cast<std::int64_t>(frame.size()) * ByteUs();
        const int stopAfter = ctx_->faults.streamStopAfter;
        if (stopAfter < 0 || ctx_->streamSent < stopAfter) {
            QueueReply(std::move(frame), ctx_->streamNextUs, false, false);
            ++ctx_->streamSent;
            ++ctx_->stats.streamFrames;
            if (ctx_->stats.streamRpm.size() < kStreamRpmKept) ctx_->stats.streamRpm.push_back(ctx_->engine.State().rpm);
        }
        // Advances even when the stream has gone silent, otherwise the loop would not end. A frame
        // longer than the period sets the pace: 12 bytes at 1041 take 12492, so the next starts
        // after that and frames do not overlap.
        ctx_->streamNextUs += std::max(kStreamPeriodUs, frameUs);
    }
}

void SimEcu::Write(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mu_);
    const std::int64_t now = NowUsLocked();
    ctx_->streaming = false;  // a new request ends a test stream
    // A tester that starts a new request makes the ECU give up a reply still being sent.
    std::erase_if(out_, [now](const Out& o) { return o.fromEcu && o.atUs > now; });
    // Comes after the two steps above, so a write ends the stream and the pending reply even when
    // nothing is echoed or heard.
    if (ctx_->faults.unpowered || (needsDtr_ && !dtr_)) return;

    const std::int64_t bt = ByteUs();
    // A rate never set counts as correct; otherwise it must match exactly.
    const bool rateOk = ctx_->stats.lineRate == 0 || ctx_->stats.lineRate == lineRate_;
    std::vector<std::uint8_t>& request = ctx_->request;
    RequestParser& parser = ctx_->parser;
    for (std::size_t i = 0; i < size; ++i) {
        // The parser sees the same arrival time as the echo: at 961 per byte, the third byte
        // arrives at now + 2883.
        const std::int64_t at = now + static_cast<std::int64_t>(i + 1) * bt;
        out_.push_back({at, data[i], false});  // the adapter's echo
        if (!rateOk) continue;
        switch (parser.Feed(data[i], at, request)) {
        case RequestParser::Result::More: break;
        case RequestParser::Result::Ignored: ++ctx_->stats.ignoredFrames; break;
        case RequestParser::Result::Request:
            if (auto frame = ctx_->Respond(request, at / 1000))
                QueueReply(std::move(frame->bytes), at + replyDelayUs_, frame->late, frame->gap);
            ApplyTesterEffects(*ctx_);  // from the moment the request took effect
            // The flag was cleared on entry, so it is set here only if a request in this write
            // started a stream.
            if (ctx_->streaming) {
                ctx_->stats.streamFirstUs = ctx_->streamNextUs = at + replyDelayUs_;
                ctx_->stats.streamRpm.clear();
            }
            break;
        }
    }
    // Counts once per write at the wrong rate, however many bytes it held.
    if (!rateOk) ++ctx_->stats.ignoredFrames;
    // Stability matters when stamps are equal: with no byte time and no reply delay, echo and
    // reply share one moment, and queueing order keeps the echo first.
    std::stable_sort(out_.begin(), out_.end(), [](const Out& a, const Out& b) { return a.atUs < b.atUs; });
}

// Works out in advance which queued bytes arrive in time and when the read ends, removes them
// under the lock, then waits unlocked. Bytes queued by another thread during the wait are left for
// the next read.
std::size_t SimEcu::Read(std::uint8_t* data, std::size_t size, const SerialTimeouts& to) {
    std::int64_t endUs;
    std::size_t got = 0;
    {
        std::lock_guard lock(mu_);
        const std::int64_t start = NowUsLocked();
        const bool hasTotal = to.readTotalMultiplier != 0 || to.readTotalConstant != 0;
        // With multiplier 2, size 10 and constant 50 the deadline is 70 ms after the start. Both
        // values 0 mean no total time-out.
        const std::int64_t deadline =
            start + (static_cast<std::int64_t>(to.readTotalMultiplier) * static_cast<std::int64_t>(size) +
                     to.readTotalConstant) * 1000;
        const std::int64_t interval = static_cast<std::int64_t>(to.readInterval) * 1000;
        PumpStreamLocked(hasTotal ? deadline : start);
        std::int64_t last = start;
        endUs = start;
        bool timedOut = false;
        while (got < size) {
            if (got >= out_.size()) {
                timedOut = true;
                break;
            }
            // Bytes that arrived before the read count as arriving at its start, so old pauses
            // between them cannot trip the interval time-out.
            const std::int64_t t = std::max(out_[got].atUs, start);
            // The interval runs only from the first byte on, and a pause exactly as long as the
            // interval still passes.
            if (got > 0 && interval > 0 && t - last > interval) {
                timedOut = true;
                break;
            }
            if (hasTotal && t > deadline) {
                timedOut = true;
                break;
            }
            last = t;
            ++got;
        }
        // Last byte at 20 ms, interval 10 and deadline 70 end the read at 30 ms. With no total
        // time-out and an empty queue it returns 0 bytes at once instead of blocking.
        if (timedOut) {
            // Nothing more comes in time: the read ends at the first time-out to fire.
            if (got > 0 && interval > 0)
                endUs = hasTotal ? std::min(deadline, last + interval) : last + interval;
            else
                endUs = hasTotal ? deadline : last;
        } else {
            endUs = last;
        }
        for (std::size_t i = 0; i < got; ++i) data[i] = out_[i].byte;
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(got));
    }
    WaitUntilUs(endUs);
    return got;
}

void SimEcu::Purge() {
    std::lock_guard lock(mu_);
    const std::int64_t now = NowUsLocked();
    // The tester's purge ends a test stream: frames not yet sent never come.
    const bool stream = ctx_->streaming;
    ctx_->streaming = false;
    // Without a stream, bytes still on their way survive; with one, everything queued from the ECU
    // goes and only echo not yet arrived stays.
    std::erase_if(out_, [now, stream](const Out& o) { return o.atUs <= now || (stream && o.fromEcu); });
    ++ctx_->stats.purges;
}

void SimEcu::SetLineRate(std::uint32_t baud) {
    std::lock_guard lock(mu_);
    ctx_->stats.lineRate = baud;
}

void SimEcu::NoteBreak() {
    std::lock_guard lock(mu_);
    ++ctx_->stats.breaks;
    // Drops a half-received frame, so the next byte starts a new one. Output already queued is
    // still delivered, unlike after a purge.
    ctx_->parser.Reset();
    ctx_->streaming = false;
}

void SimEcu::SetDtr(bool on) {
    std::lock_guard lock(mu_);
    dtr_ = on;
}

bool SimEcu::NextOutputUs(std::int64_t& atUs) {
    std::lock_guard lock(mu_);
    // Looks one minimum stream period ahead, so the caller learns of the next frame before it is
    // due.
    PumpStreamLocked(NowUsLocked() + 10'000);
    if (out_.empty()) return false;
    atUs = out_.front().atUs;
    return true;
}

std::size_t SimEcu::TakeDue(std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mu_);
    const std::int64_t now = NowUsLocked();
    PumpStreamLocked(now);
    std::size_t n = 0;
    while (n < out_.size() && out_[n].atUs <= now) out.push_back(out_[n++].byte);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

EngineInputs SimEcu::Inputs() {
    std::lock_guard lock(mu_);
    return ctx_->engine.Inputs();
}

void SimEcu::SetInputs(const EngineInputs& in) {
    std::lock_guard lock(mu_);
    // The time up to now must run under the old inputs before the new ones apply.
    ctx_->engine.AdvanceTo(NowUsLocked() / 1000);
    const bool wasOn = ctx_->engine.Inputs().ignition;
    if (!in.ignition) ForgetOnPowerLoss(*ctx_);
    ctx_->engine.SetInputs(in);
    // Runs only on the change from on to off and after the engine has the new inputs, whereas
    // ForgetOnPowerLoss runs before them, whenever the new ignition is off.
    if (wasOn && !in.ignition) IgnitionOff(*ctx_);
}

// Reads, edits and stores under one lock, so no concurrent change is lost. The callback must not
// call members that lock mu_, which is not recursive; the other Edit methods share this rule.
void SimEcu::EditInputs(const std::function<void(EngineInputs&)>& edit) {
    std::lock_guard lock(mu_);
    ctx_->engine.AdvanceTo(NowUsLocked() / 1000);
    EngineInputs in = ctx_->engine.Inputs();
    const bool wasOn = in.ignition;
    edit(in);
    if (!in.ignition) ForgetOnPowerLoss(*ctx_);
    ctx_->engine.SetInputs(in);
    if (wasOn && !in.ignition) IgnitionOff(*ctx_);
}

SimFaults SimEcu::Faults() {
    std::lock_guard lock(mu_);
    return ctx_->faults;
}

void SimEcu::EditFaults(const std::function<void(SimFaults&)>& edit) {
    std::lock_guard lock(mu_);
    edit(ctx_->faults);
}

EngineState SimEcu::Engine() {
    std::lock_guard lock(mu_);
    ctx_->engine.AdvanceTo(NowUsLocked() / 1000);
    return ctx_->engine.State();
}

void SimEcu::EditModel(const std::function<void(EngineModel&)>& edit) {
    std::lock_guard lock(mu_);
    ctx_->engine.AdvanceTo(NowUsLocked() / 1000);
    edit(ctx_->engine);
}

bool SimEcu::SessionOpen() {
    std::lock_guard lock(mu_);
    return ctx_->session;
}

void SimEcu::EditService(const std::function<void(bool&, bool&)>& edit) {
    std::lock_guard lock(mu_);
    edit(ctx_->service.sensorsUnplugged, ctx_->service.unprogrammedDate);
}

SimStats SimEcu::Stats() {
    std::lock_guard lock(mu_);
    return ctx_->stats;
}

// ---------------------------------------------------------------- the port

SimSerialPort::SimSerialPort(std::shared_ptr<SimEcu> ecu, std::function<void()> onClose)
    : ecu_(std::move(ecu)), onClose_(std::move(onClose)) {}

SimSerialPort::~SimSerialPort() {
    if (onClose_) onClose_();
}

bool SimSerialPort::GetLine(SerialLine& line) {
    line = line_;
    return true;
}

bool SimSerialPort::SetLine(const SerialLine& line) {
    line_ = line;
    // Only the baud rate affects the ECU; the other line settings are just stored for GetLine.
    ecu_->SetLineRate(line.baud);
    return true;
}

bool SimSerialPort::SetTimeouts(const SerialTimeouts& t) {
    timeouts_ = t;
    return true;
}

bool SimSerialPort::SetDtr(bool on) {
    ecu_->SetDtr(on);
    return true;
}

bool SimSerialPort::SetRts(bool) { return true; }

bool SimSerialPort::SetBreak(bool on) {
    // Counts the change from off to on, so setting a break twice is one break.
    if (on && !breakOn_) ecu_->NoteBreak();
    breakOn_ = on;
    return true;
}

bool SimSerialPort::PurgeReceive() {
    ecu_->Purge();
    return true;
}

bool SimSerialPort::Write(const std::uint8_t* data, std::size_t size, std::size_t& written) {
    ecu_->Write(data, size);
    written = size;
    return true;
}

bool SimSerialPort::Read(std::uint8_t* data, std::size_t size, std::size_t& got) {
    // A time-out is a success with fewer bytes, possibly 0.
    got = ecu_->Read(data, size, timeouts_);
    return true;
}

// ---------------------------------------------------------------- the factory

SimSerialPortFactory::SimSerialPortFactory(Clock& clock, std::function<int()> currentType, SimConfig base)
    : clock_(clock), currentType_(std::move(currentType)), base_(base) {}

// Call with mu_ held. A type change makes a new ECU with fresh state, while a port still open
// keeps the old one alive.
std::shared_ptr<SimEcu> SimSerialPortFactory::EcuLocked() {
    const int type = currentType_ ? currentType_() : base_.type;
    if (!ecu_ || ecu_->Type() != type) {
        SimConfig c = base_;
        // The configured rows fit only the base type; emptied, they are filled from the catalogue
        // for the new one.
        if (c.type != type) {
            c.params = {};
            c.actuators = {};
        }
        c.type = type;
        ecu_ = std::make_shared<SimEcu>(c, clock_);
    }
    return ecu_;
}

std::shared_ptr<SimEcu> SimSerialPortFactory::Ecu() {
    std::lock_guard lock(mu_);
    return EcuLocked();
}

std::shared_ptr<SimEcu> SimSerialPortFactory::TesterLocked() {
    int type = currentType_ ? currentType_() : base_.type;
    // A recording that names its type overrides the current type.
    if (testerContents_ && testerContents_->recordedType >= 0) type = testerContents_->recordedType;
    if (!tester_ || tester_->Type() != type) {
        SimConfig c = base_;
        if (c.type != type) {
            c.params = {};
            c.actuators = {};
        }
        c.type = type;
        c.handheld = true;
        c.tester = testerContents_;
        tester_ = std::make_shared<SimEcu>(c, clock_);
    }
    return tester_;
}

std::shared_ptr<SimEcu> SimSerialPortFactory::Tester() {
    std::lock_guard lock(mu_);
    return TesterLocked();
}

void SimSerialPortFactory::SetTesterContents(std::shared_ptr<const TesterContents> contents) {
    std::lock_guard lock(mu_);
    testerContents_ = std::move(contents);
    // The contents are taken only at construction, so the tester is dropped and rebuilt on next
    // use.
    tester_.reset();
}

std::unique_ptr<SerialPort> SimSerialPortFactory::Open(const std::string&, int& error, bool& accessDenied) {
    std::lock_guard lock(mu_);
    error = 0;
    accessDenied = false;
    if (*open_) {
        error = 16;  // EBUSY: another opener holds the simulated port
        accessDenied = true;
        return nullptr;
    }
    *open_ = true;
    // The close callback runs without mu_, hence the atomic flag; the weak pointer lets a port
    // outlive the factory.
    std::weak_ptr<std::atomic<bool>> flag = open_;
    const bool tester = handheld_ && handheld_() && !base_.handheld;
    return std::make_unique<SimSerialPort>(tester ? TesterLocked() : EcuLocked(), [flag] {
        if (auto f = flag.lock()) *f = false;
    });
}

}  // namespace tarvix::ecu::sim
