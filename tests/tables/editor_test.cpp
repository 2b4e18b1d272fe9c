// The record editor without a window: read-and-test per letter, the writes and their
// outcomes, references, and the mended faults.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "db/DbStatus.h"
#include "tables/EdForm.h"
#include "workshop_fixture.h"

namespace tarvix::tables::testing {
namespace {

// Stands in for the window's controls: a test fills the maps by control number and hands T() and
// C() to EdForm::Accept. A control without an entry reads as empty text or as unchecked, so a test
// sets just the controls it needs.
struct Typed {
    std::map<int, std::string> text;
    std::map<int, bool> checks;
    // The lambda captures this and looks the text up when called, so later changes to the map are
    // seen, and the Typed must outlive the function it returned.
    std::function<std::string(int)> T() {
        return [this](int c) { return text.count(c) ? text[c] : std::string(); };
    }
    std::function<bool(int)> C() {
        return [this](int c) { return checks.count(c) && checks[c]; };
    }
};

// Counts AfterUpdate calls, which tells a written change apart from an Accept that returned true
// with nothing to write.
class CountingAC : public ListAC {
public:
    using ListAC::ListAC;
    bool AfterUpdate(EdForm&, std::uint32_t) override {
        ++updates;
        return true;
    }
    int updates = 0;
};

TEST(Editor, ThirtyFirstOfFebruaryIsRefusedUnderTheInputCaptionAndFocusesTheDate) {
    Shop s;
    ListAC& l = s.List("Записи");
    l.hasWindow = true;
    EdForm f(l);
    f.OpenNew();
    f.Fill();
    Typed t;
    t.text[57055] = "31-02-2003";
    int focus = 0;
    bool all = false;
    EXPECT_FALSE(f.Accept(t.T(), t.C(), &focus, &all));
    EXPECT_EQ(s.prompter.Last(), "31 февраля?");
    EXPECT_EQ(s.prompter.shown.back().caption, kInputErrorCaption);
    EXPECT_EQ(focus, 57055);
    EXPECT_TRUE(all);
    // The one row is the protected row 0, so the refused record was not inserted.
    EXPECT_EQ(l.RowCount(), 1);
}

TEST(Editor, NoteTakesFiveHundredElevenCharactersAndLimitsAreThoseOfTheType) {
    Shop s;
    ListAC& l = s.List("Записи");
    l.hasWindow = true;
    EdForm f(l);
    f.OpenNew();
    std::map<int, FormControl> byId;
    for (const FormControl& c : f.Fill()) byId[c.control] = c;
    // Both limits are one below the size in the type: 512 gives 511 and S51 gives 50.
    EXPECT_EQ(byId[4016].maxLength, 511u);  // "Прим." X with 512 bytes of room
    EXPECT_EQ(byId[4066].maxLength, 50u);   // S51
    Typed t;
    t.text[4016] = std::string(511, 'a');
    t.text[57055] = "01-03-2003";
    int focus = 0;
    EXPECT_TRUE(f.Accept(t.T(), t.C(), &focus, nullptr));
    ASSERT_EQ(l.RowCount(), 2);
    EXPECT_EQ(l.CellText(1, 6, true).text, std::string(511, 'a'));
}

TEST(Editor, UnchangedRecordSendsNoUpdateAndDuplicateKeepsTheEditorOpen) {
    Shop s;
    // Has to run before s.List, because the static_cast below is valid only for a list made by
    // this factory.
    RegisterListClass(W("Пользователи"), [](Database& d, const std::string& n) {
        return std::make_unique<CountingAC>(d, n);
    });
    auto& l = static_cast<CountingAC&>(s.List("Пользователи"));
    l.hasWindow = true;
    Typed t;
    t.text[4008] = W("ИВАНОВ");
    t.text[4003] = "1";
    {
        EdForm f(l);
        f.OpenNew();
        f.Fill();
        EXPECT_TRUE(f.Accept(t.T(), t.C(), nullptr, nullptr));
    }
    {
        // A second new record with the same two values is the duplicate. Accept returns false and
        // the row count below stays at row 0 plus the first user.
        EdForm f(l);
        f.OpenNew();
        f.Fill();
        EXPECT_FALSE(f.Accept(t.T(), t.C(), nullptr, nullptr));
        EXPECT_EQ(s.prompter.Last(), "Такая запись уже есть");
    }
    ASSERT_EQ(l.RowCount(), 2);
    // The typed values still equal the stored ones, so the first Accept succeeds without an
    // update. Changing one control then makes the next Accept on the same form count one.
    EdForm f(l);
    ASSERT_TRUE(f.OpenRow(1));
    f.Fill();
    EXPECT_TRUE(f.Accept(t.T(), t.C(), nullptr, nullptr));
    EXPECT_EQ(l.updates, 0);
    t.text[4003] = "2";
    EXPECT_TRUE(f.Accept(t.T(), t.C(), nullptr, nullptr));
    EXPECT_EQ(l.updates, 1);
    // The registration is not tied to this Shop, so it is withdrawn for tests that run later in
    // the same process.
    RegisterListClass(W("Пользователи"), nullptr);
}

TEST(Editor, RecordLockedByAnotherUserOpensNoEditor) {
    Shop s;
    const std::uint32_t a = s.AddClient("Антонов");
    ListAC& l = s.List("Клиенты");
    s.OtherLock(workshop::kClients, a);
    EdForm f(l);
    EXPECT_FALSE(f.OpenRow(1));
    EXPECT_EQ(s.prompter.Last(), "Запись занята пользователем\n  Петров");
}

TEST(Editor, PickOfRowZeroStoresNoneAndARowStoresItsRecordAndText) {
    Shop s;
    const std::uint32_t car = s.AddCar("ВАЗ-2107");
    s.AddClient("Антонов", car);
    ListAC& l = s.List("Клиенты");
    l.hasWindow = true;
    EdForm f(l);
    ASSERT_TRUE(f.OpenRow(1));
    std::map<int, std::string> shown;
    for (const FormControl& c : f.Fill()) shown[c.control] = c.text;
    EXPECT_EQ(shown[4007], W("ВАЗ-2107"));
    int start = -1;
    ListAC* cars = f.BeginPick(4007, &start);
    ASSERT_NE(cars, nullptr);
    // The pick starts on the car the client already has, which is row 1.
    EXPECT_EQ(start, 1);
    EXPECT_EQ(cars->callerEditor, &f);
    EXPECT_EQ(f.PickReturned(*cars, 4007, 0), "");
    // 99 is neither 0 nor a likely leftover, so the zero checked below must have come from the
    // field.
    std::uint32_t rec = 99;
    std::memcpy(&rec, f.Value(W("Авто")), 4);
    EXPECT_EQ(rec, 0u);
    EXPECT_EQ(f.PickReturned(*cars, 4007, 1), W("ВАЗ-2107"));
    std::memcpy(&rec, f.Value(W("Авто")), 4);
    EXPECT_EQ(rec, car);
}

TEST(Editor, AReferenceDeletedMeanwhileKeepsTheEditorOpenWithTheTableError) {
    Shop s;
    const std::uint32_t car = s.AddCar("ВАЗ-2107");
    ListAC& l = s.List("Клиенты");
    l.hasWindow = true;
    EdForm f(l);
    f.OpenNew();
    f.Fill();
    ListAC& cars = s.List("Авто");
    // The pick must precede the deletion: the form then holds the number of a record that is gone
    // by the time Accept runs.
    f.PickReturned(cars, 4007, 1);
    // Another user deletes the car while the form is open.
    ASSERT_EQ(net::PacketHead(s.Other(net::req::DeleteRecord(s.TableNumber(workshop::kCarModels), car, false))), 0);
    Typed t;
    t.text[4005] = W("Антонов");
    bool ok = true;
    // The refusal has to arrive as false plus a message, not as a fatal error. ok starts true so
    // that only Accept can turn it false.
    const std::string fatal = FatalText([&] { ok = f.Accept(t.T(), t.C(), nullptr, nullptr); });
    EXPECT_EQ(fatal, "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.prompter.Last(), "Ошибка в Табл. Клиенты\nDB_INVALIDRELREC");
}

TEST(Editor, TypeableTextRefusesControlAndForeignCharacters) {
    // The number sign is neither Latin nor Cyrillic but exists in code page 1251; the omega and
    // the Chinese character below do not.
    EXPECT_TRUE(IsTypeableText("Иванов И.И. №5 ?"));
    EXPECT_FALSE(IsTypeableText("a\tb"));
    EXPECT_FALSE(IsTypeableText("Ω"));
    EXPECT_FALSE(IsTypeableText("中"));
}

TEST(Editor, ListClosingBeforeItsEditorDetachesIt) {
    Shop s;
    ListAC& l = s.List("Авто");
    // Held by pointer so that the form outlives its list. After DestroyAc the reference l is dead,
    // and only the form may be examined.
    auto f = std::make_unique<EdForm>(l);
    EXPECT_EQ(l.editors.size(), 1u);
    s.Db().DestroyAc(l);
    EXPECT_EQ(f->Owner(), nullptr);
}

}  // namespace
}  // namespace tarvix::tables::testing
