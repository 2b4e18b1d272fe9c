// The work report of a visit: its page laid out in 0.1 mm from a visit read out of a real
// base, the optional lines, and the report options of "Конфигурации" record 1.
#include <gtest/gtest.h>

#include "fields/Date.h"
#include "live/WorkReport.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "workshop/Clients.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::live {
namespace {

using workshop::testing::W;
using workshop::testing::WorkshopEnv;
using HAlign = tables::PrintDevice::HAlign;

// Checks the work report as data, with nothing printed: a visit is stored in a fixture base, read
// back with its client and car, and laid out into items whose text, band, alignment and face are
// compared. The page options take two other routes, through record 1 of the options table and
// through a comma-separated list of names. Every test builds its own data and shares only this
// page and two helpers. Rectangles run left, top, right, bottom in 0.1 mm with y falling below
// zero down the page, so a lower band has a smaller top.
constexpr tables::CellRect kA4{0, 0, 2100, -2970};

// A client with every field and a visit with every finding and a note.
std::uint32_t FullVisit(WorkshopEnv& env, std::uint32_t* clientOut = nullptr) {
    // Rows are made in the order they refer to each other: the car model's number goes into the
    // client, and the client's number into the visit.
    workshop::ClientData c;
    c.name = W("Петров П.П.");
    c.phone = W("8-903-123-45-67");
    c.note = W("Постоянный клиент");
    c.plate = W("А123ВС");
    c.engine = W("2111-0012345");
    c.model = workshop::AddCarModel(env.Db(), "ВАЗ-2110");
    c.ecu = 2;
    c.year = 2003;
    std::uint32_t client = 0;
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void. A failed
    // write is reported, but the helper still carries on and returns a number.
    EXPECT_TRUE(workshop::WriteClient(env.Db(), c, 0, &client));
    workshop::VisitData v;
    v.client = client;
    // The date is given as day, month, year and packed into one number; the report title prints
    // this one as 24-12-2026.
    v.date = fields::PackDate({24, 12, 2026});
    v.note = W("Заменить свечи при следующем визите");
    v.ecu = 2;
    v.mileage = 123456;
    v.fault = W("Плавают обороты");
    v.done = W("Заменён датчик");
    v.result = W("Обороты ровные");
    std::uint32_t visit = 0;
    EXPECT_TRUE(workshop::AddVisit(env.Db(), v, &visit));
    if (clientOut) *clientOut = client;
    return visit;
}

// Reads a visit that must exist. A failed read fails the calling test, which then goes on with
// whatever the structure holds.
WorkReportVisit ReadVisit(WorkshopEnv& env, std::uint32_t rec) {
    WorkReportVisit v;
    EXPECT_TRUE(ReadWorkReportVisit(env.Db(), rec, v));
    return v;
}

TEST(WorkReport, EveryFieldAndOptionGiveTheirBandsInOrder) {
    WorkshopEnv env;
    env.Open();
    const WorkReportVisit v = ReadVisit(env, FullVisit(env));
    // Options are given in the order phone, car, client note, visit note. With all four on and no
    // field empty, no band is dropped, so this case fixes the full spacing of the page.
    const std::vector<ReportItem> items = LayoutWorkReport(v, WorkReportOptions{1, 1, 1, 1}, kA4);
    struct Expect {
        const char* text;
        int top, bottom;
        HAlign align;
        bool bold, wrap;
    };
    // Kept in a named string because the table below stores only the pointer from c_str(), which
    // must stay valid until the loop ends.
    const std::string ecu = "Тип ЭБУ: " + workshop::EcuName(2);
    // Tops show the spacing: 80 units between blocks (-300, -380, -460) and 40 between lines
    // inside a block (-460, -500, -540). Bands are 50 high, so neighbouring lines in a block
    // overlap by 10. The wrapped note alone gets 550, from -780 to -1330.
    const Expect want[] = {
        {"Результаты работ от 24-12-2026", -150, -300, HAlign::Centre, true, false},
        {"Клиент: Петров П.П.", -300, -350, HAlign::Left, false, false},
        {"Телефон: 8-903-123-45-67", -300, -350, HAlign::Right, false, false},
        {"Постоянный клиент", -380, -430, HAlign::Left, false, false},
        {"Автомобиль: ВАЗ-2110. Год выпуска 2003. Пробег 123456км", -460, -510, HAlign::Left, false, false},
        {"Гос. номер: А123ВС. Номер двигателя: 2111-0012345", -500, -550, HAlign::Left, false, false},
        {ecu.c_str(), -540, -590, HAlign::Left, false, false},
        {"Неисправность: Плавают обороты", -620, -670, HAlign::Left, false, false},
        {"Сделано: Заменён датчик", -660, -710, HAlign::Left, false, false},
        {"Результат: Обороты ровные", -700, -750, HAlign::Left, false, false},
        {"Заменить свечи при следующем визите", -780, -1330, HAlign::Left, false, true},
    };
    // Stops the test on a wrong count, since the loop indexes both arrays by the same number.
    ASSERT_EQ(items.size(), std::size(want));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(items[i].text, want[i].text);
        // Every item has the same sides, 20 mm in from the left and 10 mm from the right (2100 -
        // 100 = 2000). Alignment alone separates the client from the phone in their common band.
        EXPECT_EQ(items[i].rect.left, 200);
        EXPECT_EQ(items[i].rect.right, 2000);
        EXPECT_EQ(items[i].rect.top, want[i].top);
        EXPECT_EQ(items[i].rect.bottom, want[i].bottom);
        EXPECT_EQ(items[i].align, want[i].align);
        EXPECT_EQ(items[i].bold, want[i].bold);
        EXPECT_EQ(items[i].wrap, want[i].wrap);
        // The title's face is 6 mm high, the others 3.6 mm.
        EXPECT_EQ(items[i].fontHeight, want[i].bold ? 60 : 36);
    }
    // The phone shares the client's printed line.
    const std::vector<std::string> lines = WorkReportLines(items);
    // Eleven items give ten lines, because the phone is joined to the client's line with a tab.
    ASSERT_EQ(lines.size(), items.size() - 1);
    EXPECT_EQ(lines[1], "Клиент: Петров П.П.\tТелефон: 8-903-123-45-67");
}

