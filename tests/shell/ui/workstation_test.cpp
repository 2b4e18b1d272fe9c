/*
 * Drives the whole workstation with its main frame and panel: start-up, the settings dialogs, the
 * type choice, commands, power-off and exit. A test writes a configuration or leaves it out, calls
 * Start and then works the dialogs through hooks registered before the call that opens them, since
 * such a call returns only once its dialog is closed. Results are read back from the configuration
 * file, the station's settings and the listener's counters. Closing the frame takes effect in the
 * event loop, so the tests let it run before they expect the frame to be gone.
 */
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "ecu/link/LinkTimer.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWhatsThis>

#include "UiTestSupport.h"
#include "db/BaseFile.h"
#include "platform/Clock.h"
#include "shell/Config.h"
#include "shell/ui/CommandPanel.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "support/TempDir.h"

namespace tarvix::shell::ui {
namespace {

// Selects a control by its number. A failed ASSERT returns only from this helper, and the test's
// hook goes on with its next step.
void Check(QDialog* d, int id) {
    auto* b = d->findChild<QAbstractButton*>(IdName(id));
    ASSERT_NE(b, nullptr) << "no control " << id;
    b->setChecked(true);
}
// click() acts as the user's press and sets off the button's action, which setChecked alone would
// not do for OK or Cancel.
void Press(QDialog* d, int id) {
    auto* b = d->findChild<QAbstractButton*>(IdName(id));
    ASSERT_NE(b, nullptr) << "no control " << id;
    b->click();
}

// Holds one station and one workstation over a temporary directory. The members that the station
// points to are declared before it, and so are destroyed after it.
class WorkstationTest : public ::testing::Test {
protected:
    void SetUp() override { testing::App(); }

    // A configuration with every program key, so that start-up opens no dialog.
    void WriteConfig(int port, int type) {
        ConfigFile cfg(dir_.File("tarvix.cfg"));
        cfg.WriteHexInt("CURGROUP", 0);
        cfg.WriteHexInt("CURSET", 0);
        cfg.WriteHexInt("ECUType", type);
        cfg.WriteHexInt("ScreenTime", 144000000);
        cfg.WriteHexInt("COMPORT", port);
        cfg.WriteHexInt("NOTEBOOK", 0);
        cfg.WriteHexInt("SHOWMINMAX", 1);
    }
    void Start() {
        station::StationOptions o;
        o.clock = &clock_;
        o.prompter = &prompter_;
        o.programDir = dir_.Path();
        o.keepAliveTimer = &timer_;
        app_ = station::MakeStation(std::move(o));
        // Added before the workstation is built, so the listener also hears what start-up itself
        // announces; a test that counts selections must take the count after Start as its base.
        app_->AddListener(&hears_);
        ws_ = std::make_unique<Workstation>(*app_, prompter_);
        // Replaces the system's power-off. The flag is read at the moment of the call, so a test
        // can change the outcome between two attempts.
        ws_->powerOff = [this](std::string& reason) {
            ++powerOffs_;
            reason = "отказано";
            return powerOffAccepted_;
        };
        hears_.dbClosed = [this] { ++dbCloses_; };
        ws_->Start();
    }
    // What the file holds now (a missing key reads as -1).
    int Stored(const char* key) {
        // Reads the file itself and not the settings in memory, so a value that was changed but
        // not yet written still shows as the old one. Two hexadecimal digits are taken: "03" gives
        // 3.
        const std::string bytes = tarvix::testing::ReadFileBytes(dir_.File("tarvix.cfg"));
        const std::string pattern = std::string(key) + " ";
        const auto at = bytes.find(pattern);
        if (at == std::string::npos) return -1;
        const std::string low = bytes.substr(at + pattern.size(), 2);
        return std::stoi(low, nullptr, 16);
    }
    // Usable only while the frame exists; once the frame is closed, Frame() returns null.
    CMainPanel* Panel() { return ws_->Frame()->Panel(); }

