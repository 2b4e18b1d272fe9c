// The session over the port: connection step, fast initialisation, keep-alive, Request
// and its wait-for-link dialog.
#include <algorithm>
#include <array>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/Framing.h"
#include "ecu/link/StopScope.h"

namespace tarvix::ecu {

namespace {

// Serves twice: as the timer's period and as the quiet time KeepAliveTick wants since the last
// activity. Traffic at 10000 makes a tick at 11500 do nothing and one at 12000 or later send.
constexpr std::uint32_t kKeepAlivePeriodMs = 2000;
constexpr std::uint32_t kWaitProbePeriodMs = 300;
constexpr std::uint32_t kRejectedPauseMs = 5500;
// An ECU that rejects StopDiagnosticSession for ever would otherwise hold the caller in the
// reconnect loop for ever (each round costs 5.5 s).
constexpr int kMaxReconnectRounds = 10;
// Compared with LastError() in ConnectKwpOldSession to tell this refusal from other negative
// answers. If it stopped matching the text the link sets, the pause and retry would be skipped and
// a rejected request would pass as a connection.
const char* const kRejected = "ЭБУ отклонил запрос";

}  // namespace

// Repeats the exchange for as long as WaitForLink reports the link back, so one call can put the
// same request on the line several times. On entry count is the expected reply length, on return
// what the last exchange left, also after a failure. A reserved link returns 0 and leaves count
// alone.
int CEcuLink::Request(const std::uint8_t* data, std::size_t len, std::uint8_t* buf, int& count,
                      bool showErrors, bool exact) {
    if (RefusedForReservation()) return 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Reserved while this call waited for the lock.
    if (RefusedForReservation()) return 0;
    // A dialog or a message box from a worker thread is a crash in a real toolkit: off the
    // user-interface thread every request is quiet and leaves its text in the last error.
    if (!CanPrompt()) showErrors = false;
    messageSwitch_.store(showErrors ? 1 : 0);
    const int expected = count;
    int n = 0;
    bool negative = false;
    int ok = 0;
    for (;;) {
        n = expected;
        messageSwitch_.store(0);
        ok = Transact(*this, data, len, buf, n, negative, exact);
        // A negative answer ends the loop, because the ECU is there and waiting for the link would
        // change nothing; it is shown after the loop instead. A quiet request gets a single try.
        if (!showErrors || ok || negative) break;
        if (!WaitForLink(data, len, buf, expected, exact)) break;
        // Before a 'c' request is repeated the stored list goes out again. Its own result is
        // ignored: the repeated request decides whether the loop ends.
        if (IsEscaped(sel_->Info()) && len > 0 && data[0] == 'c' && storedListLen_ > 0) {
            std::array<std::uint8_t, 8> ack{};
            int m = 1;
            bool neg = false;
            Transact(*this, storedList_.data(), storedListLen_, ack.data(), m, neg, true);
        }
    }
    messageSwitch_.store(1);
    count = n;
    if (showErrors && !ok && negative) ShowLinkError();
    if (ok) AfterGoodExchange();
    return ok;
}

// Sends the request once and never repeats it. After silence it still waits for the link, but
// probes with a single read of the rpm row, and the caller gets the failure even if the link comes
// back. With no such row, or none that can be read alone, there is no wait.
int CEcuLink::RequestOnce(const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
                          int& count, bool exact) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const bool showErrors = CanPrompt();
    const int expected = count;
    int n = expected;
    bool negative = false;
    messageSwitch_.store(0);
    const int ok = Transact(*this, data, len, buf, n, negative, exact);
    if (!ok && !negative && showErrors) {
        const std::string lost = LastError();
        std::vector<std::uint8_t> probe;
        int probeLen = 0;
        bool probeExact = true;
        const ParamDesc* rpm = Row(FindRow(TypeInfo() ? TypeInfo()->codes.rpm : kNoCode, 0));
        if (!rpm || !SingleRequest(*rpm, probe, probeLen, probeExact)) probe.clear();
        std::vector<std::uint8_t> probeBuf(static_cast<std::size_t>(std::max(probeLen, 1)));
        if (!probe.empty())
            WaitForLink(probe.data(), probe.size(), probeBuf.data(), probeLen, probeExact);
        SetLastError(lost);
    }
    messageSwitch_.store(1);
    count = n;
    if (showErrors && !ok && negative) ShowLinkError();
    return ok;
}

