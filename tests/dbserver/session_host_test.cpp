/*
 * Tests how the database server cuts requests from a byte stream, limits what a session may do and
 * ends connections, all without a socket. Bytes enter a connection through Received, Feed or Ask,
 * and the packets sent to it are collected from the environment's transport, where Take also picks
 * up those nobody asked for. Time moves when a test advances vclock, and the host acts on expired
 * delays at the next Tick, so the two calls go in that order.
 */
#include <gtest/gtest.h>

#include <random>

#include "host_fixture.h"

namespace tarvix::dbserver::testing {
namespace {

using net::req::Identify;

TEST(ServerSessionTest, RequestsAreCutFromTheStreamWhateverTheSegments) {
    ServerSession s;
    const Bytes a = Identify(), b = net::req::Transaction(true);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    std::vector<Bytes> got;
    // Three segments of one request, the middle one splitting the length field.
    EXPECT_EQ(s.Receive(both.data(), 2, 0, got), ServerSession::Feed::Ok);
    // Two bytes are not yet a whole length field, but the session already counts as being in the
    // middle of a request.
    EXPECT_TRUE(s.Receiving());
    // Bytes 2 to 4 complete the four-byte length and add one byte after it, so the length is now
    // known and the request still must not be handed out.
    EXPECT_EQ(s.Receive(both.data() + 2, 3, 0, got), ServerSession::Feed::Ok);
    EXPECT_TRUE(got.empty());
    // The rest of the first and the whole second in one read: both, in order, once.
    EXPECT_EQ(s.Receive(both.data() + 5, both.size() - 5, 0, got), ServerSession::Feed::Ok);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    EXPECT_FALSE(s.Receiving());
}

TEST(ServerSessionTest, LengthsThatCannotBeAPacketEndTheStream) {
    // The lengths 0, 3 and 5 are shorter than the six-byte head that a packet needs. The fourth is
    // one above the 16 MiB accepted below, and the last two would turn negative if they were read
    // as signed 32-bit numbers.
    for (std::uint32_t len : {0u, 3u, 5u, (16u << 20) + 1, 0x80000000u, 0xFFFFFFFFu}) {
        ServerSession s;
        // The length travels low byte first, and these six bytes are a full head, so the refusal
        // is due to the value and not to missing bytes.
        Bytes b = {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16), std::uint8_t(len >> 24), 0, 0};
        std::vector<Bytes> got;
        EXPECT_EQ(s.Receive(b.data(), b.size(), 0, got), ServerSession::Feed::BadLength) << len;
        EXPECT_TRUE(got.empty());
    }
    // 16 MiB announced, 10 bytes sent: only the 10 bytes are held.
    ServerSession s;
    // Exactly 16777216, the largest length that is accepted, so the limit is tested from both
    // sides.
    const std::uint32_t big = 16u << 20;
    Bytes b = {std::uint8_t(big), std::uint8_t(big >> 8), std::uint8_t(big >> 16), std::uint8_t(big >> 24), 0, 0, 0, 0, 0, 0};
    std::vector<Bytes> got;
    EXPECT_EQ(s.Receive(b.data(), b.size(), 0, got), ServerSession::Feed::Ok);
    EXPECT_TRUE(s.Receiving());
}

TEST(SessionHostTest, ASplitRequestIsServedOnceAfterItsLastSegment) {
    HostEnv env;
    const ConnId c = env.host->Accept("10.0.0.7");
    const Bytes r = Identify();
    env.host->Received(c, r.data(), 1);
    // One byte and then three complete the length field and nothing more, so no reply may exist
    // yet.
    env.host->Received(c, r.data() + 1, 3);
    EXPECT_TRUE(env.transport.Take(c).empty());
    env.host->Received(c, r.data() + 4, r.size() - 4);
    const auto got = env.transport.Take(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Status(got[0]), 0);
    // Six bytes of head and a four-byte number, which a later test reads as the session's slot.
    EXPECT_EQ(got[0].size(), 10u);
}

TEST(SessionHostTest, BeforeLoginOnlyTheLoginRoadIsServed) {
    HostEnv env;
    const ConnId c = env.host->Accept("10.0.0.7");
    const auto users = static_cast<std::uint32_t>(env.users);
    // A read of a record: 6 bytes, status 22.
    auto r = env.Ask(c, net::req::ReadRecord(users, 1, false));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 6u);
    EXPECT_EQ(Status(r[0]), 22);
    // The pick list's buffer: names only is served, one that names the password is not.
    net::AcDefinition names;
    names.columns = {{W("Имя")}};
    r = env.Ask(c, net::req::OpenBuffer(users, 10, 0, names));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Status(r[0]), 0);
    // The columns still ask for names alone and just the sort names the password. The order of the
    // rows would already tell something about it, so this must be refused as well.
    net::AcDefinition secret = names;
    secret.sorts = {{{W("Пароль")}, 1}};
    EXPECT_EQ(Status(env.Ask(c, net::req::OpenBuffer(users, 10, 0, secret))[0]), 22);
    // Another table, creating a table, a transaction: refused.
    EXPECT_EQ(Status(env.Ask(c, net::req::OpenBuffer(static_cast<std::uint32_t>(env.cars), 10, 0, {}))[0]), 22);
    EXPECT_EQ(Status(env.Ask(c, net::req::CreateTable("NEW", false, 1, {{"A", 'N', 4, 0, ""}}))[0]), 22);
    EXPECT_EQ(Status(env.Ask(c, net::req::Transaction(true))[0]), 22);
    // Checking a table as it stands is served.
    r = env.Ask(c, net::req::CreateTable(W("Авто"), false, 1, {{W("Наименование"), 'S', 40, 0, ""}}));
    EXPECT_EQ(Status(r[0]), 0);
    // The extra column B does not match the table as it stands, so serving this would mean
    // changing it. The refusal is 10 bytes long, not the bare 6 of the refused record read.
    r = env.Ask(c, net::req::CreateTable(W("Авто"), true, 1,
                                         {{W("Наименование"), 'S', 40, 0, ""}, {"B", 'N', 4, 0, ""}}));
    EXPECT_EQ(Status(r[0]), 22);
    EXPECT_EQ(r[0].size(), 10u);
}

