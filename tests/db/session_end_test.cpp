// Session ends: idle limits in virtual time, the client entry point's order of
// notifications and reply, and what the end of a session releases.
#include <gtest/gtest.h>

#include "db/Client.h"
#include "net/Protocol.h"
#include "platform/FatalError.h"
#include "requests_fixture.h"

namespace tarvix::db {
namespace {

using net::Bytes;
using testing::U32At;
using testing::WireRec;
namespace req = net::req;

// A server-mode base in its own directory, with a dispatcher on top and time that moves only
// through the virtual clock. The order of the members matters: destruction runs backwards, so the
// engine goes before the base it refers to, and the base goes before the clock and prompter whose
// addresses its options carry.
struct ServerEnv {
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    VirtualClock clock;
    std::unique_ptr<BaseFile> base;
    std::unique_ptr<Dispatcher> engine;
    ServerEnv() {
        BaseOptions o;
        o.dir = dir.Path();
        o.prompter = &prompter;
        o.clock = &clock;
        o.mode = BaseMode::Server;
        o.backupOnOpen = false;
        base = std::make_unique<BaseFile>(o);
        // The file is made directly under the name server mode looks for. Open then finds a base
        // and has no creation question to ask, which matters because no answer is scripted here.
        base->CreateNewBaseFile(dir.File("BASE.BD"));
        base->Open();
        engine = std::make_unique<Dispatcher>(*base);
    }
};

// Both sessions hold a transaction and fall silent at the same moment, so both pass the limit
// together. One call to CheckInactivity still ends just one of them, which keeps the other alive
// until the next call.
TEST(SessionIdle, TransactionIdleOverTwoMinutesEndsOnlyTheFirstPerTick) {
    ServerEnv env;
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_TRUE(env.engine->CreateSession(2));
    env.engine->Execute(1, req::Transaction(true));
    env.engine->Execute(2, req::Transaction(true));
    env.clock.SleepMs(120000);
    EXPECT_TRUE(env.engine->CheckInactivity().empty()) << "exactly two minutes is not over the limit";
    // Silence is now 121000 ms against a limit of 120000, and the comparison is strict: the call
    // before this step ended nobody.
    env.clock.SleepMs(1000);
    auto ends = env.engine->CheckInactivity();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].transactionOpen);
    EXPECT_EQ(env.engine->Sessions().Get(1), nullptr);
    EXPECT_NE(env.engine->Sessions().Get(2), nullptr);
    // Ending a session that had a transaction open puts the engine into shutdown. The twelve-hour
    // test below shows the opposite case.
    EXPECT_TRUE(env.engine->ShuttingDown());
    // The clock has not moved since the previous call, so session 2 was already overdue then and
    // had merely been left for later.
    EXPECT_EQ(env.engine->CheckInactivity().size(), 1u) << "the second goes on the next tick";
}

TEST(SessionIdle, SilentSessionWithoutTransactionLastsTwelveHours) {
    ServerEnv env;
    ASSERT_TRUE(env.engine->CreateSession(1));
    // Twelve hours are 12 * 3600000 = 43200000 ms. Silence of exactly that length is still
    // allowed; one millisecond more ends the session.
    env.clock.SleepMs(43200000);
    EXPECT_TRUE(env.engine->CheckInactivity().empty());
    env.clock.SleepMs(1);
    auto ends = env.engine->CheckInactivity();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].transactionOpen);
    EXPECT_FALSE(env.engine->ShuttingDown());
}

// 200 seconds pass after the transaction starts, but only 100 since Identify. The session survives
// because idle time is counted from its latest request, not from the start of the transaction.
TEST(SessionIdle, RequestsKeepASessionAlive) {
    ServerEnv env;
    ASSERT_TRUE(env.engine->CreateSession(1));
    env.engine->Execute(1, req::Transaction(true));
    env.clock.SleepMs(100000);
    env.engine->Execute(1, req::Identify());
    env.clock.SleepMs(100000);
    EXPECT_TRUE(env.engine->CheckInactivity().empty());
}

TEST(SessionIdle, ServerHasNoSessionOfItsOwnSoALoneClientMayGoExclusive) {
    ServerEnv env;
    EXPECT_EQ(env.engine->Sessions().Connected(), 0);
    ASSERT_TRUE(env.engine->CreateSession(1));
    // Exclusive use is granted only because session 1 is alone; a hidden session of the server
    // would have counted against it. Once granted, it also keeps newcomers out, so the next
    // CreateSession fails.
    EXPECT_EQ(net::PacketHead(env.engine->Execute(1, req::Exclusive(true))), 0);
    EXPECT_FALSE(env.engine->CreateSession(2));
}

TEST(SessionBuffers, ServerBufferNumbersAreSlots) {
    ServerEnv env;
    ASSERT_TRUE(env.engine->CreateSession(0));
    env.engine->Execute(0, req::CreateTable("T", false, 2, {{"A", 'N', 4, 0, ""}}));
    // The first created table has number 2, after the system tables XTab and XDir. The reply
    // carries the new buffer's number as four bytes at offset 6, and the first buffer gets 0.
    const Bytes r = env.engine->Execute(0, req::OpenBuffer(2, 5, 0, {}));
    EXPECT_EQ(U32At(r, 6), 0u);
    EXPECT_EQ(net::PacketHead(env.engine->Execute(0, req::ReadRows(1000, 0, 1))), 6) << "1000 and more never travel";
}

