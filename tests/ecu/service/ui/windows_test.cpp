// The table, passport and equipment windows offscreen against the simulated ECU; the held
// Enter of the command panel; the panel's commands reach the windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "ServiceRig.h"
#include "ecu/service/ui/ServiceWindows.h"
#include "shell/CommandMenu.h"
#include "shell/Config.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "support/TempDir.h"

namespace tarvix::ecu::service::ui {
namespace {

using testing::ServiceRig;

// Makes or adopts the application once. The font substitutions are installed in both cases, so the
// windows get them whichever test runs first.
QApplication& App() {
    static int argc = 1;
    static char name[] = "ecu_service_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Another test of this binary may have made it already.
        auto* a = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!a) a = new QApplication(argc, argv);
        shell::ui::InstallFontSubstitutions();
        return a;
    }();
    return *app;
}

// Saves a picture only if the variable is set and not empty; a null widget is ignored. It does not
// show the widget, so callers do that first.
void MaybeSave(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("TARVIX_UI_PNG_DIR");
    if (dir.isEmpty() || !w) return;
    w->grab().save(QString::fromUtf8(dir) + '/' + QString::fromUtf8(name) + ".png");
}

// Controls carry their numeric id as object name. The result is null if no child has that name or
// if it is not a T, so a wrong control type shows up like a missing one.
template <class T>
T* Child(QWidget* w, int id) {
    return w->findChild<T*>(QString::number(id));
}

// Counts the table-clearing commands among the requests the simulator remembers. The size is
// tested first, so shorter requests are never indexed past their end; each full match adds 1.
int ClearRequests(ServiceRig& rig) {
    int n = 0;
    for (const auto& r : rig.Ecu().Stats().lastRequests)
        n += r.size() == 3 && r[0] == 'b' && r[1] == 0x0E && r[2] == 0x10;
    return n;
}

// Prepares a table's layout through the link, so the rig must be able to answer when this is
// called. It checks with EXPECT because ASSERT cannot be used in a function that returns a value;
// after a failure the test goes on with whatever the layout holds.
TableLayout Layout(ServiceRig& rig, int table) {
    TableLayout shape;
    EXPECT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, table, {}, shape), 1) << rig.link->LastError();
    return shape;
}

// The grid seen from outside: template number, headings, one cell, the note and the two buttons.
TEST(TableWindow, FuelGridShowsHeadingsValuesAndTheNote) {
    App();
    ServiceRig rig(0);
    TableWindow w(*rig.link, &rig.prompter, Layout(rig, 1));
    ASSERT_TRUE(w.Initialise());
    w.show();
    EXPECT_EQ(w.objectName(), "3056");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Коэффициенты топливоподачи 1 канал"));
    QTreeWidget* list = Child<QTreeWidget>(&w, kTableList);
    ASSERT_NE(list, nullptr);
    // One column of row headings and 16 of values, so the heading of column 16 reads 15.
    ASSERT_EQ(list->columnCount(), 17);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("B\\F"));
    EXPECT_EQ(list->headerItem()->text(16), QStringLiteral("15"));
    EXPECT_EQ(list->header()->sectionSize(0), 75);
    EXPECT_GT(list->header()->sectionSize(1), 20);
    ASSERT_EQ(list->topLevelItemCount(), 16);
    EXPECT_EQ(list->topLevelItem(15)->text(0), QStringLiteral("15"));
    // Text column 5 is the fifth value column, headed 4, because column 0 holds the row heading.
    // An empty cell would convert to 0 and fail the range.
    const double v = list->topLevelItem(3)->text(5).toDouble();
    EXPECT_NEAR(v, 1.0, 0.1);
    auto* note = Child<QLabel>(&w, kTableNote);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains(QStringLiteral("частота вращения коленвала")));
    auto* reset = Child<QPushButton>(&w, kTableReset);
    ASSERT_NE(reset, nullptr);
    // isVisible is meaningful here because the window was shown above; for a child of an unshown
    // window it would be false regardless.
    EXPECT_TRUE(reset->isVisible());
    EXPECT_TRUE(reset->isDefault());
    EXPECT_EQ(reset->text(), QStringLiteral("Сброс (Enter)"));
    EXPECT_EQ(Child<QPushButton>(&w, kTableClose)->text(), QStringLiteral("Закрыть (Esc)"));
    MaybeSave(&w, "table_3056_type0");
}

