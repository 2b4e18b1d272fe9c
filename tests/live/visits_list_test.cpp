// The visits list against a real base: filter states give their rows and exact titles, the
// cells and files of each row, and the list's delete (row first, then the decimal file) under
// another user's lock, on the blank row and beside a hexadecimal file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fields/Date.h"
#include "live/RecordFile.h"
#include "live/VisitsList.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"
#include "tables/AC.h"
#include "workshop/Clients.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::live {
namespace {

using workshop::testing::W;
using workshop::testing::WorkshopEnv;
using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;

constexpr std::uint32_t D(int day, int month, int year) {
    return fields::PackDate({static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                             static_cast<std::uint16_t>(year)});
}
constexpr std::uint32_t kToday = D(15, 6, 2003);

// Four clients (one forgotten), two car models, seven visits, one of them dated after today.
struct VisitsEnv : WorkshopEnv {
    std::uint32_t vaz = 0, gaz = 0;
    std::uint32_t andreev = 0, borisov = 0, lebedev = 0, vasin = 0;
    std::vector<std::uint32_t> v;  // visits in the order made

    VisitsEnv() {
        Open();
        RegisterVisitsList(dir.Path());
        vaz = workshop::AddCarModel(Db(), "ВАЗ-2110");
        gaz = workshop::AddCarModel(Db(), "ГАЗ-3110");
        andreev = Client("Андреев", gaz, 0, false);
        borisov = Client("Борисов", vaz, 2, false);
        lebedev = Client("Лебедев", vaz, 2, true);
        vasin = Client("Васин", vaz, 5, false);
        Visit(andreev, D(1, 2, 2003), 12000);   // v[0]
        Visit(andreev, D(10, 6, 2003), 15500);  // v[1]
        Visit(borisov, D(3, 3, 2002), 80000);   // v[2]
        Visit(lebedev, D(4, 4, 2003), 40000);   // v[3]
        Visit(vasin, D(5, 5, 2003), 0);         // v[4]
        Visit(vasin, D(1, 1, 2004), 51000);     // v[5]: after today
        Visit(borisov, D(20, 5, 2003), 50000);  // v[6]
    }
    std::uint32_t Client(const char* name, std::uint32_t model, int ecu, bool forgotten) {
        workshop::ClientData c;
        c.name = W(name);
        c.model = model;
        c.ecu = ecu;
        c.forgotten = forgotten;
        std::uint32_t rec = 0;
        EXPECT_TRUE(workshop::WriteClient(Db(), c, 0, &rec));
        return rec;
    }
    void Visit(std::uint32_t client, std::uint32_t date, int mileage, int ecu = 0) {
        workshop::VisitData d;
        d.client = client;
        d.date = date;
        d.mileage = mileage;
        d.ecu = ecu;
        d.fault = W("Нет холостого");
        std::uint32_t rec = 0;
        EXPECT_TRUE(workshop::AddVisit(Db(), d, &rec));
        v.push_back(rec);
    }
    VisitsAC& List(const VisitFilter& f) {
        auto& l = dynamic_cast<VisitsAC&>(tables::GetListAc(Db(), W("Записи")));
        l.filter = f;
        l.ReopenAc();
        return l;
    }
    std::vector<std::uint32_t> Records(const VisitFilter& f) {
        std::vector<std::uint32_t> out;
        for (const VisitListRow& r : List(f).Rows()) out.push_back(r.record);
        return out;
    }
    std::string File(std::uint32_t id) { return RecordPath(dir.Path(), static_cast<std::int32_t>(id)); }
    void MakeFiles() { ::mkdir((dir.Path() + "Records").c_str(), 0755); }
};

TEST(VisitsList, FilterStatesGiveTheirRowsAndExactTitles) {
    VisitsEnv e;
    const auto& v = e.v;
    const VisitFilter open = OpeningVisitFilter(kToday, 0);
    auto with = [&](auto change) {
        VisitFilter f = open;
        change(f);
        return f;
    };
    struct Case {
        VisitFilter f;
        std::vector<std::uint32_t> rows;  // in the list's order: client name, then date
        std::string title;
    };
    const std::string bosch = workshop::EcuName(2);
    const Case cases[] = {
        {open, {v[0], v[1], v[2], v[6], v[4]}, "Записи по 15-06-2003"},
        // An empty "по" date has no upper bound (and no " по ").
        {with([](VisitFilter& f) { f.dateTo = 0; }), {v[0], v[1], v[2], v[6], v[4], v[5]}, "Записи"},
        {with([](VisitFilter& f) { f.withMark = true; }), {v[0], v[1], v[2], v[6], v[4], v[3]},
         "Записи по 15-06-2003. С забытыми клиентами"},
        {with([](VisitFilter& f) { f.withMark = true, f.withoutMark = false; }), {v[3]},
         "Записи по 15-06-2003. Только забытые клиенты"},
        {with([](VisitFilter& f) { f.fromBeginning = false, f.dateFrom = D(1, 5, 2003); }), {v[1], v[6], v[4]},
         "Записи с 01-05-2003 по 15-06-2003"},
        // A start date with "С начала" ticked is ignored.
        {with([](VisitFilter& f) { f.dateFrom = D(1, 5, 2003); }), {v[0], v[1], v[2], v[6], v[4]},
         "Записи по 15-06-2003"},
        {with([&](VisitFilter& f) { f.client = e.andreev; }), {v[0], v[1]}, "Записи по 15-06-2003. Андреев"},
        {with([&](VisitFilter& f) { f.car = e.vaz; }), {v[2], v[6], v[4]}, "Записи по 15-06-2003. ВАЗ-2110"},
        {with([&](VisitFilter& f) { f.ecuOn = true, f.ecu = 2, f.withMark = true; }), {v[2], v[6], v[3]},
         "Записи по 15-06-2003. " + bosch + ". С забытыми клиентами"},
        {with([](VisitFilter& f) { f.mileageMin = 50000; }), {v[2], v[6]}, "Записи по 15-06-2003. Пробег с 50000км"},
        {with([](VisitFilter& f) { f.mileageMin = 12000, f.mileageMax = 50000, f.dateTo = 0; }),
         {v[0], v[1], v[6]}, "Записи. Пробег с 12000 по 50000км"},
        {with([](VisitFilter& f) { f.mileageMax = 15500; }), {v[0], v[1], v[4]}, "Записи по 15-06-2003. Пробег по 15500км"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(e.Records(c.f), c.rows);
        EXPECT_EQ(VisitsTitle(e.Db(), c.f), c.title);
    }
    // A list bound to a client starts with it.
    EXPECT_EQ(e.Records(OpeningVisitFilter(kToday, e.vasin)), (std::vector<std::uint32_t>{v[4]}));
}

TEST(VisitsList, TheFiltersRefusalAndTheRowsCellsAndFiles) {
    int focus = 0;
    VisitFilter f;
    f.withMark = f.withoutMark = false;
    EXPECT_EQ(CheckVisitFilter(f, &focus), "Нечего показывать!");
    EXPECT_EQ(focus, kCtlWithoutMark);
    f.withMark = true;
    EXPECT_EQ(CheckVisitFilter(f, &focus), "");

    VisitsEnv e;
    e.Visit(e.andreev, D(2, 2, 2003), 7, 12);  // a stored ECU type outside the table
    e.MakeFiles();
    WriteFileBytes(e.File(e.v[0]), "RCD1");
    VisitFilter all = OpeningVisitFilter(kToday, e.andreev);
    const std::vector<VisitListRow> rows = e.List(all).Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].record, e.v[0]);
    EXPECT_EQ(rows[0].clientName, "Андреев");
    EXPECT_EQ(rows[0].mileage, 12000);
    EXPECT_EQ(rows[0].ecuName, workshop::EcuName(0));
    EXPECT_EQ(rows[0].fault, "Нет холостого");
    EXPECT_EQ(rows[0].file, RecordFileKind::Decimal);
    EXPECT_EQ(rows[1].ecu, 12);
    EXPECT_EQ(rows[1].ecuName, "");
    EXPECT_EQ(rows[1].file, RecordFileKind::None);
    // The "Пробег" cell is the number, right-aligned.
    VisitsAC& l = e.List(all);
    int col = -1;
    for (int c = 0; c < l.ColumnCount(); ++c)
        if (l.Columns()[static_cast<std::size_t>(c)].title == W("Пробег")) col = c;
    ASSERT_GE(col, 0);
    const tables::Cell cell = l.CellText(1, col, true);
    EXPECT_EQ(cell.text, "12000");
    EXPECT_EQ(cell.align, tables::kAlignRight);
    EXPECT_EQ(l.CellText(0, col, true).text, "");
    // Showing a row makes its client current.
    EXPECT_TRUE(l.MakeCurrent(1));
    EXPECT_EQ(workshop::TheCurrentClient().record, e.andreev);
    EXPECT_FALSE(l.MakeCurrent(0));
}

