// The list logic without a window: choose mode, row-0 guards, the delete command and its
// mended faults, focus after a removal.
#include <gtest/gtest.h>

#include "tables/EdForm.h"
#include "workshop_fixture.h"

namespace tarvix::tables::testing {
namespace {

// Counts the messages that equal the text exactly, over everything shown so far, so that a test
// can prove a message came once and not once per row.
int CountShown(const Shop& s, const std::string& text) {
    int n = 0;
    for (const auto& m : s.prompter.shown) n += m.text == text;
    return n;
}

TEST(ListDelete, ThreeRowsWithTheSecondLockedDeletesTheFirstAndReportsOneOfThree) {
    Shop s;
    s.AddClient("Антонов");
    const std::uint32_t b = s.AddClient("Борисов");
    s.AddClient("Васильев");
    ListAC& l = s.List("Клиенты");
    // Three clients and the protected row 0.
    ASSERT_EQ(l.RowCount(), 4);
    s.OtherLock(workshop::kClients, b);
    s.prompter.answers = {true};
    // The locked second row ends the run: the third client is free, yet it stays. The result is
    // the number deleted, here 1.
    EXPECT_EQ(l.DeleteCommand({1, 2, 3}, 1), 1);
    EXPECT_EQ(s.prompter.shown[0].text, "Стереть 3 зап.?");
    EXPECT_EQ(CountShown(s, "Запись занята пользователем\n  Петров"), 1);
    EXPECT_EQ(s.prompter.Last(), "Удалено 1 зап. из 3");
    EXPECT_EQ(l.RowCount(), 3);
    // With the first client gone, the locked one has moved up from row 2 to row 1.
    l.ReadRow(1, true);
    EXPECT_EQ(l.GetTabRec(), b);
}

TEST(ListDelete, EveryRecordIsLockedFirstSoAnOpenEditorKeepsItsRecord) {
    Shop s;
    const std::uint32_t a = s.AddClient("Антонов");
    s.AddClient("Борисов");
    ListAC& l = s.List("Клиенты");
    s.OtherLock(workshop::kClients, a);  // another user's editor holds it
    s.prompter.answers = {true};
    // The lock is met on the first row, so nothing is deleted, not even the free second row, and
    // the user is told once.
    EXPECT_EQ(l.DeleteCommand({1, 2}, 1), 0);
    EXPECT_EQ(CountShown(s, "Запись занята пользователем\n  Петров"), 1);
    EXPECT_EQ(l.RowCount(), 3);
}

TEST(ListDelete, ARowThatLeftTheListIsSkippedAndCountedNotDeleted) {
    Shop s;
    s.AddClient("Антонов");
    s.AddClient("Борисов");
    ListAC& l = s.List("Клиенты");
    s.prompter.answers = {true};
    // Row 7 was selected in a window whose rows have gone since.
    EXPECT_EQ(l.DeleteCommand({1, 2, 7}, 1), 2);
    EXPECT_EQ(s.prompter.Last(), "Удалено 2 зап. из 3");
    EXPECT_EQ(l.RowCount(), 1);
}

TEST(ListDelete, MoreThanTenThousandAsksThenRefusesAndSingleRowZeroIsProtected) {
    Shop s;
    s.AddClient("Антонов");
    ListAC& l = s.List("Клиенты");
    // The same row 10001 times is enough, because the limit is on the length of the selection. The
    // refusal comes after the question has been answered and before anything is deleted.
    std::vector<int> many(10001, 1);
    s.prompter.answers = {true};
    EXPECT_EQ(l.DeleteCommand(many, 1), 0);
    EXPECT_EQ(s.prompter.shown[0].text, "Стереть 10001 зап.?");
    EXPECT_EQ(s.prompter.Last(), "Слишком много (10000)");
    s.prompter.shown.clear();
    s.prompter.answers = {true};
    // With an empty selection the command acts on the row in the second argument. Row 0 is refused
    // even with a yes waiting, and the client in row 1 survives.
    EXPECT_EQ(l.DeleteCommand({}, 0), 0);
    EXPECT_EQ(s.prompter.Last(), kBlankDeleteMessage);
    EXPECT_FALSE(l.CanEditRow(0));
    EXPECT_EQ(s.prompter.Last(), kBlankEditMessage);
    EXPECT_EQ(l.RowCount(), 2);
    // Cancel deletes nothing; OK deletes the row and releases its lock.
    s.prompter.answers = {false};
    EXPECT_EQ(l.DeleteCommand({}, 1), 0);
    s.prompter.answers = {true};
    EXPECT_EQ(l.DeleteCommand({}, 1), 1);
    EXPECT_EQ(l.RowCount(), 1);
}

TEST(ListChoose, EscRowZeroAndARealRow) {
    Shop s;
    s.AddClient("Антонов");
    const std::uint32_t b = s.AddClient("Борисов");
    ListAC& l = s.List("Клиенты");
    std::string out = "было";
    struct Case {
        int row;
        std::int64_t chosen;
        const char* text;
    } cases[] = {{-1, -1, "было"}, {0, 0, ""}, {2, b, "Борисов"}};
    for (const Case& c : cases) {
        // Set afresh each round, because rows 0 and 2 overwrite it.
        out = W("было");
        l.PrepareShow(true, 0, 4007, 0, 10);
        l.outPath = W("Фамилия И.О.");
        l.outText = &out;
        EXPECT_EQ(l.Activate(c.row), ListAC::Activation::Close) << c.row;
        EXPECT_EQ(ListAC::Chosen(), c.chosen) << c.row;
        EXPECT_EQ(out, W(c.text)) << c.row;
    }
    // Browse mode: the protected row does nothing, −1 closes.
    l.PrepareShow(false, 0, 0, 0, 10);
    EXPECT_EQ(l.Activate(0), ListAC::Activation::Nothing);
    EXPECT_EQ(l.Activate(1), ListAC::Activation::RowActivated);
    EXPECT_EQ(l.Activate(-1), ListAC::Activation::Close);
    EXPECT_EQ(ListAC::Chosen(), -1);
}

TEST(ListChoose, OpenCostsAtMostTwoBlockReadsOnALongList) {
    Shop s;
    // The numbers all have four digits, so the names sort in the order they were added.
    for (int i = 0; i < 300; ++i) s.AddClient(("К" + std::to_string(1000 + i)).c_str());
    ListAC& l = s.List("Клиенты");
    // Taken before PrepareShow so that its own reads count too. The loop then prepares and reads
    // 20 rows as a window would when it first draws them.
    const int before = l.fetches;
    const int start = l.PrepareShow(false, 0, 0, 0, 20);
    for (int r = start; r < start + 20; ++r) {
        l.PrepareRow(r);
        l.CellText(r, 0, false);
    }
    EXPECT_LE(l.fetches - before, 2);
}

TEST(ListFocus, AfterARemovalTheFocusStaysOnARowThatExists) {
    struct Case {
        int r, rows;
        bool own;
        // With three rows left, row 3 no longer exists, so the focus falls back to the last one,
        // 2; row 1 still exists and is kept. An empty list gives −1. A removal that was not the
        // user's own gives 0 here.
        int want;
    } cases[] = {{3, 3, true, 2}, {1, 3, true, 1}, {0, 0, true, -1}, {2, 5, false, 0}};
    for (const Case& c : cases) EXPECT_EQ(ListAC::FocusAfterRemoval(c.r, c.rows, c.own), c.want) << c.r;
}

TEST(ListCells, ProtectedRowIsEmptyAndColumnsFollowTheDefinition) {
    Shop s;
    const std::uint32_t car = s.AddCar("ГАЗ-3110");
    s.AddClient("Антонов", car, "123");
    ListAC& l = s.List("Клиенты");
    ASSERT_EQ(l.ColumnCount(), 8);
    EXPECT_EQ(l.CellText(0, 0, true).text, "");
    EXPECT_EQ(l.CellText(1, 0, true).text, W("Антонов"));
    // The client stores only a reference to the car; this column shows the name found through it.
    EXPECT_EQ(l.CellText(1, 2, true).text, W("ГАЗ-3110"));
    EXPECT_EQ(l.CellText(1, 5, true).text, "123");
    EXPECT_EQ(l.CellText(1, 6, true).align, kAlignRight);
    EXPECT_EQ(FatalText([&] { GetListAc(s.Db(), W("Нет такого")); }), "Не создал AC Нет такого");
}

}  // namespace
}  // namespace tarvix::tables::testing
