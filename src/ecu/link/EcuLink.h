#pragma once
// CEcuLink: the one link to the ECU through the K-Line adapter on a serial port.
//
// States:
//   closed      no port; every exchange fails with "Порт не инициализирован!".
//   connecting  OpenPort has set the line and runs the connection step of the type.
//   connected   port open; for the KWP types (2, 7, 9, 10) the keep-alive timer runs.
// Closed → OpenPort → connecting → connected → ClosePort (or a failed connection step,
// or a type change) → closed. OpenPort on a port already open with the same number and
// line settings returns 1 at once without traffic.
//
// Results: operations return 1 on success and 0 on failure; the reason is LastError().
// ShowLinkError shows it in a message box only while the message switch is 1 AND the
// caller is the user-interface thread (the thread that constructed the link, or the one
// named by SetUiThread). Worker threads (the live window's acquisition thread and its
// recovery) therefore never reach the Prompter: on them every "errors shown" path runs
// quietly and only records its text, and Request never opens the wait-for-link dialog.
//
// Threads: every exchange runs under the link lock, a re-entrant mutex (LinkLock()).
// Request, FastInit, the keep-alive and each exchange of ReadFrame take it themselves.
// OpenPort and ClosePort take it for their own port work; ClosePort stops the keep-alive
// timer before it takes the lock, so a tick waiting for the lock cannot deadlock it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ecu/link/HeldOutputs.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/tables/EcuSelection.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Clock.h"
#include "platform/Prompter.h"
#include "platform/SerialPort.h"

namespace tarvix::ecu {

// What the link needs from the application around it.
struct LinkServices {
    Clock* clock = nullptr;
    Prompter* prompter = nullptr;          // null: nothing is ever shown
    SerialPortFactory* ports = nullptr;
    // Device to open for COM n (the configuration's port mapping); empty = "COMn".
    std::function<std::string(int portNumber)> deviceForPort;
    // How the port is named in the link's texts; empty = "COMn". A run on a device of the
    // command line names that device.
    std::function<std::string(int portNumber)> portName;
    // UTF-8 name of an ECU type, for captions and the wrong-type hint.
    std::function<std::string(int type)> typeName;
    LinkTimer* keepAliveTimer = nullptr;   // null: no keep-alive
    // The program's one ECU type selection: the link reads the type and its tables from it
    // and sets its poll period (the fast initialisation of type 9 changes it). Null: the
    // link keeps a selection of its own (tests, tools with one link).
    EcuSelection* selection = nullptr;
};

// Fault summaries of the ALDL types, taken from every mode-1 reply.
struct AldlFaultSummary {
    std::array<std::uint8_t, 6> current{};  // type 5: bytes 3..8 masked; type 8: 3..5
    std::array<std::uint8_t, 6> stored{};   // type 5: bytes 10..15 masked
    bool anyCurrent = false;
    bool anyStored = false;
};

inline constexpr int kReplyBufferSize = 1024;
inline constexpr int kMaxSetEntries = 7;

class CEcuLink {
public:
    explicit CEcuLink(LinkServices services);
    ~CEcuLink();
    CEcuLink(const CEcuLink&) = delete;
    CEcuLink& operator=(const CEcuLink&) = delete;

    // --- current ECU type: the selection's (see LinkServices::selection) ---
    // Installs info in the selection the link reads (info must outlive it or the next
    // install). Does not touch an open port. The station selects through its selection.
    void SetEcuType(const EcuTypeInfo* info);
    int Type() const { return sel_->Type(); }
    const EcuTypeInfo* TypeInfo() const { return sel_->Selected() ? &sel_->Info() : nullptr; }
    const EcuSelection& Selection() const { return *sel_; }
    std::string TypeName(int type) const;
    int PollPeriodMs() const { return sel_->PollPeriodMs(); }
    // The configured port (COM n) that SetupParamList opens.
    void SetConfiguredPort(int n) { configuredPort_ = n; }
    int ConfiguredPort() const { return configuredPort_; }
    void SetUiThread(std::thread::id id) { uiThread_ = id; }

    // --- port ---
    int OpenPort(int portNumber, bool handheld);
    void ClosePort();
    int BreakPulse(std::uint32_t ms);
    bool IsOpen() const;
    bool Handheld() const { return handheld_.load(); }
    int PortNumber() const { return portNumber_; }
    int Baud() const { return baud_; }