TEST(SessionHostTest, LoginIsCheckedAgainstTheTableAndTheFlagIsTheTables) {
    // claimed is the administrator flag that the client sends, while record and admin are what the
    // server must answer. ИВАНОВ claims 1 and gets 0, АДМИН claims 0 and gets 1, and SYS is let in
    // with record 0.
    struct Case {
        const char* name;
        std::string password;
        std::uint32_t claimed;
        bool ok;
        std::uint32_t record, admin;
    } cases[] = {
        {"ИВАНОВ", "1", 1, true, 1, 0},    // claims administrator, is not
        {"АДМИН", "2", 0, true, 2, 1},
        {"БЕЗПАРОЛЯ", "", 0, true, 3, 0},
        {"БЕЗПАРОЛЯ", "X", 0, false, 0, 0},
        {"ИВАНОВ", "2", 0, false, 0, 0},
        {"НИКТО", "", 0, false, 0, 0},
        {"SYS", "SERVICE", 0, true, 0, 1},
        {"DIS", "WRONG", 0, false, 0, 0},
    };
    for (const Case& k : cases) {
        // A new environment for each case makes its session slot 0, which Get(0) relies on, and
        // keeps log lines and refusals of earlier cases out.
        HostEnv env;
        const ConnId c = env.host->Accept("10.0.0.9");
        auto r = env.Ask(c, HostEnv::LoginRequest(W(k.name), k.password, k.claimed));
        if (k.ok) {
            ASSERT_EQ(r.size(), 1u) << k.name;
            EXPECT_EQ(r[0].size(), 14u);
            EXPECT_EQ(Status(r[0]), 0);
            // The 14 bytes are the head, the record number at byte 6 and the administrator flag at
            // byte 10.
            net::PacketReader in(r[0], 6);
            EXPECT_EQ(in.U32(), k.record) << k.name;
            EXPECT_EQ(in.U32(), k.admin) << k.name;
            EXPECT_EQ(env.engine->Sessions().Get(0)->admin, k.admin);
            EXPECT_TRUE(env.HasLog("login, name = "));
        } else {
            // The refusal comes a second later, by the timer, not at once.
            EXPECT_TRUE(r.empty()) << k.name;
            // 999 ms must still give nothing and one more millisecond must release the refusal,
            // which fixes the delay at 1000 ms.
            env.vclock.Advance(999);
            env.host->Tick();
            EXPECT_TRUE(env.transport.Take(c).empty());
            env.vclock.Advance(1);
            env.host->Tick();
            r = env.transport.Take(c);
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(Status(r[0]), 22);
            EXPECT_TRUE(env.HasLog("User N0 login refused, name = "));
        }
    }
}

