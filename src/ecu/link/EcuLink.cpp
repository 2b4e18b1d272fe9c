/*
 * Runs the port side of the link: it opens and closes the serial device, writes frames and takes
 * their echo, gives held outputs back and keeps the last error text. OpenPort sets the line and
 * then runs the connection step; ClosePort releases outputs and ends the session while the port
 * can still carry requests. Port work runs under the re-entrant lock_, so a method holding it may
 * call Request or RunRelease. The error text and the fault summary have mutexes of their own,
 * while the reservation, the quiet count and the message switch are atomics.
 */
#include "ecu/link/EcuLink.h"

#include <algorithm>
#include <cstdio>

#include "ecu/link/Framing.h"
#include "platform/FatalError.h"

namespace tarvix::ecu {

namespace {

std::string ComName(int n) { return "COM" + std::to_string(n); }

// Per thread: the live window's thread counts its own refusals, not a test's.
thread_local std::uint64_t tRefusals = 0;

}  // namespace

// The cast makes a negative code print as its bit pattern: -1 gives ffffffff.
std::string HexError(int error) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(error));
    return buf;
}

// svc_ is declared before sel_, so sel_ can already read it; the parameter itself has been moved
// from by then.
CEcuLink::CEcuLink(LinkServices services)
    : svc_(std::move(services)),
      uiThread_(std::this_thread::get_id()),
      sel_(svc_.selection ? svc_.selection : &ownSelection_) {}

CEcuLink::~CEcuLink() {
    StopKeepAlive();
}

void CEcuLink::SetEcuType(const EcuTypeInfo* info) { sel_->Install(info); }

std::string CEcuLink::TypeName(int type) const {
    if (svc_.typeName) return svc_.typeName(type);
    return std::to_string(type);
}

bool CEcuLink::IsOpen() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return port_ != nullptr;
}

// Returns a copy under errMu_, not lock_, so the caller need not wait for an exchange in progress.
std::string CEcuLink::LastError() const {
    std::lock_guard<std::mutex> g(errMu_);
    return lastError_;
}

void CEcuLink::SetLastError(std::string text) {
    std::lock_guard<std::mutex> g(errMu_);
    lastError_ = std::move(text);
}

bool CEcuLink::CanPrompt() const {
    return svc_.prompter != nullptr && std::this_thread::get_id() == uiThread_ &&
           quiet_.load() == 0;
}

// Scopes may nest or overlap, since quiet_ counts them; prompts come back when the last one ends.
QuietLink::QuietLink(CEcuLink& link) : link_(link) { link_.BeginQuiet(); }
QuietLink::~QuietLink() { link_.EndQuiet(); }

void CEcuLink::Message(const std::string& text, MsgIcon icon, bool beep) {
    if (!CanPrompt()) return;
    svc_.prompter->Message(text, icon, {}, beep, icon == MsgIcon::Warning);
}

void CEcuLink::BeginWait() {
    if (CanPrompt()) svc_.prompter->BeginWait();
}

void CEcuLink::EndWait() {
    if (CanPrompt()) svc_.prompter->EndWait();
}

// A switch value other than 1 silences one call only, because the switch goes back to 1 whether or
// not a box was shown. The hint for KWP types is added to the shown copy; LastError keeps the
// plain text.
void CEcuLink::ShowLinkError() {
    if (messageSwitch_.load() == 1 && CanPrompt()) {
        std::string text = LastError();
        const EcuTypeInfo* info = TypeInfo();
        if (info && IsKwp(*info) && text.find("Нет ответа") != std::string::npos)
            text += "\n(Возможно, не подключен иммобилизатор или заглушка)";
        svc_.prompter->Message(text, MsgIcon::Information, "Тарвикс. Блок " + TypeName(Type()));
    }
    messageSwitch_.store(1);
}

void CEcuLink::StoreFaultSummary(const AldlFaultSummary& s) {
    std::lock_guard<std::mutex> g(faultMu_);
    faults_ = s;
}

AldlFaultSummary CEcuLink::FaultSummary() const {
    std::lock_guard<std::mutex> g(faultMu_);
    return faults_;
}

