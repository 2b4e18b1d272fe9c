// The actuator bar offscreen, against the simulated ECU.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <functional>

#include "ServiceRig.h"
#include "ecu/service/ui/ActuatorBar.h"

namespace tarvix::ecu::service::ui {
namespace {

using testing::ServiceRig;

// Gives the one QApplication the tests need before any widget exists, making it only if none is
// there yet. QApplication keeps references to argc and argv for its whole life, so they are static
// like the pointer.
QApplication& App() {
    static int argc = 1;
    static char name[] = "ecu_service_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                        : new QApplication(argc, argv);
    return *app;
}

// Searches by the row number kept in the item data, because a combo position need not equal the
// actuator row. Gives -1 when the row is not offered.
int IndexOfRow(QComboBox* combo, int row) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toInt() == row) return i;
    return -1;
}

// Looks a row up by register and bit, so the tests don't depend on its place in the table. Entries
// of kind 0 are passed over even when both numbers match; -1 means no such row.
int RowOf(int type, int reg, int bit) {
    const auto acts = EcuType(type).actuators;
    for (std::size_t i = 0; i < acts.size(); ++i)
        if (acts[i].reg == reg && acts[i].bit == bit && acts[i].kind != 0) return static_cast<int>(i);
    return -1;
}

// Follows one output from switching on to closing the window, checking both the label and what the
// simulated ECU really holds.
TEST(ActuatorBar, TypeZeroLampOnThenClosedLeavesNothingHeld) {
    App();
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    ActuatorBarWindow w(*rig.link, &rig.prompter);
    ActuatorBar& bar = *w.Bar();
    auto* combo = bar.findChild<QComboBox*>(QString::number(kBarCombo));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), static_cast<int>(bar.Control().Items().size()));
    bar.SelectIndex(IndexOfRow(combo, RowOf(0, 10, 1)));
    auto* on = bar.findChild<QPushButton*>(QString::number(kBarOn));
    auto* status = bar.findChild<QLabel*>(QString::number(kBarStatus));
    // isHidden, not isVisible: the window has not been shown yet, so isVisible would be false for
    // a button that is on offer too.
    ASSERT_FALSE(on->isHidden());
    EXPECT_TRUE(bar.findChild<QSlider*>(QString::number(kBarSlider))->isHidden());
    on->click();
    EXPECT_EQ(status->text(), QStringLiteral("включено"));
    // The label alone would prove only what the bar believes; this asks the simulated unit itself.
    EXPECT_FALSE(rig.Ecu().HeldOutputs().empty());
    // A screenshot is saved only when the variable names a directory. The window is shown just for
    // that, so an ordinary run goes on without showing it.
    if (const char* dir = std::getenv("TARVIX_GRAB_DIR")) {
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromLocal8Bit(dir) + "/bar-type0.png");
    }
    w.close();
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
    // The choice outlives the window: it is read through the class, after the close.
    EXPECT_EQ(ActuatorBar::RememberedRow(), RowOf(0, 10, 1));
}

// A prompter whose wait-for-link dialog lets the slider move twice while the command is
// on the wire.
class MovingPrompter final : public Prompter {
public:
    void Message(std::string_view, MsgIcon, std::string_view, bool, bool) override {}
    bool AskYesNo(std::string_view, std::string_view) override { return false; }
    // Runs the hook before the single probe, so what the hook does to the bar happens while the
    // outer MoveSlider call has not returned.
    bool WaitForLink(std::string_view, const std::function<bool()>& probe, int) override {
        if (duringWait) duringWait();
        return probe();
    }
    std::function<void()> duringWait;
};

// Moves made during a pending command must collapse into one follow-up with the latest value,
// instead of queueing.
TEST(ActuatorBar, SliderMovesWhileACommandIsOnTheWireSendOnlyTheNewest) {
    App();
    MovingPrompter moving;
    ServiceRig rig(2, {}, &moving);
    ASSERT_TRUE(rig.Open());
    ActuatorBar bar(*rig.link, &moving);
    auto* combo = bar.findChild<QComboBox*>(QString::number(kBarCombo));
    bar.SelectIndex(IndexOfRow(combo, RowOf(2, 65, 1)));
    ASSERT_FALSE(bar.findChild<QSlider*>(QString::number(kBarSlider))->isHidden());
    // Silence on 0x30, the first byte of the commands looked for below, drives the link into
    // WaitForLink and so into the hook.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.silence = {1, 0x30}; });
    moving.duringWait = [&] {
        moving.duringWait = nullptr;
        bar.MoveSlider(100);
        bar.MoveSlider(110);
    };
    const int before = bar.CommandsSent();
    bar.MoveSlider(90);
    // Two for three moves: 90 is on the wire, 100 and 110 arrive during its wait, and only 110
    // follows it.
    EXPECT_EQ(bar.CommandsSent() - before, 2);
    const auto reqs = rig.Ecu().Stats().lastRequests;
    // Compares the whole request, value byte last. 0x41 is 65, the register of the row selected
    // above.
    auto sent = [&](std::uint8_t v) {
        return std::find(reqs.begin(), reqs.end(), std::vector<std::uint8_t>{0x30, 0x41, 0x07, v}) != reqs.end();
    };
    EXPECT_TRUE(sent(110));
    EXPECT_FALSE(sent(100));
    bar.CloseBar();
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

// Two rows of type 9 each allow one of the two buttons; afterwards the remembered selection must
// not carry over to a type it was not made on.
TEST(ActuatorBar, TypeNineHidesTheImpossibleButtonAndTheRememberedRowIsCheckedByType) {
    App();
    ServiceRig rig(9, [] { sim::SimConfig c; c.start = sim::EngineStart::Stopped; return c; }());
    ASSERT_TRUE(rig.Open());
    ActuatorBar bar(*rig.link, &rig.prompter);
    auto* combo = bar.findChild<QComboBox*>(QString::number(kBarCombo));
    auto* on = bar.findChild<QPushButton*>(QString::number(kBarOn));
    auto* off = bar.findChild<QPushButton*>(QString::number(kBarOff));
    const auto acts = EcuType(9).actuators;
    // Found by parameter code instead of a fixed row number; -1 stays if the code is absent.
    int inj = -1, step = -1;
    for (std::size_t i = 0; i < acts.size(); ++i) {
        if (acts[i].paramCode == 43) inj = static_cast<int>(i);
        if (acts[i].paramCode == 41) step = static_cast<int>(i);
    }
    bar.SelectIndex(IndexOfRow(combo, inj));
    EXPECT_TRUE(on->isHidden());
    EXPECT_FALSE(off->isHidden());
    // The second selection reverses both buttons, so a button hidden for the earlier row must be
    // shown again.
    bar.SelectIndex(IndexOfRow(combo, step));
    EXPECT_FALSE(on->isHidden());
    EXPECT_TRUE(off->isHidden());
    bar.CloseBar();
    // A row remembered on type 9 means nothing on type 4: its bar starts at its first row.
    ServiceRig four(4);
    ASSERT_TRUE(four.Open());
    ActuatorBar other(*four.link, &four.prompter);
    // Compared with the row of the first offered item, since the list position and the row number
    // are different things.
    EXPECT_EQ(other.Control().Selected(), other.Control().Items().front().row);
    other.CloseBar();
}

}  // namespace
}  // namespace tarvix::ecu::service::ui
