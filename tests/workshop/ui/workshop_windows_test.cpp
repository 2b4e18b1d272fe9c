// The users list and the clients list as windows: what the cells show, the user form's
// rules, the client form's lock, the filter form's refusal and the deletion from the list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

#include "shell/Login.h"
#include "shell/Passwords.h"
#include "shell/Users.h"
#include "shell/UsersList.h"
#include "tables/ListAC.h"
#include "tables/ui/EdDialog.h"
#include "workshop/ClientsList.h"
#include "workshop/ui/WorkshopWindows.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::workshop::ui {
namespace {

using testing::W;

// Makes the one QApplication on the first call and never deletes it. The arguments are static
// because QApplication keeps references to them for its whole life.
QApplication& App() {
    static int argc = 1;
    static char name[] = "workshop_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Does nothing unless TARVIX_UI_PNG_DIR is set, so an ordinary run writes no pictures. A null
// widget is skipped as well.
void MaybeSave(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("TARVIX_UI_PNG_DIR");
    if (dir.isEmpty() || !w) return;
    w->grab().save(QString::fromUtf8(dir) + '/' + QString::fromUtf8(name) + ".png");
}

void Settle() {
    QApplication::processEvents();
    // Objects given to deleteLater are not destroyed by processEvents alone when no event loop is
    // running, so their events are sent by hand. The second pass then handles whatever the
    // destruction posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Runs act on the next modal dialog from inside its own loop.
void OnNextDialog(std::function<void(QDialog*)> act, int left = 200) {
    // Must be called before the code that opens the dialog, since that call blocks until the
    // dialog closes. The timer fires inside the dialog's loop. If no modal dialog is up yet, it
    // queues itself again with left reduced by one: from 200 that gives 201 looks, after which act
    // is dropped without being run.
    QTimer::singleShot(0, [act = std::move(act), left]() mutable {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            act(d);
            return;
        }
        if (left > 0) OnNextDialog(std::move(act), left - 1);
    });
}

// The fixture's database with a main window and an MDI area on top. The constructor's order
// counts: the application exists before any widget, and the password cost and the lists are set
// before the base is opened.
struct Desk : testing::WorkshopEnv {
    std::unique_ptr<QMainWindow> main;
    QMdiArea* area = nullptr;
    Desk() {
        App();
        shell::SetPasswordCost(shell::MinimumCost());
        RegisterWorkshopLists(dir.Path(), "mechanic");
        Open();
        main = std::make_unique<QMainWindow>();
        area = new QMdiArea;
        // The main window takes ownership of the area, so the plain pointer is not deleted here
        // and is valid only while main lives.
        main->setCentralWidget(area);
        main->resize(1100, 700);
        main->show();
    }
    ~Desk() {
        // Destroys the windows and their deferred objects while the database of the base class
        // still exists; the base class is torn down only after this body.
        main.reset();
        Settle();
    }
    tables::ui::CAcView* Show(const char* name) {
        tables::ui::CAcView* v = tables::ui::ShowAcList(area, Db(), W(name));
        Settle();
        return v;
    }
    // An empty password is written as Clear, not as Set with an empty text. Returns the new
    // record's number; a failed write is reported but does not stop the test.
    std::uint32_t User(const char* name, const char* password, bool admin) {
        shell::UserWrite w;
        w.name = W(name);
        w.password = *password ? shell::PasswordChange::Set : shell::PasswordChange::Clear;
        w.newPassword = W(password);
        w.administrator = admin;
        std::uint32_t rec = 0;
        EXPECT_TRUE(shell::WriteUser(Db(), w, &rec));
        return rec;
    }
    // Year 0 means no year. The ECU type is fixed at 2, which the check of the ECU column relies
    // on.
    std::uint32_t Client(const char* name, int year, bool forgotten, std::uint32_t model = 0) {
        ClientData c;
        c.name = W(name);
        c.year = year;
        c.forgotten = forgotten;
        c.model = model;
        c.ecu = 2;
        std::uint32_t rec = 0;
        EXPECT_TRUE(WriteClient(Db(), c, 0, &rec));
        return rec;
    }
};

// Cells hold cp1251, while the literals in this source are UTF-8.
std::string CellUtf8(tables::ListAC& ac, int row, int column) {
    return cp1251::ToUtf8(ac.CellText(row, column, true).text);
}

TEST(UsersWindow, PasswordsShowAsStarsOrNothingNeverTheHash) {
    Desk d;
    d.User("АДМИН", "1", true);
    d.User("МЕХАНИК", "", false);
    tables::ui::CAcView* v = d.Show("Пользователи");
    ASSERT_NE(dynamic_cast<CUserView*>(v), nullptr);
    tables::ListAC& ac = v->Ac();
    // Two users give three rows: the users are in rows 1 and 2, and row 0 is not one of them.
    ASSERT_EQ(ac.KnownRowCount(), 3);
    EXPECT_EQ(CellUtf8(ac, 1, 0), "АДМИН");
    // Eight stars for a password of one character, so its length does not show.
    EXPECT_EQ(CellUtf8(ac, 1, 1), "********");
    EXPECT_EQ(CellUtf8(ac, 2, 1), "");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < ac.ColumnCount(); ++c) EXPECT_EQ(CellUtf8(ac, r, c).find("$argon2id$"), std::string::npos);
    MaybeSave(v->Frame(), "users_list_3002");
}

// Returns the first editor found among the area's windows, or null. Have one editor open at a
// time, or the result may belong to another row. Row -1 opens the form for a new record.
tables::ui::CEdDialog* OpenEditorOf(Desk& d, tables::ui::CAcView* v, int row) {
    v->OpenEditor(row);
    Settle();
    for (QMdiSubWindow* w : d.area->subWindowList())
        if (auto* e = w->findChild<tables::ui::CEdDialog*>()) return e;
    return nullptr;
}

TEST(UsersWindow, FormChecksTheRepeatTheLastAdministratorAndStoresAHash) {
    Desk d;
    const std::uint32_t admin = d.User("АДМИН", "1", true);
    tables::ui::CAcView* v = d.Show("Пользователи");
    tables::ui::CEdDialog* e = OpenEditorOf(d, v, 1);
    ASSERT_NE(e, nullptr);
    auto* password = qobject_cast<QLineEdit*>(e->Control(shell::kUserPassword));
    auto* repeat = qobject_cast<QLineEdit*>(e->Control(shell::kUserRepeat));
    auto* adm = qobject_cast<QCheckBox*>(e->Control(shell::kUserAdministrator));
    ASSERT_TRUE(password && repeat && adm);
    EXPECT_EQ(password->text(), "");  // empty = unchanged; the hash is never shown
    EXPECT_EQ(password->maxLength(), 15);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    MaybeSave(e->frame ? static_cast<QWidget*>(e->frame) : e, "user_form_2004");
    d.prompter.shown.clear();
    // The only user is the administrator, so clearing the box would leave none. The refused form
    // stays open and is used for the next attempts.
    adm->setChecked(false);
    e->accept();
    ASSERT_FALSE(d.prompter.shown.empty());
    EXPECT_EQ(d.prompter.Last(), shell::kLastAdministratorMessage);
    adm->setChecked(true);
    password->setText(QStringLiteral("НОВЫЙ"));
    repeat->setText(QStringLiteral("НОВЫ"));
    e->accept();
    EXPECT_EQ(d.prompter.Last(), "Пароли не совпадают");
    repeat->setText(QStringLiteral("НОВЫЙ"));
    // Cleared so that the earlier refusals cannot be taken for a message of this last accept.
    d.prompter.shown.clear();
    e->accept();
    Settle();
    EXPECT_TRUE(d.prompter.shown.empty()) << d.prompter.Last();
    const std::vector<shell::UserRow> rows = shell::ReadUsers(d.Db());
    // Still one row with the same record number: the form changed the user and added nobody.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].record, admin);
    EXPECT_TRUE(shell::VerifyPassword(rows[0].password, W("НОВЫЙ")));
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(rows[0].password.rfind("$argon2id$", 0), 0u);
}

TEST(UsersWindow, FirstUserGetsTheLoginNameAndAnUnchangedPasswordStays) {
    Desk d;
    tables::ui::CAcView* v = d.Show("Пользователи");
    tables::ui::CEdDialog* e = OpenEditorOf(d, v, -1);
    ASSERT_NE(e, nullptr);
    // The login "mechanic" given to RegisterWorkshopLists comes back in capitals.
    EXPECT_EQ(qobject_cast<QLineEdit*>(e->Control(shell::kUserName))->text(), "MECHANIC");
    qobject_cast<QCheckBox*>(e->Control(shell::kUserAdministrator))->setChecked(true);
    e->accept();
    Settle();
    std::vector<shell::UserRow> rows = shell::ReadUsers(d.Db());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].password, "");
    // A second user: with a password, then renamed with the password left empty (unchanged).
    d.User("ИВАНОВ", "7", false);
    Settle();
    // The second user has record 2, but the editor is opened by row, so the number is translated
    // first.
    const int row = v->Ac().LocateRecord(2);
    e = OpenEditorOf(d, v, row);
    ASSERT_NE(e, nullptr);
    qobject_cast<QLineEdit*>(e->Control(shell::kUserName))->setText(QStringLiteral("ПЕТРОВ"));
    e->accept();
    Settle();
    rows = shell::ReadUsers(d.Db());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(cp1251::ToUtf8(rows[1].name), "ПЕТРОВ");
    // The old password still fits after the rename, so the empty field did not overwrite it.
    EXPECT_TRUE(shell::VerifyPassword(rows[1].password, "7"));
}

