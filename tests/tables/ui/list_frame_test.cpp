// The list frame: its size by its columns, and its keys as the frame's accelerators.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <map>

#include "tables/ui/Accelerators.h"
#include "tables/ui/EdDialog.h"
#include "tables/ui/ListSizing.h"
#include "ui_fixture.h"

namespace tarvix::tables::ui::testing {
namespace {

TEST(ListSizing, TheListIsAsWideAsItsColumnsAndAsHighAsThatWidthInWholeRows) {
    struct Case {
        const char* what;
        std::vector<int> widths;
        QSize client;
        QSize list;
        QRect frame;
    };
    // Edge 2, titles 20 high, scroll bar 17, the frame adds 12 × 60.
    const Case cases[] = {
        // 154 wide: 8 rows of 19 (152) + 20.
        {"narrow", {100, 50}, {800, 600}, {171, 172}, {308, 184, 183, 232}},
        // 404 wide: 21 rows (399) + 20; the frame 416 × 479 fits.
        {"wide", {200, 150, 50}, {800, 600}, {421, 419}, {183, 60, 433, 479}},
        // A small client area bounds the frame, which then fills it.
        {"small screen", {200, 150, 50}, {300, 250}, {421, 419}, {0, 0, 300, 250}},
        // Only one side too big: bounded there, centred in the other.
        {"tall", {200, 150, 50}, {800, 400}, {421, 419}, {183, 0, 433, 400}},
        // A width that is a whole number of rows keeps all of them: 19 × 10 = 186 + 4.
        {"whole rows", {186}, {800, 600}, {207, 210}, {290, 165, 219, 270}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListSizeInputs in;
        in.columnWidths = c.widths;
        in.edge = 2;
        in.header = 20;
        in.scrollBar = 17;
        in.parts = QSize(12, 60);
        in.client = c.client;
        const ListSize s = SizeListWindow(in);
        EXPECT_EQ(s.list, c.list);
        EXPECT_EQ(s.frame, c.frame);
    }
}

// The list as the rule makes it from the view's own measures.
QSize RuleList(CAcView* v) {
    int w = 2 * v->frameWidth();
    for (int c = 0; c < v->horizontalHeader()->count(); ++c) w += v->columnWidth(c);
    return {w + v->verticalScrollBar()->sizeHint().width(), w / kRowHeight * kRowHeight + v->horizontalHeader()->sizeHint().height()};
}

TEST(ListSizing, AnOpenedListGetsItsSizeWhateverItsRowsAndTheFrameStaysInsideTheClientArea) {
    struct Case {
        const char* what;
        const char* list;
        int rows;     // rows added before opening
        QSize main;   // the main window
        bool bounded; // the frame fills the client area
    };
    const Case cases[] = {
        {"one column, few rows", "Авто", 2, {1000, 700}, false},
        {"one column, many rows", "Авто", 300, {1000, 700}, false},
        {"three columns", "Пользователи", 0, {1000, 700}, false},
        {"eight columns, wider than high room", "Клиенты", 3, {1000, 700}, true},
        {"small screen", "Пользователи", 0, {420, 300}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desk d;
        d.main->resize(c.main);
        Desk::Settle();
        for (int i = 0; i < c.rows; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "M%03d", i);
            d.AddCar(name);
        }
        CAcView* v = d.Open(c.list);
        ASSERT_NE(v, nullptr);
        const QSize client = d.area->viewport()->size();
        const QRect frame = v->Frame()->geometry();
        EXPECT_LE(frame.width(), client.width());
        EXPECT_LE(frame.height(), client.height());
        // Centred.
        EXPECT_LE(std::abs(frame.left() - (client.width() - frame.right() - 1)), 1);
        EXPECT_LE(std::abs(frame.top() - (client.height() - frame.bottom() - 1)), 1);
        if (c.bounded) {
            EXPECT_TRUE(frame.width() == client.width() || frame.height() == client.height());
        } else {
            // The list itself has exactly the rule's size, the frame's parts around it.
            EXPECT_EQ(v->size(), RuleList(v));
            EXPECT_TRUE(frame.contains(v->mapTo(v->Frame(), QPoint(0, 0)) + frame.topLeft()));
        }
        if (std::string(c.list) == "Авто" && c.rows == 300) MaybeSave(d.main.get(), "list_sized_cars");
    }
}

TEST(ListSizing, RowsDoNotChangeTheSize) {
    QSize sizes[2];
    for (int k = 0; k < 2; ++k) {
        Desk d;
        for (int i = 0; i < (k ? 200 : 1); ++i) d.AddCar(k ? "ГАЗ" : "ВАЗ");
        sizes[k] = d.Open("Авто")->Frame()->size();
    }
    EXPECT_EQ(sizes[0], sizes[1]);
}

}  // namespace
}  // namespace tarvix::tables::ui::testing

namespace tarvix::tables::ui::testing {
namespace {

struct Key {
    const char* what;
    int command;
    QKeyCombination key;
};
const Key kListKeys[] = {
    {"Insert", kCmdNew, Qt::Key_Insert},
    {"Ctrl+Enter", kCmdEdit, Qt::CTRL | Qt::Key_Return},
    {"Ctrl+keypad Enter", kCmdEdit, Qt::CTRL | Qt::Key_Enter},
    {"Delete", kCmdDelete, Qt::Key_Delete},
    {"Ctrl+F", kCmdFind, Qt::CTRL | Qt::Key_F},
    {"F3", kCmdFindAgain, Qt::Key_F3},
    {"Enter", kCmdOk, Qt::Key_Return},
    {"keypad Enter", kCmdOk, Qt::Key_Enter},
    {"Esc", kCmdCancel, Qt::Key_Escape},
};

TEST(ListKeys, EveryListsKeysAreItsFramesAcceleratorsByResource) {
    struct Case {
        const char* list;
        int resource;
    };
    const Case cases[] = {{"Пользователи", kResourceUsers}, {"Клиенты", kResourceClients},
                          {"Записи", kResourceVisits}, {"Авто", kResourceCars}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Desk d;
        CAcView* v = d.Open(c.list);
        ASSERT_EQ(v->Frame()->objectName(), QString::number(c.resource));
        for (const Key& k : kListKeys) {
            SCOPED_TRACE(k.what);
            QAction* a = v->Frame()->Command(k.command);
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(a->shortcuts().contains(QKeySequence(k.key)));
            EXPECT_TRUE(AcceleratorKeys(c.resource, k.command).contains(QKeySequence(k.key)));
        }
    }
    // The lists' own commands are in their tables too.
    EXPECT_EQ(AcceleratorKeys(kResourceClients, 40012), QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_F)});
    EXPECT_EQ(AcceleratorKeys(kResourceVisits, 40135), QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_A)});
    EXPECT_TRUE(AcceleratorKeys(kResourceCars, 40012).isEmpty());
}