int CEcuLink::OpenPort(int portNumber, bool handheld) {
    // A port open in the other mode is reopened: the tester and the ECU are other devices.
    const bool sameMode = handheld_.exchange(handheld) == handheld;
    if (Type() < 0 || Type() >= kEcuTypeCount) RaiseFatal(FatalPrompter(), "unknown ecu");
    const EcuTypeInfo& info = *TypeInfo();
    const int baud = handheld ? 9600 : static_cast<int>(info.lineRate);
    if (!handheld && IsKwp(info)) identHint_.store(1);

    {
        // Windows rely on this shortcut while the acquisition thread reads frames (and its
        // recovery may close the port): look at the port under the link lock.
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (port_ && sameMode && portNumber_ == portNumber && baud_ == baud && byteSize_ == 8 &&
            parity_ == 0 && stopBits_ == 0) {
            // The result is ignored on purpose of the shortcut: the port is open, so the answer is
            // 1, and a release that fails stays pending.
            RetryRelease();
            return 1;
        }
    }
    // Not under the lock: ClosePort stops the keep-alive timer before it takes the lock.
    if (IsOpen()) ClosePort();

    std::unique_lock<std::recursive_mutex> lk(lock_);
    portNumber_ = portNumber;
    baud_ = baud;
    byteSize_ = 8;
    parity_ = 0;
    stopBits_ = 0;
    const std::string name = svc_.portName ? svc_.portName(portNumber) : ComName(portNumber);
    std::string device = svc_.deviceForPort ? svc_.deviceForPort(portNumber) : name;
    int err = 0;
    bool denied = false;
    port_ = svc_.ports ? svc_.ports->Open(device, err, denied) : nullptr;
    if (!port_) {
        if (denied)
            SetLastError("Не могу открыть порт " + name +
                         ".\nПорт занят другой программой или драйвером мыши.");
        else
            SetLastError("Не могу открыть порт " + name + ".\nВозможно, неверный номер порта." +
                         "\nОшибка N" + HexError(err) + "h");
        ShowLinkError();
        return 0;
    }

    auto fail = [&](std::string text) {
        SetLastError(std::move(text));
        CloseDevice();
        ShowLinkError();
        return 0;
    };
    if (!savedLineRead_) {
        if (!port_->GetLine(savedLine_))
            return fail("Ошибка порта GetCommState N" + HexError(port_->LastError()) + "h");
        savedLineRead_ = true;
    }
    // Starting from the saved settings keeps every field not set below as the device had it. They
    // are read at the first opening and refreshed by ClosePort.
    SerialLine line = savedLine_;
    line.baud = static_cast<std::uint32_t>(baud);
    line.byteSize = 8;
    line.parity = 0;
    line.stopBits = 0;
    if (!port_->SetLine(line))
        return fail("Ошибка порта SetCommState N" + HexError(port_->LastError()) + "h");
    if (!port_->SetDtr(true)) return fail("порт " + name + " - не могу SETDTR");
    if (!port_->SetRts(false)) return fail("порт " + name + " - не могу CLRRTS");
    svc_.clock->SleepMs(100);

    if (!port_->SetTimeouts(info.timeouts))
        return fail("Ошибка порта SetCommTO N" + HexError(port_->LastError()) + "h");
    if (handheld) return 1;

    // Exchanges take the lock one by one, so it is not held across the whole connection step; it
    // is taken again below before the device is dropped.
    lk.unlock();
    if (ConnectionStep()) {
        RetryRelease();
        return 1;
    }
    // A failed probe read closed the port itself and showed its text.
    if (info.connect == ConnectStep::ReadProbe) return 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseDevice();
    ShowLinkError();
    return 0;
}

// The short way out of a failed opening: unlike ClosePort it releases no outputs, sends no stop
// request and leaves the line settings alone.
void CEcuLink::CloseDevice() {
    StopKeepAlive();
    port_.reset();
}

void CEcuLink::ClosePort() {
    StopKeepAlive();
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!port_) return;
    // Nobody could give the outputs back once the port is gone.
    if (held_.Any()) ReleaseOutputs();
    if (const EcuTypeInfo* info = TypeInfo(); info && IsKwp(*info) && !handheld_) {
        const std::uint8_t stop = 0x82;
        std::uint8_t buf[8];
        int count = 0;
        // The result is not looked at and errors stay hidden, so closing goes on even when the ECU
        // no longer answers.
        Request(&stop, 1, buf, count, false, false);
    }
    SerialLine line;
    if (port_->GetLine(line)) {
        // Copied before the rate is changed, so the saved settings are those the port was using,
        // not the 115200 set for closing.
        savedLine_ = line;
        savedLineRead_ = true;
        line.baud = 115200;
        port_->SetLine(line);
    }
    port_->SetDtr(false);
    port_->SetRts(false);
    port_.reset();
}

