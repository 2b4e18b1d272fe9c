// Requests that must be refused with their status, and the faults of the door that were
// mended: the exclusive flag, refused updates, bulk deletes, locks of ended sessions.
#include <gtest/gtest.h>

#include "net/Protocol.h"
#include "requests_fixture.h"

namespace tarvix::db {
namespace {

using net::Bytes;
using net::Path;
using testing::EngineEnv;
using testing::U32At;
using testing::WireRec;
namespace req = net::req;

class Edge : public ::testing::Test {
protected:
    EngineEnv env;
    int cl = -1, vi = -1;
    std::uint32_t buf = 0;

    void SetUp() override {
        cl = env.Table("Cl", 1, {{"Name", 'S', 8, 1, ""}, {"Note", 'X', 8, 0, ""}});
        vi = env.Table("Vi", 1, {{"Client", 'R', 4, 0, "Cl"}, {"Sum", 'N', 4, 0, ""}});
        ASSERT_EQ(Status(0, req::InsertRecord(2, true, WireRec().S("Ann").X("first").bytes)), 0);
        ASSERT_EQ(Status(0, req::InsertRecord(2, true, WireRec().S("Bob").X("second").bytes)), 0);
        for (std::uint32_t sum : {300u, 100u, 200u})
            ASSERT_EQ(Status(0, req::InsertRecord(3, true, WireRec().N(1).N(sum).bytes)), 0);
        net::AcDefinition d;
        d.sorts.push_back({{"Sum"}, 1});
        d.columns = {Path{"Sum"}};
        const Bytes r = env.Run(0, req::OpenBuffer(3, 10, 0, d));
        ASSERT_EQ(EngineEnv::StatusOf(r), 0);
        buf = U32At(r, 6);
    }
    std::uint16_t Status(int s, const Bytes& request) { return EngineEnv::StatusOf(env.Run(s, request)); }
    std::string NoteOf(std::uint32_t rec) {
        const Bytes r = env.Run(0, req::ReadRecord(2, rec, false));
        const std::size_t at = 6 + std::string(reinterpret_cast<const char*>(r.data() + 6)).size() + 1;
        const std::uint32_t len = U32At(r, at + 4);
        return len ? std::string(r.begin() + static_cast<std::ptrdiff_t>(at + 12), r.begin() + static_cast<std::ptrdiff_t>(at + 12 + len)) : "";
    }
};

Bytes WithLength(Bytes b, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(length >> (8 * i));
    return b;
}

Bytes Cut(Bytes b, std::size_t n) {
    b.resize(n);
    return WithLength(b, static_cast<std::uint32_t>(n));
}

TEST_F(Edge, BadNumbersGetTheirStatus) {
    net::AcDefinition badSlot;
    net::AcFilter f;
    f.a = {"Sum"};
    f.low = WireRec().N(0).bytes;
    f.high = WireRec().N(1).bytes;
    f.slot = 100;
    badSlot.filters.push_back(f);
    net::AcDefinition badOp;
    f.slot = 0;
    f.op = 7;
    f.b = {"Sum"};
    badOp.filters.push_back(f);
    net::AcDefinition unknownField;
    unknownField.columns = {Path{"Nope"}};
    net::AcDefinition textWithoutLength;
    textWithoutLength.columns = {Path{"Note"}};
    net::AcDefinition tooDeep;
    tooDeep.columns = {Path(10, "Client")};
    struct Case {
        const char* what;
        Bytes request;
        std::uint16_t status;
    } cases[] = {
        {"buffer number below the local range", req::ReadRows(5, 0, 1), 6},
        {"buffer number far beyond", req::ReadRows(0xFFFFFFFF, 0, 1), 6},
        {"last buffer slot, unused", req::ReadRows(1255, 0, 1), 6},
        {"table number beyond the tables", req::OpenBuffer(0xFFFFFFFF, 1, 0, {}), 21},
        {"the text heap as a table", req::OpenBuffer(0, 1, 0, {}), 22},
        {"result slot 100", req::OpenBuffer(3, 1, 0, badSlot), 21},
        {"filter operator 7", req::OpenBuffer(3, 1, 0, badOp), 21},
        {"unknown field", req::OpenBuffer(2, 1, 0, unknownField), 21},
        {"text column without its length", req::OpenBuffer(2, 1, 0, textWithoutLength), 21},
        {"path of ten names", req::OpenBuffer(3, 1, 0, tooDeep), 21},
        {"lock in a table that does not exist", req::LockRecord(77, 1), 21},
        {"read a record beyond the slots", req::ReadRecord(3, 1000, false), 7},
        {"update a record beyond the slots", req::UpdateRecord(3, 0xFFFFFFFF, false, WireRec().N(0).N(0).bytes), 7},
        {"record wire cut short", req::InsertRecord(3, false, WireRec().N(1).bytes), 21},
        {"delete a row not in the buffer", req::DeleteRow(1000, 99), 7},
        {"working-copy row of a shared buffer", req::ReadCopyRow(1000, 0), 22},
        {"command 6 cut to 18 bytes", Cut(req::ReadRows(1000, 0, 1), 18), 0},
        {"a reference to no record", req::InsertRecord(3, false, WireRec().N(77).N(1).bytes), 10},
        {"an update to a reference beyond the records", req::UpdateRecord(3, 1, false, WireRec().N(5).N(1).bytes), 10},
        {"writing the text directory", req::UpdateRecord(1, 1, false, WireRec().N(0).N(0).bytes), 22},
        {"deleting from the text directory", req::DeleteRecord(1, 1, false), 22},
        {"a buffer over the text directory", req::OpenBuffer(1, 1, 0, {}), 22},
    };
    for (const Case& c : cases) EXPECT_EQ(Status(0, c.request), c.status) << c.what;
    EXPECT_FALSE(env.prompter.shown.empty()) << "path errors are shown as warnings";
}

TEST_F(Edge, RowRangeNearTheTopOfTheWordDoesNotWrap) {
    for (auto [first, count] : {std::pair<std::uint32_t, std::uint32_t>{0xFFFFFFF0u, 0x20u}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        const Bytes r = env.Run(0, req::ReadRows(buf, first, count));
        ASSERT_EQ(EngineEnv::StatusOf(r), 0);
        EXPECT_EQ(U32At(r, 6), 0u);
        EXPECT_EQ(U32At(r, 10), 4u);
        EXPECT_EQ(r.size(), 18u + 4 * 8);
    }
}

TEST_F(Edge, ReadingFortyRowsNearTheEndMovesTheWindowBack) {
    for (int i = 0; i < 96; ++i) ASSERT_EQ(Status(0, req::InsertRecord(3, true, WireRec().N(0).N(1000 + i).bytes)), 0);
    env.Notes(0);
    const Bytes r = env.Run(0, req::ReadRows(buf, 95, 40));  // 100 rows
    EXPECT_EQ(U32At(r, 6), 60u);
    EXPECT_EQ(U32At(r, 10), 40u);
    EXPECT_EQ(U32At(r, 14), 100u);
}

TEST_F(Edge, EveryTruncationOfEveryRequestIsAnsweredAndLeavesTheBaseSound) {
    net::AcDefinition d;
    net::AcFilter f;
    f.a = {"Name"};
    f.low = WireRec().S("A").bytes;
    f.high = WireRec().S("Z").bytes;
    d.filters.push_back(f);
    d.sorts.push_back({{"Name"}, 0});
    d.columns = {Path{"Name"}, Path{"Note", "9"}};
    d.expansions = {{Path{"Note", "4"}, Path{}, Path{}}};
    const std::vector<Bytes> requests = {
        req::Login("Petr", 1), req::CreateTable("Zz", false, 1, {{"A", 'N', 4, 0, ""}}),
        req::OpenTables({{"Cl", 0}}), req::OpenBuffer(2, 5, 0, d), req::ReadRows(buf, 0, 3),
        req::InsertRow(buf, true, WireRec().N(2).N(5).bytes), req::UpdateRow(buf, 1, true, WireRec().N(2).N(7).bytes),
        req::ReadRow(buf, 1), req::FindRecordRow(buf, 1), req::ReadForEdit(buf, 1, true),
        req::ReadWithRelations(3, 1, true), req::LockRecord(3, 2), req::ReadPathValue(3, 1, {"Client", "Name"}),
        req::ReadRecord(2, 1, true), req::InsertRecord(2, true, WireRec().S("Cid").X("third").bytes),
        req::UpdateRecord(2, 1, true, WireRec().S("Ann").X("changed", 1).bytes), req::FindKey(buf, WireRec().N(150).bytes),
        req::SearchText(buf, 0, "1"), req::Transaction(true), req::Transaction(false), req::Exclusive(false),
        req::DeleteRow(buf, 2), req::DeleteRecord(3, 3, true), req::CloseBuffer(buf, true)};
    for (const Bytes& full : requests) {
        for (std::size_t n = 0; n < full.size(); ++n) {
            Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            if (n >= 4) cut = WithLength(cut, static_cast<std::uint32_t>(n));
            const Bytes r = env.Run(0, cut);
            ASSERT_GE(r.size(), 6u);
            EXPECT_EQ(U32At(r, 0), r.size());
            if (n < 6) {
                EXPECT_EQ(EngineEnv::StatusOf(r), 20);
            }
        }
        env.Run(0, full);
        env.Notes(0);
    }
    for (int t = 0; t < env.base->TableCount(); ++t) {
        Table* tab = env.base->GetTable(t);
        tab->BeginFullMap();
        EXPECT_EQ(tab->VerifyAll(), DbStatus::DB_OK) << tab->Name();
        tab->EndFullMap();
    }
}

TEST_F(Edge, OversizedRequestIsRefusedBeforeUse) {
    Bytes big(kMaxRequestLength + 1, 0);
    big = WithLength(big, static_cast<std::uint32_t>(big.size()));
    EXPECT_EQ(Status(0, big), 20);
}

TEST_F(Edge, ExclusiveFlagKeepsOtherSessionsOut) {
    ASSERT_EQ(Status(0, req::Exclusive(true)), 0);
    EXPECT_FALSE(env.engine->CreateSession(1)) << "no one may connect while the base is exclusive";
    ASSERT_EQ(Status(0, req::Exclusive(false)), 0);
    ASSERT_TRUE(env.engine->CreateSession(1));
    EXPECT_EQ(Status(1, req::Exclusive(true)), 26) << "two sessions are connected";
    env.engine->EndSession(1);
    ASSERT_EQ(Status(0, req::Exclusive(true)), 0);
    env.engine->EndSession(0);
    EXPECT_TRUE(env.engine->CreateSession(1)) << "the owner's end clears the flag";
}

TEST_F(Edge, RequestsOfOtherSessionsAreRefusedWhileExclusive) {
    // A host that created its session before the flag was set (and so was not refused at
    // connection) still cannot reach the base.
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_EQ(Status(0, req::Exclusive(true)), 26);
    env.engine->EndSession(1);
    ASSERT_EQ(Status(0, req::Exclusive(true)), 0);
    ASSERT_FALSE(env.engine->CreateSession(2));
    EXPECT_EQ(Status(0, req::ReadRecord(2, 1, false)), 0) << "the owner keeps working";
}

TEST_F(Edge, RefusedUpdateLeavesTheRecordsTextAlone) {
    ASSERT_EQ(NoteOf(2), "second");
    const std::uint32_t xdir = U32At(env.Run(0, req::ReadRecord(2, 2, false)), 10);
    EXPECT_EQ(Status(0, req::UpdateRecord(2, 2, true, WireRec().S("ann").X("lost?", xdir).bytes)), 11);
    EXPECT_EQ(NoteOf(2), "second");
    EXPECT_EQ(Status(0, req::UpdateRecord(2, 2, true, WireRec().S("Bea").X("kept", xdir).bytes)), 0);
    EXPECT_EQ(NoteOf(2), "kept");
}

TEST_F(Edge, DeleteAllEmptiesBuffersOnTheTable) {
    env.Notes(0);
    EXPECT_EQ(Status(0, req::DeleteAll(3)), 0);
    const auto notes = env.Notes(0);
    ASSERT_EQ(notes.size(), 1u);
    net::Notification n;
    ASSERT_TRUE(net::DecodeNotification(notes[0], n));
    EXPECT_EQ(n.kind, 0);
    const Bytes r = env.Run(0, req::ReadRows(buf, 0, 10));
    EXPECT_EQ(U32At(r, 14), 1u) << "only the blank row is left";
    EXPECT_EQ(EngineEnv::StatusOf(r), 0);
}

TEST_F(Edge, DeleteBuffersRecordsStopsAtAReference) {
    net::AcDefinition d;
    d.columns = {Path{"Name"}};
    const Bytes r = env.Run(0, req::OpenBuffer(2, 5, 0, d));
    const std::uint32_t clients = U32At(r, 6);
    const Bytes del = env.Run(0, req::DeleteBufferRecords(clients));
    EXPECT_EQ(EngineEnv::StatusOf(del), 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(del.data() + 6)), "Vi");
    EXPECT_EQ(Status(0, req::DeleteBufferRecords(buf)), 0);
    EXPECT_EQ(U32At(env.Run(0, req::ReadRows(buf, 0, 10)), 14), 1u);
}

TEST_F(Edge, EndedSessionReleasesItsLocks) {
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_EQ(Status(1, req::LockRecord(3, 1)), 0);
    EXPECT_EQ(Status(0, req::LockRecord(3, 1)), 24);
    env.engine->EndSession(1);
    EXPECT_EQ(Status(0, req::LockRecord(3, 1)), 0);
}

TEST_F(Edge, TransactionEndWithoutBeginLeavesThePendingCounter) {
    const int before = env.base->PendingUpdates();
    EXPECT_EQ(Status(0, req::Transaction(false)), 20);
    EXPECT_EQ(env.base->PendingUpdates(), before);
    EXPECT_EQ(Status(0, req::Transaction(true)), 0);
    EXPECT_EQ(env.base->PendingUpdates(), before + 1);
}

TEST_F(Edge, SearchTextFindsARowOfADescendingTextSort) {
    net::AcDefinition d;
    d.sorts.push_back({{"Name"}, 0});
    d.columns = {Path{"Name"}};
    const std::uint32_t names = U32At(env.Run(0, req::OpenBuffer(2, 5, 0, d)), 6);
    const Bytes r = env.Run(0, req::SearchText(names, 0, "ob"));
    EXPECT_EQ(EngineEnv::StatusOf(r), 0);
    EXPECT_EQ(U32At(r, 6), 1u) << "Bob comes before Ann";
}

TEST_F(Edge, DescendingNumberSortsMinusOneAfterZeroAfterOne) {
    for (std::int32_t v : {0, -1, 1}) Status(0, req::InsertRecord(3, true, WireRec().N(0).N(static_cast<std::uint32_t>(v)).bytes));
    net::AcDefinition d;
    d.filters.push_back({0, {"Sum"}, {}, WireRec().N(static_cast<std::uint32_t>(-1)).bytes, WireRec().N(1).bytes, 0, 0});
    d.sorts.push_back({{"Sum"}, 0});
    d.columns = {Path{"Sum"}};
    const Bytes r = env.Run(0, req::ReadRows(U32At(env.Run(0, req::OpenBuffer(3, 10, 0, d)), 6), 0, 10));
    ASSERT_EQ(U32At(r, 10), 4u);
    EXPECT_EQ(U32At(r, 18 + 4), 0u) << "blank row first";
    EXPECT_EQ(static_cast<std::int32_t>(U32At(r, 26 + 4)), 1);
    EXPECT_EQ(static_cast<std::int32_t>(U32At(r, 34 + 4)), 0);
    EXPECT_EQ(static_cast<std::int32_t>(U32At(r, 42 + 4)), -1);
}

}  // namespace
}  // namespace tarvix::db