// The clear command must come from a press and release that both happen in this window. Otherwise
// the Enter that opened it could wipe the table.
TEST(TableWindow, HeldEnterFromThePanelDoesNotClearButAFreshPressDoes) {
    App();
    ServiceRig rig(0);
    TableWindow w(*rig.link, &rig.prompter, Layout(rig, 1));
    ASSERT_TRUE(w.Initialise());
    w.show();
    QWidget* target = Child<QPushButton>(&w, kTableReset);
    // The press began on the command panel: only its repeats and its release arrive here.
    for (int i = 0; i < 5; ++i) {
        // The final true makes it an auto-repeat, as a key held down since before the window
        // opened would send.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(target, &repeat);
    }
    // The release of the old press arrives without a fresh press before it, and must not count as
    // the end of one.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    EXPECT_EQ(ClearRequests(rig), 0);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    EXPECT_EQ(ClearRequests(rig), 0);  // a press alone does not clear yet
    // The same event object serves twice: sendEvent does not take ownership and has finished with
    // it on return.
    QApplication::sendEvent(target, &release);
    EXPECT_EQ(ClearRequests(rig), 1);
    // The cleared table shows at the next tick.
    w.Tick();
    // The cell is read from the ECU again and not assumed, which is why a tick has to come between
    // the clearing and this check.
    EXPECT_EQ(Child<QTreeWidget>(&w, kTableList)->topLevelItem(7)->text(9), QStringLiteral("1.000"));
}

// The same table number leads to another window on this type: a list of names and measurements in
// place of the grid, with nothing to clear.
TEST(TableWindow, AdcChannelsHideTheClearButtonAndShowNineRows) {
    App();
    ServiceRig rig(2);
    TableWindow w(*rig.link, &rig.prompter, Layout(rig, 1));
    ASSERT_TRUE(w.Initialise());
    w.show();
    EXPECT_EQ(w.objectName(), "3084");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Каналы АЦП"));
    QTreeWidget* list = Child<QTreeWidget>(&w, kTableList);
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Наименование"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Замер"));
    EXPECT_EQ(list->header()->sectionSize(0), 350);
    EXPECT_EQ(list->header()->sectionSize(1), 100);
    ASSERT_EQ(list->topLevelItemCount(), 9);
    EXPECT_EQ(list->topLevelItem(7)->text(0), QStringLiteral("Потенциометр CO, В"));
    // This row has a name but no measurement, and its cell stays empty instead of showing a zero.
    EXPECT_EQ(list->topLevelItem(6)->text(1), QString());
    // A bit test, since the alignment may also carry a vertical flag.
    EXPECT_TRUE(list->topLevelItem(7)->textAlignment(1) & Qt::AlignRight);
    EXPECT_FALSE(Child<QPushButton>(&w, kTableReset)->isVisible());
    // Enter in the ADC window clears nothing.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    // Sent to the window itself, because the button that would take Enter in the grid is hidden
    // here.
    QApplication::sendEvent(&w, &press);
    QApplication::sendEvent(&w, &release);
    // Wider than ClearRequests: no request of any length may begin with 'b'.
    for (const auto& r : rig.Ecu().Stats().lastRequests) EXPECT_NE(r.front(), 'b');
    MaybeSave(&w, "table_3084_type2");
}

