#pragma once
// The simulated K-Line adapter with one ECU of any of the twelve types behind it.
//
// SimEcu is the whole device: the adapter echoes every byte the tester writes (nothing
// when "unpowered"), and the ECU parses the tester's frames in its type's framing, answers
// them from a per-type request handler table, and encodes the values of its engine model
// through the workstation's own parameter rows, so that what the workstation decodes is
// plausible. It is driven by time:
//  - Write() takes the tester's bytes "now"; the echo and any reply are queued with the
//    moment each byte reaches the tester (reply delay, and in wire-speed mode 10 bits per
//    byte at the line rate);
//  - Read() (through SimSerialPort) hands out queued bytes with the Win32 time-out rules of
//    platform/SerialPort.h and waits for them on the clock (Clock::SleepUntilUs): a virtual
//    clock just advances (nothing sleeps); the real one waits with microsecond precision
//    (wire-speed benchmarks, the pty server). Time comes from the Clock only.
//
// The KWP session (types 2, 7, 9, 10): closed at start. Only StartCommunication (81) is
// answered while it is closed; 81 opens it, 82 (StopCommunication), 20 and the resets close
// it, and it drops by itself after dropSessionAfterIdleMs without a received frame. An ECU
// left in an old session (staleSession) ignores 81 until it has seen 20 or 82.
// A break is not required before 81: on a pseudo-terminal a break cannot be carried, so the
// wake-up is the 81 frame itself; breaks and purges are counted (Stats()), and either one
// ends the engine tests' value stream (71) of the escaped types.
// The ECU listens at its type's line rate once the tester has set one: at another rate it
// hears nothing and only the adapter's echo comes back.
// A frame the ECU cannot accept (bad checksum, another address, a partial frame older than
// 50 ms) is ignored, as a real ECU would; a new request makes it abandon a reply still
// being sent.
//
// Requests are answered from a table per type (SimHandlers.cpp): one function per request
// and one row in its type's table. With SimConfig::handheld the handheld tester PLK2 stands
// in for the ECU (SimHandheld.h).
//
// Threads: every public member may be called from any thread; one mutex guards the state.
// Reads wait without holding it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ecu/tables/ParamDesc.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace tarvix::ecu::sim {

// What the operator does at the car.
struct EngineInputs {
    bool ignition = true;
    bool starter = false;
    double throttle = 0.0;      // pedal, % 0..100
    double ambientC = 15.0;     // the engine starts at this temperature
    bool wontStart = false;     // cranks but never catches
    double warmupScale = 1.0;   // multiplies the warm-up rate (tests shorten warm-up)
    // The mechanic lets go of the key as soon as the engine catches (clears starter).
    bool starterReleasesOnCatch = false;
    // > 0: he gives up after this much cranking without a catch (lets go of the key).
    double starterGiveUpMs = 0;
};

// Where the engine is when the simulator starts.
enum class EngineStart { RunningWarm, RunningCold, Stopped };

// What the engine model shows at one moment (physical units).
struct EngineState {
    bool running = false;
    bool cranking = false;
    double rpm = 0;
    double coolantC = 15;
    double batteryV = 12.4;
    double throttle = 0;
    double injectionMs = 0;
    double airflowKgH = 0;
    double idleValve = 0;       // idle air valve position, steps
    double idleSetPointRpm = 0;
    double o2V = 0.45;
    double lastStartSeconds = 0;      // cranking time of the current or last start attempt
    double lastStartRevolutions = 0;  // revolutions during it
    bool startMode = false;           // the crankshaft turns and the engine does not yet run
    double sensedCoolantC = 15;       // what the coolant sensor reports (it may lag)
};

// A fault that hits the next `times` replies (kAlways: every one) whose request starts
// with `service` (0: any request).
inline constexpr int kAlways = -1;
struct FaultShot {
    int times = 0;
    std::uint8_t service = 0;
    int skip = 0;  // matching requests let through before the first hit (K-th request: K-1)
};

// Which header byte a bad-header fault spoils. KWP: format/target/source/length byte;
// ALDL: Target spoils F4, Length puts a length byte below 55; escaped: any value puts a
// 40 prefix followed by a byte other than 00/CD.
enum class HeaderFault { Format, Target, Source, Length };