    // --- errors ---
    std::string LastError() const;
    void SetLastError(std::string text);
    // Shows the last error text (see the header comment), then sets the message switch to 1.
    void ShowLinkError();
    int MessageSwitch() const { return messageSwitch_.load(); }
    void SetMessageSwitch(int v) { messageSwitch_.store(v); }
    // True when the caller may talk to the user (user-interface thread, prompter given,
    // no quiet scope open).
    bool CanPrompt() const;
    // While a quiet scope is open nothing is shown from any thread: no box, no
    // wait-for-link dialog (the live window's reopen after another window closed the port).
    void BeginQuiet() { quiet_.fetch_add(1); }
    void EndQuiet() { quiet_.fetch_sub(1); }
    // The prompter a fatal error may use from here: none off the user-interface thread.
    Prompter* FatalPrompter() const { return CanPrompt() ? svc_.prompter : nullptr; }

    // --- session ---
    std::recursive_mutex& LinkLock() { return lock_; }
    // Reserves the link for the calling thread (an engine test's stream, from its start to
    // the line break, must not be cut by another request). While reserved, Request,
    // ReadFrame and the keep-alive of every other thread fail quietly: 0, no text, nothing
    // sent. Release ends it; only the reserving thread should call it. Reserve waits for an
    // exchange of another thread under way, and a call that was waiting for the lock looks
    // again once it has it, so nothing of another thread reaches the wire in between.
    void Reserve();
    void Release();
    bool ReservedByOther() const;
    // How many calls of the calling thread were refused so far because another thread held
    // the reservation: compared before and after a call, it tells "not now" from a failure
    // of the link (the live window's reads during a test's stream).
    static std::uint64_t RefusalsOfThisThread();
    int Request(const std::uint8_t* data, std::size_t len, std::uint8_t* buf, int& count,
                bool showErrors, bool exact);
    // A request that must reach the ECU at most once (the resets): as Request with errors
    // shown, except that a lost reply's wait-for-link dialog probes with the type's frame
    // read, never with this request, and that the request then counts as failed whether
    // the link came back or not (0, the lost reply's text as the last error).
    int RequestOnce(const std::uint8_t* data, std::size_t len, std::uint8_t* buf, int& count,
                    bool exact);
    int FastInit();
    // The keep-alive procedure; the timer calls it with the tick of its message.
    void KeepAliveTick(std::uint32_t tickMs);
    bool KeepAliveRunning() const;

    // --- parameters (rows are indexes into the current type's table) ---
    int SetupParamList(std::span<const int> rows);
    int ReadFrame(std::span<const int> rows, std::uint32_t& stamp, std::span<double> values);
    int ReadParam(int row, double& value, bool showErrors, std::uint8_t* rawByte = nullptr);
    int ReadParamByCode(std::int32_t code, double& value, std::int32_t mask, bool showErrors);
    int DecodeLastReply(std::int32_t code, double& value, std::int32_t mask);
    int ReadEcuString(char letter, std::string& text);
    int ReadPassportField(std::uint8_t code, std::string& text);
    // Row of (code, mask) in the current table; -1 when absent. FindRowOrRaise shows
    // "Нет в массиве параметра %d-%d" (on the user-interface thread only) and throws
    // ParamNotFound.
    int FindRow(std::int32_t code, std::int32_t mask) const;
    int FindRowOrRaise(std::int32_t code, std::int32_t mask) const;

    std::span<const std::uint8_t> ReplyBuffer() const { return replyBuffer_; }
    std::span<const std::uint8_t> StoredListRequest() const {
        return {storedList_.data(), storedListLen_};
    }
    AldlFaultSummary FaultSummary() const;

    // --- outputs under tester control (HeldOutputs.h) ---
    // An owner's active outputs become exactly these (under the link lock).
    void HoldOutputs(std::vector<HeldOutput> active);
    // Every held output given back, quietly; what fails stays pending. 1 when none is left.
    int ReleaseOutputs();
    // The pending releases tried again, quietly. 1 when none is pending any more.
    int RetryRelease();
    const HeldOutputs& Outputs() const { return held_; }
    // While held back (a command taking outputs, until it has told HoldOutputs what it
    // holds), good exchanges retry nothing: a pending release of the output being taken
    // again must not follow the command that takes it.
    void HoldBackRelease() { holdBack_.fetch_add(1); }
    void EndHoldBack() { holdBack_.fetch_sub(1); }

