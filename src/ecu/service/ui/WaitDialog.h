#pragma once
// The waiting dialog (template 3058, caption "ТАРВИКС"): the prompt, the current crankshaft
// speed and the 300 ms timer that reads it; the logic is ecu/service/WaitCondition.h.
//
// Threads: the user-interface thread only.
#include <QDialog>
#include <functional>

#include "ecu/service/WaitCondition.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvix::ecu::service::ui {

inline constexpr int kDlgWait = 3058;
inline constexpr int kWaitPrompt = 57061;
inline constexpr int kWaitSpeed = 4045;
inline constexpr int kWaitContinue = 1;   // "&Продолжить (Enter)"
inline constexpr int kWaitCancel = 2;     // "&Отмена (Esc)"

class WaitDialog final : public QDialog {
    Q_OBJECT
public:
    WaitDialog(const WaitRequest& shape, const WaitSample& first,
               std::function<WaitSample()> tick, QWidget* parent = nullptr);
    // One timer tick, as the timer runs it (public for tests).
    void Tick();
    QString SpeedShown() const;

private:
    std::function<WaitSample()> tick_;
    QLineEdit* speed_ = nullptr;
    QTimer* timer_ = nullptr;
    bool inTick_ = false;
};

// The WaitUi of the workstation window: runs WaitDialog modally over owner.
class DialogWaitUi final : public WaitUi {
public:
    explicit DialogWaitUi(QWidget* owner) : owner_(owner) {}
    Outcome Run(const WaitRequest& shape, const WaitSample& first,
                const std::function<WaitSample()>& tick) override;

private:
    QWidget* owner_;
};

}  // namespace tarvix::ecu::service::ui
