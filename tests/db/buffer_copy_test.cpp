// Working copies: changes stay in the copy until the commit, the commit writes them and
// tells every other buffer, and the exclusive kind keeps a second session out.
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

// Fixture with two sessions: 0, which the environment already has, and 1, created here as Olga.
// Table 2 holds the sums 100, 200 and 300 as records 0, 1 and 2; it has no blank record, unlike
// the tables made with 1 in the relation tests further down, where data starts at record 1.
class Copies : public ::testing::Test {
protected:
    EngineEnv env;
    net::AcDefinition def;  // sums 0..500, by sum

    void SetUp() override {
        ASSERT_EQ(env.Table("Vi", 2, {{"Sum", 'N', 4, 0, ""}, {"Note", 'S', 10, 0, ""}}), 2);
        for (std::uint32_t s : {100u, 200u, 300u}) ASSERT_EQ(Status(0, req::InsertRecord(2, true, Rec(s, "x"))), 0);
        // The range 0..500 matters to the tests: 900 falls outside and is refused, while the other
        // sums used here stay inside.
        def.filters.push_back({0, {"Sum"}, {}, WireRec().N(0).bytes, WireRec().N(500).bytes, 0, 0});
        def.sorts.push_back({{"Sum"}, 1});
        def.columns = {Path{"Sum"}, Path{"Note"}};
        ASSERT_TRUE(env.engine->CreateSession(1));
        env.engine->SetUser(1, "Olga", 0);
    }
    static Bytes Rec(std::uint32_t sum, const std::string& note) { return WireRec().N(sum).S(note).bytes; }
    std::uint16_t Status(int s, const Bytes& r) { return EngineEnv::StatusOf(env.Run(s, r)); }
    // Kind 0 opens a shared view, 1 a working copy and 2 an exclusive copy. The handle is the
    // first field after the six-byte reply head. A test that needs the outcome of the open passes
    // status.
    std::uint32_t Open(int s, std::uint8_t kind, std::uint16_t* status = nullptr) {
        const Bytes r = env.Run(s, req::OpenBuffer(2, 10, kind, def));
        if (status) *status = EngineEnv::StatusOf(r);
        return U32At(r, 6);
    }
    // Sums of the table's live records in record order.
    std::vector<std::uint32_t> TableSums() {
        // Reads the records themselves and not a buffer, so uncommitted changes do not show.
        // Deleted slots answer with a nonzero status and are skipped. Since the order is that of
        // the slots, the result also tells which slot a new record took.
        std::vector<std::uint32_t> out;
        for (std::uint32_t n = 0; n < env.base->GetTable(2)->SlotCount(); ++n) {
            const Bytes r = env.Run(0, req::ReadRecord(2, n, false));
            if (EngineEnv::StatusOf(r) == 0) out.push_back(U32At(r, 6));
        }
        return out;
    }
};

TEST_F(Copies, ChangesReachTheTableOnlyAtCommit) {
    const std::uint32_t copy = Open(0, 1);
    const std::uint32_t view = Open(1, 0);
    ASSERT_NE(copy, view) << "a view never shares a working copy";
    const Bytes ins = env.Run(0, req::InsertRow(copy, true, Rec(50, "new")));
    EXPECT_EQ(EngineEnv::StatusOf(ins), 0);
    // A row inserted into a copy has no record number until the commit, and the reply says so with
    // this value.
    EXPECT_EQ(U32At(ins, 6), 0xFFFFFFFFu);
    // A copy's rows are addressed by position, which shifts as it changes: after the insertion
    // they are 50, 100, 200, 300, so row 2 is 200 and row 1 is 100.
    EXPECT_EQ(Status(0, req::UpdateRow(copy, 2, true, Rec(250, "upd"))), 0);  // row 2 holds sum 200
    EXPECT_EQ(Status(0, req::DeleteRow(copy, 1)), 0);                          // row 1 holds sum 100
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{100, 200, 300}));
    // Takes away what session 1 has been sent so far, so that the count below covers the commit
    // alone.
    env.Notes(1);

    EXPECT_EQ(Status(0, req::CloseBuffer(copy, true)), 0);
    // 50 comes first because it took record 0, freed by 100: the commit deletes before it inserts.
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{50, 250, 300}));
    EXPECT_EQ(env.Notes(1).size(), 3u) << "the other buffer hears of each change of the commit";
    const Bytes rows = env.Run(1, req::ReadRows(view, 0, 10));
    // Offset 14 of a ReadRows reply holds the total number of rows in the buffer, not the number
    // sent.
    EXPECT_EQ(U32At(rows, 14), 3u);
}

