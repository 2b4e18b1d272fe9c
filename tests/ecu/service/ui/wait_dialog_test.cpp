// The waiting dialog offscreen: its controls, and the timer's three outcomes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ecu/service/ui/WaitDialog.h"

namespace tarvix::ecu::service::ui {
namespace {

// Static argc and argv stay alive as long as the application, which keeps references to them.
QApplication& App() {
    static int argc = 1;
    static char name[] = "ecu_service_ui_tests";
    static char* argv[] = {name, nullptr};
    // One application for the whole binary: another test file may have made it already.
    static QApplication* app = QCoreApplication::instance()
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// Builds a successful reading. The text goes through SpeedText, so it has the same form as the
// number it comes with.
WaitSample Sample(ConditionState st, double rpm) {
    WaitSample s;
    s.state = st;
    s.haveSpeed = true;
    s.speed = rpm;
    s.speedText = SpeedText(rpm);
    return s;
}

TEST(WaitDialog, ShowsPromptAndSpeedAndClosesWhenTheConditionHolds) {
    App();
    WaitRequest shape;
    shape.prompt = kLowSpeedPrompt;
    int ticks = 0;
    // The first tick gives NotYet with 1800 - 400 = 1400, the second gives Holds with 1000. The
    // 2400 of the opening sample comes from the constructor argument, not from this function.
    WaitDialog dlg(shape, Sample(ConditionState::NotYet, 2400), [&] {
        ++ticks;
        return Sample(ticks < 2 ? ConditionState::NotYet : ConditionState::Holds, 1800 - ticks * 400.0);
    });
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("ТАРВИКС"));
    auto* prompt = dlg.findChild<QLabel*>(QString::number(kWaitPrompt));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text(), QStringLiteral("Сбросьте обороты"));
    // Shown before any tick: the dialog starts from the sample it was given.
    EXPECT_EQ(dlg.SpeedShown(), QStringLiteral("2400"));
    auto* cont = dlg.findChild<QPushButton*>(QString::number(kWaitContinue));
    ASSERT_NE(cont, nullptr);
    EXPECT_FALSE(cont->isHidden());
    EXPECT_EQ(cont->text(), QStringLiteral("&Продолжить (Enter)"));
    dlg.Tick();
    EXPECT_EQ(dlg.SpeedShown(), QStringLiteral("1400"));
    // A sample that is NotYet updates the speed and leaves the dialog unaccepted.
    EXPECT_EQ(dlg.result(), 0);
    dlg.Tick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// A condition that cannot be skipped has no way on but the reading itself, and a reading that
// fails ends the wait.
TEST(WaitDialog, AFailedReadRejectsAndContinueIsHiddenWhenNotAllowed) {
    App();
    WaitRequest shape;
    shape.prompt = "Заглушите двигатель";
    shape.continueAllowed = false;
    // Left at its defaults, the sample stands for a read that failed.
    WaitSample failed;
    WaitDialog dlg(shape, Sample(ConditionState::NotYet, 800), [&] { return failed; });
    EXPECT_TRUE(dlg.findChild<QPushButton*>(QString::number(kWaitContinue))->isHidden());
    dlg.Tick();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // The failed sample carries no speed, so the last good one stays on display.
    EXPECT_EQ(dlg.SpeedShown(), QStringLiteral("800"));
}

}  // namespace
}  // namespace tarvix::ecu::service::ui
