// The live window from the panel against the simulated ECU on real threads: the set
// choice, the title, the menus and their enable rules, F9, the digits, the screen-time
// bounds, F2/F6/Esc while polling, the replay window's fit and its way back.
#include <gtest/gtest.h>

#include <QAction>
#include <functional>
#include <QAbstractButton>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QProcess>
#include <QPrintPreviewWidget>
#include <QPageSetupDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QTest>
#include <QTreeWidget>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>

#include "open_live.h"
#include "live_workstation_test.h"
#include "UiTestSupport.h"
#include "ecu/service/ui/ActuatorBar.h"
#include "ecu/link/LinkTimer.h"
#include "live/ui/LiveWindow.h"
#include "platform/Clock.h"
#include "sets/ui/ChooseSet.h"
#include "shell/Config.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::live::ui {
namespace {

using shell::ui::testing::OnNextDialog;

class LiveWindowTest : public testing::LiveWorkstationTest {
protected:
    // Opens the live window choosing the standard set of that name.
    void Open(const QString& set) {
        testing::OpenLiveWindow(*ws_, set);
        // Keys reach the window's accelerators only while it is the active one.
        ws_->Frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ws_->Frame()));
    }
    void Wait(int ms) { QTest::qWait(ms); }
    // A key to the view with the main window active (a closed modal dialog gives the
    // activation back only later).
    void Key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ws_->Frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ws_->Frame()));
        QTest::keyClick(Frame()->View(), k, mods);
    }
    COscFrame* Frame() { return live_->Frame(); }
    QAction* A(int id) { return Frame()->Action(id); }

};

TEST_F(LiveWindowTest, ItsMenuStandsInTheMainWindowsMenuBarWhileItIsActiveAndItsKeysStillWork) {
    const QStringList own = shell::ui::testing::VisibleMenuTexts(ws_->Frame());
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    QStringList menu3010;
    for (QAction* a : Frame()->Menu()->actions()) menu3010 << a->text();
    ASSERT_GE(menu3010.size(), 3);
    EXPECT_EQ(menu3010.mid(0, 3), (QStringList{QStringLiteral("Уже (-)"), QStringLiteral("Шире (+)"), QStringLiteral("Набор F2")}));
    EXPECT_EQ(shell::ui::testing::VisibleMenuTexts(ws_->Frame()), menu3010);
    EXPECT_FALSE(Frame()->Menu()->isVisible());  // not twice
    // It has no toolbar of its own: the main window's stays.
    int mainTools = 0;
    for (QToolBar* t : ws_->Frame()->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (t->objectName() == QStringLiteral("childToolbar")) continue;
        ++mainTools;
        EXPECT_TRUE(t->isVisible()) << t->objectName().toStdString();
    }
    EXPECT_GE(mainTools, 1);
    // The accelerators of table 3010 still reach the window.
    Key(Qt::Key_F9);
    EXPECT_EQ(A(kCmdStopStart)->text(), QStringLiteral("Старт (F9)"));
    EXPECT_TRUE(shell::ui::testing::VisibleMenuTexts(ws_->Frame()).contains(QStringLiteral("Старт (F9)")));
    shell::ui::testing::MaybeSave(ws_->Frame(), "live_menu_in_main_window");
    Key(Qt::Key_F9);
    EXPECT_EQ(A(kCmdStopStart)->text(), QStringLiteral("Стоп (F9)"));
    // Closed: the main window's own menu again.
    Key(Qt::Key_Escape);
    for (int i = 0; i < 100 && Frame(); ++i) Wait(20);
    ASSERT_EQ(Frame(), nullptr);
    EXPECT_EQ(shell::ui::testing::VisibleMenuTexts(ws_->Frame()), own);
}