TEST_F(Copies, RefusedUpdateKeepsTheRowAndTheCommitKeepsTheRecord) {
    const std::uint32_t copy = Open(0, 1);
    EXPECT_EQ(Status(0, req::UpdateRow(copy, 0, true, Rec(900, "out"))), 9) << "sum 900 is outside the filter";
    // The refusal must not drop the row either, or the commit would take record 0 for one the
    // session had deleted.
    EXPECT_EQ(U32At(env.Run(0, req::ReadRows(copy, 0, 10)), 14), 3u);
    EXPECT_EQ(Status(0, req::CloseBuffer(copy, true)), 0);
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{100, 200, 300}));
}

TEST_F(Copies, CommitDeletesARemovedRecordEvenIfChangedMeanwhile) {
    const std::uint32_t copy = Open(0, 1);
    EXPECT_EQ(Status(0, req::DeleteRow(copy, 0)), 0);  // sum 100, record 0
    // Session 1 changes the record directly in the table after the copy has dropped its row; the
    // removal still wins at the commit.
    EXPECT_EQ(Status(1, req::UpdateRecord(2, 0, false, Rec(110, "other"))), 0);
    EXPECT_EQ(Status(0, req::CloseBuffer(copy, true)), 0);
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{200, 300}));
}

TEST_F(Copies, CommitKeepsWhatOthersInsertedAndKeepsItsOwnEdit) {
    const std::uint32_t copy = Open(0, 1);
    EXPECT_EQ(Status(0, req::UpdateRow(copy, 0, true, Rec(120, "mine"))), 0);
    EXPECT_EQ(Status(1, req::InsertRecord(2, false, Rec(400, "theirs"))), 0);
    EXPECT_EQ(Status(1, req::UpdateRecord(2, 0, false, Rec(130, "theirs"))), 0);
    EXPECT_EQ(Status(0, req::CloseBuffer(copy, true)), 0);
    // Record 0 takes the copy's 120 over the 130 written meanwhile, because the session edited
    // that row. Record 3 with 400 was never in the copy's edits and must not be deleted for that.
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{120, 200, 300, 400}));
}

TEST_F(Copies, CloseWithoutWriteBackChangesNothing) {
    const std::uint32_t copy = Open(0, 1);
    EXPECT_EQ(Status(0, req::DeleteRow(copy, 0)), 0);
    EXPECT_EQ(Status(0, req::InsertRow(copy, true, Rec(5, "n"))), 0);
    // The second argument of CloseBuffer decides: false drops the removal and the insertion along
    // with the copy.
    EXPECT_EQ(Status(0, req::CloseBuffer(copy, false)), 0);
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{100, 200, 300}));
}

TEST_F(Copies, ExclusiveCopyKeepsASecondSessionOut) {
    // The name is set before the open because the refusal sent to the second session quotes the
    // holder's name.
    env.engine->SetUser(0, "Ivan", 0);
    std::uint16_t st = 0;
    Open(0, 2, &st);
    ASSERT_EQ(st, 0);
    const Bytes r = env.Run(1, req::OpenBuffer(2, 10, 2, def));
    EXPECT_EQ(EngineEnv::StatusOf(r), 24);
    // On a refusal the zero-terminated text follows the reply head, at the offset where a
    // successful open has its handle.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 6)), "Ivan");
}

TEST_F(Copies, WorkingCopyRowReadsAsARecord) {
    const std::uint32_t copy = Open(0, 1);
    // The reply is 12 bytes long, which is the leading 0c; two zero status bytes follow, then c8,
    // the sum 200, in four bytes, low byte first, and 78 00, the note x with its closing zero.
    EXPECT_EQ(net::ToHex(env.Run(0, req::ReadCopyRow(copy, 1))), "0c0000000000c80000007800");
    // Three rows are numbered 0 to 2, so 3 is the first number past the end.
    EXPECT_EQ(Status(0, req::ReadCopyRow(copy, 3)), 7);
}