TEST(SessionHostTest, TheThirdRefusalEndsTheConnectionAndRequestsWaitingMeanwhileFollowInOrder) {
    HostEnv env;
    const ConnId c = env.host->Accept("10.0.0.9");
    for (int i = 0; i < 3; ++i) {
        // The login and an identification arrive in one piece, so the second request is already
        // waiting while the refusal is delayed.
        Bytes both = HostEnv::LoginRequest(W("ИВАНОВ"), "BAD");
        const Bytes id = Identify();
        both.insert(both.end(), id.begin(), id.end());
        env.Feed(c, both);
        // Answering the identification now would put its reply ahead of the refusal, and the
        // client would match replies to the wrong requests.
        EXPECT_TRUE(env.transport.Take(c).empty());
        env.vclock.Advance(1000);
        env.host->Tick();
        const auto r = env.transport.Take(c);
        if (i < 2) {
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(Status(r[0]), 22);
            EXPECT_EQ(Status(r[1]), 0);  // the identification held behind it
            EXPECT_FALSE(env.transport.IsClosed(c));
        } else {
            // The third time a single packet comes out: the connection ends and the identification
            // behind the login is dropped, not served.
            ASSERT_EQ(r.size(), 1u);
            EXPECT_TRUE(env.transport.IsClosed(c));
        }
    }
    // The host ended this connection itself, and the slot is free without a call to Closed.
    EXPECT_EQ(env.engine->Sessions().Connected(), 0);
}