TEST(ClientsWindow, ForgottenNameInRedAndAnEmptyYear) {
    Desk d;
    d.Client("Андреев", 2003, false);
    d.Client("Лебедев", 0, true);
    tables::ListAC& ac = tables::GetListAc(d.Db(), W("Клиенты"));
    // A cast to a reference throws if the type is wrong, so no null check is needed, unlike the
    // pointer cast of the view below.
    auto& clients = dynamic_cast<ClientsAC&>(ac);
    clients.filter.showForgotten = true;
    // The filter was set directly on the list, so the list is reopened to read its rows with it.
    ac.ReopenAc();
    tables::ui::CAcView* v = d.Show("Клиенты");
    auto* cv = dynamic_cast<CClientView*>(v);
    ASSERT_NE(cv, nullptr);
    cv->Decorate();
    Settle();
    ASSERT_EQ(ac.KnownRowCount(), 3);
    EXPECT_EQ(v->Frame()->windowTitle(), "Клиенты. С забытыми клиентами");
    const tables::Cell red = ac.CellText(2, 0, true);
    EXPECT_EQ(cp1251::ToUtf8(red.text), "Лебедев");
    EXPECT_EQ(red.colour, tables::kRed);
    // Colour 0 on the other client shows that the red depends on the forgotten mark, not on the
    // column.
    EXPECT_EQ(ac.CellText(1, 0, true).colour, 0u);
    EXPECT_EQ(CellUtf8(ac, 2, 6), "");      // "Год выпуска" of a client without a year
    EXPECT_EQ(CellUtf8(ac, 1, 6), "2003");
    EXPECT_EQ(CellUtf8(ac, 1, 1), EcuName(2));
    EXPECT_NE(v->Frame()->Command(kCmdFilter), nullptr);
    MaybeSave(v->Frame(), "clients_list_3007");
}