TEST(TableWindow, AFailedTickClosesTheWindow) {
    App();
    ServiceRig rig(0);
    TableWindow w(*rig.link, &rig.prompter, Layout(rig, 1));
    ASSERT_TRUE(w.Initialise());
    w.show();
    // The silence begins after Initialise has succeeded, so the failure belongs to the tick and
    // not to the first refresh.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.silence = {sim::kAlways, 0}; });
    w.Tick();
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_FALSE(w.isVisible());
}

// Here the link dies between preparing the layout and the first refresh, a case the test above
// does not reach.
TEST(TableWindow, AFailedFirstRefreshEndsTheWindowBeforeItIsSeen) {
    App();
    ServiceRig rig(2);
    // The layout has to be prepared before the silence is set, because it goes through the link as
    // well.
    TableLayout shape = Layout(rig, 1);
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.silence = {sim::kAlways, 0}; });
    TableWindow w(*rig.link, &rig.prompter, std::move(shape));
    // Exec can be called without a timer to close the dialog: the failed first refresh makes it
    // return by itself.
    EXPECT_EQ(w.Exec(), QDialog::Rejected);
    EXPECT_FALSE(w.isVisible());
    // No cell was ever written, so the failed refresh left no partial values in the model.
    EXPECT_EQ(w.Model().Writes(), 0);
}

// The two types use different templates. On the first all 15 fields are in use, on the second some
// exist but are hidden.
TEST(PassportWindow, Type0FillsItsFieldsAndType1HidesTheUnused) {
    App();
    {
        // The inner block ends the first rig and its window before the second type is set up.
        ServiceRig rig(0);
        const PassportLayout* layout = nullptr;
        PassportTexts texts;
        // Fills both the layout pointer and the texts. The pointer starts as null and is
        // dereferenced below, so a failure here has to stop the test.
        ASSERT_EQ(ShowPassports(*rig.link, &rig.prompter, {}, layout, texts), 1);
        PassportWindow w(*layout, texts);
        w.show();
        EXPECT_EQ(w.objectName(), "3048");
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Паспорта"));
        auto* e = Child<QLineEdit>(&w, 4024);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->isReadOnly());
        EXPECT_EQ(e->text(), QStringLiteral("МИКАС-7.1"));
        EXPECT_EQ(Child<QLineEdit>(&w, 4038)->text(), QStringLiteral("18"));
        for (int id = 4024; id <= 4038; ++id) EXPECT_TRUE(Child<QLineEdit>(&w, id)->isVisible()) << id;
        EXPECT_EQ(Child<QPushButton>(&w, kCloseButton)->text(), QStringLiteral("Закрыть"));
        MaybeSave(&w, "passport_3048_type0");
    }
    ServiceRig rig(1);
    const PassportLayout* layout = nullptr;
    PassportTexts texts;
    ASSERT_EQ(ShowPassports(*rig.link, &rig.prompter, {}, layout, texts), 1);
    PassportWindow w(*layout, texts);
    w.show();
    EXPECT_EQ(w.objectName(), "3068");
    // The hidden fields are still children, so the lookup succeeds and visibility is what is
    // checked.
    for (int id : {4027, 4028, 4029, 4035, 4036, 4037}) EXPECT_FALSE(Child<QLineEdit>(&w, id)->isVisible()) << id;
    // A field between the two hidden groups stays visible: the unused ones are not one continuous
    // range.
    EXPECT_TRUE(Child<QLineEdit>(&w, 4032)->isVisible());
}

// Checks the date as the user reads it: day, month and a four-digit year, joined by hyphens.
TEST(PassportWindow, Type9ShowsTheBcdDate) {
    App();
    ServiceRig rig(9);
    const PassportLayout* layout = nullptr;
    PassportTexts texts;
    ASSERT_EQ(ShowPassports(*rig.link, &rig.prompter, {}, layout, texts), 1);
    PassportWindow w(*layout, texts);
    w.show();
    EXPECT_EQ(w.objectName(), "3082");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Паспорт"));
    EXPECT_EQ(Child<QLineEdit>(&w, 4029)->text(), QStringLiteral("15-03-2004"));
    EXPECT_FALSE(Child<QLineEdit>(&w, 4030)->isVisible());
    MaybeSave(&w, "passport_3082_type9");
}