TEST(ListKeys, AKeyRunsItsCommandOnlyWhileTheFrameAndTheCommandAreFree) {
    Desk d;
    d.AddCar("ВАЗ-2107");
    d.AddCar("ГАЗ-3110");
    CAcView* v = d.Open("Авто");
    v->SelectOnly(1);
    // What each command did: its handlers are taken off, the triggers counted.
    std::map<int, int> runs;
    for (const Key& k : kListKeys) {
        QAction* a = v->Frame()->Command(k.command);
        QObject::disconnect(a, &QAction::triggered, v, nullptr);
        QObject::connect(a, &QAction::triggered, v, [&runs, k] { ++runs[k.command]; });
    }
    auto press = [&](const Key& k) {
        runs.clear();
        QTest::keyClick(v, k.key.key(), k.key.keyboardModifiers());
        return runs;
    };
    for (const Key& k : kListKeys) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(press(k), (std::map<int, int>{{k.command, 1}}));
    }
    // An open transaction disables every command: no key runs one.
    d.Db().BeginTransaction();
    for (const Key& k : kListKeys) EXPECT_TRUE(press(k).empty()) << k.what;
    d.Db().EndTransaction();
    // A frame out of use (an editor holds the list) takes no keys.
    v->Frame()->setEnabled(false);
    for (const Key& k : kListKeys) EXPECT_TRUE(press(k).empty()) << k.what;
    v->Frame()->setEnabled(true);
    v->setFocus();  // the disabled frame gave the focus away
    EXPECT_EQ(press(kListKeys[0]), (std::map<int, int>{{kCmdNew, 1}}));
}

TEST(ListKeys, AListTakesItsKeysAgainWhenItsEditorIsGone) {
    Desk d;
    d.AddCar("ВАЗ-2107");
    CAcView* v = d.Open("Авто");
    v->SelectOnly(1);
    QTest::keyClick(v, Qt::Key_Return, Qt::ControlModifier);
    Desk::Settle();
    QPointer<CEdDialog> dlg = d.area->findChild<CEdDialog*>(QStringLiteral("3076"));
    ASSERT_TRUE(dlg);
    QTest::keyClick(v, Qt::Key_Insert);  // held by its editor
    Desk::Settle();
    EXPECT_EQ(d.area->findChildren<CEdDialog*>().size(), 1);
    dlg->frame->Command(kCmdCancel)->trigger();
    Desk::Settle();
    ASSERT_FALSE(dlg);
    QTest::keyClick(v, Qt::Key_Insert);
    Desk::Settle();
    EXPECT_EQ(d.area->findChildren<CEdDialog*>().size(), 1);
}

TEST(ListKeys, SpaceActivatesOnReleaseOnly) {
    Desk d;
    const std::uint32_t car = d.AddCar("ВАЗ-2107");
    CAcView* v = d.Open("Авто", true);
    v->SelectOnly(1);
    QTest::keyPress(v, Qt::Key_Space);
    Desk::Settle();
    ASSERT_NE(ListWindow(v->Ac()), nullptr);
    QTest::keyRelease(v, Qt::Key_Space);
    Desk::Settle();
    EXPECT_EQ(ListAC::Chosen(), car);
}

}  // namespace
}  // namespace tarvix::tables::ui::testing