TEST_F(LiveWindowTest, OpensFromThePanelPollsAndFollowsItsMenus) {
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    EXPECT_EQ(ws_->Frame()->windowTitle(),
              QString::fromStdString(LiveTitle(st_->Ecu().TypeName(), "Стандартная группа", "1-й набор")));
    LiveModel& m = st_->LiveData();
    EXPECT_EQ(m.set.source, kSourceLive);
    EXPECT_GT(m.set.count, 0);
    EXPECT_EQ(st_->GetSettings().curSet, m.set.setId);
    Wait(700);
    EXPECT_GT(m.ring.Stored(), 5u);
    EXPECT_GT(Frame()->View()->Repaints(), 2);
    // Running: the cursor and print popups and the record item are grey.
    EXPECT_FALSE(Frame()->Popup(QStringLiteral("Визир"))->menuAction()->isEnabled());
    EXPECT_FALSE(Frame()->Popup(QStringLiteral("&Печать"))->menuAction()->isEnabled());
    EXPECT_FALSE(A(kCmdRecord)->isEnabled());
    EXPECT_EQ(A(kCmdStopStart)->text(), QStringLiteral("Стоп (F9)"));
    QTest::keyClick(Frame()->View(), Qt::Key_F9);
    EXPECT_EQ(A(kCmdStopStart)->text(), QStringLiteral("Старт (F9)"));
    EXPECT_TRUE(Frame()->Popup(QStringLiteral("Визир"))->menuAction()->isEnabled());
    EXPECT_TRUE(A(kCmdRecord)->isEnabled());
    EXPECT_EQ(Frame()->View()->State().cursor1, kNewest - 1);
    EXPECT_EQ(Frame()->View()->State().cursor2, kNewest);
    QTest::keyClick(Frame()->View(), Qt::Key_F9);
    EXPECT_EQ(A(kCmdStopStart)->text(), QStringLiteral("Стоп (F9)"));
    // Digits toggle shown; beyond the count nothing happens.
    const int shown = CountShown(m.set);
    QTest::keyClick(Frame()->View(), Qt::Key_1);
    EXPECT_EQ(CountShown(m.set), shown - 1);
    QTest::keyClick(Frame()->View(), Qt::Key_1);
    EXPECT_EQ(CountShown(m.set), shown);
    const ParamSet before = m.set;
    QTest::keyClick(Frame()->View(), static_cast<Qt::Key>(Qt::Key_1 + m.set.count));
    EXPECT_EQ(std::memcmp(&before, &m.set, sizeof before), 0);
    // Screen time at its bounds.
    st_->GetSettings().screenTime = MaxScreenTime(st_->Ecu().PollPeriodMs());
    Frame()->UpdateMenus();
    EXPECT_FALSE(A(kCmdNarrower)->isEnabled());
    EXPECT_TRUE(A(kCmdWider)->isEnabled());
    st_->GetSettings().screenTime = kMinScreenTimeUnits;
    Frame()->UpdateMenus();
    EXPECT_TRUE(A(kCmdNarrower)->isEnabled());
    EXPECT_FALSE(A(kCmdWider)->isEnabled());
    // 40157 again raises this window.
    COscFrame* first = Frame();
    ws_->Run(shell::Operation::LiveWindow, QStringLiteral("&Параметры"));
    EXPECT_EQ(Frame(), first);
    // TARVIX_LIVE_GRAB_MS: poll that much longer before the picture (to look at it).
    if (const int more = qEnvironmentVariableIntValue("TARVIX_LIVE_GRAB_MS"); more > 0) Wait(more);
    shell::ui::testing::MaybeSave(ws_->Frame(), "live_window");
    EXPECT_TRUE(prompter_.shown.empty());
    // Esc closes it; the title comes back.
    QTest::keyClick(Frame()->View(), Qt::Key_Escape);
    Wait(50);
    EXPECT_EQ(Frame(), nullptr);
    EXPECT_EQ(ws_->Frame()->windowTitle(), QStringLiteral("ТАРВИКС"));
    EXPECT_FALSE(m.acquisition.Running());
}