TEST(ClientsWindow, FilterFormRefusesNothingToShowAndKeepsTheOldFilter) {
    Desk d;
    d.Client("Андреев", 2003, false);
    tables::ui::CAcView* v = d.Show("Клиенты");
    auto* cv = dynamic_cast<CClientView*>(v);
    ASSERT_NE(cv, nullptr);
    cv->Decorate();
    bool refused = false;
    // Installed first, because RunFilter does not return until this handler closes the dialog.
    // Controls are found by object names that are their numbers.
    OnNextDialog([&](QDialog* dlg) {
        MaybeSave(dlg, "filter_form_2001");
        auto* unmarked = dlg->findChild<QCheckBox*>(QStringLiteral("4002"));
        auto* forgotten = dlg->findChild<QCheckBox*>(QStringLiteral("4001"));
        unmarked->setChecked(false);
        forgotten->setChecked(false);
        dlg->accept();
        // With both boxes clear there is nothing to show: accept must give the message and leave
        // the dialog open.
        refused = dlg->isVisible() && d.prompter.Last() == "Нечего показывать!";
        // One box is ticked again so that accept gets past the first check and reaches the year,
        // where 1899 is refused.
        forgotten->setChecked(true);
        dlg->findChild<QLineEdit*>(QStringLiteral("4078"))->setText(QStringLiteral("1899"));
        dlg->accept();
        refused = refused && d.prompter.Last() == "Введите реальный год выпуска!";
        // Both accepts were refused, so the dialog has to be rejected to let RunFilter return.
        dlg->reject();
    });
    cv->RunFilter();
    EXPECT_TRUE(refused);
    // Neither the cleared box nor the year may have leaked into the list's filter, which still
    // equals a default one.
    EXPECT_EQ(cv->Clients().filter, ClientFilter{});
    // An accepted filter: only the forgotten, the title says so.
    OnNextDialog([&](QDialog* dlg) {
        dlg->findChild<QCheckBox*>(QStringLiteral("4002"))->setChecked(false);
        dlg->findChild<QCheckBox*>(QStringLiteral("4001"))->setChecked(true);
        dlg->accept();
    });
    cv->RunFilter();
    EXPECT_EQ(v->Frame()->windowTitle(), "Клиенты. Только забытые клиенты");
    // The only client is not forgotten, so no client is left; the one row counted is the extra row
    // that two clients turned into three above.
    EXPECT_EQ(v->Ac().KnownRowCount(), 1);
}