// True ends the wait, and refused then tells a negative answer from a good one: WaitForLink turns
// a refusal into false, so Request does not repeat. The escaped and identification probes read
// into a local buffer of 64 bytes and leave the caller's alone; otherwise the failed request
// itself is the probe.
bool CEcuLink::WaitProbe(const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
                         int expected, bool exact, bool& refused) {
    messageSwitch_.store(0);
    std::array<std::uint8_t, 64> probeBuf{};
    std::uint8_t req[2] = {'a', 0x15};
    const std::uint8_t* pd = data;
    std::size_t pl = len;
    std::uint8_t* pb = buf;
    int n = expected;
    bool pe = exact;
    const EcuTypeInfo& info = sel_->Info();
    if (Handheld()) {
        // The tester answers nothing of the ECU's: it is probed with the failed request.
    } else if (IsEscaped(info)) {
        // The reply length of the probe request is that of code 0x15 in the type's table.
        const int row = FindRow(0x15, 0);
        pd = req; pl = 2; pb = probeBuf.data(); n = row >= 0 ? Row(row)->size : 1; pe = true;
    } else if (info.connect == ConnectStep::Identification) {
        req[0] = 0xE1;
        pd = req; pl = 1; pb = probeBuf.data(); n = 40; pe = true;
    }
    bool negative = false;
    if (Transact(*this, pd, pl, pb, n, negative, pe)) return true;
    if (!port_) SetLastError("Порт не инициализирован!");
    if (negative) {
        refused = true;
        return true;
    }
    return false;
}

bool CEcuLink::WaitForLink(const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
                           int expected, bool exact) {
    // Only one wait runs at a time: a request made while the dialog is up finds waitInUse_ set and
    // fails at once instead of opening a second dialog.
    if (waitInUse_ || !CanPrompt()) return false;
    waitInUse_ = true;
    int ticks = 0;
    bool refused = false;
    bool inTick = false;
    auto probe = [&]() -> bool {
        if (inTick) return false;  // the previous tick is still being handled
        inTick = true;
        const bool done = WaitProbe(data, len, buf, expected, exact, refused);
        if (!done) {
            ++ticks;
            // Every tenth failed probe, about 3 s at the 300 ms period, also tries to wake the
            // ECU: KWP types by a fast initialisation, others by a break pulse, identification
            // types not at all.
            if (ticks % 10 == 0 && !Handheld()) {
                const EcuTypeInfo& info = sel_->Info();
                if (IsKwp(info)) FastInit();
                else if (info.connect != ConnectStep::Identification) BreakPulse(100);
            }
        }
        inTick = false;
        return done;
    };
    const bool stopped = svc_.prompter->WaitForLink(LastError(), probe,
                                                    static_cast<int>(kWaitProbePeriodMs));
    const bool confirmed = stopped && !refused;
    waitInUse_ = false;
    if (!confirmed && IsKwp(sel_->Info()) && !Handheld())
        Message("Нет связи. Возможны причины:\n-не подано питание на адаптер\n"
                "-не подключен иммобилизатор или заглушка\n-неисправен кабель связи.",
                MsgIcon::Information);
    return confirmed;
}

int CEcuLink::FastInit() {
    requestGap_.store(150);
    const EcuTypeInfo& info = sel_->Info();
    const std::uint32_t idle = info.fastInitIdleMs;
    std::lock_guard<std::recursive_mutex> g(lock_);
    const int attempts = info.fastInitAttempts;
    std::array<std::uint8_t, 16> keys{};
    int ok = 0;
    int n = 0;
    bool negative = false;
    for (int i = 0; i < attempts && !ok; ++i) {
        // The line must have been idle long enough before the pulse: with an idle time of 5500 and
        // activity 1500 ago, 4000 more are slept. 0 means no activity so far and no wait. The
        // unsigned difference stays right when the tick counter wraps.
        const std::uint32_t last = lastActivity_.load();
        if (last != 0) {
            const std::uint32_t since = svc_.clock->TickMs() - last;
            if (since < idle) {
                BeginWait();
                const bool slept = SleepUnlessStopped(*svc_.clock, idle - since);
                EndWait();
                if (!slept) break;
            }
        }
        if (StopRequested()) break;
        BreakPulse(25);
        svc_.clock->SleepMs(25);
        messageSwitch_.store(0);
        const std::uint8_t start = 0x81;
        n = 2;
        ok = Transact(*this, &start, 1, keys.data(), n, negative, true);
    }
    if (!ok && StopRequested()) SetLastError(kStoppedText);
    if (!ok) return 0;
    if (keys[0] != info.keyBytes[0] || keys[1] != info.keyBytes[1]) {
        SetLastError("Неизвестный тип блока");
        return 0;
    }
    if (!info.accessTiming) return 1;
    static constexpr std::uint8_t kTiming[7] = {0x83, 0x03, 0x00, 0x50, 0x01, 0x14, 0x00};
    messageSwitch_.store(0);
    n = 1;
    ok = Transact(*this, kTiming, sizeof kTiming, keys.data(), n, negative, false);
    messageSwitch_.store(1);
    // Accepted timing allows a gap of 20 between requests instead of 150 and a poll period of 100
    // ms instead of 250. A failed timing request also fails the whole initialisation.
    requestGap_.store(ok ? 20 : 150);
    sel_->SetPollPeriodMs(ok ? 100 : 250);
    return ok;
}

