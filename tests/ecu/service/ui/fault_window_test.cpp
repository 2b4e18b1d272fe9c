// The fault window and the freeze-frame dialog offscreen, against the simulated ECU.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "ServiceRig.h"
#include "ecu/service/ui/FaultWindow.h"

namespace tarvix::ecu::service::ui {
namespace {

using testing::ServiceRig;

// The argument storage is static because QApplication refers to argc and argv for as long as it
// lives.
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

// Texts come in display order, so comparing the result with a list checks the number of rows and
// their order as well.
QStringList Column(QTreeWidget* list, int col) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(col);
    return out;
}

// Does nothing unless the variable names a directory; only then is the widget shown, so that it is
// laid out before the grab.
void SaveGrab(QWidget& w, const char* name) {
    if (const char* dir = std::getenv("TARVIX_GRAB_DIR")) {
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromLocal8Bit(dir) + "/" + name);
    }
}

// Covers the first list, the guard against a held Enter, and the list after clearing. No tick is
// needed before the first checks: Open has already filled the rows.
TEST(FaultWindow, TypeZeroColumnsRowsAndClearing) {
    App();
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    FaultWindow w(*rig.link);
    ASSERT_TRUE(w.Open());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Ошибки"));
    auto* h = w.List()->headerItem();
    ASSERT_EQ(h->columnCount(), 5);
    EXPECT_EQ(h->text(0), QStringLiteral("код"));
    EXPECT_EQ(h->text(3), QStringLiteral("многокр."));
    EXPECT_EQ(w.List()->columnWidth(0), 50);
    EXPECT_EQ(w.List()->columnWidth(2), 65);
    EXPECT_EQ(Column(w.List(), 0), (QStringList{"19", "24", "35"}));
    EXPECT_EQ(Column(w.List(), 1), (QStringList{"+", "", ""}));
    SaveGrab(w, "faults-type0.png");
    auto* clear = w.findChild<QPushButton*>(QString::number(kFaultClear));
    ASSERT_NE(clear, nullptr);
    // Either is enough, because a window that was never shown need not have given its button the
    // focus.
    EXPECT_TRUE(clear->hasFocus() || clear->isDefault());
    // An auto-repeated Enter (held since the command panel) clears nothing.
    const int before = rig.Requests();
    // The last argument marks the event as an auto-repeat. sendEvent delivers it before returning,
    // so the request count can be compared at once.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(clear, &held);
    EXPECT_EQ(rig.Requests(), before);
    clear->click();
    EXPECT_GT(rig.Requests(), before);
    // The test drives time by hand: the clock moves one timer period and then the tick is called
    // directly.
    rig.clock.Advance(kFaultTimerMs);
    w.Tick();
    // Codes 24 and 35 are gone. 19 stays, the one marked with a plus before the clearing.
    EXPECT_EQ(Column(w.List(), 0), (QStringList{"19"}));
}

// On this type most ticks only count; the list is read again on the 34th.
TEST(FaultWindow, TypeTwoCountsThirtyThreeTicksThenRefreshes) {
    App();
    ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    FaultWindow w(*rig.link);
    ASSERT_TRUE(w.Open());
    ASSERT_EQ(w.List()->topLevelItemCount(), 5);
    // A code without a known description still gets a row, with its number in the text. Column 3
    // holds the description here, while on type 0 it has another heading.
    EXPECT_EQ(w.List()->topLevelItem(4)->text(3), QStringLiteral("Неизвестный код ошибки 8888"));
    SaveGrab(w, "faults-type2.png");
    // The opening's list stays for 33 ticks without a request.
    const int before = rig.Requests();
    for (int i = 0; i < 33; ++i) w.Tick();
    EXPECT_EQ(rig.Requests(), before);
    w.Tick();
    EXPECT_GT(rig.Requests(), before);
    // The count includes the tick that refreshed and does not start over with it.
    EXPECT_EQ(w.Ticks(), 34);
}

TEST(FaultWindow, ClearOnTypeTwoStartsTheRefreshAtOnce) {
    App();
    ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    FaultWindow w(*rig.link);
    ASSERT_TRUE(w.Open());
    // Clearing cuts the countdown short: one tick is enough here, where an untouched window needs
    // 34. Of the five codes one remains.
    w.Clear();
    w.Tick();
    EXPECT_EQ(Column(w.List(), 0), (QStringList{"0102"}));
}

TEST(FaultWindow, TypeFourHasNoClearButton) {
    App();
    ServiceRig rig(4);
    ASSERT_TRUE(rig.Open());
    FaultWindow w(*rig.link);
    ASSERT_TRUE(w.Open());
    // The button is still among the children and only hidden, so the lookup finds it.
    EXPECT_TRUE(w.findChild<QPushButton*>(QString::number(kFaultClear))->isHidden());
    EXPECT_EQ(w.List()->headerItem()->columnCount(), 2);
}

TEST(FaultWindow, AFailingTickEndsTheWindowAsFailed) {
    App();
    ServiceRig rig(11);
    ASSERT_TRUE(rig.Open());
    FaultWindow w(*rig.link);
    ASSERT_TRUE(w.Open());
    // Power is cut only after Open has succeeded, so it is the tick that meets the failure.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
    rig.prompter.maxProbes = 1;
    w.Tick();
    EXPECT_EQ(w.result(), kFaultWindowFailed);
}

TEST(FreezeDialog, TypeNineFieldsIconsAndRecords) {
    App();
    ServiceRig rig(9);
    ASSERT_TRUE(rig.Open());
    FaultWindow w(*rig.link);
    ASSERT_TRUE(w.Open());
    SaveGrab(w, "faults-type9.png");
    // With this off, OpenFreezeFrame returns and leaves the dialog in lastFreeze; a modal run
    // would hold the test until someone closed it.
    w.runFreezeModal = false;
    // The current row decides which code's frame is opened, so it must be set before each call.
    w.List()->setCurrentItem(w.List()->topLevelItem(0));
    w.OpenFreezeFrame();
    ASSERT_NE(w.lastFreeze, nullptr);
    FreezeDialog& f = *w.lastFreeze;
    EXPECT_EQ(f.windowTitle(),
              QStringLiteral("Ошибка 0102 - Датчик расхода воздуха. Замыкание сигн. цепи на землю или обрыв"));
    // Fields are looked up by control number, and the expected text includes the unit.
    EXPECT_EQ(f.Field(4109), QStringLiteral("1.5 сек"));
    EXPECT_EQ(f.Field(4110), QStringLiteral("2 цикл."));
    EXPECT_EQ(f.IconShown(4093), kIconFirstStatus);
    EXPECT_EQ(f.IconShown(4094), kIconNoStatus);
    EXPECT_EQ(f.List()->topLevelItemCount(), 4);
    EXPECT_EQ(f.List()->headerItem()->text(1), QStringLiteral("Обороты n40, об/мин"));
    SaveGrab(f, "freeze-0102.png");
    // The second code keeps one record: its second is empty.
    w.List()->setCurrentItem(w.List()->topLevelItem(1));
    w.OpenFreezeFrame();
    // Read through lastFreeze again, as f was bound to the dialog of the first code.
    EXPECT_EQ(w.lastFreeze->List()->topLevelItemCount(), 1);
}

}  // namespace
}  // namespace tarvix::ecu::service::ui