void CEcuLink::HoldOutputs(std::vector<HeldOutput> active) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    held_.Sync(std::move(active));
}

// Lets held_ walk its release steps, sending each through Request; a step that returns false has
// failed. With a release already running, no port, or a handheld connection nothing is sent, and
// the answer is 1 only when nothing is held. releasing_ stops the good exchanges made here from
// starting another release inside this one through AfterGoodExchange.
int CEcuLink::RunRelease(bool pendingOnly) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (releasing_.load() || !port_ || handheld_.load()) return held_.Any() ? 0 : 1;
    releasing_.store(true);
    const bool done = held_.Run(
        [this](const ReleaseStep& s) {
            // Room for 8 bytes more than expected and never under 16: 0 expected gives 16, 20
            // gives 28.
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::max(s.expected, 8)) + 8);
            int n = s.expected;
            if (Request(s.request.data(), s.request.size(), buf.data(), n, false, s.exact) != 1) return false;
            // A negative firstByte accepts any good reply; otherwise the reply must have at least
            // one byte and start with that value.
            return s.firstByte < 0 || (n >= 1 && buf[0] == static_cast<std::uint8_t>(s.firstByte));
        },
        pendingOnly);
    releasing_.store(false);
    return done ? 1 : 0;
}

int CEcuLink::ReleaseOutputs() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    held_.MarkAllPending();
    return RunRelease(false);
}

int CEcuLink::RetryRelease() { return held_.AnyPending() ? RunRelease(true) : 1; }

// Taking the lock waits out another thread's exchange. The lock is free again on return; from then
// on reservedBy_ alone keeps other threads off.
void CEcuLink::Reserve() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    reservedBy_.store(std::this_thread::get_id());
}

std::uint64_t CEcuLink::RefusalsOfThisThread() { return tRefusals; }

// Ask this only where a refusal really follows, since each true answer raises the calling thread's
// count; ReservedByOther asks without counting.
bool CEcuLink::RefusedForReservation() const {
    if (!ReservedByOther()) return false;
    ++tRefusals;
    return true;
}

void CEcuLink::Release() { reservedBy_.store(std::thread::id{}); }

bool CEcuLink::ReservedByOther() const {
    const std::thread::id owner = reservedBy_.load();
    return owner != std::thread::id{} && owner != std::this_thread::get_id();
}

int CEcuLink::BreakPulse(std::uint32_t ms) {
    BeginWait();
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (port_) {
        if (port_->SetBreak(true)) {
            svc_.clock->SleepMs(ms);
            port_->SetBreak(false);
        }
        // Whatever was received during the break is dropped, or it would be read as the start of
        // the next echo or reply.
        port_->PurgeReceive();
    }
    EndWait();
    return 1;
}

// The sent bytes come back on the single wire and must be read off before the reply can be. Only
// their number is checked, not their values.
int CEcuLink::WriteWithEcho(const std::vector<std::uint8_t>& frame) {
    std::size_t written = 0;
    if (!port_->Write(frame.data(), frame.size(), written) || written != frame.size()) {
        SetLastError("Ошибка записи в порт N" + HexError(port_->LastError()) + "h");
        ShowLinkError();
        return 0;
    }
    TouchActivity();
    std::vector<std::uint8_t> echo(frame.size());
    std::size_t got = 0;
    if (!port_->Read(echo.data(), echo.size(), got)) return 0;
    // Stamped again after the echo, so the gap before the next request counts from the end of this
    // frame on the wire.
    TouchActivity();
    if (got < frame.size()) {
        SetLastError("Не включен адаптер.");
        ShowLinkError();
        return 0;
    }
    return 1;
}

// A time-out is not a failure here: with 3 of 8 bytes received the result is Ok and got is 3, so
// each caller must compare got with size. A Read that fails with error code 0 is treated the same
// way.
CEcuLink::ReadResult CEcuLink::ReadPort(std::uint8_t* buf, std::size_t size, std::size_t& got) {
    got = 0;
    if (!port_->Read(buf, size, got)) {
        const int e = port_->LastError();
        if (e != 0) {
            SetLastError("Ошибка N" + HexError(e) + "h чтения порта");
            return ReadResult::Failed;
        }
    }
    return ReadResult::Ok;
}

}  // namespace tarvix::ecu
