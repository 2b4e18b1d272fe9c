// Access cursors: the registry, the window each drawing fetches, and a cache that follows
// another session's changes exactly.
#include <cstring>
#include <random>

#include "tables_fixture.h"

namespace tarvix::tables::testing {
namespace {

// Stands in for the view on a cursor: it supplies the page height and the selected row, and
// records each insertion with the flag telling whether it was the cursor's own.
class Page : public ACListener {
public:
    explicit Page(int rows) : rows_(rows) {}
    int RowsPerPage() const override { return rows_; }
    int SelectedRow() const override { return selected; }
    void RowInserted(int row, bool own) override { inserted.push_back({row, own}); }
    int selected = -1;
    std::vector<std::pair<int, bool>> inserted;

private:
    int rows_;
};

std::string Name(int i) { return "p" + std::to_string(i); }

// A people list of `rows` rows (the blank row 0 and rows − 1 people, ages 1, 2, ...).
void Fill(Env& env, int rows) {
    // In an empty table person i gets age i and record number i. The cursor sorts by age, so i is
    // the row number too, and the tests below rely on that.
    for (int i = 1; i < rows; ++i) env.OtherInsertPerson(Name(i), i);
}

TEST(AcRegistry, The257thCursorIsRefused) {
    Env env;
    // Replaces the factory with one that accepts any name, so the registry can be filled without
    // real definitions.
    env.Db().SetAcFactory([](Database& d, const std::string& n) { return std::make_unique<AC>(d, n); });
    for (int i = 0; i < kMaxAc; ++i) env.Db().CreateAc(Name(i));
    EXPECT_EQ(FatalText([&] { env.Db().CreateAc("one more"); }), "Over MAXAC");
    env.Db().DestroyAc(*env.Db().FindAc(Name(7)));
    // Slot 7 is the only free one after the removal, so the new cursor must reuse it instead of
    // counting on past the limit.
    EXPECT_EQ(env.Db().CreateAc("one more").Slot(), 7);
}

TEST(AcRegistry, GetAcTwiceIsTheSameCursorCreateAcTwiceIsFatal) {
    Env env;
    AC& a = env.Db().GetAc(W("Люди"));
    // GetAc creates the cursor on first use and finds it afterwards, whereas CreateAc treats an
    // existing name as fatal.
    EXPECT_EQ(&env.Db().GetAc(W("Люди")), &a);
    EXPECT_EQ(FatalText([&] { env.Db().CreateAc(W("Люди")); }), "2 одинаковых AC - Люди");
    EXPECT_EQ(FatalText([&] { env.Db().CreateAc(W("Никто")); }), "Не создал AC Никто");
    // Neither failed creation may leave an entry in the registry.
    EXPECT_EQ(env.Db().AcCount(), 1);
}

TEST(AcRows, DrawingARowFetchesTheWindowTheListNeeds) {
    Env env;
    Fill(env, 1000);
    struct Case {
        int rowsPerPage;
        int cachedAt;  // −1: nothing cached
        int draw;
        int firstFetched;
    };
    const Case cases[] = {
        {20, -1, 999, 960},  // the window ends at the last row
        {20, -1, 500, 490},  // centred on the row, half a page lower
        {20, -1, 0, 0},
        {100, -1, 500, 480},  // half a page would miss the row: centred on it
        {20, 480, 530, 528},  // after the window: two rows of context before
        {20, 480, 470, 452},  // before it: the row a page and two rows from the window's end
        {50, 480, 100, 80},   // that would miss the row: centred on it
    };
    // Windows hold 40 rows. With nothing cached and 20 rows a page, row 500 gives 500 - 20 + 10 =
    // 490, and row 999 would give 989 but is held back to 1000 - 40 = 960. With 100 rows a page
    // the sum is 530, past the row itself, so plain centring gives 480. Scrolling up to 470 gives
    // 470 + 20 + 2 - 40 = 452; with 50 rows a page, row 100 would give 112, so it is centred at
    // 80.
    for (const Case& c : cases) {
        AC& ac = env.Db().GetAc(W("Люди"));
        Page page(c.rowsPerPage);
        ac.listener = &page;
        ASSERT_EQ(ac.KnownRowCount(), 1000);
        if (c.cachedAt >= 0) ac.FetchWindow(c.cachedAt);
        ac.PrepareRow(c.draw);
        EXPECT_EQ(ac.CachedFirst(), c.firstFetched) << c.cachedAt << " " << c.draw;
        EXPECT_EQ(ac.CachedCount(), 40);
        EXPECT_NE(ac.CachedRow(c.draw), nullptr);
        // The page is a local of this iteration, so it is detached before it dies. Destroying the
        // cursor makes the next GetAc start with an empty cache.
        ac.listener = nullptr;
        env.Db().DestroyAc(ac);
    }
}

TEST(AcRows, ReadRowWithFetchStartsTheWindowAtTheRow) {
    Env env;
    Fill(env, 1000);
    AC& ac = env.Db().GetAc(W("Люди"));
    // Unlike PrepareRow, which places the window around a row, a fetching read starts it exactly
    // there: rows 500 to 539.
    ac.ReadRow(500, true);
    EXPECT_EQ(ac.CachedFirst(), 500);
    EXPECT_EQ(ac.CachedCount(), 40);
    EXPECT_EQ(ac.RowText(W("Имя")), "p500");
    EXPECT_EQ(ac.GetTabRec(), 500u);
    // Rows count from 0, so with 1000 rows the last one is 999.
    EXPECT_EQ(FatalText([&] { ac.ReadRow(1000, true); }), "Чтение за пределом AC nr - 1000,tot - 1000");
    EXPECT_EQ(FatalText([&] { ac.RowField(W("Рост")); }), "Нет AC поля=Рост  \nв дескрипторах AC=Люди");
}

TEST(AcRows, LocateAndFindBySortField) {
    Env env;
    Fill(env, 100);
    AC& ac = env.Db().GetAc(W("Люди"));
    // Caches rows 0 to 39, so record 10 can be found locally while record 90 cannot.
    ac.FetchWindow(0);
    EXPECT_EQ(ac.LocateRecord(10), 10);  // from the cache
    EXPECT_EQ(ac.LocateRecord(90), 90);  // asked of the engine
    EXPECT_EQ(ac.LocateRecord(500), -1);
    const std::int32_t age = 50;
    int row = -1;
    EXPECT_EQ(ac.Find(&age, row), 0);
    EXPECT_EQ(row, 50);
    const std::int32_t old = 1000;
    // Find still returns 0 when no row matches; the row number then equals the row count. A caller
    // has to compare it with the count before reading the row.
    EXPECT_EQ(ac.Find(&old, row), 0);
    EXPECT_EQ(row, 100);  // beyond every row
}

TEST(AcDefinition, ReopenWithAFilterHookKeepsOnlyTheRangeAndTheBlankRow) {
    Env env;
    Fill(env, 50);
    AC& ac = env.Db().GetAc(W("Люди"));
    ac.SetWindow(10);
    const std::int32_t low = 10, high = 20;
    // Both bounds are inclusive: ages 10 to 20 are 11 people, and the blank row makes 12. The
    // empty first argument keeps the default order. The window size set beforehand survives the
    // reopening.
    ASSERT_TRUE(ac.ReopenAc({}, [&](AC& a) { a.AddFilter(&low, &high, W("Возраст"), 0, 0); }));
    EXPECT_EQ(ac.WindowSize(), 10);
    ASSERT_EQ(ac.RowCount(), 12);
    ac.ReadRow(0, true);
    EXPECT_EQ(ac.GetTabRec(), 0u);
    ac.ReadRow(11, true);
    EXPECT_EQ(ac.RowText(W("Возраст")), "20");
    // A sort hook replaces the default order.
    ASSERT_TRUE(ac.ReopenAc([](AC& a) { a.AddSortField(false, W("Возраст")); },
                            [&](AC& a) { a.AddFilter(&low, &high, W("Возраст"), 0, 0); }));
    // The order is now descending, yet row 1 holds age 20, the highest in the range: the blank row
    // stays in front whichever way the list is sorted.
    ac.ReadRow(1, true);
    EXPECT_EQ(ac.RowText(W("Возраст")), "20");
    EXPECT_EQ(ac.SortPathText(), W("Возраст"));
}

TEST(AcDefinition, DefinitionLimitsAreFatal) {
    Env env;
    AC& ac = env.Db().GetAc(W("Люди"));
    const std::int32_t v = 0;
    // Each loop fills its list exactly to the limit, so the following call is the first one too
    // many. Filters, filter steps and sort fields are counted separately.
    for (int i = 0; i < kMaxAcFilters; ++i) ac.AddFilter(&v, &v, W("Возраст"), i, 0);
    EXPECT_EQ(FatalText([&] { ac.AddFilter(&v, &v, W("Возраст"), 0, 0); }), "Много фильтров");
    for (int i = 0; i < kMaxAcSteps; ++i) ac.AddFilterStep(0, 0, 0, 1);
    EXPECT_EQ(FatalText([&] { ac.AddFilterStep(0, 0, 0, 1); }), "Много фильтров E");
    for (int i = 1; i < kMaxAcSorts; ++i) ac.AddSortField(true, W("Имя"));  // one is there already
    EXPECT_EQ(FatalText([&] { ac.AddSortField(true, W("Имя")); }), "Много сорт. полей");
}

TEST(AcNotifications, RereadRemembersTheSelectedRecordAndEmptiesTheCache) {
    Env env;
    const std::uint32_t town = env.OtherInsertTown("Tula");
    for (int i = 1; i < 10; ++i) env.OtherInsertPerson(Name(i), i, town);
    AC& ac = env.Db().GetAc(W("Люди"));
    Page page(5);
    page.selected = 4;
    ac.listener = &page;
    ac.RowCount();
    net::PacketWriter w(0);
    w.Text("Orel");
    net::Bytes b = w.Finish();
    // The first 6 bytes of the finished packet are cut off, leaving only the encoded name as the
    // record's contents. The cursor shows the town's name through each person's link, so changing
    // one town record makes its rows stale.
    env.Other(net::req::UpdateRecord(env.TableNumber(kTowns), town, false, net::Bytes(b.begin() + 6, b.end())));
    // Row 4 holds record 4. The selection is remembered by record because a rebuilt list may put
    // it in another row.
    EXPECT_EQ(ac.reselectRecord, 4);
    EXPECT_EQ(ac.CachedFirst(), -1);
    // The cache is empty at this point, so this read has to fetch, and it shows the new name.
    ac.ReadRow(4, true);
    EXPECT_EQ(ac.RowText(W("Город~Название")), "Orel");
    ac.listener = nullptr;
}

TEST(AcNotifications, RereadAfterTheListShrankBelowTheSelectedRowIsNotFatal) {
    Env env;
    const std::uint32_t tula = env.OtherInsertTown("Tula");
    const std::uint32_t orel = env.OtherInsertTown("Orel");
    // People 1 to 89 live in Tula and 90 to 99 in Orel, so the filter below leaves 89 people and
    // the blank row.
    for (int i = 1; i < 100; ++i) env.OtherInsertPerson(Name(i), i, i < 90 ? tula : orel);
    AC& ac = env.Db().GetAc(W("Люди"));
    char town[21] = "Tula";
    ac.SetWindow(10);
    ASSERT_TRUE(ac.ReopenAc({}, [&](AC& a) { a.AddFilter(town, town, W("Город~Название"), 0, 0); }));
    ASSERT_EQ(ac.RowCount(), 90);  // the blank row and the people of Tula
    Page page(5);
    page.selected = 85;  // selected, scrolled out of the cached window
    ac.listener = &page;
    auto rename = [&](std::uint32_t rec, const char* name) {
        net::PacketWriter w(0);
        w.Text(name);
        net::Bytes b = w.Finish();
        env.Other(net::req::UpdateRecord(env.TableNumber(kTowns), rec, false, net::Bytes(b.begin() + 6, b.end())));
    };
    // Nobody in the filtered list lives in Orel, yet the rename still makes the cursor reread. Row
    // 85 exists before and after, so its record can be looked up.
    rename(orel, "Kursk");
    EXPECT_EQ(ac.reselectRecord, 85);  // the selected row still exists: read and remembered
    // Caches only the first ten rows, so row 85 cannot be answered from memory when the next
    // notification arrives.
    ac.FetchWindow(0);
    // Now the rebuilt list holds only the blank row: the selected row is gone.
    EXPECT_EQ(FatalText([&] { rename(tula, "Moscow"); }), "");
    // Reading row 85 of a one-row list would be a fatal read past the end. The cursor gives up the
    // selection instead, and 0 stands for no record to return to.
    EXPECT_EQ(ac.reselectRecord, 0);
    EXPECT_EQ(ac.CachedFirst(), -1);
    EXPECT_EQ(ac.RowCount(), 1);
    ac.listener = nullptr;
}

TEST(AcNotifications, RowAddedBeforeTheWindowShiftsNumbersKeepsContents) {
    Env env;
    Fill(env, 100);
    AC& ac = env.Db().GetAc(W("Люди"));
    ac.FetchWindow(50);
    // A copy of the bytes, because the notification below may alter the cache that CachedRow
    // points into.
    const std::vector<std::uint8_t> before(ac.CachedRow(50), ac.CachedRow(50) + ac.RowImageSize());
    const int fetches = ac.fetches;
    // Goes in at row 1, ahead of the window of rows 50 to 89. Each cached row moves down by one,
    // so the old row 50 must now be found at 51.
    env.OtherInsertPerson("young", 0);  // sorts right after the blank row
    EXPECT_EQ(ac.KnownRowCount(), 101);
    EXPECT_EQ(ac.CachedFirst(), 51);
    ASSERT_NE(ac.CachedRow(51), nullptr);
    EXPECT_EQ(0, std::memcmp(ac.CachedRow(51), before.data(), before.size()));
    // An unchanged count proves that renumbering needed no request to the engine.
    EXPECT_EQ(ac.fetches, fetches);
}

TEST(AcNotifications, RowDeletedInsideTheWindowIsFilledFromTheNotification) {
    Env env;
    Fill(env, 100);
    AC& ac = env.Db().GetAc(W("Люди"));
    ac.FetchWindow(20);
    const int fetches = ac.fetches;
    // Record 30 is row 30, inside the cached rows 20 to 59.
    ASSERT_EQ(net::PacketHead(env.Other(net::req::DeleteRecord(env.TableNumber(kPeople), 30, false))), 0);
    EXPECT_EQ(ac.KnownRowCount(), 99);
    EXPECT_EQ(ac.CachedCount(), 40);
    for (int r = 20; r < 60; ++r) {
        ac.ReadRow(r, true);
        // Rows from 30 on move up by one. Row 59 now shows p60, which was outside the window
        // before; with no extra fetch, its contents can only have come with the notification.
        EXPECT_EQ(ac.RowText(W("Имя")), Name(r < 30 ? r : r + 1)) << r;
    }
    EXPECT_EQ(ac.fetches, fetches);
}

TEST(AcNotifications, OwnInsertThroughTheBufferIsMarkedOwn) {
    Env env;
    Fill(env, 5);
    AC& ac = env.Db().GetAc(W("Люди"));
    Page page(10);
    ac.listener = &page;
    ac.RowCount();
    // Empties the record buffer first, so that fields not set below do not carry over old values.
    ac.Table().ClearRecord();
    ac.Table().SetText(W("Имя"), "mine");
    ac.Table().SetNumber(W("Возраст"), 3);
    std::uint32_t rec = 0;
    ASSERT_TRUE(ac.Insert(&rec));
    EXPECT_EQ(rec, 5u);
    ASSERT_EQ(page.inserted.size(), 1u);
    // Age 3 is already taken by p3 in row 3. The new person lands in that same row, so among equal
    // ages the later record sorts first.
    EXPECT_EQ(page.inserted[0], std::make_pair(3, true));
    env.OtherInsertPerson("theirs", 100);
    ASSERT_EQ(page.inserted.size(), 2u);
    EXPECT_FALSE(page.inserted[1].second);
    ac.listener = nullptr;
}

// The cache against what a third session reads of the same shared buffer right now.
void ExpectCacheIsFresh(Env& env, AC& ac, std::uint32_t reference, const std::string& where) {
    // After a reread the cache is empty until the next fetch, and there is nothing to compare.
    if (ac.CachedFirst() < 0) return;
    net::Bytes reply = env.Engine().Execute(
        2, net::req::ReadRows(reference, static_cast<std::uint32_t>(ac.CachedFirst()), static_cast<std::uint32_t>(ac.CachedCount())));
    // Nobody reads this session's notifications, so they are dropped here and do not pile up over
    // the run.
    env.Engine().Sessions().Get(2)->outbox.clear();
    ASSERT_EQ(net::PacketHead(reply), 0) << where;
    net::PacketReader r(reply, net::kHeaderSize);
    // The order of these reads is the order of the fields in the reply: first row, number of rows,
    // length of the whole list.
    const std::uint32_t first = r.U32(), count = r.U32(), total = r.U32();
    ASSERT_EQ(static_cast<int>(total), ac.KnownRowCount()) << where;
    ASSERT_EQ(static_cast<int>(first), ac.CachedFirst()) << where;
    ASSERT_EQ(static_cast<int>(count), ac.CachedCount()) << where;
    const std::uint8_t* cur = r.Cur();
    std::vector<std::uint8_t> image(ac.RowImageSize());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Moves cur on to the next row and unpacks this one into the layout the cache uses, which
        // allows the plain memory comparison. It must therefore run once for each row, in order.
        ASSERT_TRUE(ac.ParseRow(cur, r.End(), image.data()));
        ASSERT_EQ(0, std::memcmp(image.data(), ac.CachedRow(static_cast<int>(first + i)), image.size()))
            << where << " row " << first + i;
    }
}

TEST(AcNotifications, CacheStaysEqualToAFreshReadUnderAnotherSessionsChanges) {
    // A new seed for each run, printed so that a failing sequence can be repeated by putting the
    // number here.
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    Env env;
    const std::uint32_t tula = env.OtherInsertTown("Tula");
    env.OtherInsertTown("Orel");
    std::vector<std::uint32_t> live;
    // Only 50 different ages for 119 people, so many rows tie on the sort field and their relative
    // order is tested too.
    for (int i = 1; i < 120; ++i) live.push_back(env.OtherInsertPerson(Name(i), static_cast<std::int32_t>(rng() % 50), tula));
    AC& ac = env.Db().GetAc(W("Люди"));
    Page page(15);
    ac.listener = &page;
    ac.PrepareRow(60);

    // The reference: a third session on the very same buffer.
    ASSERT_TRUE(env.Engine().CreateSession(2));
    // Has to match the cursor's own definition in sort, columns and the town expansion; the engine
    // then hands out the same buffer, which the assertion below confirms. A different definition
    // would compare two unrelated lists.
    net::AcDefinition def;
    def.sorts.push_back({{W("Возраст")}, 1});
    def.columns = {{W("Имя")}, {W("Возраст")}, {W("Город"), W("Название")}};
    def.expansions.push_back({net::Path{W("Название")}, net::Path{}, net::Path{}});
    net::Bytes opened = env.Engine().Execute(2, net::req::OpenBuffer(env.TableNumber(kPeople), 40, 0, def));
    ASSERT_EQ(net::PacketHead(opened), 0);
    const std::uint32_t reference = net::PacketReader(opened, net::kHeaderSize).U32();
    ASSERT_EQ(reference, ac.BufferNumber()) << "the reference must share the cursor's buffer";

    int next = 1000;
    for (int step = 0; step < 1500; ++step) {
        const unsigned op = rng() % 10;
        const std::uint32_t table = env.TableNumber(kPeople);
        // Out of ten draws three insert, two delete, three update, one scrolls and one renames the
        // town. With fewer than five people left it inserts whatever was drawn, so the later
        // branches do not pick from an empty list.
        if (op < 3 || live.size() < 5) {
            live.push_back(env.OtherInsertPerson(Name(next++), static_cast<std::int32_t>(rng() % 50), tula));
        } else if (op < 5) {
            const std::size_t k = rng() % live.size();
            ASSERT_EQ(net::PacketHead(env.Other(net::req::DeleteRecord(table, live[k], false))), 0);
            // Removed only after the engine accepted the deletion, so live keeps naming records
            // that exist.
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        } else if (op < 8) {
            const std::uint32_t rec = live[rng() % live.size()];
            // The record number stays the same, but the new random age can move the row into, out
            // of or within the cached window.
            net::Bytes r = env.Other(net::req::UpdateRecord(
                table, rec, false, Env::Person(Name(next++), static_cast<std::int32_t>(rng() % 50), tula)));
            ASSERT_EQ(net::PacketHead(r), 0);
        } else if (op < 9) {
            // The blank row keeps the count at one or more, so the remainder is defined.
            ac.PrepareRow(static_cast<int>(rng() % static_cast<unsigned>(ac.RowCount())));
        } else {
            // A town renamed: every row showing it is stale.
            net::PacketWriter w(0);
            // The choice may repeat the current name, so an update that changes nothing is covered
            // as well.
            w.Text(rng() % 2 ? "Tula" : "TULA");
            net::Bytes b = w.Finish();
            env.Other(net::req::UpdateRecord(env.TableNumber(kTowns), tula, false, net::Bytes(b.begin() + 6, b.end())));
            ac.RowCount();
        }
        ExpectCacheIsFresh(env, ac, reference, "step " + std::to_string(step));
        // An ASSERT in the helper returns only from the helper, so the loop has to check and stop
        // at the first bad step itself.
        if (::testing::Test::HasFatalFailure()) return;
    }
    ac.listener = nullptr;
}

}  // namespace
}  // namespace tarvix::tables::testing