TEST(SessionHostTest, PasswordsNeverReachASessionWithoutTheAdministratorFlag) {
    HostEnv env;
    const auto users = static_cast<std::uint32_t>(env.users);
    const ConnId user = env.LoggedIn("ИВАНОВ", "1");
    const ConnId admin = env.LoggedIn("АДМИН", "2");
    auto record = [&](ConnId c) {
        auto r = env.Ask(c, net::req::ReadRecord(users, 1, false));
        EXPECT_EQ(Status(r.at(0)), 0);
        return r.at(0);
    };
    const Bytes asUser = record(user), asAdmin = record(admin);
    const std::string adminText(asAdmin.begin(), asAdmin.end());
    const std::string userText(asUser.begin(), asUser.end());
    // H:1 is how the password of record 1 appears to an administrator, so finding it here proves
    // that its absence below is due to masking.
    EXPECT_NE(adminText.find("H:1"), std::string::npos);
    EXPECT_EQ(userText.find("H:1"), std::string::npos);
    // Strings end with a zero byte, so this checks the name and the mask as neighbouring fields.
    // The mask is eight characters for the one-character password, so it does not give the length
    // away.
    EXPECT_NE(userText.find(W("ИВАНОВ") + '\0' + "********" + '\0'), std::string::npos);
    // In rows the column is masked; a user without a password shows an empty one.
    net::AcDefinition secret;
    secret.columns = {{W("Имя")}, {W("Пароль")}};
    secret.sorts = {{{W("Имя")}, 1}};
    auto open = env.Ask(user, net::req::OpenBuffer(users, 10, 0, secret));
    ASSERT_EQ(Status(open[0]), 0);
    // The number after the six-byte head names the opened buffer and is what ReadRows must be
    // given.
    net::PacketReader o(open[0], 6);
    const auto rows = env.Ask(user, net::req::ReadRows(o.U32(), 0, 10));
    const std::string rowText(rows.at(0).begin(), rows.at(0).end());
    EXPECT_EQ(rowText.find("H:"), std::string::npos);
    // The first zero ends the name and the second is the whole of an empty password.
    EXPECT_NE(rowText.find(W("БЕЗПАРОЛЯ") + '\0' + '\0'), std::string::npos);
    EXPECT_NE(rowText.find(W("АДМИН") + '\0' + "********" + '\0'), std::string::npos);
    // Filtering or sorting on it, or writing the table, is refused; an administrator may.
    net::AcDefinition sorted = secret;
    sorted.sorts = {{{W("Пароль")}, 1}};
    EXPECT_EQ(Status(env.Ask(user, net::req::OpenBuffer(users, 10, 0, sorted))[0]), 22);
    EXPECT_EQ(Status(env.Ask(admin, net::req::OpenBuffer(users, 10, 0, sorted))[0]), 0);
    const Bytes newUser = Wire().S(W("ПЕТРОВ")).S("").N(1).b;
    EXPECT_EQ(Status(env.Ask(user, net::req::InsertRecord(users, false, newUser))[0]), 22);
    // back() takes the last packet, so others that arrive ahead of the reply do not disturb the
    // check.
    EXPECT_EQ(Status(env.Ask(admin, net::req::InsertRecord(users, false, newUser)).back()), 0);
}

TEST(SessionHostTest, TheThirtyThirdConnectionGets26ThenIsClosed) {
    HostEnv env;
    std::vector<ConnId> ids;
    for (int i = 0; i < 32; ++i) ids.push_back(env.host->Accept("10.0.0." + std::to_string(i)));
    // The connection over the limit still gets an id, because the host needs one to send status 26
    // before closing.
    const ConnId extra = env.host->Accept("10.0.1.1");
    const auto r = env.Ask(extra, Identify());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Status(r[0]), 26);
    EXPECT_TRUE(env.transport.IsClosed(extra));
    // Still 32, so the extra connection never took a slot.
    EXPECT_EQ(env.engine->Sessions().Connected(), 32);
    // A slot freed is the lowest free one for the next.
    env.host->Closed(ids[5]);
    const ConnId next = env.host->Accept("10.0.2.1");
    const auto id = env.Ask(next, Identify());
    net::PacketReader in(id.at(0), 6);
    EXPECT_EQ(in.U32(), 5u);
}

TEST(SessionHostTest, TimeLimitsCloseSilentAndSlowPeersButNotIdleOnes) {
    HostEnv env;
    const ConnId quiet = env.host->Accept("10.0.0.1");      // never logs in
    const ConnId slow = env.LoggedIn("ИВАНОВ", "1");          // sends a byte at a time
    const ConnId idle = env.LoggedIn("АДМИН", "2");           // logged in, then silent
    const Bytes r = Identify();
    // Three bytes do not even complete the length. This peer is logged in, so it can be closed for
    // the unfinished request but not for a missing login.
    env.Feed(slow, Bytes(r.begin(), r.begin() + 3));
    // Sixty steps of 500 ms make exactly 30000 ms. The extra step after the loop goes to 30500, so
    // the test does not depend on whether the limit itself counts as expired.
    for (int i = 0; i < 60; ++i) {
        env.vclock.Advance(500);
        env.host->Tick();
    }
    env.vclock.Advance(500);
    env.host->Tick();
    EXPECT_TRUE(env.transport.IsClosed(quiet));
    EXPECT_TRUE(env.transport.IsClosed(slow));
    EXPECT_FALSE(env.transport.IsClosed(idle));
    EXPECT_TRUE(env.HasLog("not logged in after 30 sec"));
    EXPECT_TRUE(env.HasLog("request incomplete after 30 sec"));
    // The 12-hour rule of the engine still holds for the idle one.
    env.vclock.Advance(43200000);
    env.host->Tick();
    EXPECT_TRUE(env.transport.IsClosed(idle));
    // An idle session that expires outside a transaction costs just its own connection, unlike the
    // case in the next test.
    EXPECT_FALSE(env.host->Down());
}

