/*
 * Builds the two-table schema, the base and the two sessions that the table tests run on. Env
 * stacks BaseFile, DbClient and Database on a temporary folder, and opens the database with a
 * builder that a test may replace. Changes by the second session go straight to the engine through
 * Other, which then passes session 0's notifications on to Database, as if another user had worked
 * on the same base. FatalText lets a test compare a fatal error as plain text.
 */
#pragma once
// A small schema over a fresh base: "Люди" (people) referring to "Города" (towns), the
// program's client as session 0 and a second session that changes the base behind its back.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/BaseFile.h"
#include "db/Client.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "tables/AC.h"
#include "tables/Database.h"

namespace tarvix::tables::testing {

// Source literals are UTF-8, where a Cyrillic letter takes two bytes; the tables hold cp1251 with
// one byte a letter, so names and values pass through here.
inline std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// These ids are positions in the order of the Register calls in BuildSmallSchema; reorder both
// together.
enum : int { kPeople = 0, kTowns = 1 };

inline int BuildSmallSchema(Schema& s, std::vector<ListDef>& lists) {
    {
        TabDesc& t = s.Register(W("Люди"), 1);
        std::vector<FieldDesc> f(3);
        f[0].name = W("Имя");
        f[0].type = fields::FieldType('S', 21);
        f[0].unique = true;
        f[1].name = W("Возраст");
        f[1].type = fields::FieldType('N', 4);
        f[2].name = W("Город");
        f[2].type = fields::FieldType('R', 4);
        // Refers to the towns by id before that table is registered below, which works as long as
        // it is registered second.
        f[2].relTable = kTowns;
        f[2].display[0] = fields::FieldPath::Parse(W("Город~Название"));
        t.SetFields(f);
    }
    {
        TabDesc& t = s.Register(W("Города"), 0);
        std::vector<FieldDesc> f(1);
        f[0].name = W("Название");
        f[0].type = fields::FieldType('S', 21);
        t.SetFields(f);
    }
    ListDef people;
    people.name = W("Люди");
    people.table = kPeople;
    people.fields = {{W("Имя"), W("Имя")}, {W("Возраст"), W("Возраст")}, {W("Город~Название"), W("Город")}};
    people.sorts = {{W("Возраст")}};
    lists.push_back(people);
    ListDef towns;
    towns.name = W("Города");
    towns.table = kTowns;
    towns.fields = {{W("Название"), W("Название")}};
    towns.sorts = {{W("Название")}};
    lists.push_back(towns);
    // Must equal the number of tables registered above, since opening the database fails when
    // fewer exist than are reported.
    return 2;
}

class Env {
public:
    // Declaration order matters: later members hold pointers to earlier ones, and destruction runs
    // backwards, so the database goes first and the folder last.
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    VirtualClock clock;
    std::unique_ptr<db::BaseFile> base;
    std::unique_ptr<db::DbClient> client;
    std::unique_ptr<Database> database;

    explicit Env(const SchemaBuilder& build = BuildSmallSchema) {
        db::BaseOptions o;
        o.dir = dir.Path();
        o.prompter = &prompter;
        o.clock = &clock;
        o.backupOnOpen = false;
        base = std::make_unique<db::BaseFile>(o);
        prompter.answers.push_back(true);  // create the base
        base->Open();
        // Takes away any unused answer, so that it can't reply to a question a test provokes
        // later.
        prompter.answers.clear();
        client = std::make_unique<db::DbClient>(base.get(), &prompter);
        database = std::make_unique<Database>(*client, &prompter, base.get());
        database->OpenDatabase(build);
        prompter.shown.clear();
        client->Engine()->CreateSession(1);
        client->Engine()->SetUser(1, W("Петров"), 0);
    }

    Database& Db() { return *database; }
    db::Dispatcher& Engine() { return *client->Engine(); }

    // A request of the second session; what it told session 0 reaches the program's client.
    net::Bytes Other(const net::Bytes& request) {
        net::Bytes reply = Engine().Execute(1, request);
        // Delivered before the reply is returned, so the client has already seen the change when
        // the test goes on.
        Deliver();
        return reply;
    }
    void Deliver() {
        for (const net::Bytes& n : Engine().Sessions().Get(0)->TakeOutbox()) database->OnNotification(n);
    }
    // Peek is used instead of GetTab because GetTab would clear the record buffer, and a test may
    // have an edit in progress there.
    std::uint32_t TableNumber(int id) { return Db().GetSchema().Peek(id)->TableNumber(); }

    // Record wire form of a person.
    static net::Bytes Person(const std::string& name, std::int32_t age, std::uint32_t town) {
        // Fields go in schema order: name, age, town. The writer puts a packet header in front,
        // which is cut off because the insert request takes the bare record.
        net::PacketWriter w(0);
        w.Text(name).U32(static_cast<std::uint32_t>(age)).U32(town);
        net::Bytes b = w.Finish();
        return net::Bytes(b.begin() + net::kHeaderSize, b.end());
    }
    std::uint32_t OtherInsertPerson(const std::string& name, std::int32_t age, std::uint32_t town = 0) {
        net::Bytes r = Other(net::req::InsertRecord(TableNumber(kPeople), false, Person(name, age, town)));
        // EXPECT and not ASSERT, as gtest's ASSERT macros need a function that returns void. The
        // new record's number follows the header.
        EXPECT_EQ(net::PacketHead(r), 0);
        return net::PacketReader(r, net::kHeaderSize).U32();
    }
    std::uint32_t OtherInsertTown(const std::string& name) {
        net::PacketWriter w(0);
        w.Text(name);
        net::Bytes b = w.Finish();
        net::Bytes r = Other(net::req::InsertRecord(TableNumber(kTowns), false, net::Bytes(b.begin() + 6, b.end())));
        EXPECT_EQ(net::PacketHead(r), 0);
        return net::PacketReader(r, net::kHeaderSize).U32();
    }
};

// Runs f and returns the fatal error's text ("" when none was raised).
template <class Fn>
std::string FatalText(Fn&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return {};
}

}  // namespace tarvix::tables::testing