TEST(VisitsList, FileKindsDecimalHexAndNone) {
    tarvix::testing::TempDir dir;
    ::mkdir((dir.Path() + "Records").c_str(), 0755);
    WriteFileBytes(RecordPath(dir.Path(), 7), "x");
    WriteFileBytes(dir.Path() + "Records/00FF.RCD", "x");  // 255 by its hex name
    WriteFileBytes(dir.Path() + "Records/1000.RCD", "x");  // visit 1000's, not 4096's
    ::mkdir(RecordPath(dir.Path(), 9).c_str(), 0755);     // a folder is no recording
    const struct {
        std::uint32_t id;
        RecordFileKind kind;
    } cases[] = {{7, RecordFileKind::Decimal}, {255, RecordFileKind::Hex}, {1000, RecordFileKind::Decimal},
                 {4096, RecordFileKind::None}, {9, RecordFileKind::None}, {8, RecordFileKind::None}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(VisitFileKind(dir.Path(), c.id), c.kind);
    }
    EXPECT_STREQ(FileKindName(RecordFileKind::Hex), "hex");
}

TEST(VisitsList, DeleteTakesTheRowThenItsDecimalFileOnly) {
    VisitsEnv e;
    // Enough visits for one whose hexadecimal name cannot be decimal: 10 is "000A.RCD".
    while (e.v.back() < 10) e.Visit(e.andreev, D(7, 6, 2003), 1);
    const std::uint32_t ten = 10;
    e.MakeFiles();
    for (std::uint32_t id : {e.v[0], e.v[1], 0u}) WriteFileBytes(e.File(id), "RCD1");
    const std::string hexTen = e.dir.Path() + "Records/000A.RCD";
    WriteFileBytes(hexTen, "RCD1hex");
    VisitFilter all = OpeningVisitFilter(kToday, e.andreev);
    VisitsAC& l = e.List(all);
    e.prompter.defaultAnswer = true;

    // Another user holds the first visit: the lock message, row and file stay.
    e.StartOther("ПЕТРОВ");
    ASSERT_EQ(e.OtherLock(workshop::kVisits, e.v[0]), 0);
    const int r0 = l.LocateRecord(e.v[0]);
    ASSERT_GT(r0, 0);
    EXPECT_EQ(l.DeleteCommand({}, r0), 0);
    EXPECT_EQ(e.prompter.Last(), "Запись занята пользователем\n  ПЕТРОВ");
    EXPECT_GE(l.LocateRecord(e.v[0]), 1);
    EXPECT_EQ(ReadFileBytes(e.File(e.v[0])), "RCD1");

    // The blank row is refused by the list and "0.RCD" stays.
    e.prompter.shown.clear();
    EXPECT_EQ(l.DeleteCommand({}, 0), 0);
    EXPECT_EQ(e.prompter.Last(), tables::kBlankDeleteMessage);
    EXPECT_EQ(ReadFileBytes(e.File(0)), "RCD1");

    // An unlocked visit goes with its decimal file; visit 10 goes and its hex file stays.
    const int r1 = l.LocateRecord(e.v[1]);
    EXPECT_EQ(l.DeleteCommand({}, r1), 1);
    EXPECT_LT(l.LocateRecord(e.v[1]), 0);
    EXPECT_FALSE(FileSystem().Exists(e.File(e.v[1])));
    EXPECT_EQ(l.DeleteCommand({}, l.LocateRecord(ten)), 1);
    EXPECT_LT(l.LocateRecord(ten), 0);
    EXPECT_EQ(ReadFileBytes(hexTen), "RCD1hex");
    EXPECT_EQ(ReadFileBytes(e.File(e.v[0])), "RCD1");
    EXPECT_TRUE(l.undeletable.empty());

    // A file that cannot go is reported and kept; the row is gone.
    const std::uint32_t stuck = e.v[2];
    ::mkdir(e.File(stuck).c_str(), 0755);
    WriteFileBytes(e.File(stuck) + "/inside", "x");
    VisitsAC& l2 = e.List(OpeningVisitFilter(kToday, e.borisov));
    EXPECT_EQ(l2.DeleteCommand({}, l2.LocateRecord(stuck)), 1);
    EXPECT_LT(l2.LocateRecord(stuck), 0);
    EXPECT_EQ(l2.undeletable, std::vector<std::string>{e.File(stuck)});
    EXPECT_EQ(e.prompter.Last(), "Не удалён файл записи " + e.File(stuck));
}

}  // namespace
}  // namespace tarvix::live