TEST(SessionEnd, BuffersOfAnEndedSessionAreClosedWithoutWriteBack) {
    testing::EngineEnv env;
    ASSERT_EQ(env.Table("T", 2, {{"A", 'N', 4, 0, ""}}), 2);
    env.Run(0, req::InsertRecord(2, false, WireRec().N(1).bytes));
    ASSERT_TRUE(env.engine->CreateSession(1));
    // Kind 1 opens a working copy, so the delete that follows touches the copy and leaves the
    // table as it was.
    const Bytes r = env.Run(1, req::OpenBuffer(2, 5, 1, {}));
    env.Run(1, req::DeleteRow(U32At(r, 6), 0));
    env.engine->EndSession(1);
    EXPECT_EQ(env.engine->Buffers().Count(), 0);
    // Session 0 reads the table itself. Status 0 shows that record 0 is still there after the copy
    // with the deleted row was dropped along with its session.
    EXPECT_EQ(net::PacketHead(env.Run(0, req::ReadRecord(2, 0, false))), 0) << "the copy's delete was not written";
}

TEST(Client, NotificationsComeBeforeTheReplyAndTheOutboxIsEmptied) {
    testing::EngineEnv env;
    env.Table("T", 2, {{"A", 'N', 4, 0, ""}});
    DbClient client(env.base.get());
    std::vector<std::uint16_t> kinds;
    // ASSERT_TRUE returns only from this handler, not from the test. A notification that cannot be
    // decoded is then missing from kinds, and the comparison below fails as well.
    client.SetNotificationHandler([&](const Bytes& n) {
        net::Notification d;
        ASSERT_TRUE(net::DecodeNotification(n, d));
        kinds.push_back(d.kind);
    });
    Bytes reply;
    ASSERT_EQ(client.Execute(req::OpenBuffer(2, 5, 0, {}), reply), 0);
    const std::uint32_t buf = U32At(reply, 6);
    EXPECT_EQ(client.Execute(req::InsertRecord(2, false, WireRec().N(7).bytes), reply), 0);
    // The handler has already run when Execute returns, so the list can be compared without
    // waiting. One insert into a table with an open view gives exactly one notification, of kind
    // 7.
    EXPECT_EQ(kinds, std::vector<std::uint16_t>{7});
    EXPECT_TRUE(client.Engine()->Sessions().Get(0)->outbox.empty());
    EXPECT_EQ(client.Execute(req::ReadRows(buf, 0, 5), reply), 0);
}

// The two clients fail for different reasons. The first has a base but is asked, by the last
// argument, to go to a server it was never given; the second has neither a base nor a transport.
TEST(Client, RemoteRequestWithoutAServerIsFatal) {
    testing::EngineEnv env;
    DbClient client(env.base.get());
    Bytes reply;
    EXPECT_THROW(client.Execute(req::Identify(), reply, kRequestTimeoutMs, true), FatalError);
    DbClient none(nullptr);
    EXPECT_THROW(none.Execute(req::Identify(), reply), FatalError);
}

}  // namespace
}  // namespace tarvix::db


namespace {

// The server's road, in-process: requests go to one session of an engine until the line
// is cut, then every request is the transport's failure.
struct CuttableRoad final : tarvix::db::RemoteTransport {
    tarvix::db::Dispatcher& engine;
    bool cut = false;
    // Optional. When set, its Busy state is sampled during each request that gets through, so the
    // client must outlive its use by the road.
    const tarvix::db::DbClient* watched = nullptr;
    bool busyWhileWaiting = false;
    // The road takes session 1 for itself, so the engine must outlive it and must not have that
    // number in use already.
    explicit CuttableRoad(tarvix::db::Dispatcher& e) : engine(e) { engine.CreateSession(1); }
    tarvix::net::Bytes Execute(const tarvix::net::Bytes& request, std::uint32_t,
                               std::vector<tarvix::net::Bytes>& notes) override {
        // The cut is checked before the engine is called, so a request sent over a cut line
        // changes nothing in the base.
        if (cut) throw tarvix::FatalError("Ошибка связи с сервером");
        if (watched) busyWhileWaiting = watched->Busy();
        tarvix::net::Bytes reply = engine.Execute(1, request);
        // The outbox is taken after the request has run, so notifications caused by that very
        // request travel with its reply. Session 1 must still exist here, because Get gives null
        // for an ended session.
        for (auto& n : engine.Sessions().Get(1)->TakeOutbox()) notes.push_back(std::move(n));
        return reply;
    }
};

}  // namespace