    tarvix::testing::TempDir dir_;
    VirtualClock clock_;
    // Shows no boxes: questions go to the answer function and texts are recorded. It says yes only
    // to the creation of the base, so other questions get a No unless a test puts in its own
    // function.
    GuiPrompter prompter_ = [] {
        GuiPrompter p;
        p.headless = true;
        // The base of the empty test directory is created at start-up.
        p.answer = [](const std::string& q) { return q.find("Создать новую базу") != std::string::npos; };
        return p;
    }();
    // What the station tells besides the workstation: type selections, the base's close.
    struct Hears final : station::StationListener {
        void EcuTypeSelected(int) override { ++types; }
        void DatabaseClosed() override {
            // An empty std::function throws when it is called, hence the test first.
            if (dbClosed) dbClosed();
        }
        std::function<void()> dbClosed;
        int types = 0;
    };
    ecu::ManualLinkTimer timer_;
    Hears hears_;
    std::unique_ptr<station::Station> app_;
    std::unique_ptr<Workstation> ws_;
    int powerOffs_ = 0, dbCloses_ = 0;
    bool powerOffAccepted_ = false;
};

TEST_F(WorkstationTest, FirstRunAsksForThePortAndStoresTheChoice) {
    testing::OnNextDialog([](QDialog* d) {
        EXPECT_EQ(d->objectName(), IdName(kDlgPort));
        testing::MaybeSave(d, "port-dialog");
        // Control 4043 is the third port, so the file must hold 3 afterwards; 4042 and 4044 in the
        // other tests are ports 2 and 4.
        Check(d, 4043);
        Press(d, kIdOk);
    });
    Start();
    EXPECT_EQ(Stored("COMPORT"), 3);
    // Nobody chose a type: without a configuration, start-up settles on 3 and stores it.
    EXPECT_EQ(Stored("ECUType"), 3);
    ASSERT_NE(Panel(), nullptr);
    EXPECT_EQ(Panel()->EcuType(), 3);
    EXPECT_TRUE(ws_->Frame()->isVisible());
}

TEST_F(WorkstationTest, FirstRunPortDialogStandsInTheMiddleOfTheScreen) {
    QPoint centre, screenCentre;
    testing::OnNextDialog([&](QDialog* d) {
        // Measured inside the hook, while the dialog is on the screen; after OK its place can no
        // longer be trusted.
        centre = d->frameGeometry().center();
        screenCentre = d->screen()->availableGeometry().center();
        Press(d, kIdOk);
    });
    Start();
    // The horizontal and vertical distances are added, and 4 pixels in all are allowed, which
    // leaves room for rounding and the window's border.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 4)
        << centre.x() << "," << centre.y() << " vs " << screenCentre.x() << "," << screenCentre.y();
}

TEST_F(WorkstationTest, F1OnThePanelShowsTheHelpBoxAndCtrlF1EntersContextHelp) {
    WriteConfig(2, 3);
    Start();
    // Lets the event loop run once, so that the activation and focus requested by start-up have
    // taken effect before they are checked.
    QTest::qWait(0);
    // No activation by hand: start-up leaves the frame active with the panel's button in focus.
    EXPECT_EQ(QApplication::activeWindow(), ws_->Frame());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(Panel()->isAncestorOf(focus));
    // The real box this time, not the recording: it must open over the frame.
    prompter_.headless = false;
    QString boxText;
    testing::OnNextDialog([&](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d)) boxText = box->text();
        // Closes whatever dialog came, even one that is no message box; otherwise the key click
        // above it would not return.
        d->reject();
    });
    QTest::keyClick(focus, Qt::Key_F1);
    prompter_.headless = true;
    EXPECT_EQ(boxText, QStringLiteral("Файл справки не установлен."));
    QApplication::setActiveWindow(ws_->Frame());  // the window manager's part after a box
    Panel()->FocusCurrentButton();
    // The focus is asked for again, because the box and the new activation may have moved it since
    // the first look.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1, Qt::ControlModifier);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    // The help mode belongs to the whole application, so it must not stay on for the next test.
    QWhatsThis::leaveWhatsThisMode();
}