struct SimFaults {
    bool unpowered = false;          // adapter: no echo, no reply
    FaultShot silence;               // echo only, no reply
    FaultShot lateFirstByte;         // the reply's first byte comes lateFirstByteMs late
    std::uint32_t lateFirstByteMs = 1000;
    FaultShot gap;                   // a pause of gapMs in the middle of the reply
    std::uint32_t gapMs = 500;
    FaultShot truncate;              // the reply's last byte (escaped: the 0D) is missing
    FaultShot wrongLength;           // a well-framed reply with wrongLengthBy data bytes more
    int wrongLengthBy = 2;           // (negative: fewer; never below the service byte)
    FaultShot badChecksum;
    FaultShot badHeader;
    HeaderFault headerFault = HeaderFault::Format;
    FaultShot negative;              // KWP: 7F SID negativeCode instead of the reply
    std::uint8_t negativeCode = 0x22;
    FaultShot busy;                  // KWP: 7F SID 21 instead of the reply
    FaultShot wrongKeyBytes;         // StartCommunication answers 6B 8E / EF 8E
    std::uint32_t dropSessionAfterIdleMs = 5000;  // KWP session time-out; 0 = never
    bool staleSession = false;       // KWP: still in an old session (ignores 81)
    FaultShot refusedWrite;          // escaped: a 'b' write answered 01 instead of 00
    FaultShot badFrameTail;          // type 4: the 0x11 frame's byte 17 is 0x12
    // Engine tests' faults of the ECU itself (the engine's own are EngineFaults).
    bool writeRefused = false;       // escaped 'b' writes answer 01 and change nothing
    int streamStopAfter = -1;        // the 71 stream goes silent after this many frames
    bool periodZero = false;         // type 5: crankshaft period reads 0 while stopped
    bool badFrameEnd = false;        // type 4: the frame's byte 17 is not 0x11
};

inline constexpr std::size_t kStreamRpmKept = 65536;

// Counters and the last requests, for tests and the server log.
struct SimStats {
    int requests = 0;          // complete, well-formed request frames received
    int replies = 0;           // replies queued
    int breaks = 0;
    int purges = 0;
    int ignoredFrames = 0;     // frames dropped: bad checksum/address, wrong line rate
    int streamStarts = 0;      // 71 requests received (escaped types)
    int streamFrames = 0;      // streamed frames queued
    std::int64_t streamFirstUs = -1;  // when the latest stream's first frame begins
    // The model's engine speed at each frame of the latest stream as it was sent (at most
    // kStreamRpmKept): what a perfect clock on that stream would see.
    std::vector<double> streamRpm;
    std::uint32_t lineRate = 0;  // last rate set by the tester (0: never set)
    std::vector<std::vector<std::uint8_t>> lastRequests;  // data bytes, newest last (≤ 32)
    int resets = 0;            // ECUReset requests answered positively
    std::map<std::uint8_t, int> byFirstByte;  // heard requests by their first data byte
};

struct TesterContents;  // SimHandheld.h

struct SimConfig {
    int type = 0;                          // ECU type 0..11
    std::span<const ParamDesc> params;     // the type's parameter rows; empty = the catalogue's
    std::span<const ActuatorDesc> actuators;  // its actuator rows; empty = the catalogue's
    bool wireSpeed = false;                // 10 bits per byte at the line rate
    int replyDelayMs = -1;                 // ECU think time; -1 = 15 for KWP, 3 otherwise
    EngineStart start = EngineStart::RunningWarm;
    EngineInputs inputs;
    bool adapterNeedsDtr = false;          // echo only while DTR is raised
    // The handheld tester PLK2 instead of the ECU, holding a recording of this type's ECU
    // (escaped framing at 9600 Bd for every type); handheldVersion 0 = its usual firmware.
    bool handheld = false;
    int handheldVersion = 0;
    std::shared_ptr<const TesterContents> tester;  // its recording and faults; null = the usual
};

class SimContext;  // the ECU's inner state (SimHandlers.h)
class EngineModel;

class SimEcu {
public:
    SimEcu(const SimConfig& config, Clock& clock);
    ~SimEcu();
    SimEcu(const SimEcu&) = delete;
    SimEcu& operator=(const SimEcu&) = delete;

    int Type() const { return type_; }
    Clock& GetClock() { return clock_; }

    // --- the tester's side of the adapter ---
    void Write(const std::uint8_t* data, std::size_t size);
    // Waits for and takes up to size bytes under the read time-outs; returns the count.
    std::size_t Read(std::uint8_t* data, std::size_t size, const SerialTimeouts& timeouts);
    // Drops the bytes that have reached the tester by now.
    void Purge();
    void SetLineRate(std::uint32_t baud);
    void NoteBreak();
    void SetDtr(bool on);

    // --- the pty server's side ---
    // Microseconds of the simulator's time base (see the file comment).
    std::int64_t NowUs();
    // True with the moment of the next queued byte.
    bool NextOutputUs(std::int64_t& atUs);
    // Moves every byte due by now to out; returns how many.
    std::size_t TakeDue(std::vector<std::uint8_t>& out);