TEST(SessionHostTest, ASessionEndingInsideATransactionTakesTheServerDownInOrder) {
    HostEnv env;
    const ConnId a = env.LoggedIn("ИВАНОВ", "1");
    const ConnId b = env.LoggedIn("АДМИН", "2");
    const auto cars = static_cast<std::uint32_t>(env.cars);
    EXPECT_EQ(Status(env.Ask(a, net::req::LockRecord(cars, 1))[0]), 0);
    EXPECT_EQ(Status(env.Ask(a, net::req::Transaction(true))[0]), 0);
    // b's lock is refused while a holds it.
    EXPECT_EQ(Status(env.Ask(b, net::req::LockRecord(cars, 1))[0]), 24);
    // This stands for the peer going away with its transaction neither committed nor rolled back.
    env.host->Closed(a);
    EXPECT_TRUE(env.host->Down());
    // Exit code 1 sets this end apart from an ordered Shutdown, which gives 0.
    EXPECT_EQ(env.host->ExitCode(), 1);
    const auto toB = env.transport.Take(b);
    ASSERT_FALSE(toB.empty());
    net::Notification note;
    // The notice must be the last packet b receives before its connection is closed.
    ASSERT_TRUE(net::DecodeNotification(toB.back(), note));
    EXPECT_EQ(note.kind, static_cast<std::uint16_t>(net::Notify::ShuttingDown));
    EXPECT_TRUE(env.transport.IsClosed(b));
    EXPECT_TRUE(env.HasLog("closed but transaction left open!"));
}

TEST(SessionHostTest, ASessionsEndFreesItsLocksForTheOthers) {
    HostEnv env;
    const ConnId a = env.LoggedIn("ИВАНОВ", "1");
    const ConnId b = env.LoggedIn("АДМИН", "2");
    const auto cars = static_cast<std::uint32_t>(env.cars);
    EXPECT_EQ(Status(env.Ask(a, net::req::LockRecord(cars, 1))[0]), 0);
    env.host->Closed(a);
    EXPECT_FALSE(env.host->Down());
    EXPECT_EQ(Status(env.Ask(b, net::req::LockRecord(cars, 1))[0]), 0);
    // One session and one lock are left, both of b, so nothing of a is still counted.
    EXPECT_EQ(env.host->StatusLine(), "sessions 1, locks 1, buffers 0, transactions 0");
}

TEST(SessionHostTest, AnotherSessionsChangeReachesABufferAsANotification) {
    HostEnv env;
    const ConnId a = env.LoggedIn("ИВАНОВ", "1");
    const ConnId b = env.LoggedIn("АДМИН", "2");
    const auto cars = static_cast<std::uint32_t>(env.cars);
    net::AcDefinition names;
    names.columns = {{W("Наименование")}};
    names.sorts = {{{W("Наименование")}, 1}};
    ASSERT_EQ(Status(env.Ask(a, net::req::OpenBuffer(cars, 10, 0, names))[0]), 0);
    const auto r = env.Ask(b, net::req::InsertRecord(cars, false, Wire().S(W("ВАЗ")).b));
    EXPECT_EQ(Status(r.back()), 0);
    // Session a sent nothing since it opened the buffer, so this packet can only be the notice of
    // b's insert.
    const auto toA = env.transport.Take(a);
    ASSERT_EQ(toA.size(), 1u);
    EXPECT_TRUE(net::IsNotification(toA[0]));
}

