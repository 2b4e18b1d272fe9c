/*
 * Turns combo, button and slider events into calls on one ActuatorControl and paints its answers
 * back. The constructor opens the control, fills the list and selects a row; after that user
 * actions arrive through SelectIndex, Switch or MoveSlider, timer ticks through Tick, and
 * ShowState repaints. The two command paths share busy_, which is set while a command runs,
 * because events may be delivered before the call returns. The window at the end closes the bar
 * before it closes itself.
 */
#include "ecu/service/ui/ActuatorBar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QAbstractItemView>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "ecu/link/EcuLink.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/Resources.h"
#include "station/Station.h"

namespace tarvix::ecu::service::ui {

using shell::ui::IdName;

namespace {
std::atomic<int> gRememberedRow{0};  // process-wide, as the bar's state
// Stays -1 until SelectIndex first succeeds; written together with the row, so a row number is not
// applied to another type's list.
std::atomic<int> gRememberedType{-1};
}  // namespace

// Returns the row without its type, so 0 means either that nothing was selected yet or that row 0
// was.
int ActuatorBar::RememberedRow() { return gRememberedRow.load(); }

ActuatorBar::ActuatorBar(CEcuLink& link, Prompter* prompter, QWidget* parent)
    : QWidget(parent), control_(std::make_unique<ActuatorControl>(link, prompter)), type_(link.Type()) {
    setObjectName(IdName(kBarTemplate));
    setFont(shell::ui::DialogFont());
    auto* h = new QHBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Упр."), this);
    combo_ = new QComboBox(this);
    combo_->setObjectName(IdName(kBarCombo));
    combo_->setMinimumWidth(260);
    label->setBuddy(combo_);
    status_ = new QLabel(this);
    status_->setObjectName(IdName(kBarStatus));
    status_->setMinimumWidth(90);
    on_ = new QPushButton(QStringLiteral("&Вкл."), this);
    on_->setObjectName(IdName(kBarOn));
    off_ = new QPushButton(QStringLiteral("В&ыкл."), this);
    off_->setObjectName(IdName(kBarOff));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(IdName(kBarSlider));
    slider_->setMinimumWidth(200);
    on_->hide();
    off_->hide();
    slider_->hide();
    h->addWidget(label);
    h->addWidget(combo_);
    h->addWidget(status_);
    h->addWidget(on_);
    h->addWidget(off_);
    h->addWidget(slider_, 1);

    // Opening: the image cleared, the list filled, the remembered row selected.
    control_->Open();
    // A combo index, not an actuator row; the first item is taken when the remembered row is not
    // in this list.
    int select = 0;
    // The remembered row counts only for the type it was taken from.
    const int remembered = gRememberedType.load() == type_ ? gRememberedRow.load() : -1;
    for (const ActuatorItem& it : control_->Items()) {
        // Read before addItem, count() is the index this item is about to get: with rows 4, 7, 9
        // and 7 remembered, select becomes 1. The row itself travels as item data.
        if (it.row == remembered) select = combo_->count();
        combo_->addItem(QString::fromStdString(it.name), it.row);
    }
    // activated reports only the user's choices, not setCurrentIndex, so the opening row needs the
    // direct SelectIndex call below.
    connect(combo_, qOverload<int>(&QComboBox::activated), this, &ActuatorBar::SelectIndex);
    connect(on_, &QPushButton::clicked, this, [this] { Switch(true); });
    connect(off_, &QPushButton::clicked, this, [this] { Switch(false); });
    connect(slider_, &QSlider::valueChanged, this, &ActuatorBar::MoveSlider);
    if (combo_->count() > 0) {
        combo_->setCurrentIndex(select);
        SelectIndex(select);
    }
    timer_ = new QTimer(this);
    timer_->setObjectName(IdName(kBarTimerId));
    timer_->setInterval(kBarTimerMs);
    connect(timer_, &QTimer::timeout, this, &ActuatorBar::Tick);
    timer_->start();
}

// Held outputs are tested as well as the control mode, so an output still held outside that mode
// is released too.
ActuatorBar::~ActuatorBar() {
    // No questions while being destroyed: only the outputs go back.
    if (control_->ControlMode() || control_->AnyHeld()) control_->ReleaseControl();
}

void ActuatorBar::CloseBar() {
    // Stopped first: Close may ask questions, and a tick delivered during one would work on a
    // control that is closing.
    if (timer_) timer_->stop();
    control_->Close();
}

// The row is remembered only after the control has accepted it; a refused row leaves the memory,
// the buttons and the slider as they were.
void ActuatorBar::SelectIndex(int index) {
    if (index < 0 || index >= combo_->count()) return;
    const int row = combo_->itemData(index).toInt();
    if (!control_->Select(row)) return;
    gRememberedRow.store(row);
    gRememberedType.store(type_);
    const int kind = control_->SelectedKind();
    if (kind == 1 || kind == 3) {
        slider_->hide();
        const int code = control_->ParamCode(row);
        // Type 9: the idle valve's step has no "off", the injector cuts no "on".
        on_->setVisible(!(type_ == 9 && code >= 43 && code <= 46));
        off_->setVisible(!(type_ == 9 && code == 41));
        (on_->isVisible() ? on_ : off_)->setFocus();
    } else {
        const SliderRange r = control_->Range(row);
        // setRange may clamp the value and setValue changes it; unblocked, either would reach
        // MoveSlider and send a command just because a row was selected.
        slider_->blockSignals(true);
        slider_->setRange(r.minimum, r.maximum);
        slider_->setSingleStep(r.step);
        slider_->setPageStep(r.step);
        // A negative start position means there is none: the slider keeps its old value, clamped
        // to the new range.
        if (control_->StartPosition() >= 0) slider_->setValue(control_->StartPosition());
        slider_->blockSignals(false);
        on_->hide();
        off_->hide();
        slider_->show();
        slider_->setFocus();
    }
    ShowState();
}

void ActuatorBar::ShowState() {
    const int row = control_->Selected();
    if (row < 0) return;
    const int kind = control_->SelectedKind();
    if (kind == 2) {
        int pos = -1;
        const std::string text = control_->SliderText(row, pos);
        status_->setText(QString::fromStdString(text));
        // During a command only the text is refreshed, so the handle is not pulled away from a
        // newer position the user has chosen.
        if (pos >= 0 && !busy_) {
            slider_->blockSignals(true);
            slider_->setValue(pos);
            slider_->blockSignals(false);
        }
        return;
    }
    const std::string text = control_->StatusText(row);
    status_->setText(QString::fromStdString(text));
    // The button for the opposite action becomes the default.
    const bool isOn = text == "включено";
    on_->setDefault(!isOn);
    off_->setDefault(isOn);
}

// A press during a running command is dropped, not queued as slider moves are.
void ActuatorBar::Switch(bool on) {
    const int row = control_->Selected();
    const int kind = control_->SelectedKind();
    if (row < 0 || (kind != 1 && kind != 3) || busy_) return;
    busy_ = true;
    status_->setText(QStringLiteral("?"));
    // The bar may be destroyed while the command runs, so self is tested before a member is
    // touched again.
    QPointer<ActuatorBar> self(this);
    ++commandsSent_;
    control_->SwitchActuator(row, on);
    if (!self) return;
    busy_ = false;
    ShowState();
}

void ActuatorBar::MoveSlider(int position) {
    const int row = control_->Selected();
    if (row < 0 || control_->SelectedKind() != 2) return;
    // Recorded before the busy test, so a nested call leaves its position for the loop of the
    // outer one.
    pending_ = position;
    havePending_ = true;
    if (busy_) return;  // the command on the wire takes the newest position when it is back
    busy_ = true;
    QPointer<ActuatorBar> self(this);
    // If 10 is on the wire and 11, 12 and 15 arrive, each overwrites pending_ and the next pass
    // sends only 15. The flag is cleared before sending, so a move made during the command sets it
    // again.
    while (havePending_) {
        havePending_ = false;
        const int p = pending_;
        status_->setText(QString::fromStdString(control_->PositionText(row, p)));
        ++commandsSent_;
        const int ok = control_->SetActuator(row, p);
        if (!self) return;
        // No return to the old position while a newer one waits, since that one is sent next.
        if (!ok && !havePending_ && ActuatorFamilyOf(type_) == ActuatorFamily::Kwp &&
            control_->LastPosition() >= 0) {
            // The slider goes back to the last position the ECU accepted.
            slider_->blockSignals(true);
            slider_->setValue(control_->LastPosition());
            slider_->blockSignals(false);
        }
    }
    busy_ = false;
}

void ActuatorBar::Tick() {
    // Type 9's countdowns run for every routine, also while the list is dropped down.
    const std::vector<int> redisplay = control_->Tick();
    if (combo_->view() && combo_->view()->isVisible()) return;
    const int row = control_->Selected();
    // A slider row is repainted at each tick, a button row only when the control lists it for
    // redisplay.
    if (control_->SelectedKind() == 2 ||
        std::find(redisplay.begin(), redisplay.end(), row) != redisplay.end())
        ShowState();
}

bool ActuatorBar::ComboDropped() const { return combo_->view() && combo_->view()->isVisible(); }

void ActuatorBar::CloseCombo() { combo_->hidePopup(); }

// Runs on the acquisition thread, so it touches no widget. busy_ is tested inside the queued call,
// on the bar's own thread, so a command started meanwhile keeps its "?".
void ActuatorBar::ReadStatus() {
    control_->StatusRead();
    // Shown on the user-interface thread; dropped if the bar is gone by then.
    QMetaObject::invokeMethod(this, [this] { if (!busy_) ShowState(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- own window

ActuatorBarWindow::ActuatorBarWindow(CEcuLink& link, Prompter* prompter, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Упр."));
    auto* v = new QVBoxLayout(this);
    bar_ = new ActuatorBar(link, prompter, this);
    v->addWidget(bar_);
}

void ActuatorBarWindow::closeEvent(QCloseEvent* event) {
    bar_->CloseBar();
    QDialog::closeEvent(event);
}

// Esc comes here without a close event, so the bar has to be closed on this path too.
void ActuatorBarWindow::reject() {
    bar_->CloseBar();
    QDialog::reject();
}

void ShowActuatorBar(station::Station& station, QWidget* parent) {
    CEcuLink& link = station.Link();
    // The port is opened only when needed and stays open after the window closes.
    if (!link.IsOpen() && link.OpenPort(station.GetSettings().port, false) != 1) return;
    ActuatorBarWindow w(link, station.GetPrompter(), parent);
    w.exec();
}

// The factory holds the station by reference, so the station must outlive it. The type is tested
// at each call, not when the factory is made.
live::ui::ControlPanelFactory ActuatorBarFactory(station::Station& station) {
    return [&station](QWidget* parent) -> live::ui::ControlPanel* {
        CEcuLink& link = station.Link();
        if (!link.TypeInfo()) return nullptr;
        return new ActuatorBar(link, station.GetPrompter(), parent);
    };
}

}  // namespace tarvix::ecu::service::ui