TEST_F(WorkstationTest, PortDialogCancelKeepsThePortAndConfirmWritesIt) {
    WriteConfig(2, 3);
    Start();
    // Port 4 is picked but Cancel pressed, so both the file and the settings must still say 2.
    testing::OnNextDialog([](QDialog* d) {
        Check(d, 4044);
        Press(d, kIdCancel);
    });
    ws_->ChoosePort();
    EXPECT_EQ(Stored("COMPORT"), 2);
    EXPECT_EQ(app_->GetSettings().port, 2);

    testing::OnNextDialog([](QDialog* d) {
        Check(d, 4044);
        Press(d, kIdOk);
    });
    ws_->ChoosePort();
    EXPECT_EQ(Stored("COMPORT"), 4);
}

TEST_F(WorkstationTest, PortDialogShowsTheMappingAndPutsTheSimulatorOnThePort) {
    WriteConfig(1, 3);
    Start();
    testing::OnNextDialog([](QDialog* d) {
        auto* label = d->findChild<QLabel*>(QStringLiteral("device1"));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(QStringLiteral("/dev/ttyS0"))) << label->text().toStdString();
        Check(d, 4042);
        // The simulator is set for the port chosen in the same dialog: COM2 resolves to it, while
        // COM1 keeps its serial device.
        Check(d, kPortSimulator);
        Press(d, kIdOk);
    });
    ws_->ChoosePort();
    EXPECT_EQ(app_->PortMapping().Resolve("COM2"), "SIM");
    EXPECT_EQ(app_->PortMapping().Resolve("COM1"), "/dev/ttyS0");
    EXPECT_EQ(Stored("COMPORT"), 2);

    // Unchecking it gives the port its ordinary device back.
    testing::OnNextDialog([](QDialog* d) {
        auto* sim = d->findChild<QCheckBox*>(IdName(kPortSimulator));
        ASSERT_NE(sim, nullptr);
        EXPECT_TRUE(sim->isChecked());
        sim->setChecked(false);
        Press(d, kIdOk);
    });
    ws_->ChoosePort();
    EXPECT_EQ(app_->PortMapping().Resolve("COM2"), "/dev/ttyS1");
}

TEST_F(WorkstationTest, AppearanceConfirmWritesBothFlagsAndCancelWritesNothing) {
    WriteConfig(2, 3);
    Start();
    // The first dialog ticks the notebook look and then cancels, so the stored 0 has to survive.
    // The second confirms, and the file goes from 0 to 1 for the notebook and from 1 to 0 for the
    // limits.
    testing::OnNextDialog([](QDialog* d) {
        Check(d, kAppearanceNotebook);
        Press(d, kIdCancel);
    });
    ws_->ChooseAppearance();
    EXPECT_EQ(Stored("NOTEBOOK"), 0);

    testing::OnNextDialog([](QDialog* d) {
        testing::MaybeSave(d, "appearance-dialog");
        auto* b = d->findChild<QRadioButton*>(IdName(kAppearanceBlackOnWhite));
        EXPECT_TRUE(b && b->isChecked());
        Check(d, kAppearanceNotebook);
        d->findChild<QAbstractButton*>(IdName(kAppearanceShowLimits))->setChecked(false);
        Press(d, kIdOk);
    });
    ws_->ChooseAppearance();
    EXPECT_EQ(Stored("NOTEBOOK"), 1);
    EXPECT_EQ(Stored("SHOWMINMAX"), 0);
}