TEST_F(Copies, ChangeThroughASharedBufferReachesItsOwnHandle) {
    const std::uint32_t view = Open(0, 0);
    // The read gives this handle a window. Without one, the engine could not report the new row as
    // landing inside it, which is what kind 7 says.
    env.Run(0, req::ReadRows(view, 0, 10));
    ASSERT_EQ(Status(0, req::InsertRow(view, true, Rec(150, "mine"))), 0);
    const auto notes = env.Notes(0);
    ASSERT_EQ(notes.size(), 1u);
    net::Notification n;
    ASSERT_TRUE(net::DecodeNotification(notes[0], n));
    EXPECT_EQ(n.kind, 7);
    // 150 sorts between 100 and 200, so it lands at row 1, and the session that made the change is
    // notified like any other.
    EXPECT_EQ(n.row, 1);
    EXPECT_EQ(U32At(env.Run(0, req::ReadRows(view, 0, 10)), 14), 4u);
}

TEST_F(Copies, NewRecordInTheSlotOfARemovedRowIsKeptCurrent) {
    // The copy removed record 0; another session deletes it, and a new record takes its
    // number. That record is not the one the copy removed: its later changes reach the copy
    // and the commit does not write the copy's old image over them.
    const std::uint32_t copy = Open(0, 1);
    ASSERT_EQ(Status(0, req::DeleteRow(copy, 0)), 0);
    ASSERT_EQ(Status(1, req::DeleteRecord(2, 0, false)), 0);
    const Bytes ins = env.Run(1, req::InsertRecord(2, false, Rec(150, "new")));
    ASSERT_EQ(U32At(ins, 6), 0u) << "the deleted slot is reused";
    ASSERT_EQ(Status(1, req::UpdateRecord(2, 0, false, Rec(160, "upd"))), 0);
    ASSERT_EQ(Status(0, req::CloseBuffer(copy, true)), 0);
    // Record 0 must show the other session's last value: 160, neither deleted for the copy's
    // earlier removal nor put back to 100.
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{160, 200, 300}));
}

TEST_F(Copies, CompactingUnderAnOpenCopyWouldLoseTheRecordsItMoves) {
    // Compaction moves records to other numbers; a copy's rows keep the old ones, and its
    // commit would delete every moved record as one the copy no longer holds.
    ASSERT_EQ(Status(0, req::DeleteRecord(2, 0, false)), 0);
    env.engine->SetUser(1, "Olga", 0);
    const std::uint32_t copy = Open(1, 1);
    // A plain working copy, not just an exclusive one, blocks compaction, and the refusal names
    // the session that holds it.
    const Bytes r = env.Run(0, req::CompactBase());
    EXPECT_EQ(EngineEnv::StatusOf(r), 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 6)), "Olga");
    ASSERT_EQ(Status(1, req::CloseBuffer(copy, true)), 0);
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{200, 300}));
    EXPECT_EQ(Status(0, req::CompactBase()), 0) << "with the copy closed the base compacts";
    // Compaction filled the hole at record 0 with the last record, so 300 now precedes 200.
    EXPECT_EQ(TableSums(), (std::vector<std::uint32_t>{300, 200}));
}

}  // namespace
}  // namespace tarvix::db