TEST(SessionHostTest, EveryFourthFailedBackupTellsTheLoggedInSessionsKind10) {
    HostEnv env;
    const ConnId a = env.LoggedIn("ИВАНОВ", "1");
    const ConnId stranger = env.host->Accept("10.0.0.9");
    // A backup that works first shows that the failures below come from the size limit and not
    // from the setup.
    ASSERT_TRUE(env.base->GetBackup().BackUpNow());
    env.faults.sizeLimit = 4096;  // the server's disk fills up
    std::vector<int> kinds;
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(env.base->GetBackup().BackUpNow());
        for (const Bytes& b : env.transport.Take(a)) {
            net::Notification note;
            ASSERT_TRUE(net::DecodeNotification(b, note));
            kinds.push_back(note.kind);
        }
    }
    // Eight failures in a row give two notices, for the fourth and the eighth.
    EXPECT_EQ(kinds, (std::vector<int>{10, 10}));
    // A connection that has not logged in is told nothing.
    EXPECT_TRUE(env.transport.Take(stranger).empty());
    EXPECT_TRUE(env.HasLog("Cannot write the backup copy"));
}

TEST(SessionHostTest, SigtermSendsKind11ToAllAndClosesCleanly) {
    HostEnv env;
    const ConnId a = env.LoggedIn("ИВАНОВ", "1");
    env.host->Shutdown();
    EXPECT_TRUE(env.host->Down());
    // An ordered end gives 0, and the session gets its notice before it is closed.
    EXPECT_EQ(env.host->ExitCode(), 0);
    const auto toA = env.transport.Take(a);
    ASSERT_EQ(toA.size(), 1u);
    net::Notification note;
    ASSERT_TRUE(net::DecodeNotification(toA[0], note));
    EXPECT_EQ(note.kind, 11);
    EXPECT_TRUE(env.transport.IsClosed(a));
}

TEST(SessionHostTest, RandomBytesNeverCrashTheHostAndWireNamesAreLoggedEscaped) {
    HostEnv env;
    // The fixed seed repeats the same bytes in every run, so a failing round can be reproduced.
    std::mt19937 rng(20261224);
    for (int round = 0; round < 200; ++round) {
        const ConnId c = env.host->Accept("10.9.9.9");
        Bytes junk(rng() % 64);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        if (junk.size() >= 6 && round % 2) {
            // A plausible length, so the junk reaches the gate and the engine.
            const std::uint32_t len = static_cast<std::uint32_t>(junk.size());
            for (int i = 0; i < 4; ++i) junk[i] = static_cast<std::uint8_t>(len >> (8 * i));
            // The two bytes after the length, read low byte first, are held to 0 through 31.
            // Wholly random ones would mostly be large numbers and seldom get far.
            junk[5] = 0;
            junk[4] = static_cast<std::uint8_t>(junk[4] % 32);
        }
        env.Feed(c, junk);
        // Closing in every round frees the slot. Without it, connections after the 32nd would just
        // be turned away with status 26.
        env.host->Closed(c);
    }
    EXPECT_FALSE(env.host->Down());
    const ConnId c = env.host->Accept("10.0.0.1");
    // Written raw, the line break would let a client start a log line of its own that reads like a
    // real login. It must appear as the four characters \x0A, and it is logged before the delayed
    // refusal is due.
    env.Ask(c, HostEnv::LoginRequest("EVIL\nUser N7 login", "x"));
    EXPECT_TRUE(env.HasLog("EVIL\\x0AUser N7 login"));
}

}  // namespace
}  // namespace tarvix::dbserver::testing