TEST_F(WorkstationTest, TypeDialogSwitchesThePanelAndClosesTheLinkOnlyOnAChange) {
    WriteConfig(2, 0);
    Start();
    CMainPanel* panel = Panel();
    // Moves the panel away from its starting state, so that it can be seen whether choosing a type
    // keeps or resets it.
    panel->MovePanelFocus(4052, false);  // "&Испытания" of type 0
    panel->MovePanelFocus(4067, true);

    testing::OnNextDialog([](QDialog* d) {
        testing::MaybeSave(d, "type-dialog");
        auto* current = d->findChild<QRadioButton*>(IdName(4060));
        EXPECT_TRUE(current && current->isChecked());
        EXPECT_EQ(d->focusWidget(), current);
        Press(d, kIdOk);  // the same type
    });
    // Start-up may already have announced a type, so only the difference from this count is
    // meaningful.
    const int selections = hears_.types;
    // Confirming the type already set counts as no change: the result is false, nothing is
    // announced and the panel's focus stays on 4067.
    EXPECT_FALSE(ws_->ChooseEcuType());
    EXPECT_EQ(hears_.types, selections);
    EXPECT_EQ(panel->State().focusedButton, 4067);

    testing::OnNextDialog([](QDialog* d) {
        Check(d, 4067);  // type 6
        Press(d, kIdOk);
    });
    // A real change is announced exactly once, and it puts the panel back to its first button with
    // no remembered item, since the buttons of type 0 need not exist for type 6.
    EXPECT_TRUE(ws_->ChooseEcuType());
    EXPECT_EQ(hears_.types, selections + 1);
    EXPECT_EQ(app_->Link().Type(), 6);
    EXPECT_EQ(panel->EcuType(), 6);
    EXPECT_EQ(panel->State().focusedButton, 4051);
    EXPECT_EQ(panel->State().rememberedItem, 0);
    EXPECT_TRUE(panel->Button(4066)->Caption().isEmpty());
    EXPECT_FALSE(panel->GroupExists(4057));

    ws_->Finish();
    EXPECT_EQ(Stored("ECUType"), 6);
}

TEST_F(WorkstationTest, ShutDownWithNoOrARefusalKeepsRunningWithTheDatabase) {
    WriteConfig(2, 3);
    Start();
    // Answering No must end the matter before the system is even asked.
    prompter_.answer = [](const std::string&) { return false; };
    ws_->ShutDownComputer();
    EXPECT_EQ(powerOffs_, 0);

    // The user agrees but the system refuses, since powerOffAccepted_ is still false. The base and
    // the frame must stay as they were, and the last text shown must carry the reason.
    prompter_.answer = [](const std::string&) { return true; };
    ws_->ShutDownComputer();
    EXPECT_EQ(powerOffs_, 1);
    EXPECT_EQ(dbCloses_, 0);
    ASSERT_NE(ws_->Workshop(), nullptr);
    EXPECT_TRUE(ws_->Workshop()->IsOpen());
    ASSERT_NE(ws_->Frame(), nullptr);
    EXPECT_TRUE(ws_->Frame()->isVisible());
    EXPECT_NE(prompter_.shown.back().find("отказано"), std::string::npos);

    // Now the system accepts. The base closes within the call and its file must pass the check;
    // the frame goes only after the event loop has run.
    powerOffAccepted_ = true;
    ws_->ShutDownComputer();
    EXPECT_EQ(dbCloses_, 1);
    EXPECT_EQ(ws_->Workshop(), nullptr) << "the database closes once the system accepted";
    std::string error;
    EXPECT_TRUE(db::BaseFile::Check(dir_.File("LBASE.BD"), &error)) << error;
    QTest::qWait(0);
    EXPECT_EQ(ws_->Frame(), nullptr) << "the frame closes once the system accepted";
}