TEST(EquipmentWindow, ListsCodeAndNameAndTakesTheFocus) {
    App();
    ServiceRig rig(2);
    std::vector<EquipmentRow> rows;
    // The rows are read before the window exists; the window only receives the finished list.
    ASSERT_EQ(ShowEquipment(*rig.link, &rig.prompter, {}, rows), 1);
    EquipmentWindow w(rows);
    w.show();
    // Lets Qt handle the events that showing the window has queued.
    QApplication::processEvents();
    EXPECT_EQ(w.objectName(), "3049");
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Комплектация"));
    QTreeWidget* list = Child<QTreeWidget>(&w, kEquipmentList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Код"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Наименование"));
    EXPECT_EQ(list->header()->sectionSize(0), 100);
    // Five rows for the simulated type 2 unit; the second one is checked for both code and name.
    ASSERT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("CADS"));
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("Адсорбер"));
    MaybeSave(&w, "equipment_3049_type2");
}

// A space pressed and released on a button normally clicks it, so a count of zero means the keys
// did not get through.
TEST(BlockInput, SwallowsKeysForItsTime) {
    App();
    QPushButton b;
    int clicks = 0;
    QObject::connect(&b, &QPushButton::clicked, [&] { ++clicks; });
    b.show();
    // The timer is armed before the blocking starts, so that its keys fall inside it: at 20 ms of
    // 100.
    QTimer::singleShot(20, [&b] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(&b, &press);
        QApplication::sendEvent(&b, &release);
    });
    BlockInputFor(100);
    EXPECT_EQ(clicks, 0);
}

