// The list window: opening, drawing only what is visible, keys, counters, choose mode,
// notifications and the editors that live beside it.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QElapsedTimer>
#include <cstdio>

#include "tables/EdForm.h"
#include "tables/ui/EdDialog.h"
#include "tables/ui/SuspendBlock.h"
#include "shell/ui/UiTestSupport.h"
#include "ui_fixture.h"

namespace tarvix::tables::ui::testing {
namespace {

// Drives the list windows as a user does and checks what they show, store and release. Nearly
// every test builds its own Desk with a fresh base, opens a list through Desk::Open, then acts
// through keys, frame commands or hand-made events. Results are read from the status panes, the
// frame's actions, the model and the list's ListAC buffer. Desk::Settle also runs deferred
// deletions, so checks that a window or editor is gone come after it. In the workshop lists row 0
// is the blank record, so SelectOnly(1) takes the first real one.
TEST(ListWindow, ALongListOpensPaintsAndPagesWithFewBlockReads) {
    Desk d;
    const int n = 100000;
    d.Bulk(n);
    ListAC& ac = GetListAc(d.Db(), W("Клиенты"));
    // Taken before the window opens, so the limit of two block reads below covers both the opening
    // and the first paint.
    const int before = ac.fetches;
    CAcView* v = d.Open("Клиенты");
    ASSERT_NE(v, nullptr);
    // Opening may already have asked for rows. Clearing the record leaves just what the forced
    // repaint asks for.
    v->Model()->asked.Clear();
    v->viewport()->repaint();
    EXPECT_LE(ac.fetches - before, 2);
    const int page = v->RowsPerPage();
    ASSERT_GT(page, 5);
    ASSERT_FALSE(v->Model()->asked.Empty());
    EXPECT_LE(v->Model()->asked.highest, page + 1);  // only the visible rows
    // The blank row counts too: 100000 clients give 100001 rows. The field width of 5 is a
    // minimum, so the sixth digit is not cut.
    EXPECT_EQ(Pane(v, kPaneRows), QStringLiteral("зап %1").arg(n + 1, 5));
    EXPECT_EQ(Pane(v, kPaneCurrent), QStringLiteral("тек     1"));
    // Paging with the keys draws each page from the cache.
    for (int i = 0; i < 100; ++i) {
        QTest::keyClick(v, Qt::Key_PageDown);
        v->viewport()->repaint();
    }
    // A key press may advance a little less than a full page. With 20 rows per page, the hundred
    // presses must end beyond row 1800.
    EXPECT_GT(v->CurrentRow(), 100 * (page - 2));
    // Paging to the end as the paint asks for rows, page after page: the window rule
    // reads each stretch once.
    const int start = ac.fetches;
    // Calls PrepareRow directly, without painting, for each row from the current one to the last,
    // in the order that successive pages would need them.
    for (int top = v->CurrentRow(); top <= n; top += page)
        for (int r = top; r < top + page && r <= n; ++r) ac.PrepareRow(r);
    // Each read has to bring at least WindowSize() - 2 new rows, with two reads to spare for the
    // ends. A window of 102 rows would allow 100001 / 100 + 2 = 1002 reads.
    EXPECT_LE(ac.fetches - start, (n + 1) / (ac.WindowSize() - 2) + 2);
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
    // Rows are counted from 0 and the blank one comes first, so the last client is at index n,
    // while the pane shows n + 1.
    EXPECT_EQ(v->CurrentRow(), n);
    // The current row's pane shows all six digits, before any relayout of the status bar.
    QLabel* current = v->Frame()->Pane(kPaneCurrent);
    EXPECT_EQ(current->text(), QStringLiteral("тек %1").arg(n + 1));
    EXPECT_GE(current->contentsRect().width(), current->fontMetrics().horizontalAdvance(current->text()));
    v->Model()->asked.Clear();
    v->viewport()->repaint();
    // The repaint after the jump asks for rows of the last page alone. A low row number here would
    // mean that the window still reads the top of the list.
    EXPECT_GE(v->Model()->asked.lowest, n - page - 1);
    MaybeSave(d.main.get(), "list_100000");
}

TEST(ListWindow, CommandsFollowTheRowsAndPrintStaysDisabled) {
    Desk d;
    CAcView* v = d.Open("Авто");
    ASSERT_NE(v->Frame(), nullptr);
    EXPECT_EQ(v->Frame()->windowTitle(), QStringLiteral("Авто"));
    EXPECT_EQ(v->Frame()->objectName(), QStringLiteral("28009"));
    auto enabled = [&](int id) { return v->Frame()->Command(id)->isEnabled(); };
    EXPECT_FALSE(enabled(kCmdExport));  // only the blank row
    EXPECT_TRUE(enabled(kCmdFind));
    EXPECT_FALSE(enabled(kCmdPrint));
    EXPECT_FALSE(enabled(kCmdPreview));
    // Another user's insert grows the list without moving the selection.
    d.AddCar("ГАЗ-3110");
    Desk::Settle();
    // The blank row and the new car. The window was not reopened, so the new row and the enabled
    // export reached it while it was open.
    EXPECT_EQ(v->model()->rowCount(), 2);
    EXPECT_EQ(Pane(v, kPaneRows), QStringLiteral("зап     2"));
    EXPECT_TRUE(enabled(kCmdExport));
}

TEST(ListWindow, AnOpenTransactionHoldsEveryCommandUntilItEnds) {
    Desk d;
    d.AddCar("ГАЗ-3110");
    CAcView* v = d.Open("Авто");
    Desk::Settle();
    // Print and preview are left out because they are disabled even without a transaction. Export
    // is in the set, which is why a car is added first: with the blank row alone it would be
    // disabled and the count would be 6.
    const int ids[] = {kCmdNew, kCmdEdit, kCmdDelete, kCmdFind, kCmdExport, kCmdCancel, kCmdOk};
    auto enabledCount = [&] {
        int n = 0;
        for (int id : ids) n += v->Frame()->Command(id)->isEnabled() ? 1 : 0;
        return n;
    };
    ASSERT_EQ(enabledCount(), 7);
    d.Db().BeginTransaction();
    // No Settle comes between the start of the transaction and this check, so the commands must be
    // disabled at once and not on a later event.
    EXPECT_EQ(enabledCount(), 0);
    // Neither the command nor its key reaches the list meanwhile.
    v->Frame()->Command(kCmdNew)->trigger();
    QTest::keyClick(v, Qt::Key_Insert);
    EXPECT_TRUE(v->Ac().editors.empty());
    d.Db().EndTransaction();
    EXPECT_EQ(enabledCount(), 7);
    QTest::keyClick(v, Qt::Key_Insert);
    // The same key that did nothing during the transaction now opens one editor, which shows that
    // the commands are connected as before.
    EXPECT_EQ(v->Ac().editors.size(), 1u);
}

// The cell and its tooltip measure a text the same way: the tooltip comes exactly when the
// cell had to shorten it.
TEST(ListWindow, ATooltipShowsAShortenedNameInFullAndNoneForAFittingOne) {
    Desk d;
    const char* longName = "Преображенский-Константинопольский";
    d.AddClient("Антонов");
    d.AddClient(longName);
    CAcView* v = d.Open("Клиенты");
    ASSERT_EQ(v->Ac().KnownRowCount(), 3);
    // Sends the help event straight to the viewport at the centre of the row's first cell, so no
    // hover time has to pass. An empty result means that no tooltip is visible.
    auto tipAt = [&](int row) {
        QToolTip::hideText();
        const QRect cell = v->visualRect(v->model()->index(row, 0));
        QHelpEvent e(QEvent::ToolTip, cell.center(), v->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(v->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The fitting name is asked for first, before the long one has put up a tooltip that could be
    // mistaken for its own.
    EXPECT_EQ(tipAt(1).toStdString(), "");
    EXPECT_EQ(tipAt(2).toStdString(), longName);
    QToolTip::hideText();
}

TEST(ListWindow, AColumnTitleWiderThanItsRoomReadsFromItsStartAndOneThatFitsStaysCentred) {
    // Fonts and their metrics need a QApplication. This test builds no Desk, which would otherwise
    // have created it.
    App();
    QStyleOptionHeader o;
    o.fontMetrics = QFontMetrics(QApplication::font());
    o.textAlignment = Qt::AlignCenter;
    const QString title = QStringLiteral("Год выпуска");
    o.text = title;
    // The room equals the width of the title exactly. This is the boundary case, and it must still
    // count as fitting.
    FitColumnTitle(o, o.fontMetrics.horizontalAdvance(title));
    EXPECT_EQ(o.text, title);
    EXPECT_EQ(o.textAlignment, Qt::AlignCenter);
    // Room for a shortened title only. The checks fix its beginning and the closing ellipsis, not
    // the exact letter where it is cut, because that depends on the font.
    FitColumnTitle(o, o.fontMetrics.horizontalAdvance(QStringLiteral("Год вы…")));
    EXPECT_TRUE(o.text.startsWith(QStringLiteral("Год"))) << o.text.toStdString();
    EXPECT_TRUE(o.text.endsWith(QChar(0x2026))) << o.text.toStdString();
    EXPECT_EQ(o.textAlignment, Qt::AlignLeft | Qt::AlignVCenter);
}

TEST(ListWindow, EmptyListShowsEmptyPanes) {
    // The notes table keeps no blank record, so this list has no rows at all, while a fresh
    // workshop list starts with a count of 1.
    Desk d(tables::testing::BuildNotes);
    CAcView* v = d.Open("Заметки");
    EXPECT_EQ(Pane(v, kPaneRows), QStringLiteral("зап     0"));
    EXPECT_EQ(Pane(v, kPaneCurrent), QString());
    EXPECT_EQ(Pane(v, kPaneSelected), QString());
}

TEST(ListWindow, ChooseModeEscReturnsMinusOneAndEnterARecord) {
    Desk d;
    const std::uint32_t car = d.AddCar("ВАЗ-2107");
    CAcView* v = d.Open("Авто", true);
    EXPECT_EQ(v->Frame()->windowTitle(), QStringLiteral("Авто: выберите запись"));
    QTest::keyClick(v, Qt::Key_Escape);
    Desk::Settle();
    // A cancelled pick leaves -1 as the answer, and the window is closed just as after a
    // successful one.
    EXPECT_EQ(ListAC::Chosen(), -1);
    EXPECT_EQ(ListWindow(GetListAc(d.Db(), W("Авто"))), nullptr);
    // The first window is gone after Esc, so v has to be taken again from the second opening.
    v = d.Open("Авто", true);
    v->SelectOnly(1);
    QTest::keyClick(v, Qt::Key_Return);
    Desk::Settle();
    // The answer is the record number that AddCar returned, not the row that was selected.
    EXPECT_EQ(ListAC::Chosen(), car);
}

TEST(ListWindow, InsertOpensTheFormAndItsCarControlOpensTheCarsListOncePerTrigger) {
    Desk d;
    d.AddCar("ВАЗ-2107");
    CAcView* v = d.Open("Клиенты");
    QTest::keyClick(v, Qt::Key_Insert);
    Desk::Settle();
    auto* dlg = d.area->findChild<CEdDialog*>(QStringLiteral("2003"));
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(dlg->frame, nullptr);
    EXPECT_EQ(dlg->frame->windowTitle(), QStringLiteral("Клиенты - введите запись"));
    auto* car = qobject_cast<CRefCombo*>(dlg->Control(4007));
    ASSERT_NE(car, nullptr);
    // The control counts in picks how often it opened the list. Each count below guards against a
    // second opening caused by the control's own text changing.
    EXPECT_EQ(car->picks, 0);  // filling opens nothing
    auto* name = qobject_cast<QLineEdit*>(dlg->Control(4005));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->maxLength(), 40);
    car->setFocus();
    QTest::keyClick(car, Qt::Key_Down);
    Desk::Settle();
    EXPECT_EQ(car->picks, 1);
    CAcView* cars = ListWindow(GetListAc(d.Db(), W("Авто")));
    ASSERT_NE(cars, nullptr);
    EXPECT_EQ(cars->Frame()->windowTitle(), QStringLiteral("Авто: выберите запись"));
    MaybeSave(d.main.get(), "client_form");
    cars->SelectOnly(1);
    // Enter in the cars list ends the pick, and the chosen record's name appears in the form that
    // asked for it.
    QTest::keyClick(cars, Qt::Key_Return);
    Desk::Settle();
    EXPECT_EQ(car->currentText(), QStringLiteral("ВАЗ-2107"));
    EXPECT_EQ(car->picks, 1);  // the picked text opened nothing
    // An untypeable character does not enter the name.
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Iv"));
    // Built by hand with key code 0 and just the text, since Ω has no CP1251 code. The Latin
    // letters typed before it are accepted, so the refusal concerns this character and not the
    // whole field.
    QKeyEvent omega(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u03A9"));
    QApplication::sendEvent(name, &omega);
    EXPECT_EQ(name->text(), QStringLiteral("Iv"));
    dlg->accept();
    Desk::Settle();
    EXPECT_EQ(v->model()->rowCount(), 2);
    EXPECT_EQ(v->CurrentRow(), 1);  // the own insert is selected
}

QStringList MainMenu(QMainWindow* m) { return shell::ui::testing::VisibleMenuTexts(m); }

TEST(ListWindow, TheActiveChildsMenuAndToolbarStandInForTheMainWindowsAndItsEditorDisablesIt) {
    Desk d;
    d.AddClient("Антонов");
    // The main window gets a menu and a toolbar of its own, so the test can see them give way to
    // the list's and come back at the end.
    d.main->menuBar()->addAction(QStringLiteral("&Пользователи"));
    auto* ownTools = d.main->addToolBar(QStringLiteral("own"));
    ownTools->addAction(QStringLiteral("Версия"));
    Desk::Settle();
    CAcView* v = d.Open("Клиенты");
    EXPECT_EQ(MainMenu(d.main.get()), (QStringList{QStringLiteral("&Запись"), QStringLiteral("&Экспорт")}));
    EXPECT_FALSE(v->Frame()->Menu()->isVisible());  // not twice
    EXPECT_FALSE(ownTools->isVisible());
    auto* childTools = d.main->findChild<QToolBar*>(QStringLiteral("childToolbar"));
    ASSERT_NE(childTools, nullptr);
    EXPECT_TRUE(childTools->isVisible());
    // The toolbar holds the frame's own action objects, so enabling or disabling a command shows
    // there without copying its state.
    EXPECT_TRUE(childTools->actions().contains(v->Frame()->Command(kCmdNew)));
    MaybeSave(d.main.get(), "list_menus_in_main_window");
    // The editor's own menu while it is active; its list is out of use until it is gone.
    v->SelectOnly(1);
    QTest::keyClick(v, Qt::Key_Return, Qt::ControlModifier);
    Desk::Settle();
    // A QPointer turns null when the dialog is deleted. The later check that the editor is gone
    // relies on this, where a plain pointer would dangle.
    QPointer<CEdDialog> dlg = d.area->findChild<CEdDialog*>(QStringLiteral("2003"));
    ASSERT_TRUE(dlg);
    EXPECT_EQ(MainMenu(d.main.get()), (QStringList{QStringLiteral("&Ввод"), QStringLiteral("&Отмена")}));
    EXPECT_FALSE(v->Frame()->isEnabled());
    QTest::keyClick(v, Qt::Key_Insert);  // a disabled list takes no keys
    Desk::Settle();
    // The one dialog is the editor opened by Ctrl+Enter. A second would mean that Insert got
    // through to the disabled list.
    EXPECT_EQ(d.area->findChildren<CEdDialog*>().size(), 1);
    dlg->frame->Command(kCmdCancel)->trigger();
    Desk::Settle();
    EXPECT_FALSE(dlg);
    EXPECT_TRUE(v->Frame()->isEnabled());
    // The menu follows the active child, so the list is activated explicitly before its menu is
    // expected back.
    d.area->setActiveSubWindow(v->Frame());
    Desk::Settle();
    EXPECT_EQ(MainMenu(d.main.get()), (QStringList{QStringLiteral("&Запись"), QStringLiteral("&Экспорт")}));
    // No list: the main window's own again.
    v->Frame()->close();
    Desk::Settle();
    EXPECT_EQ(MainMenu(d.main.get()), QStringList{QStringLiteral("&Пользователи")});
    EXPECT_TRUE(ownTools->isVisible());
    EXPECT_FALSE(childTools->isVisible());
}

TEST(ListWindow, AModalPickRefusesSuspensionWhileItRunsAndAQuitEndsItWithNothingChosen) {
    Desk d;
    const std::uint32_t car = d.AddCar("ВАЗ-2107");
    int taken = 0, released = 0;
    // Stands in for a real block and counts its own destruction, so released shows when the pick
    // lets go of it.
    struct Held final : SuspendBlock {
        explicit Held(int& r) : released(r) {}
        ~Held() override { ++released; }
        int& released;
    };
    // The blocker is shared by the whole program. It is put back at the end, because the lambda
    // set below refers to locals of this test and must not outlive them.
    const SuspendBlocker keep = CurrentSuspendBlocker();
    CurrentSuspendBlocker() = [&] {
        ++taken;
        return std::make_unique<Held>(released);
    };
    // Queued before the call because ChooseModal does not return until the pick ends. The timer
    // fires inside its event loop and plays the user.
    QTimer::singleShot(0, [&] {
        CAcView* v = ListWindow(GetListAc(d.Db(), W("Авто")));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(released, 0);  // held while the user picks
        v->SelectOnly(1);
        QTest::keyClick(v, Qt::Key_Return);
    });
    EXPECT_EQ(ChooseModal(d.area, d.Db(), W("Авто")), car);
    EXPECT_EQ(released, 1);
    // The program quits while the pick is open: the pick ends, nothing chosen.
    std::int64_t got = 5;
    // The outer timer runs under exec() and starts the pick. The inner one, queued beforehand,
    // fires inside that pick and asks the program to quit.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        got = ChooseModal(d.area, d.Db(), W("Авто"), 1);
    });
    QCoreApplication::exec();
    // got started at 5, so -1 can come only from the interrupted pick. Each of the two picks took
    // one block and released it, whichever way it ended.
    EXPECT_EQ(got, -1);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(released, 2);
    CurrentSuspendBlocker() = keep;
    // Without a system bus there is nothing to hold, and nothing fails.
    (void)BlockSuspendBySystemBus();
}

TEST(ListWindow, ClosingTheListClosesItsEditorsFirst) {
    Desk d;
    d.AddClient("Антонов");
    CAcView* v = d.Open("Клиенты");
    v->SelectOnly(1);
    // Ctrl+Enter opens the editor on the selected client and locks its record.
    QTest::keyClick(v, Qt::Key_Return, Qt::ControlModifier);
    Desk::Settle();
    QPointer<CEdDialog> dlg = d.area->findChild<CEdDialog*>(QStringLiteral("2003"));
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->frame->windowTitle(), QStringLiteral("Клиенты - исправьте запись"));
    // Closes the list's frame alone. The editor is never told to close by the test, so its
    // disappearance is the list's doing.
    v->Frame()->close();
    Desk::Settle();
    EXPECT_FALSE(dlg);
    // The lock went with the editor: another user can lock the record now.
    d.OtherLock(workshop::kClients, 1);
}

TEST(ListWindow, RowZeroDoubleClickDoesNothingAndCtrlEnterWarns) {
    Desk d;
    CAcView* v = d.Open("Клиенты");
    v->SelectOnly(0);
    QTest::keyClick(v, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(d.prompter.Last(), kBlankEditMessage);
    EXPECT_EQ(d.prompter.shown.back().caption, "Клиенты");
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
    // view. The list must still be open afterwards.
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(v->model()->index(0, 0)).center());
    Desk::Settle();
    EXPECT_NE(ListWindow(v->Ac()), nullptr);
}

}  // namespace
}  // namespace tarvix::tables::ui::testing
