// The log-in's windows (pick dialog, login form, first-administrator form) and the start-up
// with the log-in between the base and the first window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QKeyEvent>
#include <QTest>

#include "UiTestSupport.h"
#include "ecu/link/LinkTimer.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "shell/Config.h"
#include "shell/Passwords.h"
#include "shell/Users.h"
#include "shell/ui/LoginDialogs.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::shell::ui {
namespace {

// Types text key by key (QTest's key clicks know only ASCII).
void Type(QWidget* w, const QString& text) {
    // The key code is 0 and the letter travels in the event's text, which is what a line edit
    // inserts. The events go straight to the widget, so it need not have the focus.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Finds a control by its object name, IdName(id), and returns null when there is none of type T
// with that name.
template <class T>
T* Child(QWidget* w, int id) {
    return w->findChild<T*>(IdName(id));
}

TEST(LoginWindows, PickDialogListsWithIconsAndSelectsTheKey) {
    testing::App();
    PickRequest r;
    r.title = "Пользователь";
    r.entries = {{"Администратор", 0, 1}, {"ИВАНОВ", 2, 0}, {"ПЕТРОВ", 1, 1}};
    // The index counts from 0, so 1 is "ИВАНОВ"; the Down key below moves the choice to 2,
    // "ПЕТРОВ".
    r.selected = 1;
    CPickDialog d(r);
    d.show();
    QListWidget* list = Child<QListWidget>(&d, kPickList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(d.objectName(), "28017");
    EXPECT_EQ(d.windowTitle(), "Пользователь");
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(d.Chosen(), 1);
    EXPECT_FALSE(list->item(0)->icon().isNull());
    testing::MaybeSave(&d, "login_pick_28017");
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(d.Chosen(), 2);
    // Space in the list takes the entry, as Enter and a double click do.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(LoginWindows, LoginFormTypesUpperCaseAndCapsTheLengths) {
    testing::App();
    CLoginForm f(QStringLiteral("Пользователь"), QStringLiteral("ИВАНОВ"), {}, QStringLiteral("Неверный пароль"));
    f.show();
    QApplication::setActiveWindow(&f);
    EXPECT_EQ(f.objectName(), "28003");
    EXPECT_EQ(f.windowTitle(), "Пользователь");
    // The name is there: the password edit has the focus.
    EXPECT_EQ(QApplication::focusWidget(), f.PasswordEdit());
    // Types 19 characters: 6 letters, 10 digits and "xyz". The form keeps the first 15 in upper
    // case, so the text ends at the digit 9.
    Type(f.PasswordEdit(), QStringLiteral("секрет1234567890xyz"));
    EXPECT_EQ(f.Password(), QStringLiteral("СЕКРЕТ123456789"));
    EXPECT_EQ(f.PasswordEdit()->echoMode(), QLineEdit::Password);
    f.NameEdit()->clear();
    // The 23 letters from a to w are cut to 20, which ends at T.
    Type(f.NameEdit(), QStringLiteral("abcdefghijklmnopqrstuvw"));
    EXPECT_EQ(f.Name(), QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    QLabel* notice = Child<QLabel>(&f, kLoginNotice);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Неверный пароль");
    testing::MaybeSave(&f, "login_form_28003");
    // With an empty title the form falls back to its own heading.
    CLoginForm plain({}, {}, {}, {});
    EXPECT_EQ(plain.windowTitle(), "Регистрация пользователя");
}

TEST(LoginWindows, FirstAdministratorFormRefusesUntilTheRepeatAgrees) {
    testing::App();
    CFirstAdministratorForm f(QStringLiteral("MECHANIC"));
    f.show();
    // The two entries differ by the last letter, so OK must leave the form open with its message.
    Type(f.PasswordEdit(), QStringLiteral("тайна"));
    Type(f.RepeatEdit(), QStringLiteral("тайн"));
    Child<QPushButton>(&f, kIdOk)->click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.Message()->text(), "Пароли не совпадают");
    testing::MaybeSave(&f, "login_first_administrator");
    // The password was typed in lower case but the form holds it in upper case, so the repeat set
    // here has to be upper case to agree.
    f.RepeatEdit()->setText(QStringLiteral("ТАЙНА"));
    Child<QPushButton>(&f, kIdOk)->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(f.Name(), "MECHANIC");
    EXPECT_EQ(f.Password(), "ТАЙНА");
}

// ---- start-up ----

class NoDialogs final : public LoginUi {
public:
    // Counts every request for a window. Each method counts first and then answers as a user who
    // cancels, so a test can tell "nothing was asked" (0) from "asked and refused" (1).
    int shown = 0;
    PickResult Pick(const PickRequest&, int&) override { return ++shown, PickResult::Cancel; }
    bool AskCredentials(std::string_view, std::string&, std::string&, std::string_view) override {
        return ++shown, false;
    }
    bool AskFirstAdministrator(std::string&, std::string&) override { return ++shown, false; }
};

// SetUp writes a configuration and builds the station and the workstation but starts nothing. A
// test first calls MakeBase to put users into the directory and then StartWithLogin, which finds
// that base there.
class StartWithLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::App();
        // Password work runs at its lowest cost here, so a start-up that sets a password does not
        // slow the test.
        SetPasswordCost(MinimumCost());
        ConfigFile cfg(dir_.File("tarvix.cfg"));
        // With the program's keys present, start-up has no reason to open the port dialog, which
        // would otherwise get in before the windows under test.
        for (const char* k : {"CURGROUP", "CURSET", "NOTEBOOK"}) cfg.WriteHexInt(k, 0);
        cfg.WriteHexInt("ECUType", 3);
        cfg.WriteHexInt("ScreenTime", 144000000);
        cfg.WriteHexInt("COMPORT", 2);
        cfg.WriteHexInt("SHOWMINMAX", 1);
        station::StationOptions o;
        o.clock = &clock_;
        o.prompter = &prompter_;
        o.programDir = dir_.Path();
        o.keepAliveTimer = &timer_;
        st_ = station::MakeStation(std::move(o));
        ws_ = std::make_unique<Workstation>(*st_, prompter_);
    }
    void TearDown() override {
        // The workstation was built on a reference to the station, so it has to go first.
        ws_.reset();
        st_.reset();
    }
    // A base holding the users given (name, administrator), none with a password.
    void MakeBase(std::vector<std::pair<const char*, bool>> users) {
        db::BaseOptions o;
        o.dir = dir_.Path();
        o.prompter = &prompter_;
        o.clock = &clock_;
        // Answers the question whether to create the base, since the directory has none yet. The
        // list is cleared at the end so that nothing is left over for start-up.
        prompter_.answers = {true};
        auto w = workshop::OpenWorkshopDatabase(o);
        for (auto [name, admin] : users) {
            UserWrite u;
            // The literals are UTF-8 while the base holds names in code page 1251; the tests
            // convert back before comparing.
            u.name = cp1251::FromUtf8(name);
            u.password = PasswordChange::Clear;
            u.administrator = admin;
            // A failed ASSERT leaves only this helper, not the test that called it; it also
            // requires the function to return void.
            ASSERT_TRUE(WriteUser(*w->database, u));
        }
        prompter_.answers.clear();
    }

    // Declared first and so destroyed last: the directory outlives the station and workstation
    // that use files in it.
    tarvix::testing::TempDir dir_;
    tarvix::testing::ScriptedPrompter prompter_;
    VirtualClock clock_;
    ecu::ManualLinkTimer timer_;
    std::unique_ptr<station::Station> st_;
    std::unique_ptr<Workstation> ws_;
};

// A single user without a password leaves nothing to choose or ask, so no window is requested. The
// name passed in, "someone", does not replace the one in the base.
TEST_F(StartWithLoginTest, OneOrdinaryUserWithoutPasswordGetsThePanelWithoutAForm) {
    MakeBase({{"МЕХАНИК", false}});
    NoDialogs ui;
    ASSERT_TRUE(ws_->StartWithLogin(ui, "someone"));
    EXPECT_EQ(ui.shown, 0);
    ASSERT_NE(ws_->Frame(), nullptr);
    EXPECT_NE(ws_->Frame()->Panel(), nullptr);
    EXPECT_EQ(cp1251::ToUtf8(TheCurrentUser().name), "МЕХАНИК");
    EXPECT_FALSE(TheCurrentUser().administrator);
}

TEST_F(StartWithLoginTest, AnAdministratorGetsTheFrameMaximisedWithoutThePanel) {
    MakeBase({{"АДМИН", true}});
    NoDialogs ui;
    int usersOpened = 0;
    // Has to be set before StartWithLogin, because the call is expected during start-up itself.
    ws_->openUsers = [&](CMainFrame*) { ++usersOpened; };
    ASSERT_TRUE(ws_->StartWithLogin(ui, ""));
    ASSERT_NE(ws_->Frame(), nullptr);
    EXPECT_EQ(ws_->Frame()->Panel(), nullptr);
    EXPECT_TRUE(ws_->Frame()->isMaximized() || ws_->Frame()->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(usersOpened, 1);
}

// Two users mean that somebody has to be asked. The count of exactly 1 shows that a refusal ends
// the log-in and no second question follows.
TEST_F(StartWithLoginTest, ACancelledLoginEndsWithoutAnyWindow) {
    MakeBase({{"ИВАНОВ", false}, {"ПЕТРОВ", false}});
    NoDialogs ui;
    EXPECT_FALSE(ws_->StartWithLogin(ui, ""));
    EXPECT_EQ(ui.shown, 1);
    EXPECT_EQ(ws_->Frame(), nullptr);
    EXPECT_EQ(ws_->Workshop(), nullptr);  // the base is closed again
}

// The base exists but holds no user, so the real QtLoginUi is used and the form is filled in from
// the dialog hook while start-up waits for it.
TEST_F(StartWithLoginTest, AnEmptyBaseOpensTheFirstAdministratorForm) {
    MakeBase({});
    QtLoginUi ui;
    QString seen;
    testing::OnNextDialog([&](QDialog* d) {
        seen = d->objectName();
        testing::MaybeSave(d, "login_first_administrator_startup");
        auto* f = qobject_cast<CFirstAdministratorForm*>(d);
        ASSERT_NE(f, nullptr);
        f->PasswordEdit()->setText(QStringLiteral("ТАЙНА"));
        f->RepeatEdit()->setText(QStringLiteral("ТАЙНА"));
        f->accept();
    });
    ASSERT_TRUE(ws_->StartWithLogin(ui, "mechanic"));
    EXPECT_EQ(seen, QString::number(kDlgFirstAdministrator));
    EXPECT_TRUE(TheCurrentUser().administrator);
    // The hook never touches the name: "mechanic", passed to StartWithLogin, comes out in upper
    // case as the new administrator's name.
    EXPECT_EQ(cp1251::ToUtf8(TheCurrentUser().name), "MECHANIC");
    EXPECT_EQ(ws_->Frame()->Panel(), nullptr);
}

}  // namespace
}  // namespace tarvix::shell::ui
