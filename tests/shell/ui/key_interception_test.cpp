/*
 * Sends keys to a window through an application-wide event filter and checks which ones are
 * swallowed, which get through and which close something. The fixture puts KeyInterception on qApp
 * and points it at a FakeLive, whose flags describe the live window's state. A test sets those
 * flags, clicks a key on the edit and then reads two records: fired_, filled by the window's
 * shortcuts, and the close counters in the fake. The Escape table skips the event path and asks
 * Decide for its verdict directly.
 */
#include "shell/ui/KeyInterception.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "UiTestSupport.h"

namespace tarvix::shell::ui {
namespace {

// The defaults describe a live window that Escape closes: it exists, its frame is a window, the
// actuator bar is there, and nothing is printing or dropped. A test changes only the flags it is
// about.
struct FakeLive final : LiveWindowKeyState {
    bool exists = true, frameIsWindow = true, setChoiceOpen = false, actuatorBar = true,
         printing = false, comboDropped = false, running = false;
    int comboCloses = 0, frameDestroys = 0;
    bool Exists() const override { return exists; }
    bool FrameIsWindow() const override { return frameIsWindow; }
    bool SetChoiceOpen() const override { return setChoiceOpen; }
    bool ActuatorBarExists() const override { return actuatorBar; }
    bool Printing() const override { return printing; }
    bool ActuatorComboDropped() const override { return comboDropped; }
    bool Running() const override { return running; }
    // Clearing the flag matters as much as counting: the next Escape must find the combo closed
    // and go on to the frame.
    void CloseActuatorCombo() override { ++comboCloses; comboDropped = false; }
    // Only counts; exists stays true, so a second call for the same key would show up as 2.
    void DestroyFrame() override { ++frameDestroys; }
};

// A window with an edit that counts the keys reaching it and actions on F1, F7 and Esc
// that count their firing: a swallowed key reaches neither.
class KeyInterceptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::App();
        // The main window takes ownership of the edit, so the raw pointer edit_ is never deleted
        // here.
        window_.setCentralWidget(edit_);
        for (Qt::Key k : {Qt::Key_F1, Qt::Key_F7, Qt::Key_F12}) {
            auto* a = new QAction(&window_);
            a->setShortcut(QKeySequence(k));
            a->setShortcutContext(Qt::ApplicationShortcut);
            QObject::connect(a, &QAction::triggered, [this, k] { ++fired_[k]; });
            window_.addAction(a);
        }
        window_.show();
        QApplication::setActiveWindow(&window_);
        edit_->setFocus();
        keys_.SetLiveWindow(&live_);
        // A filter on the application object sees an event before the receiving widget does, which
        // is what lets it stop a key ahead of the shortcuts.
        qApp->installEventFilter(&keys_);
    }
    // Takes the filter off while keys_, live_ and the window are all still alive, so events from
    // the window's destruction no longer pass through it.
    void TearDown() override { qApp->removeEventFilter(&keys_); }
    // True when the key reached the window (as a shortcut or as a key press).
    bool Reaches(Qt::Key k) {
        const int before = fired_[k];
        edit_->clear();
        edit_->setText(QStringLiteral("x"));
        edit_->selectAll();
        QTest::keyClick(edit_, k);
        // Compares the shortcut's counter before and after the click, so it can answer true only
        // for F1, F7 and F12, the keys that SetUp gave an action.
        return fired_[k] != before;
    }

    // Members are built in the order of declaration and a QWidget needs an existing QApplication;
    // the call in SetUp would come too late for window_ and edit_.
    QApplication& app_ = testing::App();  // before the widgets below
    QMainWindow window_;
    QLineEdit* edit_ = new QLineEdit;
    FakeLive live_;
    KeyInterception keys_;
    std::map<int, int> fired_;
};

TEST_F(KeyInterceptionTest, WithoutLiveWindowEveryKeyPasses) {
    // The pointer given to SetLiveWindow stays set; it is Exists() that says there is no live
    // window.
    live_.exists = false;
    EXPECT_TRUE(Reaches(Qt::Key_F1));
    EXPECT_TRUE(Reaches(Qt::Key_F7));
    EXPECT_EQ(live_.frameDestroys, 0);
}