    // --- the operator ---
    EngineInputs Inputs();
    void SetInputs(const EngineInputs& in);
    void EditInputs(const std::function<void(EngineInputs&)>& edit);
    SimFaults Faults();
    void EditFaults(const std::function<void(SimFaults&)>& edit);
    EngineState Engine();          // the engine model brought up to now
    // Edits the engine model brought up to now (its faults, a stall, a cold engine).
    void EditModel(const std::function<void(EngineModel&)>& edit);
    bool SessionOpen();            // KWP: StartCommunication accepted and not dropped
    // Every output under tester control, one text each (empty: none). SimActuators.h.
    std::vector<std::string> HeldOutputs();
    // The operator's "held" and "dtc ..." lines (words split); output for the operator.
    bool ServiceControl(const std::vector<std::string>& words, std::string& error,
                        std::string& output);
    // The service switches: sensors unplugged, unprogrammed date (SimService.h).
    void EditService(const std::function<void(bool& sensorsUnplugged, bool& unprogrammedDate)>& edit);
    SimStats Stats();
    // The row of this code reads raw (its reply bytes, in the type's byte order) instead
    // of the engine's value; clear = the engine's again (SimRaw.cpp).
    void ForceRaw(int code, std::int64_t raw);
    void ClearRaw(int code);

private:
    struct Out {
        std::int64_t atUs;
        std::uint8_t byte;
        bool fromEcu;
    };
    std::int64_t NowUsLocked();
    void WaitUntilUs(std::int64_t atUs);
    void QueueReply(std::vector<std::uint8_t> frame, std::int64_t startUs, bool late, bool gap);
    // Queues the test stream's frames due by untilUs.
    void PumpStreamLocked(std::int64_t untilUs);
    std::int64_t ByteUs() const;

    const int type_;
    Clock& clock_;
    const bool wireSpeed_;
    const std::int64_t replyDelayUs_;
    const bool needsDtr_;
    const std::uint32_t lineRate_;    // the rate the device listens at
    std::mutex mu_;
    std::unique_ptr<SimContext> ctx_;  // guarded by mu_
    std::vector<Out> out_;             // guarded by mu_, in time order
    bool dtr_ = false;                 // guarded by mu_
};

// The adapter + ECU as a serial port (the configuration value SIM). Shares its SimEcu with
// the factory that opened it, so the ECU outlives a close and reopen of the port.
class SimSerialPort final : public SerialPort {
public:
    explicit SimSerialPort(std::shared_ptr<SimEcu> ecu, std::function<void()> onClose = {});
    ~SimSerialPort() override;

    bool GetLine(SerialLine& line) override;
    bool SetLine(const SerialLine& line) override;
    bool SetTimeouts(const SerialTimeouts& t) override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    bool SetBreak(bool on) override;
    bool PurgeReceive() override;
    bool Write(const std::uint8_t* data, std::size_t size, std::size_t& written) override;
    bool Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;
    int LastError() const override { return 0; }

    SimEcu& Ecu() { return *ecu_; }

private:
    std::shared_ptr<SimEcu> ecu_;
    std::function<void()> onClose_;
    SerialLine line_;
    SerialTimeouts timeouts_;
    bool breakOn_ = false;
};

// Opens the simulated port; one opener at a time (a second Open fails with accessDenied).
// The ECU type is asked of currentType at every Open; the ECU is kept while the type stays.
class SimSerialPortFactory final : public SerialPortFactory {
public:
    SimSerialPortFactory(Clock& clock, std::function<int()> currentType,
                         SimConfig base = {});
    std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                     bool& accessDenied) override;
    // The ECU of the current type (created on first use); for fault injection and inputs.
    std::shared_ptr<SimEcu> Ecu();
    // While handheld() is true an Open gets the handheld tester instead, holding a
    // recording of the current type (contents: its recording and faults; null = the usual).
    void SetHandheldQuery(std::function<bool()> handheld) { handheld_ = std::move(handheld); }
    void SetTesterContents(std::shared_ptr<const TesterContents> contents);
    std::shared_ptr<SimEcu> Tester();

private:
    std::shared_ptr<SimEcu> EcuLocked();
    std::shared_ptr<SimEcu> TesterLocked();
    Clock& clock_;
    std::function<bool()> handheld_;
    std::shared_ptr<const TesterContents> testerContents_;  // guarded by mu_
    std::shared_ptr<SimEcu> tester_;                // guarded by mu_
    std::function<int()> currentType_;
    SimConfig base_;
    std::mutex mu_;
    std::shared_ptr<SimEcu> ecu_;  // guarded by mu_
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

// The line rate the workstation uses for a type (10400, 10415, 9600 or 8192): the
// simulator's own copy (see SimFrames.h), not the workstation's EcuTypeInfo.
std::uint32_t LineRateFor(int type);

}  // namespace tarvix::ecu::sim