TEST_F(WorkstationTest, CommandWithoutItsWindowSaysSoInsteadOfPretending) {
    WriteConfig(2, 3);
    Start();
    // Drops what start-up recorded, so the counts below concern only the command.
    prompter_.shown.clear();
    // No window is registered for this command yet. The message names it by its caption without
    // the ampersand that marks the shortcut letter.
    ws_->Run(Operation::FaultCodes, QStringLiteral("&Ошибки"));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_NE(prompter_.shown[0].find("«Ошибки»"), std::string::npos);

    int ran = 0;
    // Once a handler is registered, the same command calls it with an owner window and the count
    // of messages stays at 1.
    ws_->RegisterOperation(Operation::FaultCodes, [&ran](QWidget* owner) {
        EXPECT_NE(owner, nullptr);
        ++ran;
    });
    ws_->Run(Operation::FaultCodes, QStringLiteral("&Ошибки"));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(prompter_.shown.size(), 1u);
}

TEST_F(WorkstationTest, ExitClosesTheFrameAndFinishWritesTheConfiguration) {
    WriteConfig(2, 3);
    Start();
    // Changed in memory only; the new value has to reach the file through Finish, even though the
    // frame has already gone.
    app_->GetSettings().notebook = 1;
    ws_->Run(Operation::Exit, QString());
    QTest::qWait(0);
    EXPECT_EQ(ws_->Frame(), nullptr);
    ws_->Finish();
    EXPECT_EQ(Stored("NOTEBOOK"), 1);
}

TEST_F(WorkstationTest, ClosingTheFrameWithTheLiveWindowOpenClosesOnlyTheLiveWindow) {
    WriteConfig(2, 3);
    Start();
    // Reports an open live window and only counts the request to close it. Since open stays true,
    // the test decides itself when the window is gone.
    struct Live final : station::LiveParts {
        bool LiveWindowOpen() const override { return open; }
        void CloseLiveWindow() override { ++closes; }
        bool open = true;
        int closes = 0;
    } live;
    app_->SetLiveParts(&live);
    bool& liveOpen = live.open;
    int& liveCloses = live.closes;
    // close() returns false because the frame refuses the event: the first attempt is spent on the
    // live window.
    EXPECT_FALSE(ws_->Frame()->close());
    EXPECT_EQ(liveCloses, 1);
    ASSERT_NE(ws_->Frame(), nullptr);
    // With no live window open the same call closes the frame, and the count of live closes stays
    // at 1.
    liveOpen = false;
    EXPECT_TRUE(ws_->Frame()->close());
    QTest::qWait(0);
    EXPECT_EQ(ws_->Frame(), nullptr);
    EXPECT_EQ(liveCloses, 1);
    // live is local to this test while the station is destroyed later, so the pointer is taken
    // back first.
    app_->SetLiveParts(nullptr);
}

TEST_F(WorkstationTest, FrameHasUsersMenuRemovedAndLiveCommandEnabledForAnOrdinaryUser) {
    WriteConfig(2, 3);
    Start();
    // The return value tells how many entries were removed; 0 means that start-up had already
    // taken the menu away. The administrator's frame below still has it and gives 1.
    EXPECT_EQ(ws_->Frame()->RemoveTopMenuItem(QStringLiteral("&Пользователи")), 0);
    ASSERT_NE(ws_->Frame()->Action(kCmdLiveWindow), nullptr);
    EXPECT_TRUE(ws_->Frame()->Action(kCmdLiveWindow)->isEnabled());
    EXPECT_EQ(ws_->Frame()->windowTitle(), QStringLiteral("ТАРВИКС"));
}

TEST(MainFrame, LiveCommandIsDisabledForAnAdministrator) {
    testing::App();
    // true makes the frame an administrator's; it is built alone here, without a station or
    // workstation.
    CMainFrame frame(true);
    ASSERT_NE(frame.Action(kCmdLiveWindow), nullptr);
    EXPECT_FALSE(frame.Action(kCmdLiveWindow)->isEnabled());
    EXPECT_EQ(frame.RemoveTopMenuItem(QStringLiteral("&Пользователи")), 1);
}

}  // namespace
}  // namespace tarvix::shell::ui
