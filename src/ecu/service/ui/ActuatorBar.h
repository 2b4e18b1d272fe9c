#pragma once
// The actuator bar (template 3052): "&Упр.", the actuator list 4026, the status 4037, the
// buttons 40138 "&Вкл." and 40139 "В&ыкл." and the slider 4043, with its 1000 ms timer
// 155. The rules are ecu/service/Actuators.h; the bar draws and routes.
//
// The live window docks the bar (F5, 40111 "Упр.F5") and hands it to its acquisition
// thread as the ActuatorStatusSource: in control mode that thread calls ReadStatus once a
// second; the result is shown on the user-interface thread.
//
// Slider moves are coalesced: while a command is on the wire only the newest position
// waits, and it is sent when the command has come back.
//
// Closing: the host's close handler calls CloseBar (the questions of FinishAdjustment come
// there); destroying a bar still in control mode only gives the outputs back, asking
// nothing.
// Threads: the user-interface thread, except InControlMode and ReadStatus.
#include <QDialog>
#include <QWidget>
#include <memory>

#include "ecu/service/Actuators.h"
#include "live/Acquisition.h"
#include "live/ui/ControlPanel.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tarvix {
class Prompter;
}
namespace tarvix::station {
class Station;
}

namespace tarvix::ecu::service::ui {

inline constexpr int kBarTemplate = 3052;
inline constexpr int kBarCombo = 4026;
inline constexpr int kBarStatus = 4037;
inline constexpr int kBarOn = 40138;
inline constexpr int kBarOff = 40139;
inline constexpr int kBarSlider = 4043;
inline constexpr int kBarTimerId = 155;
inline constexpr int kBarTimerMs = 1000;
inline constexpr int kCmdActuatorBar = 40111;  // "Упр.F5" of the live window

class ActuatorBar final : public QWidget, public live::ui::ControlPanel {
    Q_OBJECT
public:
    ActuatorBar(CEcuLink& link, Prompter* prompter, QWidget* parent = nullptr);
    ~ActuatorBar() override;

    // FinishAdjustment of the selected row and ReleaseControl; the control mode ends.
    void CloseBar();
    ActuatorControl& Control() { return *control_; }

    // --- ActuatorStatusSource (acquisition thread) ---
    bool InControlMode() const override { return control_->ControlMode(); }
    void ReadStatus() override;
    // --- ControlPanel (the live window's F5) ---
    QWidget* Widget() override { return this; }
    void ClosePanel() override { CloseBar(); }
    bool ComboDropped() const override;
    void CloseCombo() override;

    // The timer's tick and the selection, as the toolkit runs them (public for tests).
    void Tick();
    void SelectIndex(int comboIndex);
    void MoveSlider(int position);
    int CommandsSent() const { return commandsSent_; }

    // The row remembered across openings (checked against the current type's list).
    static int RememberedRow();

private:
    void ShowState();
    void Switch(bool on);

    std::unique_ptr<ActuatorControl> control_;
    int type_;
    QComboBox* combo_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* on_ = nullptr;
    QPushButton* off_ = nullptr;
    QSlider* slider_ = nullptr;
    QTimer* timer_ = nullptr;
    bool busy_ = false;          // a command is on the wire
    bool havePending_ = false;   // the newest slider position waiting for it
    int pending_ = 0;
    int commandsSent_ = 0;
};

// The bar in a window of its own (tests, tools).
class ActuatorBarWindow final : public QDialog {
    Q_OBJECT
public:
    ActuatorBarWindow(CEcuLink& link, Prompter* prompter, QWidget* parent = nullptr);
    ActuatorBar* Bar() const { return bar_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    ActuatorBar* bar_;
};

// Opens the station's link and shows the bar in its own window (modal).
void ShowActuatorBar(station::Station& station, QWidget* parent);

// What the live window's F5 docks: a bar on the station's link (null without a type).
live::ui::ControlPanelFactory ActuatorBarFactory(station::Station& station);

}  // namespace tarvix::ecu::service::ui
