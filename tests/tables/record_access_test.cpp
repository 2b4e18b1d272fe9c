// Table descriptors, the schema registry and the record requests against a real engine.
#include <cstring>

#include "tables_fixture.h"

namespace tarvix::tables::testing {
namespace {

// Checks table descriptors, the schema lookups, the record requests and transactions against a
// real engine on a temporary base. The tests call Database as session 0, while Env's second
// session plants records or takes locks beforehand. Results come back in three ways: the return
// value, the messages the scripted prompter collected, and the text of a FatalError, which
// FatalText turns into a string. A descriptor's record buffer is shared state: GetTab clears it,
// so a test calls GetTab first, then fills or reads the buffer, then sends the request.
TEST(Schema, GetTabBeyondTheLastTableIsFatalWithItsId) {
    Env env;
    EXPECT_EQ(FatalText([&] { env.Db().GetTab(2); }), "Нет дескрипторов табл. с ид.=2");
    EXPECT_EQ(env.Db().FindTab(W("Города")), kTowns);
    EXPECT_EQ(FatalText([&] { env.Db().FindTab(W("Нет")); }), "Нет дескрипторов табл. Нет");
}

TEST(Schema, GetTabClearsTheRecordBufferEvenAfterARead) {
    Env env;
    env.OtherInsertPerson(W("Иванов"), 30);
    TabDesc& t = env.Db().GetTab(kPeople);
    ASSERT_TRUE(env.Db().ReadRec(t, 1, false));
    EXPECT_EQ(t.FieldText(W("Имя")), W("Иванов"));
    env.Db().GetTab(kPeople);
    TabDesc& again = env.Db().GetTab(kPeople);
    // Goes through the buffer byte by byte up to RecordSize, so a leftover in the last field
    // counts too; the streamed i gives the offset of the first byte that isn't zero.
    for (std::uint32_t i = 0; i < again.RecordSize(); ++i) ASSERT_EQ(again.Record()[i], 0) << i;
}

TEST(Schema, FewerTablesThanTheSchemaReportsIsFatal) {
    const std::string fatal = FatalText([] {
        // The builder's return value is the promised table count. Two tables are registered and 2
        // + 1 is returned, hence "2 из 3".
        Env env([](Schema& s, std::vector<ListDef>& l) { return BuildSmallSchema(s, l) + 1; });
    });
    EXPECT_EQ(fatal, "Не все таблицы созданы: 2 из 3");
}

TEST(Schema, TooLongTableNameIsFatal) {
    // The limit counts as too long: 20 characters fail and 19 pass, where the empty string means
    // that no fatal error was raised.
    EXPECT_EQ(FatalText([] { TabDesc t(0, std::string(20, 'a'), 1, 0); }), "TabName>=TABNAMELEN");
    EXPECT_EQ(FatalText([] { TabDesc t(0, std::string(19, 'a'), 1, 0); }), "");
}

TEST(Schema, ResolvePathFollowsReferencesAndAsksOnAnUnknownName) {
    Env env;
    Schema& s = env.Db().GetSchema();
    const TabDesc& people = *s.Peek(kPeople);
    // "Город" is a reference to the towns table, so the lookup goes on there and ends at
    // "Название", whose type is S with size 21.
    EXPECT_EQ(s.ResolvePath(people, fields::FieldPath::Parse(W("Город~Название"))), fields::FieldType('S', 21));
    // The path ends at the first field that is not a reference.
    EXPECT_EQ(s.ResolvePath(people, fields::FieldPath::Parse(W("Возраст~Название"))), fields::FieldType('N', 4));
    EXPECT_EQ(s.ResolvePath(people, fields::FieldPath()), fields::FieldType(127, 0));

    env.prompter.answers = {true};
    // Answering yes keeps the last type that did resolve, here the reference R 4 of "Город".
    // Answering no, as below, makes an unknown name fatal.
    EXPECT_EQ(s.ResolvePath(people, fields::FieldPath::Parse(W("Город~Улица"))), fields::FieldType('R', 4));
    EXPECT_EQ(env.prompter.Last(), "Incorrect tab descr\nTabName=Города\nFieldName=Улица\nContinue?");
    env.prompter.answers = {false};
    EXPECT_EQ(FatalText([&] { s.ResolvePath(people, fields::FieldPath::Parse(W("Рост"))); }), "Ошибка");
}

TEST(Schema, UnknownFieldOfTheRecordBufferIsFatal) {
    Env env;
    TabDesc& t = env.Db().GetTab(kPeople);
    EXPECT_EQ(FatalText([&] { t.FieldPtr(W("Рост")); }), "Can't find Tab fi=Рост");
}

TEST(RecordRequests, InsertReadUpdateDeleteRoundTrip) {
    Env env;
    TabDesc& t = env.Db().GetTab(kPeople);
    t.SetText(W("Имя"), W("Сидоров"));
    t.SetNumber(W("Возраст"), 41);
    std::uint32_t rec = 0;
    ASSERT_TRUE(env.Db().InsertRec(t, true, &rec));
    EXPECT_EQ(rec, 1u);
    t.SetNumber(W("Возраст"), 42);
    ASSERT_TRUE(env.Db().UpdateRec(t, rec, true));
    // Clears the buffer between the update and the read, so that the 42 checked next has to come
    // from the base and not from the earlier SetNumber.
    env.Db().GetTab(kPeople);
    ASSERT_TRUE(env.Db().ReadRec(t, rec, false));
    EXPECT_EQ(t.Number(W("Возраст")), 42);
    EXPECT_EQ(t.LastRecord(), rec);
    ASSERT_TRUE(env.Db().DeleteRec(t, rec));
    EXPECT_TRUE(env.prompter.shown.empty());
}

TEST(RecordRequests, LockedRecordShowsTheOwnerKeepsTheBufferAndClearsTheLastRecord) {
    Env env;
    const std::uint32_t rec = env.OtherInsertPerson(W("Иванов"), 30);
    TabDesc& t = env.Db().GetTab(kPeople);
    ASSERT_TRUE(env.Db().ReadRec(t, rec, false));
    t.SetNumber(W("Возраст"), 77);  // an edit in progress
    // The last argument asks for a lock, and head 0 means it was granted. From here the second
    // session holds the record, and the locking read below collides with it.
    ASSERT_EQ(net::PacketHead(env.Other(net::req::ReadRecord(env.TableNumber(kPeople), rec, true))), 0);

    EXPECT_FALSE(env.Db().ReadRec(t, rec, true));
    EXPECT_EQ(env.prompter.Last(), "Запись занята пользователем\n  Петров");
    // A refused read must leave the buffer alone: copying the record in would have turned 77 back
    // into 30. LastRecord does change, from rec to 0.
    EXPECT_EQ(t.Number(W("Возраст")), 77);
    EXPECT_EQ(t.LastRecord(), 0u);
}

TEST(RecordRequests, DuplicateInsertIsRefusedWithTheTableCaption) {
    Env env;
    env.OtherInsertPerson(W("Петров"), 40);
    // Inserted second on purpose: a number that merely named the first record of the table would
    // not equal this one.
    const std::uint32_t equal = env.OtherInsertPerson(W("Иванов"), 30);
    TabDesc& t = env.Db().GetTab(kPeople);
    // Age stays 0 while the stored record has 30. The refusal still comes, because the name alone
    // is the unique field.
    t.SetText(W("Имя"), W("ИВАНОВ"));  // the key compares without case
    std::uint32_t reported = 0;
    EXPECT_FALSE(env.Db().InsertRec(t, true, &reported));
    EXPECT_EQ(reported, equal);  // the editor can show the record it collided with
    ASSERT_EQ(env.prompter.shown.size(), 1u);
    EXPECT_EQ(env.prompter.shown[0].text, "Такая запись уже есть");
    EXPECT_EQ(env.prompter.shown[0].caption, "Люди");
    EXPECT_TRUE(env.prompter.shown[0].beep);

    env.prompter.shown.clear();
    t.quietDuplicate = true;
    EXPECT_FALSE(env.Db().InsertRec(t, true));
    EXPECT_TRUE(env.prompter.shown.empty());
}

TEST(RecordRequests, DeletingAReferencedRecordNamesTheReferencingTable) {
    Env env;
    const std::uint32_t town = env.OtherInsertTown(W("Тула"));
    env.OtherInsertPerson(W("Иванов"), 30, town);
    TabDesc& towns = env.Db().GetTab(kTowns);
    EXPECT_FALSE(env.Db().DeleteRec(towns, town));
    EXPECT_EQ(env.prompter.Last(), "На запись есть ссылки из таблицы\n  Люди");
}

TEST(RecordRequests, OtherFailureWarnsThenIsFatalUnlessQuiet) {
    Env env;
    TabDesc& t = env.Db().GetTab(kPeople);
    // Nobody inserted record 99. The warning naming the table is shown first, then the fatal error
    // is raised; with quietError both are dropped and the caller gets just false.
    EXPECT_EQ(FatalText([&] { env.Db().ReadRec(t, 99, false); }), "DB_NOREC\nОшибка ");
    EXPECT_EQ(env.prompter.shown.front().text, "Ошибка в Табл. Люди");
    env.prompter.shown.clear();
    t.quietError = true;
    EXPECT_FALSE(env.Db().ReadRec(t, 99, false));
    EXPECT_TRUE(env.prompter.shown.empty());
}

TEST(RecordRequests, TemporaryDescriptorNeverReachesTheEngine) {
    Env env;
    TabDesc& t = env.Db().GetTab(kPeople);
    t.temporary = true;
    EXPECT_EQ(FatalText([&] { env.Db().ReadRec(t, 0, false); }), "!");
    EXPECT_EQ(FatalText([&] { env.Db().InsertRec(t, false); }), "!");
}

TEST(RecordRequests, FullRecordCarriesTheReferencedRecord) {
    Env env;
    const std::uint32_t town = env.OtherInsertTown(W("Тула"));
    const std::uint32_t rec = env.OtherInsertPerson(W("Иванов"), 30, town);
    FRec full;
    ASSERT_TRUE(env.Db().ReadFullRec(env.Db().GetTab(kPeople), rec, false, full));
    EXPECT_EQ(full.Text(W("Имя")), W("Иванов"));
    EXPECT_EQ(full.Text(W("Город~Название")), W("Тула"));
    // Read without a path, a reference yields the number of the record it points to; the path
    // through it yields that record's text.
    EXPECT_EQ(full.Text(W("Город")), std::to_string(town));
    EXPECT_EQ(FatalText([&] { full.Field(W("Город~Улица")); }), "Can't find FRec fi=Город~Улица\nin Tab=Люди");
}

TEST(Transactions, EndWithoutBeginIsFatal) {
    Env env;
    env.Db().BeginTransaction();
    EXPECT_EQ(env.prompter.waitDepth, 1);
    env.Db().EndTransaction();
    EXPECT_EQ(env.prompter.waitDepth, 0);
    // The one open transaction was closed above, bringing the wait depth from 1 back to 0, so this
    // second end has no begin to match.
    EXPECT_EQ(FatalText([&] { env.Db().EndTransaction(); }), "DB_PACKETINCORRECT\nНе закрыл транзакцию");
}

}  // namespace
}  // namespace tarvix::tables::testing