TEST(ClientsWindow, ClientFormLocksForEditingAndNamesTheHolder) {
    Desk d;
    const std::uint32_t c = d.Client("Андреев", 2003, false);
    tables::ui::CAcView* v = d.Show("Клиенты");
    auto* cv = dynamic_cast<CClientView*>(v);
    ASSERT_NE(cv, nullptr);
    d.StartOther("ПЕТРОВ");
    // The lock is held by the second user before the form is built, since the constructor itself
    // tries to take it and reports through Opened().
    ASSERT_EQ(d.OtherLock(kClients, c), 0);
    d.prompter.shown.clear();
    CClientForm locked(d.Db(), d.area, c, false, 0);
    EXPECT_FALSE(locked.Opened());
    EXPECT_EQ(d.prompter.Last(), "Запись занята пользователем\n  ПЕТРОВ");
    // Viewing needs no lock; every control is disabled and OK hidden.
    CClientForm view(d.Db(), d.area, c, true, 0);
    EXPECT_TRUE(view.Opened());
    EXPECT_EQ(view.windowTitle(), "Просмотр");
    EXPECT_FALSE(view.Control(kCtlName)->isEnabled());
    // The form was never shown, so isVisible would be false for every control. isVisibleTo asks
    // whether the button would appear if the form did.
    EXPECT_FALSE(view.Control(1)->isVisibleTo(&view));
    // A new client: the ECU list is a drop-down list of the twelve names.
    CClientForm fresh(d.Db(), d.area, 0, false, 5);
    auto* ecu = qobject_cast<QComboBox*>(fresh.Control(kCtlEcu));
    ASSERT_NE(ecu, nullptr);
    EXPECT_FALSE(ecu->isEditable());
    EXPECT_EQ(ecu->count(), kEcuTypeCount);
    EXPECT_EQ(ecu->currentIndex(), 5);
    EXPECT_EQ(fresh.windowTitle(), "Введите запись:");
    fresh.show();
    MaybeSave(&fresh, "client_form_2003");
    qobject_cast<QLineEdit*>(fresh.Control(kCtlName))->setText(QStringLiteral("Борисов"));
    qobject_cast<QLineEdit*>(fresh.Control(kCtlYear))->setText(QStringLiteral("1850"));
    fresh.accept();
    EXPECT_EQ(d.prompter.Last(), "Введите реальный год выпуска!");
    // The refusal of 1850 left the form usable. An empty year is accepted and stored as 0, as the
    // record read back shows.
    qobject_cast<QLineEdit*>(fresh.Control(kCtlYear))->setText(QString());
    fresh.accept();
    EXPECT_NE(fresh.Record(), 0u);
    ClientData back;
    ASSERT_TRUE(ReadClient(d.Db(), fresh.Record(), back));
    EXPECT_EQ(back.ecu, 5);
    EXPECT_EQ(back.year, 0);
}

TEST(ClientsWindow, DeleteCommandTakesTheVisitsAndClearsTheCurrentClient) {
    Desk d;
    const std::uint32_t a = d.Client("Андреев", 2003, false);
    d.Client("Борисов", 2003, false);
    // All three visits belong to the first client, the one deleted below.
    for (int i = 0; i < 3; ++i) {
        VisitData vd;
        vd.client = a;
        ASSERT_TRUE(AddVisit(d.Db(), vd));
    }
    tables::ui::CAcView* v = d.Show("Клиенты");
    auto& clients = dynamic_cast<ClientsAC&>(v->Ac());
    // Takes a row, not a record: row 1 is the first client, as the next check confirms.
    ASSERT_TRUE(clients.MakeCurrent(1));
    EXPECT_EQ(TheCurrentClient().record, a);
    // Queued before the command, which asks for confirmation while it runs.
    d.prompter.answers = {true};  // "Стереть запись?"
    EXPECT_EQ(clients.DeleteCommand({1}, 1), 1);
    Settle();
    EXPECT_TRUE(VisitsOfClient(d.Db(), a).empty());
    // The current client is kept outside the list, so deletion has to reset it; otherwise it would
    // still name a record that is gone.
    EXPECT_EQ(TheCurrentClient().record, 0u);
    // Three rows before, two after: the second client and the extra row.
    EXPECT_EQ(v->Ac().KnownRowCount(), 2);
}

}  // namespace
}  // namespace tarvix::workshop::ui