namespace tarvix::db {
namespace {

// The copy's filter runs through the client's name, so renaming client 1 touches the condition
// that chose its rows. Refilling the copy at that point would lose the visit with sum 20, which
// exists nowhere else before the commit.
TEST(CopyThroughRelation, RelatedChangeDoesNotRefillACopyFromTheTable) {
    testing::EngineEnv env;
    ASSERT_EQ(env.Table("Cl", 1, {{"Name", 'S', 8, 0, ""}}), 2);
    ASSERT_EQ(env.Table("Vi", 1, {{"Client", 'R', 4, 0, "Cl"}, {"Sum", 'N', 4, 0, ""}}), 3);
    env.Run(0, req::InsertRecord(2, false, WireRec().S("Ann").bytes));
    env.Run(0, req::InsertRecord(3, false, WireRec().N(1).N(10).bytes));
    net::AcDefinition d;
    d.filters.push_back({0, {"Client", "Name"}, {}, WireRec().S("A").bytes, WireRec().S("Z").bytes, 0, 0});
    d.columns = {Path{"Sum"}};
    const std::uint32_t copy = U32At(env.Run(0, req::OpenBuffer(3, 10, 1, d)), 6);
    ASSERT_EQ(EngineEnv::StatusOf(env.Run(0, req::InsertRow(copy, false, WireRec().N(1).N(20).bytes))), 0);
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_EQ(EngineEnv::StatusOf(env.Run(1, req::UpdateRecord(2, 1, false, WireRec().S("Anna").bytes))), 0);
    EXPECT_EQ(U32At(env.Run(0, req::ReadRows(copy, 0, 10)), 14), 3u) << "blank row, the table's visit and the new one";
    EXPECT_EQ(EngineEnv::StatusOf(env.Run(0, req::CloseBuffer(copy, true))), 0);
    // The blank record, the visit with 10 and the committed visit with 20.
    EXPECT_EQ(env.base->GetTable(3)->LiveCount(), 3u);
}

TEST(CopyThroughRelation, RecordsARelatedChangeBringsIntoTheFilterSurviveTheCommit) {
    // The copy is not refilled, so it never held these visits; its commit must not take
    // them for rows the session removed.
    testing::EngineEnv env;
    ASSERT_EQ(env.Table("Cl", 1, {{"Name", 'S', 8, 0, ""}}), 2);
    ASSERT_EQ(env.Table("Vi", 1, {{"Client", 'R', 4, 0, "Cl"}, {"Sum", 'N', 4, 0, ""}}), 3);
    env.Run(0, req::InsertRecord(2, false, WireRec().S("Ann").bytes));
    env.Run(0, req::InsertRecord(2, false, WireRec().S("Zed").bytes));
    env.Run(0, req::InsertRecord(3, false, WireRec().N(1).N(10).bytes));
    env.Run(0, req::InsertRecord(3, false, WireRec().N(2).N(20).bytes));
    net::AcDefinition d;
    // A..M lets in Ann's visit, record 1, and keeps out Zed's, record 2. Renaming client 2 to Bob
    // below brings record 2 into the range while the copy is open.
    d.filters.push_back({0, {"Client", "Name"}, {}, WireRec().S("A").bytes, WireRec().S("M").bytes, 0, 0});
    d.columns = {Path{"Sum"}};
    const std::uint32_t copy = U32At(env.Run(0, req::OpenBuffer(3, 10, 1, d)), 6);
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_EQ(EngineEnv::StatusOf(env.Run(1, req::UpdateRecord(2, 2, false, WireRec().S("Bob").bytes))), 0);
    EXPECT_EQ(EngineEnv::StatusOf(env.Run(0, req::CloseBuffer(copy, true))), 0);
    EXPECT_EQ(EngineEnv::StatusOf(env.Run(0, req::ReadRecord(3, 2, false))), 0) << "Bob's visit was deleted";
    EXPECT_EQ(env.base->GetTable(3)->LiveCount(), 3u);
}

TEST(CopyThroughRelation, CommitKeepsARemovedRecordThatIsReferencedByNow) {
    // The row was removed while nothing referred to the client; a visit made since then
    // does. The commit writes everything else and keeps the client, saying why.
    testing::EngineEnv env;
    ASSERT_EQ(env.Table("Cl", 1, {{"Name", 'S', 8, 0, ""}}), 2);
    ASSERT_EQ(env.Table("Vi", 1, {{"Client", 'R', 4, 0, "Cl"}, {"Sum", 'N', 4, 0, ""}}), 3);
    env.Run(0, req::InsertRecord(2, false, WireRec().S("Ann").bytes));
    env.Run(0, req::InsertRecord(2, false, WireRec().S("Bob").bytes));
    net::AcDefinition d;
    d.columns = {Path{"Name"}};
    const std::uint32_t copy = U32At(env.Run(0, req::OpenBuffer(2, 10, 1, d)), 6);
    // Accepted, because no visit refers to client 2 yet; the check for references has to be made
    // again at the commit.
    ASSERT_EQ(EngineEnv::StatusOf(env.Run(0, req::DeleteRow(copy, 2))), 0);  // Bob
    ASSERT_EQ(EngineEnv::StatusOf(env.Run(0, req::InsertRow(copy, false, WireRec().S("Cid").bytes))), 0);
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_EQ(EngineEnv::StatusOf(env.Run(1, req::InsertRecord(3, false, WireRec().N(2).N(10).bytes))), 0);
    const Bytes r = env.Run(0, req::CloseBuffer(copy, true));
    // The commit is not all or nothing: status 13 with the name of the referring table reports the
    // record that was kept, while Cid is written all the same.
    EXPECT_EQ(EngineEnv::StatusOf(r), 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 6)), "Vi");
    EXPECT_EQ(EngineEnv::StatusOf(env.Run(0, req::ReadRecord(2, 2, false))), 0) << "the visit's client is kept";
    EXPECT_EQ(env.base->GetTable(2)->LiveCount(), 4u) << "blank, Ann, Bob and the new Cid";
}

}  // namespace
}  // namespace tarvix::db
