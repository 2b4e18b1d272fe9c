// Find on a list of every letter that can be searched: its form, and the row it selects is
// the engine's position of the typed value.
#include <gtest/gtest.h>

#include "tables/Find.h"
#include "workshop_fixture.h"

namespace tarvix::tables::testing {
namespace {

// One field type to search: its descriptor, three values in ascending order, and the form Find
// must propose. The test types the middle value, so the expected row follows from the order of
// texts.
struct Letter {
    const char* field;
    const char* descriptor;
    const char* texts[3];  // ascending
    int form;
};

// The order is that of the values, not of their spelling: "10" follows "2.25", and 01-01-2004
// follows 15-03-2003. The largest L value lies beyond a signed 32-bit number.
const Letter kLetters[] = {
    {"Счёт", "A", {"1-1", "2-5", "7-1"}, kFindFormOther},
    {"Дата", "D", {"01-02-2003", "15-03-2003", "01-01-2004"}, kFindFormDate},
    {"Вес", "F", {"-1.5", "2.25", "10"}, kFindFormOther},
    {"Длина", "L", {"-7", "12", "4000000000"}, kFindFormOther},
    {"Цена", "M", {"1.10", "2.20", "30.00"}, kFindFormOther},
    {"Число", "N", {"-3", "4", "90"}, kFindFormOther},
    {"Имя", "S21", {"АБВ", "ГДЕ", "ЖЗИ"}, kFindFormText},
    {"Флаг", "T", {"нет", "нет", "да"}, kFindFormOther},
    {"Прим.", "X", {"альфа", "бета", "гамма"}, kFindFormOther},
};

// Makes one table with a field for each letter and one list for each field, sorted on that field
// alone, so that every letter is searched through its own sort order.
int BuildLetters(Schema& s, std::vector<ListDef>& lists) {
    TabDesc& t = s.Register(W("Буквы"), 2);
    std::vector<FieldDesc> f;
    for (const Letter& l : kLetters) {
        FieldDesc d;
        d.name = W(l.field);
        if (l.descriptor[0] == 'X') {
            // The display path is set first because the X type is made from it. The list below has
            // to name the same path for its column source and its sort.
            d.display[0] = fields::FieldPath::Parse(W("Прим.~40"));
            d.type = fields::FieldType::FromDescriptor("X", d.display[0]);
        } else {
            d.type = fields::FieldType::FromDescriptor(l.descriptor);
        }
        f.push_back(d);
    }
    t.SetFields(f);
    for (const Letter& l : kLetters) {
        ListDef d;
        d.name = W(l.field);
        d.table = 0;
        d.columns = {{W(l.field), 100}};
        const std::string path = l.descriptor[0] == 'X' ? W("Прим.~40") : W(l.field);
        d.fields = {{path, W(l.field)}};
        d.sorts = {{path}};
        lists.push_back(d);
    }
    return 1;
}

TEST(FindLetters, EveryLetterHasItsFormAndSelectsTheEnginePosition) {
    Env env(BuildLetters);
    TabDesc& t = env.Db().GetTab(0);
    // Record r takes the r-th text of every letter, so all lists show the records in the same
    // order. ParseText writes straight into the record buffer at the field's offset, after
    // ClearRecord has emptied it.
    for (int r = 0; r < 3; ++r) {
        t.ClearRecord();
        for (const Letter& l : kLetters) {
            const int fi = t.FindField(W(l.field));
            const FieldDesc& f = t.Fields()[static_cast<std::size_t>(fi)];
            std::string msg;
            ASSERT_TRUE(f.type.ParseText(t.Record() + f.offset, W(l.texts[r]), &msg)) << l.field << msg;
        }
        ASSERT_TRUE(env.Db().InsertRec(t, false));
    }
    for (const Letter& l : kLetters) {
        ListAC& ac = GetListAc(env.Db(), W(l.field));
        ASSERT_EQ(ac.RowCount(), 3) << l.field;
        const FindPlan p = PlanFind(ac);
        EXPECT_TRUE(p.enabled) << l.field;
        EXPECT_EQ(p.form, l.form) << l.field;
        std::vector<std::uint8_t> v(p.type.Size() + 1, 0);
        ASSERT_TRUE(p.type.ParseText(v.data(), W(l.texts[1]))) << l.field;
        int engine = -1;
        // The engine is asked first, and FindRow must then land on the same row for the same
        // bytes.
        ASSERT_EQ(ac.Find(v.data(), engine), 0) << l.field;
        const FindOutcome o = FindRow(ac, v.data(), W(l.texts[1]), false, -1);
        EXPECT_EQ(o.row, engine) << l.field;
        // The first two records both hold "нет", and the search gives the first of equals, row 0.
        // The other letters have distinct values, so the middle one is row 1.
        EXPECT_EQ(o.row, l.descriptor[0] == 'T' ? 0 : 1) << l.field;
    }
}

}  // namespace
}  // namespace tarvix::tables::testing