TEST_F(LiveWindowTest, NextSetAndACancelledChoiceWhilePolling) {
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    LiveModel& m = st_->LiveData();
    const std::int32_t first = m.set.setId;
    Wait(200);
    QTest::keyClick(Frame()->View(), Qt::Key_F6);
    EXPECT_NE(m.set.setId, first);
    EXPECT_EQ(m.setName, "2-й набор");
    EXPECT_TRUE(m.acquisition.Running());
    QTest::keyClick(Frame()->View(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(m.set.setId, first);
    Wait(200);
    // F2, another set picked, then Cancel: the window still shows the set it showed.
    OnNextDialog([](QDialog* d) {
        auto* tree = d->findChild<QTreeWidget*>(QString::number(sets::ui::kTree));
        tree->setCurrentItem(tree->findItems(QStringLiteral("3-й набор"), Qt::MatchExactly | Qt::MatchRecursive).front());
        d->reject();
    });
    Key(Qt::Key_F2);
    EXPECT_EQ(m.setName, "1-й набор");
    EXPECT_EQ(ws_->Frame()->windowTitle(),
              QString::fromStdString(LiveTitle(st_->Ecu().TypeName(), "Стандартная группа", "1-й набор")));
    // F2 and OK on another set: installed and polled.
    OnNextDialog([](QDialog* d) {
        auto* tree = d->findChild<QTreeWidget*>(QString::number(sets::ui::kTree));
        tree->setCurrentItem(tree->findItems(QStringLiteral("3-й набор"), Qt::MatchExactly | Qt::MatchRecursive).front());
        static_cast<sets::ui::SetsDialog*>(d)->Choose();
    });
    Key(Qt::Key_F2);
    EXPECT_EQ(m.setName, "3-й набор");
    const auto stored = m.ring.Stored();
    Wait(300);
    EXPECT_GT(m.ring.Stored(), stored);
    live_->CloseWindow();
    Wait(20);
}

TEST_F(LiveWindowTest, AReplayFitsItsScreenTimeAndSwitchesBackAfterClosingTheLink) {
    LiveModel& m = st_->LiveData();
    ClearParamSet(m.set);
    const int rows[] = {1, 2};
    SetOfRows(m.set, st_->Ecu().Params(), rows);
    m.set.source = kSourceRecord;
    m.snapshot.Clear();
    // 30 frames over 3 s with a poll period of 100 ms (type 3): 4 500 000.
    st_->SelectEcuType(3);
    for (int k = 0; k < 30; ++k)
        m.snapshot.frames[static_cast<std::size_t>(kRingFrames - 30 + k)].stamp =
            1000000u + static_cast<std::uint32_t>(k) * 3000000u / 29u;
    m.snapshot.frames[kNewest].stamp = 4000000u;
    live_->OpenReplayWindow("Запись 1", 0);
    ASSERT_NE(Frame(), nullptr);
    EXPECT_EQ(st_->Ecu().PollPeriodMs(), 100);
    EXPECT_EQ(st_->GetSettings().screenTime, 4500000);
    EXPECT_EQ(ws_->Frame()->windowTitle(), QStringLiteral("Запись 1"));
    EXPECT_EQ(Frame()->Menu()->objectName(), QString::number(kMenuReplay));
    EXPECT_EQ(A(kCmdStopStart), nullptr);
    EXPECT_EQ(A(kCmdSet), nullptr);
    EXPECT_FALSE(Frame()->View()->State().running);
    EXPECT_TRUE(live_->ShowsLoadedRecord());
    live_->CloseWindow();
    Wait(20);
    EXPECT_EQ(st_->Ecu().Type(), 0);
    EXPECT_FALSE(st_->Link().IsOpen());
}

TEST_F(LiveWindowTest, AnEmptyChoiceIsNoSet) {
    // The dialog's OK on a group item: nothing chosen, the dialog stays; Cancel then.
    OnNextDialog([](QDialog* d) {
        static_cast<sets::ui::SetsDialog*>(d)->Choose();
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    ws_->Run(shell::Operation::LiveWindow, QStringLiteral("&Параметры"));
    EXPECT_EQ(Frame(), nullptr);
}

}  // namespace
}  // namespace tarvix::live::ui

namespace tarvix::live::ui {
namespace {

// The graph in the window: strips while polling, a full redraw with the cursors after F9,
// the arrows moving cursor 1, the black background, F8's dialog and the print items.
TEST_F(LiveWindowTest, TheGraphScrollsWhileRunningAndShowsCursorsStopped) {
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    Frame()->resize(1000, 600);
    COscView* v = Frame()->View();
    bool strip = false;
    for (int i = 0; i < 40 && !strip; ++i) {
        Wait(50);
        strip = v->LastRepaintWasStrip();
    }
    EXPECT_TRUE(strip);  // running repaints redraw only the uncovered strip
    {
        // The window's pixels scrolled with the graph and took only what changed: with the
        // acquisition held and the queued repaints done, they are the back buffer's.
        // (A failing frame shows the status line and relays the window out, a full
        // redraw: then the hold is tried again.)
        bool held = false;
        for (int attempt = 0; attempt < 10 && !held; ++attempt) {
            for (int i = 0; i < 40 && !v->LastRepaintWasStrip(); ++i) Wait(50);
            st_->LiveData().PauseAcquisition();
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            held = v->LastRepaintWasStrip();
            if (!held) st_->LiveData().ResumeAcquisition();
        }
        ASSERT_TRUE(held);
        // What the window system shows of the view.
        const QImage screen = QGuiApplication::primaryScreen()
                                  ->grabWindow(ws_->Frame()->winId())
                                  .toImage()
                                  .copy(QRect(v->mapTo(ws_->Frame(), QPoint(0, 0)), v->size()))
                                  .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), v->size());
        const QImage& back = v->BackBuffer();
        int differ = 0;
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x) differ += screen.pixel(x, y) != back.pixel(x, y);
        EXPECT_EQ(differ, 0);
        st_->LiveData().ResumeAcquisition();
    }
    // Enough frames for the cursors to move between: a loaded machine polls slower.
    for (int i = 0; i < 100 && st_->LiveData().ring.Stored() < 20; ++i) Wait(50);
    ASSERT_GE(st_->LiveData().ring.Stored(), 20u);
    shell::ui::testing::MaybeSave(ws_->Frame(), "live_graph_white_running");
    // Frames a poll period apart lie pixels apart at a short screen time, so cursor 1's line
    // (the second newest frame) does not cover cursor 2's (the newest).
    st_->GetSettings().screenTime = 4000000;
    QTest::keyClick(v, Qt::Key_F9);
    // The stopped picture comes with the next repaint.
    auto redPixels = [v] {
        const QImage& img = v->BackBuffer();
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) red += img.pixel(x, y) == qRgb(255, 0, 0);
        return red;
    };
    for (int i = 0; i < 40 && (v->LastRepaintWasStrip() || redPixels() <= 20); ++i) Wait(50);
    EXPECT_FALSE(v->LastRepaintWasStrip());
    EXPECT_GT(redPixels(), 20);  // cursor 2's line across the bands
    shell::ui::testing::MaybeSave(ws_->Frame(), "live_graph_white_stopped");
    const int c1 = v->State().cursor1;
    QTest::keyClick(v, Qt::Key_Right);
    EXPECT_EQ(v->State().cursor1, c1 - 1);
    QTest::keyClick(v, Qt::Key_Left);
    EXPECT_EQ(v->State().cursor1, c1);
    st_->GetSettings().screenTime = 144000000;  // the curves back at the left edge
    EXPECT_TRUE(A(kCmdPreview)->isEnabled());
    EXPECT_TRUE(A(kCmdPrint)->isEnabled());
    live_->Command(kCmdBlack);
    EXPECT_EQ(st_->GetSettings().notebook, 1);
    EXPECT_TRUE(A(kCmdBlack)->isChecked());
    Wait(100);
    EXPECT_EQ(v->BackBuffer().pixel(500, 40), qRgb(0, 0, 0));
    shell::ui::testing::MaybeSave(ws_->Frame(), "live_graph_black_stopped");
    QTest::keyClick(v, Qt::Key_F9);
    Wait(400);
    shell::ui::testing::MaybeSave(ws_->Frame(), "live_graph_black_running");
    live_->Command(kCmdBlack);
    // F8: the scale limits dialog over the window.
    bool seen = false;
    OnNextDialog([&seen](QDialog* d) {
        seen = d->objectName() == QStringLiteral("3079");
        d->reject();
    });
    QTest::keyClick(v, Qt::Key_F8);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(prompter_.shown.empty());
}

}  // namespace
}  // namespace tarvix::live::ui