TEST(DbClientTest, ALostConnectionNamesTheWorkingCopiesWhoseChangesWereNotWrittenBack) {
    using namespace tarvix;
    db::testing::EngineEnv env;
    const int cars = env.Table("Авто", 1, {{"Name", 'S', 20, 0, ""}});
    const int owners = env.Table("Владельцы", 1, {{"Name", 'S', 20, 0, ""}});
    const int towns = env.Table("Города", 1, {{"Name", 'S', 20, 0, ""}});
    ASSERT_GE(std::min({cars, owners, towns}), 0);
    CuttableRoad road(*env.engine);
    // Without a base of its own the client can work only through the road, so what it knows of
    // unwritten copies comes from the requests and replies passing through it.
    db::DbClient client(nullptr);
    client.SetRemote(&road);
    // The namer knows one table and returns an empty string for the others, which leads to the
    // numbered form checked at the end.
    client.SetTableNamer([&](std::uint32_t t) { return t == static_cast<std::uint32_t>(cars) ? std::string("Авто") : std::string(); });
    net::AcDefinition def;
    def.columns = {{"Name"}};
    auto open = [&](int table, std::uint8_t kind) {
        net::Bytes reply;
        // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a lambda that
        // returns the buffer number cannot do.
        EXPECT_EQ(client.Execute(net::req::OpenBuffer(static_cast<std::uint32_t>(table), 10, kind, def), reply, 1000, true), 0);
        return db::testing::U32At(reply, 6);
    };
    auto run = [&](const net::Bytes& request) {
        net::Bytes reply;
        return client.Execute(request, reply, 1000, true);
    };
    const net::Bytes rec = db::testing::WireRec().S("X").bytes;
    const std::uint32_t carsCopy = open(cars, 1), ownersCopy = open(owners, 2), townsView = open(towns, 0);
    // A second copy of the same table that is never changed. It must neither add an entry nor make
    // the table appear twice.
    const std::uint32_t untouched = open(cars, 2);
    (void)untouched;
    EXPECT_EQ(run(net::req::InsertRow(carsCopy, false, rec)), 0);
    EXPECT_EQ(run(net::req::InsertRow(ownersCopy, false, rec)), 0);
    EXPECT_EQ(run(net::req::InsertRow(townsView, false, rec)), 0);  // a shared view writes the table at once
    // Cars and owners each have a changed copy. Towns is missing because its buffer has kind 0,
    // and the unchanged second copy of cars adds nothing.
    EXPECT_EQ(client.UnwrittenCopies(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(cars), static_cast<std::uint32_t>(owners)}));
    // Closing the owners copy in this way takes its table off the list, so the message after the
    // cut names cars alone.
    EXPECT_EQ(run(net::req::CloseBuffer(ownersCopy, true)), 0);
    road.cut = true;
    try {
        run(net::req::ReadRows(carsCopy, 0, 1));
        FAIL() << "a cut line must be the fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка связи с сервером\nНе записаны изменения: Авто");
    }
    // A table the namer does not know goes by its number.
    road.cut = false;
    // Kind 1 this time, so the same insert that left no trace through the shared view now counts
    // as unwritten.
    const std::uint32_t townsCopy = open(towns, 1);
    EXPECT_EQ(run(net::req::InsertRow(townsCopy, false, rec)), 0);
    road.cut = true;
    try {
        run(net::req::ReadRows(carsCopy, 0, 1));
        FAIL();
    } catch (const FatalError& e) {
        // Cars is still listed although one failure has already been reported: the error does not
        // clear the record of changed copies. Entries are separated by a comma and a space.
        EXPECT_EQ(std::string(e.what()), "Ошибка связи с сервером\nНе записаны изменения: Авто, #" + std::to_string(towns));
    }
}

TEST(DbClientTest, BusyLastsFromTheRequestToItsReplyAndIsClearWhenItsNotificationsAreHandled) {
    using namespace tarvix;
    db::testing::EngineEnv env;
    const int cars = env.Table("Авто", 1, {{"Name", 'S', 20, 0, ""}});
    CuttableRoad road(*env.engine);
    db::DbClient client(nullptr);
    client.SetRemote(&road);
    road.watched = &client;
    int notes = 0;
    // Starts as true so that a handler that never runs cannot pass for one that saw the client
    // idle.
    bool busyInHandler = true;
    client.SetNotificationHandler([&](const net::Bytes&) {
        ++notes;
        busyInHandler = client.Busy();
    });
    net::AcDefinition def;
    def.columns = {{"Name"}};
    net::Bytes reply;
    ASSERT_EQ(client.Execute(net::req::OpenBuffer(static_cast<std::uint32_t>(cars), 10, 0, def), reply, 1000, true), 0);
    // Sampled inside the road while Execute was still waiting for its reply; the next line checks
    // that the state is cleared afterwards.
    EXPECT_TRUE(road.busyWhileWaiting);
    EXPECT_FALSE(client.Busy());
    // The session's own insert into its view comes back as a notification with the reply.
    ASSERT_EQ(client.Execute(net::req::InsertRecord(static_cast<std::uint32_t>(cars), false,
                                                    db::testing::WireRec().S("X").bytes),
                             reply, 1000, true),
              0);
    EXPECT_GE(notes, 1);
    EXPECT_FALSE(busyInHandler);
}