TEST(WorkReport, OptionsAndEmptyFieldsDropTheirLines) {
    // Filled by hand, so this test needs no base. No text is empty and no number but the ECU type
    // is zero; type 0 is a valid one with a name, unlike year or mileage 0, which mean nothing to
    // print.
    WorkReportVisit full;
    full.date = fields::PackDate({1, 2, 2003});
    full.client = "К";
    full.phone = "1";
    full.clientNote = "note";
    full.car = "ВАЗ";
    full.year = 1999;
    full.plate = "A1";
    full.engine = "E1";
    full.ecu = 0;
    full.mileage = 5;
    full.fault = "f";
    full.done = "d";
    full.result = "r";
    full.note = "visit";
    // Keeps only the texts in layout order; positions are checked separately after the loop.
    auto texts = [](const WorkReportVisit& v, WorkReportOptions o) {
        std::vector<std::string> out;
        for (const ReportItem& it : LayoutWorkReport(v, o, kA4)) out.push_back(it.text);
        return out;
    };
    // Changes a copy of the full visit, so one case cannot affect the next.
    auto with = [&](auto change) {
        WorkReportVisit v = full;
        change(v);
        return v;
    };
    const std::string ecu0 = "Тип ЭБУ: " + workshop::EcuName(0);
    struct Case {
        const char* what;
        WorkReportVisit v;
        WorkReportOptions o;
        std::vector<std::string> texts;
    };
    // The first case shows that default options switch on the car block alone: phone and both
    // notes are filled in but do not appear. The findings depend on no option, only on their own
    // text. Cases are also picked by index below, so a new one belongs at the end.
    const Case cases[] = {
        {"defaults: car only", full, WorkReportOptions{},
         {"Результаты работ от 01-02-2003", "Клиент: К", "Автомобиль: ВАЗ. Год выпуска 1999. Пробег 5км",
          "Гос. номер: A1. Номер двигателя: E1", ecu0, "Неисправность: f", "Сделано: d", "Результат: r"}},
        {"nothing optional", full, WorkReportOptions{0, 0, 0, 0},
         {"Результаты работ от 01-02-2003", "Клиент: К", "Неисправность: f", "Сделано: d", "Результат: r"}},
        {"empty phone, note and visit note print nothing even when asked",
         with([](WorkReportVisit& v) { v.phone = v.clientNote = v.note = ""; }), WorkReportOptions{1, 0, 1, 1},
         {"Результаты работ от 01-02-2003", "Клиент: К", "Неисправность: f", "Сделано: d", "Результат: r"}},
        {"no findings, no year, no mileage, plate only, type outside the table",
         with([](WorkReportVisit& v) {
             // Each empty part takes its label and separator with it: the car line shrinks to the
             // model, and the plate line loses its engine half. The type line stays even for 12,
             // which has no name, and prints just its label.
             v.fault = v.done = v.result = v.engine = "";
             v.year = v.mileage = 0;
             v.ecu = 12;
         }),
         WorkReportOptions{0, 1, 0, 0},
         {"Результаты работ от 01-02-2003", "Клиент: К", "Автомобиль: ВАЗ", "Гос. номер: A1", "Тип ЭБУ: "}},
        {"engine number alone, no plate",
         with([](WorkReportVisit& v) { v.plate = ""; v.fault = v.done = v.result = ""; v.ecu = -1; }),
         WorkReportOptions{0, 1, 0, 0},
         {"Результаты работ от 01-02-2003", "Клиент: К", "Автомобиль: ВАЗ. Год выпуска 1999. Пробег 5км",
          "Номер двигателя: E1", "Тип ЭБУ: "}},
        {"neither plate nor engine: no line, no move",
         with([](WorkReportVisit& v) { v.plate = v.engine = ""; v.fault = v.done = v.result = ""; }),
         WorkReportOptions{0, 1, 0, 0},
         {"Результаты работ от 01-02-2003", "Клиент: К", "Автомобиль: ВАЗ. Год выпуска 1999. Пробег 5км", ecu0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(texts(c.v, c.o), c.texts);
    }
    // Without the plate line the type takes its place 4 mm under the car line.
    const auto items = LayoutWorkReport(cases[5].v, WorkReportOptions{0, 1, 0, 0}, kA4);
    // Item 2 is the car line and item 3 the type line, as this case has neither phone nor client
    // note.
    EXPECT_EQ(items[3].rect.top, items[2].rect.top - 40);
    // Only the findings there are: the next one comes 4 mm lower, the visit note 4 mm after.
    const auto some = LayoutWorkReport(with([](WorkReportVisit& v) { v.fault = ""; }), WorkReportOptions{0, 0, 0, 1}, kA4);
    ASSERT_EQ(some.size(), 5u);
    EXPECT_EQ(some[2].text, "Сделано: d");
    // That is -460: both 80-unit steps are still taken although neither the client note nor the
    // car block is printed.
    EXPECT_EQ(some[2].rect.top, -300 - 80 - 80);
    EXPECT_EQ(some[3].rect.top, some[2].rect.top - 40);
    // From -460 the result goes to -500 and the visit note to -580: one 40 step past the last
    // finding, and another 40 as a gap.
    EXPECT_EQ(some[4].rect.top, some[3].rect.top - 40 - 40);
    // A drawing rectangle with margins moves every band with it.
    const auto moved = LayoutWorkReport(full, WorkReportOptions{}, tables::CellRect{50, -60, 2000, -2900});
    // The margins add to the rectangle's own edges: 50 + 200 = 250, 2000 - 100 = 1900 and -60 -
    // 150 = -210.
    EXPECT_EQ(moved[0].rect.left, 250);
    EXPECT_EQ(moved[0].rect.right, 1900);
    EXPECT_EQ(moved[0].rect.top, -210);
}

TEST(WorkReport, VisitReadWithItsClientAndCar) {
    WorkshopEnv env;
    env.Open();
    const WorkReportVisit v = ReadVisit(env, FullVisit(env));
    EXPECT_EQ(v.date, fields::PackDate({24, 12, 2026}));
    // Text was stored through W() but is compared with plain literals, so the reader must return
    // it in the encoding of this source.
    EXPECT_EQ(v.client, "Петров П.П.");
    EXPECT_EQ(v.phone, "8-903-123-45-67");
    EXPECT_EQ(v.clientNote, "Постоянный клиент");
    EXPECT_EQ(v.car, "ВАЗ-2110");
    EXPECT_EQ(v.year, 2003);
    EXPECT_EQ(v.plate, "А123ВС");
    EXPECT_EQ(v.engine, "2111-0012345");
    EXPECT_EQ(v.ecu, 2);
    EXPECT_EQ(v.mileage, 123456);
    EXPECT_EQ(v.fault, "Плавают обороты");
    EXPECT_EQ(v.done, "Заменён датчик");
    EXPECT_EQ(v.result, "Обороты ровные");
    EXPECT_EQ(v.note, "Заменить свечи при следующем визите");

    // The blank visit has no report; nor has a slot that holds no visit.
    WorkReportVisit none;
    EXPECT_FALSE(ReadWorkReportVisit(env.Db(), 0, none));
    // Cleared so that the message checked below can only come from reading slot 999.
    env.prompter.shown.clear();
    EXPECT_FALSE(ReadWorkReportVisit(env.Db(), 999, none));
    EXPECT_FALSE(env.prompter.shown.empty());
}

TEST(WorkReport, OptionsAreWrittenOnlyWhenTheyChange) {
    WorkshopEnv env;
    env.Open();
    tables::TabDesc& t = env.Db().GetTab(workshop::kOptions);
    // A new base has no record 1 yet: the defaults, and a first change makes the record.
    EXPECT_EQ(ReadWorkReportOptions(env.Db()), (WorkReportOptions{0, 1, 0, 0}));
    EXPECT_TRUE(WriteWorkReportOptions(env.Db(), WorkReportOptions{1, 0, 1, 0}));
    EXPECT_EQ(ReadWorkReportOptions(env.Db()), (WorkReportOptions{1, 0, 1, 0}));
    // Loads record 1 into the table's description, from which Number() then takes the fields by
    // name. This checks which named columns the options went to, which reading them back through
    // the same pair of functions would not show.
    ASSERT_TRUE(env.Db().ReadRec(t, 1, false));
    EXPECT_EQ(t.Number(W("Телефон")), 1);
    EXPECT_EQ(t.Number(W("Автомобиль")), 0);

    // Another user holds record 1: the same options need no write and so meet no lock; a
    // change is refused with the lock message and leaves the record as it was.
    env.StartOther("Другой");
    ASSERT_EQ(env.OtherLock(workshop::kOptions, 1), 0);
    env.prompter.shown.clear();
    // Starts as true so that the false expected below proves the call set it. The return value is
    // false both for an unchanged record and for a refused change; only this flag tells them
    // apart.
    bool refused = true;
    EXPECT_FALSE(WriteWorkReportOptions(env.Db(), WorkReportOptions{1, 0, 1, 0}, &refused));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(env.prompter.shown.empty());
    EXPECT_FALSE(WriteWorkReportOptions(env.Db(), WorkReportOptions{0, 0, 0, 1}, &refused));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(env.prompter.shown.empty());
    EXPECT_EQ(ReadWorkReportOptions(env.Db()), (WorkReportOptions{1, 0, 1, 0}));

    // Once free, the change is written and the record is not left locked.
    env.Engine().Execute(1, net::req::UnlockRecord(env.TableNumber(workshop::kOptions), 1));
    EXPECT_TRUE(WriteWorkReportOptions(env.Db(), WorkReportOptions{0, 0, 0, 1}));
    EXPECT_EQ(ReadWorkReportOptions(env.Db()), (WorkReportOptions{0, 0, 0, 1}));
    // The other user can take the lock again only if the write above released its own.
    EXPECT_EQ(env.OtherLock(workshop::kOptions, 1), 0);
}

TEST(WorkReport, WithListNamesTheOptions) {
    struct Case {
        const char* list;
        bool ok;
        WorkReportOptions o;
        const char* bad;
    };
    const Case cases[] = {
        {"phone,car,note,visit", true, {1, 1, 1, 1}, ""},
        {"visit", true, {0, 0, 0, 1}, ""},
        {"note,phone", true, {1, 0, 1, 0}, ""},
        {"", true, {0, 0, 0, 0}, ""},
        {"car,,", true, {0, 1, 0, 0}, ""},
        {"car,wheel", false, {}, "wheel"},
        {"Phone", false, {}, "Phone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // Nines are values no list can give. On success all four must be replaced, including
        // options not named, which become 0. On failure all four must survive: "car,wheel" fails
        // at its second name, and the valid "car" before it must leave no trace.
        WorkReportOptions o{9, 9, 9, 9};
        std::string bad;
        EXPECT_EQ(ParseWorkReportWith(c.list, o, &bad), c.ok);
        if (c.ok) EXPECT_EQ(o, c.o);
        else {
            EXPECT_EQ(bad, c.bad);
            EXPECT_EQ(o, (WorkReportOptions{9, 9, 9, 9}));
        }
    }
}

}  // namespace
}  // namespace tarvix::live