// Asks for the old session to end and then starts afresh. Only the rejection text leads to another
// round; with 10 rounds at 5.5 s each the pauses alone can come to 55 s.
int CEcuLink::ConnectKwpOldSession() {
    for (int round = 0; round < kMaxReconnectRounds; ++round) {
        std::array<std::uint8_t, 8> buf{};
        int n = 3;
        bool negative = false;
        int ok;
        {
            // The lock is held for the exchange alone, so that this function does not keep other
            // threads off the link during the 5.5 s pause.
            std::lock_guard<std::recursive_mutex> g(lock_);
            messageSwitch_.store(0);
            const std::uint8_t stopSession = 0x20;
            ok = Transact(*this, &stopSession, 1, buf.data(), n, negative, true);
            messageSwitch_.store(1);
        }
        if (ok) return FastInit();
        if (negative && LastError() == kRejected) {
            svc_.clock->SleepMs(kRejectedPauseMs);
            if (FastInit()) return 1;
            continue;
        }
        // The ECU answered, only not positively: it is there and talking.
        // Silence or a broken line is no connection at all.
        return negative ? 1 : 0;
    }
    return 0;
}

int CEcuLink::ConnectionStep() {
    int ok = 0;
    const EcuTypeInfo& info = sel_->Info();
    switch (info.connect) {
        case ConnectStep::FastInitOrOldSession:
            ok = FastInit() ? 1 : ConnectKwpOldSession();
            break;
        case ConnectStep::FastInit:
            ok = FastInit();
            break;
        case ConnectStep::Identification: {
            const std::uint8_t id = 0xE1;
            int n = 40;
            ok = Request(&id, 1, replyBuffer_.data(), n, true, true);
            break;
        }
        case ConnectStep::ReadProbe: {
            double v = 0;
            ReadParamByCode(info.codes.rpm, v, 0, false);
            ok = ReadParamByCode(info.codes.probe, v, 0, true);
            if (!ok) ClosePort();
            return ok;
        }
    }
    if (ok && IsKwp(info)) StartKeepAlive();
    return ok;
}

void CEcuLink::StartKeepAlive() {
    if (!svc_.keepAliveTimer) return;
    keepAlive_.store(true);
    svc_.keepAliveTimer->Start(kKeepAlivePeriodMs, [this](std::uint32_t t) { KeepAliveTick(t); });
}

void CEcuLink::StopKeepAlive() {
    if (!svc_.keepAliveTimer || !keepAlive_.exchange(false)) return;
    svc_.keepAliveTimer->Stop();
}

bool CEcuLink::KeepAliveRunning() const { return keepAlive_.load(); }

void CEcuLink::KeepAliveTick(std::uint32_t tickMs) {
    const std::uint32_t last = lastActivity_.load();
    if (last == 0 || tickMs - last < kKeepAlivePeriodMs) return;
    if (RefusedForReservation()) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!port_ || RefusedForReservation()) return;
    // The tick may run inside a Request of the same thread (a dialog's message loop):
    // leave that request's switch as it was.
    const int savedSwitch = messageSwitch_.exchange(0);
    const EcuTypeInfo& info = sel_->Info();
    if (IsKwp(info) && info.presentAnswered) {
        const std::uint8_t present = 0x3E;
        std::array<std::uint8_t, 8> buf{};
        int n = 0;
        bool negative = false;
        Transact(*this, &present, 1, buf.data(), n, negative, true);
    } else if (IsKwp(info)) {
        static constexpr std::uint8_t kPresent[2] = {0x3E, 0x02};
        // No reply is read here, so the branch stamps lastActivity_ itself and the next send comes
        // a full period later.
        SendRequest(*this, kPresent, 2);
        lastActivity_.store(tickMs);
    }
    messageSwitch_.store(savedSwitch);
}

}  // namespace tarvix::ecu