    // --- used by the framings ---
    Clock& clock() { return *svc_.clock; }
    SerialPort* Port() { return port_.get(); }
    std::uint32_t LastActivity() const { return lastActivity_.load(); }
    void TouchActivity() { lastActivity_.store(svc_.clock->TickMs()); }
    void SetLastActivity(std::uint32_t t) { lastActivity_.store(t); }
    int RequestGapMs() const { return requestGap_.load(); }
    int IdentHint() const { return identHint_.load(); }
    void SetIdentHint(int v) { identHint_.store(v); }
    void StoreFaultSummary(const AldlFaultSummary& s);
    // Writes a frame and reads back as many bytes as were written (the single-wire echo).
    int WriteWithEcho(const std::vector<std::uint8_t>& frame);
    enum class ReadResult { Ok, Failed };
    // One blocking read under the port's time-outs; got < size is a time-out. A failing
    // read sets "Ошибка N%xh чтения порта".
    ReadResult ReadPort(std::uint8_t* buf, std::size_t size, std::size_t& got);
    void Message(const std::string& text, MsgIcon icon, bool beep = false);
    void BeginWait();
    void EndWait();

private:
    // A pending release goes out after every good exchange that is not itself one.
    void AfterGoodExchange() {
        if (held_.AnyPending() && !releasing_ && holdBack_.load() == 0) RetryRelease();
    }
    int RunRelease(bool pendingOnly);
    int ConnectionStep();
    int ConnectKwpOldSession();
    bool WaitForLink(const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
                     int expected, bool exact);
    bool WaitProbe(const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
                   int expected, bool exact, bool& refused);
    void StartKeepAlive();
    void StopKeepAlive();
    void CloseDevice();
    int DecodeRow(int row, std::span<const std::uint8_t> reply, int replyLen, int& pos,
                  double& value);
    const ParamDesc* Row(int row) const;
    bool SingleRequest(const ParamDesc& row, std::vector<std::uint8_t>& req, int& expected,
                       bool& exact) const;
    std::string TextOfReply(const std::uint8_t* bytes, int n) const;

    LinkServices svc_;
    std::thread::id uiThread_;
    EcuSelection ownSelection_;          // used when the services name none
    EcuSelection* sel_;
    int configuredPort_ = 1;

    std::atomic<int> identHint_{0};
    SerialLine savedLine_;
    bool savedLineRead_ = false;
    std::atomic<std::uint32_t> lastActivity_{0};
    mutable std::recursive_mutex lock_;
    std::atomic<bool> handheld_{false};  // read by exchanges on any thread
    mutable std::mutex errMu_;
    std::string lastError_;              // guarded by errMu_
    std::unique_ptr<SerialPort> port_;   // guarded by lock_ once connected
    int portNumber_ = 0;
    int baud_ = 0;
    std::uint8_t byteSize_ = 0, parity_ = 0, stopBits_ = 0;
    std::atomic<int> messageSwitch_{1};
    std::atomic<int> quiet_{0};
    std::atomic<int> requestGap_{150};
    std::atomic<bool> keepAlive_{false};

    std::array<std::uint8_t, kReplyBufferSize> replyBuffer_{};  // guarded by lock_
    std::array<std::uint8_t, kMaxSetEntries + 1> storedList_{};
    std::size_t storedListLen_ = 0;
    bool waitInUse_ = false;
    std::atomic<std::thread::id> reservedBy_{};
    // ReservedByOther, counted in RefusalsOfThisThread when true.
    bool RefusedForReservation() const;
    mutable std::mutex faultMu_;
    AldlFaultSummary faults_;            // guarded by faultMu_
    HeldOutputs held_;
    std::atomic<bool> releasing_{false}; // set by the thread holding lock_ while a release runs
    std::atomic<int> holdBack_{0};
};

// Opens a quiet scope of the link for its lifetime.
class QuietLink {
public:
    explicit QuietLink(CEcuLink& link);
    ~QuietLink();
    QuietLink(const QuietLink&) = delete;
    QuietLink& operator=(const QuietLink&) = delete;

private:
    CEcuLink& link_;
};

// "%s\nОшибка N%xh"-style hex of a system error: lower-case digits.
std::string HexError(int error);

}  // namespace tarvix::ecu
