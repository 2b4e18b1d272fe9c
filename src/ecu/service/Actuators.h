#pragma once
// Actuator control and adjustments: the core of the actuator bar (template 3052) and of
// `tarvix-diag actuate|adjust`.
//
// One ActuatorControl exists while the bar (or a command) holds outputs of the ECU:
//   Open()          the control image cleared, the control mode set;
//   Select(row)     the previous row's adjustment finished (and a KWP relay row given back),
//                   the new row's naming row resolved for StatusRead, its slider range;
//   SwitchActuator / SetActuator   the commands of the ECU's family (1 = confirmed);
//   ReleaseControl  every taken-over output given back: take-over registers cleared, the
//                   registers a row writes directly written back with the value read
//                   before the first change, type 4's pump switched off, type 9's routine
//                   stopped once and its other outputs returned. What it holds is kept by
//                   the link after every command (CEcuLink::HoldOutputs), so a release
//                   that failed stays pending with the link, which tries again at its next
//                   good exchange, at OpenPort and before ClosePort, whether this object
//                   still exists or not;
//   Close()         FinishAdjustment of the selected row, then ReleaseControl.
//
// Families (a table per type in Actuators.cpp): escaped 0, 1, 6, 11 ('b' writes), raw 3
// ('w' writes), raw 4 (EC/ED), KWP 2, 7, 10 (InputOutputControl 0x30), KWP 9 (routines
// 0x31/0x32 and 0x30), ALDL 5, 8 (the mode-4 message).
//
// Interlocks fail closed: a failed rpm or engine-state read refuses the command with the
// link's text.
//
// Questions ("Записать в блок ...?") and results go through the prompter given (null:
// every question is No and nothing is shown); link errors through the link.
//
// Threads: every command on the user-interface thread. StatusRead may run on any thread
// (the acquisition thread once a second): it uses the rows resolved at selection, is quiet,
// never raises and never touches the prompter; a second concurrent call is skipped unless
// `wait` is set (the selection's own read waits for a running one).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ecu/link/HeldOutputs.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::ecu {
class CEcuLink;
struct ActuatorDesc;
struct ParamDesc;
}

namespace tarvix::ecu::service {

inline constexpr double kNoValue = 15150150.0;

enum class ActuatorFamily { Escaped, Raw3, Raw4, Kwp, Kwp9, Aldl };
ActuatorFamily ActuatorFamilyOf(int type);

struct ActuatorItem {
    int row;            // actuator row index
    std::string name;   // UTF-8, the naming parameter row's full name
    std::string shortName;
    int kind;
};

struct SliderRange {
    int minimum = 0, maximum = 255, step = 16;
};

struct StatusResult {
    int row = -1;            // the actuator row it was read for
    double value = kNoValue;
    int raw = 0;
    int paramRow = -1;       // the parameter row it was read through
    bool Valid() const { return value != kNoValue; }
};

// Texts of the commands.
inline constexpr const char* kStopEngineFirst = "Сначала заглушите двигатель";
inline constexpr const char* kStartAndIdle = "Запустите двигатель и установите режим холостого хода";
inline constexpr const char* kCommandFailed = "Команда не выполнена";
inline constexpr const char* kReleaseFailed = "Не отдал управление ЭБУ\n%s";
inline constexpr const char* kClearingFailed = "Ошибка при очистке";

class ActuatorControl {
public:
    ActuatorControl(CEcuLink& link, Prompter* prompter);
    ~ActuatorControl();
    ActuatorControl(const ActuatorControl&) = delete;
    ActuatorControl& operator=(const ActuatorControl&) = delete;

    // --- the bar ---
    void Open();
    bool ControlMode() const { return controlMode_.load(); }
    // The rows offered (kind not 0), in table order.
    std::vector<ActuatorItem> Items() const;
    // The selection handling; returns false for a row outside the table or of kind 0
    // (nothing changes then).
    bool Select(int row);
    int Selected() const { return selected_; }
    int SelectedKind() const;
    SliderRange Range(int row) const;
    // The slider's position at selection (its start value); -1 when the status read failed.
    int StartPosition() const { return startPosition_; }
    int LastPosition() const { return lastPosition_; }
    // The naming parameter code of a row.
    int ParamCode(int row) const;
    // FinishAdjustment of the selected row and ReleaseControl; the control mode cleared.
    void Close();

    // --- commands ---
    int SwitchActuator(int row, bool on);
    int SetActuator(int row, int value);
    int ReleaseControl();
    bool ReleasePending() const;
    // A pending release tried again now (the link also does at its next good exchange).
    int RetryRelease();
    void FinishAdjustment(int row, bool modified);
    bool Modified() const { return modified_; }
    void SetModified() { modified_ = true; }

    // --- status ---
    StatusResult StatusRead(bool wait = false);
    StatusResult LastStatus() const;
    // Static 4037 for a kind 1/3 row; "?" while a command runs.
    std::string StatusText(int row) const;
    // The slider value text of a kind 2 row from the last status read (and the slider
    // position it sets; -1 = keep).
    std::string SliderText(int row, int& position) const;
    // The text of a slider position chosen by the user: the position decoded as the
    // naming row's own raw value.
    std::string PositionText(int row, int position) const;

    // The 1000 ms timer: type 9's countdowns (every running routine); rows to redisplay.
    std::vector<int> Tick();

    // Whether any output is still under tester control as far as this side knows.
    bool AnyHeld() const;
    // The control image (tests).
    const std::vector<std::uint8_t>& Image() const { return image_; }
    // The 11-byte mode-4 message of the ALDL types from the image; sliderRow (when not -1)
    // assigns its state byte instead of OR-ing it.
    std::vector<std::uint8_t> Mode4Message(int sliderRow = -1) const;

private:
    const ActuatorDesc& Act(int row) const;
    const ParamDesc* NamingRow(int row) const;
    int NamingRowIndex(int row) const;
    std::uint8_t& Control(int row);
    std::uint8_t& State(int row);
    std::uint8_t ControlOf(int row) const;
    std::uint8_t StateOf(int row) const;
    int Type() const;
    bool Exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>& reply,
                  int expected, bool exact, bool showErrors = true);
    void Tell(const std::string& text, bool warning = false);
    bool EngineStopped(bool& stopped);
    bool RememberDirect(int row);
    int SwitchEscaped(int row, bool on);
    int SwitchKwp(int row, bool on);
    int Switch9(int row, bool on);
    int SwitchAldl(int row, bool on);
    int SendMode4(int sliderRow);
    int SetActuatorNow(int row, int value);
    int SwitchNow(int row, bool on);
    // The release of everything this object holds now, as the link keeps it.
    std::vector<HeldOutput> HeldNow() const;
    void SyncHeld();
    StatusResult ReadStatusOf(int row, int paramRow);

    CEcuLink& link_;
    Prompter* prompter_;
    std::vector<std::uint8_t> image_;
    std::atomic<bool> controlMode_{false};
    int selected_ = -1;
    int startPosition_ = -1;
    int lastPosition_ = -1;     // the last accepted slider position
    bool modified_ = false;
    bool commandRunning_ = false;
    bool pumpTaken_ = false;    // type 4: EC sent, ED not yet
    std::map<int, std::uint8_t> originals_;  // registers written directly: value before

    // What StatusRead uses, resolved at selection.
    mutable std::mutex statusMu_;
    std::mutex readMu_;          // one StatusRead at a time
    int statusRow_ = -1;         // guarded by statusMu_
    int statusParamRow_ = -1;    // guarded by statusMu_
    StatusResult last_;          // guarded by statusMu_
};

}  // namespace tarvix::ecu::service
