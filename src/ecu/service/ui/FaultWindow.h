#pragma once
// The fault codes window (dialog 3050 "Ошибки") and the freeze-frame dialog of type 9
// (3083). The reading, the images and the clearing are ecu/service/Faults.h; this draws
// the rows and routes the timer, the buttons and the keys.
//
// Result of the fault window: QDialog::Rejected for "Закрыть (Esc)", kFaultWindowFailed
// when a read failed (the caller then closes the port).
// Threads: the user-interface thread only.
#include <QDialog>
#include <memory>

#include "ecu/service/Faults.h"
#include "ecu/service/FreezeFrame.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tarvix::ecu {
class CEcuLink;
}
namespace tarvix::station {
class Station;
}
namespace tarvix::shell::ui {
class Workstation;
}

namespace tarvix::ecu::service::ui {

inline constexpr int kDlgFaults = 3050;
inline constexpr int kFaultList = 4018;
inline constexpr int kFaultClear = 3;
inline constexpr int kFaultClose = 2;
inline constexpr int kFaultHint = 4092;
inline constexpr int kFaultTimerId = 152;
inline constexpr int kFaultTimerMs = 300;
inline constexpr int kFaultWindowFailed = 3;

inline constexpr int kDlgFreeze = 3083;
inline constexpr int kFreezeTimerId = 157;
inline constexpr int kFreezeFirstField = 4109;  // 4109..4114
inline constexpr int kFreezeFirstIcon = 4093;   // 4093..4108

class FaultWindow final : public QDialog {
    Q_OBJECT
public:
    FaultWindow(CEcuLink& link, QWidget* parent = nullptr);
    ~FaultWindow() override;
    // The opening read; false when it failed (the window is not to be run).
    bool Open();
    // One tick of timer 152 (public for tests on a virtual clock).
    void Tick();
    // Button 3.
    void Clear();
    int Ticks() const { return ticks_; }
    QTreeWidget* List() const { return list_; }
    // Opens the freeze frame of the selected row (type 9; Space or a double click).
    void OpenFreezeFrame();
    // Set by tests: the freeze dialog is built but not run.
    bool runFreezeModal = true;
    class FreezeDialog* lastFreeze = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();

    CEcuLink& link_;
    FaultReader reader_;
    const FaultLayout& layout_;
    QTreeWidget* list_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* timer_ = nullptr;
    int ticks_ = 0;
    bool busy_ = false;
};

class FreezeDialog final : public QDialog {
    Q_OBJECT
public:
    FreezeDialog(CEcuLink& link, std::int32_t code, QWidget* parent = nullptr);
    // The first read; false when the code has no freeze frame or the read failed.
    bool Open();
    void Tick();
    QTreeWidget* List() const { return list_; }
    QString Field(int id) const;
    int IconShown(int control) const;

private:
    void Show(const FreezeFrame& f);

    CEcuLink& link_;
    std::int32_t code_;
    QTreeWidget* list_ = nullptr;
    QTimer* timer_ = nullptr;
    std::array<std::uint8_t, kFreezeReplySize> last_{};
    bool haveLast_ = false;
    bool busy_ = false;
};

// ShowFaults: opens the port, waits for low speed where the type asks it, runs the window
// and closes the port when the window ended because a read failed.
void ShowFaults(station::Station& station, QWidget* parent);
// Registers ShowFaults as Operation::FaultCodes.
void RegisterFaultWindow(shell::ui::Workstation& ws, station::Station& station);

}  // namespace tarvix::ecu::service::ui
