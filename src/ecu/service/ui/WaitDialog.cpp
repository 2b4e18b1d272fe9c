/*
 * Shows the engine speed in a modal dialog until a condition holds, a read fails or the user
 * decides. A timer calls the supplied tick function, and the sample it returns updates the speed
 * field and may close the dialog. DialogWaitUi turns the dialog's result into the outcome for the
 * waiting logic.
 */
#include "ecu/service/ui/WaitDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/ui/Fonts.h"
#include "shell/ui/Resources.h"

namespace tarvix::ecu::service::ui {

using shell::ui::IdName;

// The first sample fills the speed field, so it is not blank until the first tick.
WaitDialog::WaitDialog(const WaitRequest& shape, const WaitSample& first,
                       std::function<WaitSample()> tick, QWidget* parent)
    : QDialog(parent), tick_(std::move(tick)) {
    setObjectName(IdName(kDlgWait));
    setWindowTitle(QStringLiteral("ТАРВИКС"));
    setFont(shell::ui::DialogFont());
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QString::fromStdString(shape.prompt), this);
    prompt->setObjectName(IdName(kWaitPrompt));
    prompt->setAlignment(Qt::AlignCenter);
    layout->addWidget(prompt);
    speed_ = new QLineEdit(QString::fromStdString(first.speedText), this);
    speed_->setObjectName(IdName(kWaitSpeed));
    speed_->setReadOnly(true);
    speed_->setAlignment(Qt::AlignCenter);
    layout->addWidget(speed_);
    auto* buttons = new QHBoxLayout;
    auto* cont = new QPushButton(QStringLiteral("&Продолжить (Enter)"), this);
    cont->setObjectName(IdName(kWaitContinue));
    cont->setDefault(true);
    cont->setVisible(shape.continueAllowed);
    connect(cont, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("&Отмена (Esc)"), this);
    cancel->setObjectName(IdName(kWaitCancel));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cont);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Moves the default mark off the hidden continue button, so Enter cancels.
    if (!shape.continueAllowed) cancel->setDefault(true);

    timer_ = new QTimer(this);
    timer_->setInterval(kWaitPeriodMs);
    connect(timer_, &QTimer::timeout, this, &WaitDialog::Tick);
    timer_->start();
}

QString WaitDialog::SpeedShown() const { return speed_->text(); }

void WaitDialog::Tick() {
    if (inTick_ || !tick_) return;  // a read may pump messages through the link's dialogs
    inTick_ = true;
    QPointer<WaitDialog> self(this);
    const WaitSample s = tick_();
    // If the dialog was destroyed during the read, even resetting inTick_ would write to freed
    // memory.
    if (!self) return;
    inTick_ = false;
    // A sample without a speed leaves the last one on display.
    if (s.haveSpeed) speed_->setText(QString::fromStdString(s.speedText));
    // In any other state than these two the dialog stays open and the next tick samples again.
    if (s.state == ConditionState::Holds) {
        timer_->stop();
        accept();
    } else if (s.state == ConditionState::ReadFailed) {
        timer_->stop();
        reject();
    }
}

// Ok means that the condition came to hold or the user chose to continue; Cancel covers both the
// user's cancel and a failed read, which the caller cannot tell apart from this result.
WaitUi::Outcome DialogWaitUi::Run(const WaitRequest& shape, const WaitSample& first,
                                  const std::function<WaitSample()>& tick) {
    WaitDialog dlg(shape, first, tick, owner_);
    return dlg.exec() == QDialog::Accepted ? Outcome::Ok : Outcome::Cancel;
}

}  // namespace tarvix::ecu::service::ui