// The panel's commands: every service operation is registered and opens its window.
TEST(Panel, ServiceCommandsOpenTheirWindows) {
    // This test goes through the whole station and its workstation, first with three fixed
    // commands, then with the command menus of twelve types.
    App();
    tarvix::testing::TempDir dir;
    {
        // The configuration object lives only in this block, so it is gone before the station is
        // given the same directory.
        shell::ConfigFile cfg(dir.File("tarvix.cfg"));
        cfg.WriteHexInt("CURGROUP", 0);
        cfg.WriteHexInt("CURSET", 0);
        // The station starts on type 2, which is what the template numbers in the first group of
        // cases belong to.
        cfg.WriteHexInt("ECUType", 2);
        cfg.WriteHexInt("ScreenTime", 144000000);
        cfg.WriteHexInt("COMPORT", 2);
        cfg.WriteHexInt("NOTEBOOK", 0);
        cfg.WriteHexInt("SHOWMINMAX", 1);
    }
    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    prompter.clock = &clock;
    ManualLinkTimer timer;
    // The options hold plain pointers to the clock, the prompter and the timer. These are declared
    // before the station, so they are destroyed after it.
    station::StationOptions o;
    o.clock = &clock;
    o.prompter = &prompter;
    o.programDir = dir.Path();
    o.keepAliveTimer = &timer;
    auto st = station::MakeStation(std::move(o));
    // Names the simulator as the port before any command can open the link.
    st->PortMapping().SetOverride("SIM");
    shell::ui::Workstation ws(*st, prompter);
    // Has to come before the commands are run: it ties the service operations to their windows.
    RegisterServiceWindows(ws, st->Link(), prompter);
    prompter.answers = {true};  // "Создать новую базу?" of the empty directory
    ws.Start();
    // Drops any answer left over, so the start-up reply cannot be taken for a later question such
    // as the reset.
    prompter.answers.clear();
    const std::pair<shell::Operation, QString> cases[] = {
        {shell::Operation::TableWindow1, "3084"},
        {shell::Operation::Passports, "3069"},
        {shell::Operation::Equipment, "3049"},
    };
    for (const auto& [op, id] : cases) {
        QString seen;
        // Run does not return while its modal dialog is open, so the check is queued beforehand.
        // It fires inside the dialog's own event loop, notes the window's object name and rejects
        // it, which lets Run return.
        QTimer::singleShot(0, [&seen] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = d->objectName();
                d->reject();
            }
        });
        ws.Run(op, QStringLiteral("x"));
        // If no dialog had opened, the name would still be empty and the comparison would fail.
        EXPECT_EQ(seen, id) << static_cast<int>(op);
    }
    // The reset asks first; No ends it, nothing "not yet connected" is said.
    prompter.shown.clear();
    ws.Run(shell::Operation::EcuReset, QStringLiteral("&3. Сброс ЭБУ"));
    ASSERT_FALSE(prompter.shown.empty());
    EXPECT_EQ(prompter.shown.front().text, kResetQuestion);

    // Every type: each service item of its command menu opens its window or asks its
    // question, never the "not yet connected" box.
    using shell::Operation;
    // These totals guard the loop itself: if a menu lost its service items, the checks inside
    // would simply not run and nothing else would fail.
    int windows = 0, questions = 0;
    for (int type = 0; type < 12; ++type) {
        st->ChangeEcuType(type);  // as the type dialog does: the link closes first
        for (const shell::CommandGroup& g : shell::CommandMenuFor(type).groups)
            for (const shell::CommandItem& item : g.items) {
                const Operation op = item.command;
                // Left empty for the operations that ask a question instead of opening a window;
                // the branch after Run relies on this.
                QString want;
                // The range test needs the four table operations to be consecutive in the
                // enumeration. The template then depends on the type's kind of table: both ADC
                // kinds share one, the others use the grid.
                if (op >= Operation::TableWindow1 && op <= Operation::TableWindow4)
                    want = ServiceType(type).table == TableKind::AdcLocal03 ||
                                   ServiceType(type).table == TableKind::AdcMemory
                               ? "3084"
                               : "3056";
                else if (op == Operation::Passports)
                    want = QString::number(PassportLayoutFor(type)->templateId);
                else if (op == Operation::Equipment)
                    want = "3049";
                else if (op != Operation::EcuReset && op != Operation::EcuResetInit &&
                         op != Operation::EcuSelfTest)
                    continue;
                // Adds the type and the menu caption to failure messages; without them a failure
                // could not be placed among the many turns of this loop.
                SCOPED_TRACE(::testing::Message() << "type " << type << " " << shell::CaptionUtf8(item.caption));
                // Emptied for each command, so the checks below see only what this one has shown.
                prompter.shown.clear();
                QString seen;
                QTimer::singleShot(0, [&seen] {
                    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                        seen = d->objectName();
                        d->reject();
                    }
                });
                ws.Run(op, QString::fromStdString(shell::CaptionUtf8(item.caption)));
                if (!want.isEmpty()) {
                    EXPECT_EQ(seen, want);
                    // Adds 1 only when the right window opened, so a wrong one lowers the total as
                    // well.
                    windows += seen == want;
                } else {
                    ++questions;
                    ASSERT_FALSE(prompter.shown.empty());
                    // The question may be the first or the last thing shown, because a plain
                    // message can come before or after it.
                    EXPECT_TRUE(prompter.shown.front().question || prompter.shown.back().question);
                }
                for (const auto& shown : prompter.shown)
                    EXPECT_EQ(shown.text.find("ещё не"), std::string::npos) << shown.text;
            }
    }
    // Tables 4 × 3 (0, 1, 11) + ADC 4 (2, 7, 9, 10); passports 9; equipment 6.
    EXPECT_EQ(windows, 12 + 4 + 9 + 6);
    EXPECT_EQ(questions, 4 + 1 + 1);  // resets of 2, 7, 9, 10; 9's initialisation; 4's test
    // Ended explicitly while the station and the prompter it works with still exist.
    ws.Finish();
}

}  // namespace
}  // namespace tarvix::ecu::service::ui
