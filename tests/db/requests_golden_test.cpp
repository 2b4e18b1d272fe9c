// Golden bytes of every command's reply and of every notification kind, run as one script
// over a fresh base so each step starts from the state the steps before it left.
#include <gtest/gtest.h>

#include "net/Protocol.h"
#include "requests_fixture.h"

namespace tarvix::db {
namespace {

using net::Bytes;
using net::Path;
using testing::EngineEnv;
using testing::WireRec;
namespace req = net::req;

std::string Hex(const Bytes& b) { return net::ToHex(b); }
std::string H(std::string s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out.push_back(c);
    return out;
}
std::string Notes(EngineEnv& env, int session) {
    std::string all;
    for (const Bytes& n : env.Notes(session)) all += (all.empty() ? "" : "|") + Hex(n);
    return all;
}

struct Step {
    const char* what;
    int session;
    Bytes request;
    std::string reply;
    std::string notes0 = "";  // session 0's notifications, "|" between packets
    std::string notes1 = "";
};

class Golden : public ::testing::Test {
protected:
    EngineEnv env;

    void RunSteps(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            EXPECT_EQ(Hex(env.Run(s.session, s.request)), H(s.reply)) << s.what;
            EXPECT_EQ(Notes(env, 0), H(s.notes0)) << s.what << " (session 0 notifications)";
            EXPECT_EQ(Notes(env, 1), H(s.notes1)) << s.what << " (session 1 notifications)";
        }
    }
};

const std::vector<net::req::FieldLayout> kClient = {{"Name", 'S', 8, 1, ""}, {"Age", 'N', 4, 0, ""}};
const std::vector<net::req::FieldLayout> kVisit = {
    {"Client", 'R', 4, 0, "Cl"}, {"Sum", 'N', 4, 0, ""}, {"Note", 'X', 8, 0, ""}};

Bytes Visit(std::uint32_t client, std::uint32_t sum, const std::string& note, std::uint32_t xdir = 0) {
    return WireRec().N(client).N(sum).X(note, xdir).bytes;
}

Bytes Raw(std::uint16_t cmd, std::initializer_list<std::uint8_t> args, int lengthDelta = 0) {
    net::PacketWriter w(cmd);
    for (auto a : args) w.U8(a);
    Bytes b = w.Finish();
    b[0] = static_cast<std::uint8_t>(b[0] + lengthDelta);
    return b;
}

TEST_F(Golden, EveryCommandRepliesWithItsLayout) {
    ASSERT_TRUE(env.engine->CreateSession(1));
    net::AcDefinition bySum;
    bySum.sorts.push_back({{"Sum"}, 1});
    bySum.columns = {Path{"Sum"}, Path{"Client", "Name"}, Path{"Note", "5"}};
    bySum.expansions = {{Path{"Name"}, Path{}, Path{}}, {Path{"Note", "5"}, Path{}, Path{}}};
    net::AcDefinition byName;
    byName.sorts.push_back({{"Name"}, 1});
    byName.columns = {Path{"Name"}};
    const std::vector<net::req::FieldLayout> onlyName(kClient.begin(), kClient.begin() + 1);
    std::vector<net::req::FieldLayout> extra = kClient;
    extra.push_back({"Phone", 'S', 12, 0, ""});

    RunSteps({
        {"log in", 0, req::Login("Ivan", 0), "06000000 0000"},
        {"identify", 1, req::Identify(), "0a000000 0000 01000000"},
        {"create table", 0, req::CreateTable("Cl", false, 1, kClient), "0a000000 0000 00000000"},
        {"create second table", 0, req::CreateTable("Vi", false, 1, kVisit), "0a000000 0000 00000000"},
        {"check: same fields", 0, req::CreateTable("Cl", false, 1, kClient), "0a000000 0000 00000000"},
        {"check: fewer fields than the table", 0, req::CreateTable("Cl", false, 1, onlyName), "0a000000 0500 00000000"},
        {"check: more fields than the table", 0, req::CreateTable("Cl", false, 1, extra), "0a000000 0400 00000000"},
        {"check: another type", 0, req::CreateTable("Cl", false, 2, kClient), "0a000000 0200 00000000"},
        {"open tables", 0, req::OpenTables({{"Cl", 1179}}), "0e000000 0000 00000000 02000000"},
        {"open tables: second differs", 0, req::OpenTables({{"Cl", 1179}, {"Vi", 1}}), "09000000 0300 566900"},
        {"insert record", 0, req::InsertRecord(2, true, WireRec().S("Ann").N(30).bytes), "0a000000 0000 01000000"},
        {"insert second", 0, req::InsertRecord(2, true, WireRec().S("Bob").N(40).bytes), "0a000000 0000 02000000"},
        {"insert duplicate key", 0, req::InsertRecord(2, true, WireRec().S("ann").N(50).bytes), "0a000000 0b00 01000000"},  // the equal record
        {"insert visit", 0, req::InsertRecord(3, true, Visit(1, 250, "oil")), "0a000000 0000 01000000"},
        {"insert visit without note", 0, req::InsertRecord(3, true, Visit(2, 100, "")), "0a000000 0000 02000000"},
        {"read record", 0, req::ReadRecord(3, 1, false), "1d000000 0000 01000000 fa000000 01000000 03000000 01000000 6f696c"},
        {"read record with relations", 0, req::ReadWithRelations(3, 1, false),
         "25000000 0000 01000000 416e6e00 1e000000 fa000000 01000000 03000000 01000000 6f696c"},
        {"read value by path", 0, req::ReadPathValue(3, 1, {"Client", "Name"}), "0a000000 0000 416e6e00"},
        {"read value by path: no such field", 0, req::ReadPathValue(3, 1, {"Nope"}), "06000000 1500"},
        {"lock record", 0, req::LockRecord(3, 1), "06000000 0000"},
        {"lock it again: own name", 0, req::LockRecord(3, 1), "0b000000 1800 4976616e00"},
        {"other session: owner's name", 1, req::LockRecord(3, 1), "0b000000 1800 4976616e00"},
        {"unlock", 0, req::UnlockRecord(3, 1), "06000000 0000"},
        {"unlock what is not locked", 0, req::UnlockRecord(3, 1), "06000000 0000"},
        {"lock beyond the slots", 0, req::LockRecord(3, 99), "06000000 0700"},
        {"record lock held by another session", 1, req::LockRecord(3, 2), "06000000 0000"},
        {"whole table over it", 0, req::LockRecord(3, -1), "06000000 0000"},
        {"record lock under the table lock", 1, req::LockRecord(3, 1), "0b000000 1800 4976616e00"},
        {"unlock table", 0, req::UnlockRecord(3, -1), "06000000 0000"},
        {"unlock record", 1, req::UnlockRecord(3, 2), "06000000 0000"},
        {"transaction end without begin", 0, req::Transaction(false), "06000000 1400"},
        {"transaction begin", 0, req::Transaction(true), "06000000 0000"},
        {"transaction end", 0, req::Transaction(false), "06000000 0000"},
        {"exclusive with two sessions", 0, req::Exclusive(true), "06000000 1a00"},
        {"library call is not offered", 0, Raw(29, {'a', 0, 'f', 0, 0}), "06000000 1600"},
        {"command 31", 0, Raw(31, {}), "06000000 1600"},
        {"length one byte too large", 0, Raw(0, {}, 1), "06000000 1400"},
        {"open buffer", 0, req::OpenBuffer(3, 10, 0, bySum), "12000000 0000 e8030000 03000000 00000000"},
        {"read rows", 0, req::ReadRows(1000, 0, 10),
         "52000000 0000 00000000 03000000 03000000"
         " 00000000 00000000 00 00000000 00000000"
         " 02000000 64000000 426f6200 00000000 00000000"
         " 01000000 fa000000 416e6e00 01000000 03000000 01000000 6f696c"},
        {"read row", 0, req::ReadRow(1000, 2), "21000000 0000 01000000 fa000000 416e6e00 01000000 03000000 01000000 6f696c"},
        {"read row out of range", 0, req::ReadRow(1000, 3), "06000000 0700"},
        {"buffer not held", 1, req::ReadRow(1000, 0), "06000000 0600"},
        {"find row of record", 0, req::FindRecordRow(1000, 1), "0a000000 0000 02000000"},
        {"find row of absent record", 0, req::FindRecordRow(1000, 7), "0a000000 0000 ffffffff"},
        {"find key position", 0, req::FindKey(1000, WireRec().N(200).bytes), "0a000000 0000 02000000"},
        {"read record for editing", 0, req::ReadForEdit(1000, 1, false),
         "25000000 0000 01000000 416e6e0000000000 fa000000 01000000 03000000 01000000 6f696c"},
        {"working-copy row of a shared buffer", 0, req::ReadCopyRow(1000, 1), "06000000 1600"},
        {"open clients by name", 0, req::OpenBuffer(2, 5, 0, byName), "12000000 0000 e9030000 03000000 00000000"},
        {"same definition twice", 0, req::OpenBuffer(2, 5, 0, byName), "06000000 1b00"},
        {"search text", 0, req::SearchText(1001, 0, "ob"), "0a000000 0000 02000000"},
        {"search text not found", 0, req::SearchText(1001, 0, "zz"), "0a000000 0000 ffffffff"},
        {"update record", 0, req::UpdateRecord(3, 2, true, Visit(2, 120, "")), "06000000 0000",
         "38000000 0100 0900 00000000 e8030000 01000000 01000000 04000000 01000000 07000000"
         " 02000000 78000000 426f6200 00000000 00000000"},
        {"delete a referenced record", 0, req::DeleteRecord(2, 2, true), "09000000 0d00 566900"},
        {"update the blank record", 0, req::UpdateRecord(2, 0, true, WireRec().S("X").N(1).bytes), "06000000 0d00"},
        {"close buffer", 0, req::CloseBuffer(1001, false), "06000000 0000"},
        {"close a buffer not held", 0, req::CloseBuffer(1001, false), "06000000 0000"},
        {"compact base", 0, req::CompactBase(), "06000000 0000", "14000000 0100 0000 00000000 e8030000 00000000"},
    });
}

TEST_F(Golden, EveryNotificationKindHasItsLayout) {
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_EQ(env.Table("Cl", 1, kClient), 2);
    ASSERT_EQ(env.Table("Vi", 0, kVisit), 3);  // its references do not block deleting a client
    env.Run(0, req::InsertRecord(2, true, WireRec().S("Ann").N(30).bytes));
    env.Run(0, req::InsertRecord(2, true, WireRec().S("Bob").N(40).bytes));
    env.Run(0, req::InsertRecord(3, true, Visit(1, 250, "oil")));
    env.Run(0, req::InsertRecord(3, true, Visit(2, 100, "")));
    net::AcDefinition bySum;
    bySum.sorts.push_back({{"Sum"}, 1});
    bySum.columns = {Path{"Sum"}, Path{"Client", "Name"}, Path{"Note", "5"}};
    net::AcDefinition throughClient;
    throughClient.filters.push_back({0, {"Client", "Name"}, {}, WireRec().S("A").bytes, WireRec().S("Z").bytes, 0, 0});
    throughClient.columns = {Path{"Sum"}};
    const std::string rowAnn = "01000000 fa000000 416e6e00 01000000 03000000 01000000 6f696c";

    RunSteps({
        {"open, window of 10", 0, req::OpenBuffer(3, 10, 0, bySum), "12000000 0000 e8030000 03000000 00000000"},
        {"open shared, window of 1", 1, req::OpenBuffer(3, 1, 0, bySum), "12000000 0000 e8030000 03000000 00000000"},
        {"window at row 2", 1, req::ReadRows(1000, 2, 1), "2d000000 0000 02000000 01000000 03000000 " + rowAnn + ""},
        {"added inside / above", 0, req::InsertRow(1000, true, Visit(2, 10, "")), "0a000000 0000 03000000",
         "28000000 0100 0700 00000000 e8030000 01000000 03000000 0a000000 426f6200 00000000 00000000",
         "14000000 0100 0600 00000000 e8030000 01000000"},
        {"added inside / below", 1, req::InsertRecord(3, true, Visit(1, 999, "")), "0a000000 0000 04000000",
         "28000000 0100 0700 01000000 e8030000 04000000 04000000 e7030000 416e6e00 00000000 00000000",
         "14000000 0100 0800 01000000 e8030000 04000000"},
        {"removed inside without slide / above", 0, req::DeleteRow(1000, 3), "06000000 0000",
         "14000000 0100 0400 00000000 e8030000 01000000", "14000000 0100 0200 00000000 e8030000 01000000"},
        {"removed below", 0, req::DeleteRecord(3, 4, false), "06000000 0000",
         "14000000 0100 0400 00000000 e8030000 03000000", "14000000 0100 0500 00000000 e8030000 03000000"},
        {"window at row 1", 1, req::ReadRows(1000, 1, 1),
         "26000000 0000 01000000 01000000 03000000 02000000 64000000 426f6200 00000000 00000000"},
        {"removed inside, a row slides in", 0, req::DeleteRecord(3, 2, false), "06000000 0000",
         "14000000 0100 0400 00000000 e8030000 01000000",
         "2f000000 0100 0300 00000000 e8030000 01000000 " + rowAnn},
        {"a column value changed through a relation", 0, req::UpdateRecord(2, 1, true, WireRec().S("Anna").N(30).bytes),
         "06000000 0000", "14000000 0100 0000 00000000 e8030000 00000000",
         "14000000 0100 0000 00000000 e8030000 00000000"},
        {"no second refresh before a read", 0, req::UpdateRecord(2, 1, true, WireRec().S("Anne").N(30).bytes),
         "06000000 0000"},
        {"reread", 0, req::ReadRows(1000, 0, 0), "12000000 0000 00000000 00000000 02000000"},
        {"reread too", 1, req::ReadRows(1000, 1, 0), "12000000 0000 01000000 00000000 02000000"},
        {"open a buffer filtered through the relation", 0, req::OpenBuffer(3, 5, 0, throughClient),
         "12000000 0000 e9030000 02000000 00000000"},
        {"insert client", 0, req::InsertRecord(2, true, WireRec().S("Cid").N(20).bytes), "0a000000 0000 03000000"},
        {"visit of that client", 0, req::InsertRecord(3, true, Visit(3, 5, "")), "0a000000 0000 02000000",
         "28000000 0100 0700 00000000 e8030000 01000000 02000000 05000000 43696400 00000000 00000000"
         "|1c000000 0100 0700 00000000 e9030000 02000000 02000000 05000000",
         "28000000 0100 0700 00000000 e8030000 01000000 02000000 05000000 43696400 00000000 00000000"},
        {"the client goes; visits do not count as references", 0, req::DeleteRecord(2, 3, false), "06000000 0000"},
        {"a rebuild that cannot read a related record", 0,
         req::UpdateRecord(2, 1, true, WireRec().S("Anna").N(30).bytes), "06000000 0000",
         "14000000 0100 0100 00000000 e9030000 00000000|14000000 0100 0000 00000000 e8030000 00000000",
         "14000000 0100 0000 00000000 e8030000 00000000"},
        {"transaction left open", 1, req::Transaction(true), "06000000 0000"},
    });
    const auto end = env.engine->EndSession(1);
    EXPECT_TRUE(end.transactionOpen);
    EXPECT_EQ(end.text, "User N1   closed but transaction left open!");
    EXPECT_EQ(Notes(env, 0), H("14000000 0100 0b00 00000000 00000000 00000000"));
    EXPECT_TRUE(env.engine->ShuttingDown());
}

}  // namespace
}  // namespace tarvix::db