namespace tarvix::live::ui {
namespace {

// --- F5: the control panel docked at the top, handed to the acquisition thread ---

// What the live window and its acquisition thread did with a panel (outlives it).
struct PanelLog {
    std::atomic<int> reads{0};
    int closes = 0;
    bool frameStoodAtClose = false;
    int made = 0;
};

class CountingPanel final : public QWidget, public ControlPanel {
public:
    CountingPanel(QWidget* parent, PanelLog& log, QPointer<COscFrame> frame)
        : QWidget(parent), log_(log), frame_(frame) {
        setObjectName(QStringLiteral("3052"));
        setMinimumHeight(30);
        ++log_.made;
    }
    QWidget* Widget() override { return this; }
    bool InControlMode() const override { return true; }
    void ReadStatus() override { log_.reads.fetch_add(1); }
    void ClosePanel() override {
        ++log_.closes;
        log_.frameStoodAtClose = !frame_.isNull() && frame_->isVisible();
    }
    bool ComboDropped() const override { return false; }
    void CloseCombo() override {}

private:
    PanelLog& log_;
    QPointer<COscFrame> frame_;
};

TEST_F(LiveWindowTest, F5DocksThePanelUnderTheMenuAndTheAcquisitionReadsItsStatus) {
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    // Without a maker the item does nothing.
    QTest::keyClick(Frame()->View(), Qt::Key_F5);
    EXPECT_FALSE(live_->ActuatorBarExists());
    EXPECT_EQ(A(kCmdControl)->text(), QStringLiteral("Упр.F5"));

    PanelLog log;
    QPointer<QWidget> panel;
    live_->SetControlPanelFactory([&](QWidget* parent) {
        auto* p = new CountingPanel(parent, log, QPointer<COscFrame>(Frame()));
        panel = p;
        return p;
    });
    Key(Qt::Key_F5);
    ASSERT_FALSE(panel.isNull());
    EXPECT_TRUE(live_->ActuatorBarExists());
    EXPECT_EQ(A(kCmdControl)->text(), QStringLiteral("Стоп упр.F5"));
    // Docked at the top: under the menu bar (the main window's while the frame is active),
    // above the graph.
    Wait(50);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GE(panel->y(), Frame()->Menu()->isVisible() ? Frame()->Menu()->geometry().bottom() : 0);
    EXPECT_GE(Frame()->View()->y(), panel->geometry().bottom());
    shell::ui::testing::MaybeSave(Frame(), "live_panel_docked");
    // In control mode the thread reads the panel's status about once a second, and
    // frames in between.
    const std::size_t stored = st_->LiveData().ring.Stored();
    Wait(2300);
    EXPECT_GE(log.reads.load(), 2);
    EXPECT_LE(log.reads.load(), 4);
    EXPECT_GT(st_->LiveData().ring.Stored(), stored);
    // F5 again: closed in its handler, gone, and no longer read.
    Key(Qt::Key_F5);
    EXPECT_EQ(log.closes, 1);
    EXPECT_TRUE(panel.isNull());
    EXPECT_FALSE(live_->ActuatorBarExists());
    EXPECT_EQ(A(kCmdControl)->text(), QStringLiteral("Упр.F5"));
    const int reads = log.reads.load();
    Wait(1300);
    EXPECT_EQ(log.reads.load(), reads);

    // Closing the window closes the panel first, while the frame still stands.
    Key(Qt::Key_F5);
    ASSERT_EQ(log.made, 2);
    ASSERT_FALSE(panel.isNull());
    live_->CloseWindow();
    EXPECT_EQ(log.closes, 2);
    EXPECT_TRUE(log.frameStoodAtClose);
    Wait(20);
    EXPECT_EQ(Frame(), nullptr);
}

TEST_F(LiveWindowTest, TheActuatorBarDockedOnF5GivesControlBackWhenHiddenAndWhenTheMainWindowCloses) {
    live_->SetControlPanelFactory(ecu::service::ui::ActuatorBarFactory(*st_));
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    auto held = [this] { return st_->Simulator().Ecu()->HeldOutputs(); };
    // The lamp (register 10, bit 1) switched on from the docked bar.
    auto lampOn = [this] {
        auto* bar = Frame()->findChild<ecu::service::ui::ActuatorBar*>(QString::number(ecu::service::ui::kBarTemplate));
        ASSERT_NE(bar, nullptr);
        auto* combo = bar->findChild<QComboBox*>(QString::number(ecu::service::ui::kBarCombo));
        const auto acts = st_->Ecu().Info().actuators;
        int index = -1;
        for (int i = 0; i < combo->count(); ++i) {
            const auto& a = acts[static_cast<std::size_t>(combo->itemData(i).toInt())];
            if (a.reg == 10 && a.bit == 1) index = i;
        }
        ASSERT_GE(index, 0);
        bar->SelectIndex(index);
        bar->findChild<QPushButton*>(QString::number(ecu::service::ui::kBarOn))->click();
        EXPECT_EQ(bar->findChild<QLabel*>(QString::number(ecu::service::ui::kBarStatus))->text(),
                  QStringLiteral("включено"));
    };
    Key(Qt::Key_F5);
    ASSERT_TRUE(live_->ActuatorBarExists());
    lampOn();
    EXPECT_FALSE(held().empty());
    // The view hands the focus back to the bar's control it came from.
    auto* combo = Frame()->findChild<QComboBox*>(QString::number(ecu::service::ui::kBarCombo));
    combo->setFocus();
    Wait(10);
    ASSERT_EQ(QApplication::focusWidget(), combo);
    Frame()->View()->setFocus();
    Wait(10);
    EXPECT_EQ(QApplication::focusWidget(), combo);
    Wait(1200);  // polling and the bar's status read share the link meanwhile
    shell::ui::testing::MaybeSave(Frame(), "live_actuator_bar");
    Key(Qt::Key_F5);
    EXPECT_FALSE(live_->ActuatorBarExists());
    EXPECT_TRUE(held().empty()) << held().front();

    Key(Qt::Key_F5);
    lampOn();
    EXPECT_FALSE(held().empty());
    // Closing the main window closes only the live window, which gives control back.
    ws_->Frame()->close();
    Wait(20);
    EXPECT_EQ(Frame(), nullptr);
    EXPECT_TRUE(held().empty()) << held().front();
}

// The appearance dialog of the main window sets the same two options as "Вид": the live
// window's check marks and picture follow it.
TEST_F(LiveWindowTest, TheAppearanceDialogsOptionsReachTheOpenWindow) {
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    COscView* v = Frame()->View();
    EXPECT_FALSE(A(kCmdBlack)->isChecked());
    EXPECT_TRUE(A(kCmdLimits)->isChecked());
    OnNextDialog([](QDialog* d) {
        d->findChild<QAbstractButton*>(shell::ui::IdName(shell::ui::kAppearanceNotebook))->click();
        d->findChild<QAbstractButton*>(shell::ui::IdName(shell::ui::kAppearanceShowLimits))->setChecked(false);
        d->accept();
    });
    ws_->ChooseAppearance();
    EXPECT_EQ(st_->GetSettings().notebook, 1);
    EXPECT_TRUE(A(kCmdBlack)->isChecked());
    EXPECT_FALSE(A(kCmdLimits)->isChecked());
    // Redrawn black, with the narrower label panel (108 instead of 144).
    for (int i = 0; i < 40 && v->BackBuffer().pixel(500, 40) != qRgb(0, 0, 0); ++i) Wait(50);
    EXPECT_EQ(v->BackBuffer().pixel(500, 40), qRgb(0, 0, 0));
    EXPECT_EQ(v->BackBuffer().pixel(120, 40), qRgb(0, 0, 0));
}

// Preview, print and set-up from the stopped window, each in its dialog with Printing()
// true meanwhile; the print dialog's file entry gives the one printed page.
TEST_F(LiveWindowTest, PreviewPrintAndSetUpRunInTheirDialogs) {
    Open(QStringLiteral("1-й набор"));
    ASSERT_NE(Frame(), nullptr);
    COscView* v = Frame()->View();
    for (int i = 0; i < 100 && st_->LiveData().ring.Stored() < 10; ++i) Wait(50);
    EXPECT_FALSE(A(kCmdPreview)->isEnabled());  // only stopped
    QTest::keyClick(v, Qt::Key_F9);
    ASSERT_TRUE(A(kCmdPreview)->isEnabled());
    struct Seen {
        QString name;
        bool printing = false;
        int pages = -1;
    };
    auto run = [this](int command, std::function<void(QDialog*)> act) {
        Seen seen;
        OnNextDialog([&seen, this, act](QDialog* d) {
            seen.name = d->objectName();
            seen.printing = live_->Printing();
            if (auto* w = d->findChild<QPrintPreviewWidget*>()) {
                w->updatePreview();
                seen.pages = w->pageCount();
            }
            act(d);
        });
        A(command)->trigger();
        EXPECT_FALSE(live_->Printing());
        return seen;
    };
    const Seen preview = run(kCmdPreview, [](QDialog* d) { d->reject(); });
    EXPECT_EQ(preview.name, QString::number(kCmdPreview));
    EXPECT_TRUE(preview.printing);
    EXPECT_EQ(preview.pages, 1);
    const Seen setup = run(kCmdPrintSetup, [](QDialog* d) { d->reject(); });
    EXPECT_TRUE(setup.printing);
    EXPECT_EQ(setup.name, QString::number(kCmdPrintSetup));
    const QString file = QString::fromStdString(dir_.File("graph.pdf"));
    const Seen print = run(kCmdPrint, [&file](QDialog* d) {
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("filename"))) name->setText(file);
        d->accept();
    });
    EXPECT_EQ(print.name, QString::number(kCmdPrint));
    EXPECT_TRUE(print.printing);
    ASSERT_TRUE(QFileInfo::exists(file));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (!pdfinfo.isEmpty()) {
        QProcess p;
        p.start(pdfinfo, {file});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
    }
}

}  // namespace
}  // namespace tarvix::live::ui