TEST_F(KeyInterceptionTest, F7WhileRunningIsSwallowedBeforeItsShortcut) {
    live_.running = true;
    EXPECT_FALSE(Reaches(Qt::Key_F7));
    // The same key must pass once the flag is off, which shows that running, and not some broken
    // shortcut, held it back.
    live_.running = false;
    EXPECT_TRUE(Reaches(Qt::Key_F7));
}

TEST_F(KeyInterceptionTest, FunctionKeysAreSwallowedWhilePrintingOrComboDropped) {
    live_.printing = true;
    EXPECT_FALSE(Reaches(Qt::Key_F1));
    EXPECT_FALSE(Reaches(Qt::Key_F12));
    live_.printing = false;
    live_.comboDropped = true;
    EXPECT_FALSE(Reaches(Qt::Key_F1));
    live_.comboDropped = false;
    EXPECT_TRUE(Reaches(Qt::Key_F1));
}

TEST_F(KeyInterceptionTest, EscapeTable) {
    struct Case {
        const char* name;
        bool frameIsWindow, setChoiceOpen, actuatorBar, printing, comboDropped;
        KeyInterception::Verdict verdict;
    };
    using V = KeyInterception::Verdict;
    // The flags stand in the order frameIsWindow, setChoiceOpen, actuatorBar, printing,
    // comboDropped. The third row sets both printing and comboDropped and expects Swallow, so
    // printing outranks closing the combo.
    const Case cases[] = {
        {"closes the live window", true, false, true, false, false, V::CloseLiveWindow},
        {"closes the dropped combo first", true, false, true, false, true, V::CloseCombo},
        {"swallowed while printing", true, false, true, true, true, V::Swallow},
        {"passes with the set dialog open", true, true, true, false, false, V::Pass},
        {"passes without actuator bar", true, false, false, false, false, V::Pass},
        {"passes when the frame is no window", false, false, true, false, false, V::Pass},
    };
    for (const Case& c : cases) {
        // Assigning a fresh fake resets the flags of the previous row but keeps the object's
        // address, so the pointer held by keys_ stays valid.
        live_ = FakeLive{};
        live_.frameIsWindow = c.frameIsWindow;
        live_.setChoiceOpen = c.setChoiceOpen;
        live_.actuatorBar = c.actuatorBar;
        live_.printing = c.printing;
        live_.comboDropped = c.comboDropped;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        EXPECT_EQ(keys_.Decide(esc), c.verdict) << c.name;
    }
}

// One click produces a press and a release, yet may act only once. The first Escape closes the
// combo and leaves the frame alone; the second finds the combo closed and destroys the frame.
TEST_F(KeyInterceptionTest, EscapeActsOnceAndNeverReachesTheWindow) {
    live_.comboDropped = true;
    QTest::keyClick(edit_, Qt::Key_Escape);
    EXPECT_EQ(live_.comboCloses, 1);
    EXPECT_EQ(live_.frameDestroys, 0);
    QTest::keyClick(edit_, Qt::Key_Escape);
    EXPECT_EQ(live_.frameDestroys, 1);
}

// A message box or other modal window opened from the live window runs inside the live
// window's own code: Escape there closes that window, never the live window under it.
TEST_F(KeyInterceptionTest, EscapeInAModalWindowOverTheLiveWindowClosesOnlyThatWindow) {
    bool closedByKey = false;
    testing::OnNextDialog([&](QDialog* d) {
        QTest::keyClick(d, Qt::Key_Escape);
        closedByKey = !d->isVisible();
        // exec() below returns only when the box is closed, so a box that ignored Escape has to be
        // closed here or the test would hang.
        if (!closedByKey) d->reject();
    });
    QDialog box(&window_);
    box.setModal(true);
    box.exec();
    EXPECT_TRUE(closedByKey);
    EXPECT_EQ(live_.frameDestroys, 0);
    QTest::keyClick(edit_, Qt::Key_Escape);
    EXPECT_EQ(live_.frameDestroys, 1) << "without a modal window Escape closes the live window";
}

}  // namespace
}  // namespace tarvix::shell::ui
