// The workshop schema against a real base: first open, reopen, extension of a short table,
// every list opening, and the two corrected definitions.
#include <gtest/gtest.h>

#include "db/Client.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "tables/AC.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop {
namespace {

// Opens a workshop base in a fresh temporary directory for each test and compares tables, lists,
// questions and stored records with expectations written out by hand. Most tests let
// OpenWorkshopDatabase create the base; the upgrade tests first build an older or odd one directly
// through the engine, close it, and then open it the normal way. Answers to questions are queued
// before an open, and the questions asked are read back from the prompter. W turns UTF-8 literals
// into the cp1251 text that tables hold, while prompter texts, fatal errors and parse messages are
// compared as plain UTF-8 literals.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// One expected column. The test converts name and ref with W before comparing them, and an empty
// ref means the column refers to no table.
struct Field {
    const char* name;
    char letter;
    std::uint32_t size;  // as the engine stores it (X: 8)
    bool unique;
    const char* ref;
};
struct Expected {
    const char* name;
    std::uint32_t type;
    std::uint32_t recordSize;  // the program's record buffer (X with its inline text)
    std::vector<Field> fields;
};

// The layout of the workshop base, written out independently of the schema code.
const std::vector<Expected>& Layout() {
    // Order matters here: the position of an entry is both its schema index and, plus 2, its table
    // number. MakeShortClients also relies on entry 0 being "Клиенты" with "Год выпуска" as its
    // last field.
    static const std::vector<Expected> l = {
        {"Клиенты", 1, 181,
         {{"Фамилия И.О.", 'S', 41, false, ""}, {"Марка", 'S', 21, false, ""}, {"Номер", 'S', 21, false, ""},
          {"Двигатель", 'S', 21, false, ""}, {"Телефон", 'S', 20, false, ""}, {"Прим.", 'S', 41, false, ""},
          {"Забыть", 'T', 4, false, ""}, {"Авто", 'R', 4, false, "Авто"}, {"Тип ЭБУ", 'N', 4, false, ""},
          {"Год выпуска", 'N', 4, false, ""}}},
        {"Пользователи", 1, 153,
         {{"Имя", 'S', 21, true, ""}, {"Пароль", 'S', 128, true, ""}, {"Администратор", 'T', 4, false, ""}}},
        {"Группы", 1, 37,
         {{"Наименование", 'S', 21, true, ""}, {"Пользователь", 'R', 4, true, "Пользователи"},
          {"Дис.", 'T', 4, false, ""}, {"Стандарт", 'T', 4, false, ""}, {"Тип ЭБУ", 'N', 4, true, ""}}},
        {"Наборы", 1, 29,
         {{"Наименование", 'S', 21, true, ""}, {"Группа", 'R', 4, true, "Группы"}, {"Стандарт", 'T', 4, false, ""}}},
        {"Датчики", 1, 57,
         {{"Набор", 'R', 4, true, "Наборы"}, {"Датчик", 'N', 4, true, ""}, {"Показать", 'T', 4, false, ""},
          {"Код", 'S', 13, false, ""}, {"Бит", 'N', 4, true, ""}, {"Стандарт", 'T', 4, false, ""},
          {"Номер", 'N', 4, false, ""}, {"min", 'F', 8, false, ""}, {"max", 'F', 8, false, ""},
          {"mix", 'T', 4, false, ""}}},
        {"Записи", 1, 693,
         {{"Клиент", 'R', 4, false, "Клиенты"}, {"Дата", 'D', 4, false, ""}, {"Прим.", 'X', 8, false, ""},
          {"Тип ЭБУ", 'N', 4, false, ""}, {"Пробег", 'N', 4, false, ""}, {"Неисправность", 'S', 51, false, ""},
          {"Сделано", 'S', 51, false, ""}, {"Результат", 'S', 51, false, ""}}},
        {"Авто", 0, 41, {{"Наименование", 'S', 41, false, ""}}},
        {"Конфигурации", 1, 16,
         {{"Телефон", 'T', 4, false, ""}, {"Автомобиль", 'T', 4, false, ""}, {"Примечание", 'T', 4, false, ""},
          {"Посещение", 'T', 4, false, ""}}},
    };
    return l;
}

// Everything one test's base depends on. Options hands out raw pointers to prompter and clock, so
// an Env must outlive the databases it opens; the tests get this by declaring env before w.
// Opening twice through one Env reaches the same directory, hence the same base.
struct Env {
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    VirtualClock clock;

    db::BaseOptions Options() {
        db::BaseOptions o;
        o.dir = dir.Path();
        o.prompter = &prompter;
        o.clock = &clock;
        o.backupOnOpen = false;
        return o;
    }
    // Replaces the queued answers but leaves the record of shown questions alone, so a test that
    // counts or indexes questions clears prompter.shown itself first.
    std::unique_ptr<WorkshopDatabase> Open(std::deque<bool> answers = {}) {
        prompter.answers = std::move(answers);
        auto w = OpenWorkshopDatabase(Options());
        return w;
    }
};

// Runs f and returns the text of the FatalError it throws, or an empty string when it finishes
// normally, so comparing with a non-empty text also proves that the stop happened. Other exception
// types pass through and fail the test.
template <class Fn>
std::string FatalText(Fn&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return {};
}

TEST(WorkshopSchema, FirstOpenCreatesTheTenTablesWithTheirLayout) {
    Env env;
    auto w = env.Open({true});  // create the base
    db::BaseFile& base = *w->base;
    ASSERT_EQ(base.TableCount(), 10);
    EXPECT_EQ(base.Directory(0).type, 4u);  // the text heap
    EXPECT_EQ(base.Directory(1).type, 5u);  // its directory
    for (std::size_t i = 0; i < Layout().size(); ++i) {
        const Expected& e = Layout()[i];
        // Numbers 0 and 1 are taken by the text heap and its directory, so the program's tables
        // start at 2: "Клиенты" is entry 0 and table 2, "Конфигурации" is entry 7 and table 9,
        // which gives the ten tables.
        const db::Table* t = base.GetTable(static_cast<int>(i) + 2);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Name(), W(e.name));
        EXPECT_EQ(t->Type(), e.type) << e.name;
        ASSERT_EQ(t->FieldCount(), e.fields.size()) << e.name;
        for (std::size_t f = 0; f < e.fields.size(); ++f) {
            const db::FieldDesc d = t->Field(static_cast<int>(f));
            const Field& x = e.fields[f];
            EXPECT_EQ(d.name, W(x.name)) << e.name;
            EXPECT_EQ(d.type, x.letter) << x.name;
            EXPECT_EQ(d.size, x.size) << x.name;
            EXPECT_EQ(d.unique != 0, x.unique) << x.name;
            EXPECT_EQ(d.refTable, W(x.ref)) << x.name;
        }
        const tables::TabDesc* desc = w->database->GetSchema().Peek(static_cast<int>(i));
        EXPECT_EQ(desc->TableNumber(), i + 2);
        // The buffer size is not always the sum of the engine's field sizes. In "Записи" the X
        // field counts 524 bytes here instead of 8: 4 + 4 + 524 + 4 + 4 + 3 * 51 = 693.
        EXPECT_EQ(desc->RecordSize(), e.recordSize) << e.name;
    }
}

TEST(WorkshopSchema, SecondOpenAsksNothingAndKeepsTableNumbers) {
    Env env;
    // The returned database is discarded, so it is destroyed at the end of this statement and the
    // base is closed before the second open.
    env.Open({true});
    env.prompter.shown.clear();
    auto w = env.Open();
    EXPECT_TRUE(env.prompter.shown.empty());
    EXPECT_EQ(w->base->TableCount(), 10);
    // "Записи" is entry 5 of the layout, so 5 + 2 = 7.
    EXPECT_EQ(w->database->GetSchema().Peek(kVisits)->TableNumber(), 7u);
}

// A base made by an older program: "Клиенты" without "Год выпуска", holding one client.
void MakeShortClients(Env& env) {
    // The base and its client are locals, so both are gone when the helper returns and the
    // workshop can then open the same directory. The helper returns void because ASSERT macros
    // need that; a failed one leaves only the helper, not the calling test.
    db::BaseFile base(env.Options());
    env.prompter.answers = {true};
    base.Open();
    db::DbClient client(&base);
    std::vector<net::req::FieldLayout> f;
    for (const Field& x : Layout()[0].fields) f.push_back({W(x.name), x.letter, x.size, x.unique, W(x.ref)});
    // Drops "Год выпуска", leaving the nine fields that the record below fills in order: six
    // texts, then "Забыть" 0, "Авто" 0 and "Тип ЭБУ" 3.
    f.pop_back();
    net::Bytes reply;
    // "Авто" must exist for the reference.
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Авто"), false, 0, {{W("Наименование"), 'S', 41, 0, ""}}), reply), 0);
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Клиенты"), false, 1, f), reply), 0);
    ASSERT_EQ(client.Execute(net::req::OpenTables({{W("Клиенты"), 0}}), reply), 3);  // signature differs
    net::PacketWriter rec(0);
    rec.Text(W("Иванов И.И.")).Text("").Text("A123").Text("").Text("").Text("").U32(0).U32(0).U32(3);
    net::Bytes r = rec.Finish();
    const int clients = base.FindTable(W("Клиенты"));
    // The writer produces a whole packet, so its first 6 bytes, the packet head, are skipped and
    // only the field data goes in as the record.
    ASSERT_EQ(client.Execute(net::req::InsertRecord(static_cast<std::uint32_t>(clients), false,
                                                    net::Bytes(r.begin() + 6, r.end())),
                             reply),
              0);
}

TEST(WorkshopSchema, ShortClientsTableIsExtendedAndKeepsItsClient) {
    Env env;
    MakeShortClients(env);
    env.prompter.shown.clear();
    auto w = env.Open({true});
    ASSERT_FALSE(env.prompter.shown.empty());
    EXPECT_EQ(env.prompter.shown[0].text,
              "В таблице 'Клиенты' базы\nне хватает полей для работы приложения.\nРасширить таблицу?");
    tables::TabDesc& t = w->database->GetTab(kClients);
    ASSERT_TRUE(w->database->ReadRec(t, 1, false));
    EXPECT_EQ(t.FieldText(W("Фамилия И.О.")), W("Иванов И.И."));
    EXPECT_EQ(t.FieldText(W("Номер")), "A123");
    // The values written before the extension must still sit under their own names, while the
    // field that was added reads as 0 for the old record.
    EXPECT_EQ(t.Number(W("Тип ЭБУ")), 3);
    EXPECT_EQ(t.Number(W("Год выпуска")), 0);
    EXPECT_EQ(w->base->GetTable(static_cast<int>(t.TableNumber()))->FieldCount(), 10u);
}

TEST(WorkshopSchema, RefusingTheExtensionStopsWithOldBaseVersion) {
    Env env;
    MakeShortClients(env);
    EXPECT_EQ(FatalText([&] { env.Open({false}); }), "Старая версия базы");
}

// A base whose "Авто" table differs in a way the check accepts but the open does not: a
// shorter name field, and one field too many.
void MakeOddCarModels(Env& env, std::vector<net::req::FieldLayout> fields) {
    // As in MakeShortClients, the base closes when this returns. Only two tables are made here;
    // the workshop open has to add the rest.
    db::BaseFile base(env.Options());
    env.prompter.answers = {true};
    base.Open();
    db::DbClient client(&base);
    net::Bytes reply;
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Клиенты"), false, 1, {}), reply), 0);
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Авто"), false, 0, fields), reply), 0);
}

TEST(WorkshopSchema, FieldSmallerInTheBaseIsExtendedInsteadOfLoopingForever) {
    Env env;
    MakeOddCarModels(env, {{W("Наименование"), 'S', 21, 0, ""}});
    env.prompter.shown.clear();
    // "Клиенты" has no fields at all: it is extended too.
    auto w = env.Open({true, true});
    // One question for "Клиенты" and one for "Авто", in schema order. The exact count also shows
    // that tables absent from the base are created without asking.
    ASSERT_EQ(env.prompter.shown.size(), 2u);
    EXPECT_EQ(env.prompter.shown[1].text,
              "В таблице 'Авто' базы\nне хватает полей для работы приложения.\nРасширить таблицу?");
    const tables::TabDesc* cars = w->database->GetSchema().Peek(kCarModels);
    // Accepting the question must widen the existing field from 21 to the program's 41, not merely
    // let the open go on.
    EXPECT_EQ(w->base->GetTable(static_cast<int>(cars->TableNumber()))->Field(0).size, 41u);
}

TEST(WorkshopSchema, TableWithMoreFieldsThanTheProgramKnowsStops) {
    Env env;
    MakeOddCarModels(env, {{W("Наименование"), 'S', 41, 0, ""}, {W("Цвет"), 'S', 21, 0, ""}});
    env.prompter.shown.clear();
    // The single answer is for extending "Клиенты", which has no fields. "Авто" comes later, and
    // its extra "Цвет" field ends the open with an error.
    const std::string fatal = FatalText([&] { env.Open({true}); });
    EXPECT_EQ(fatal, "DBERR=5\nОшибка");
    bool warned = false;
    // The whole record is searched because the question about "Клиенты" is shown as well, so the
    // warning is not at a fixed place.
    for (const auto& s : env.prompter.shown)
        warned |= s.text == "В таблице 'Авто' базы\nпоявились лишние поля.\nЭто может быть результатом работы\n"
                            "новой версии программы.\nУстановите новую версию.";
    EXPECT_TRUE(warned);
}

TEST(WorkshopSchema, EveryListOpensOnAFreshBase) {
    Env env;
    auto w = env.Open({true});
    env.prompter.shown.clear();
    for (const tables::ListDef& l : w->database->Lists()) {
        tables::AC& ac = w->database->GetAc(l.name);
        EXPECT_EQ(ac.RowCount(), 1) << cp1251::ToUtf8(l.name);  // the blank record
        EXPECT_EQ(ac.Fields().size(), l.fields.size());
    }
    EXPECT_TRUE(env.prompter.shown.empty());
    EXPECT_EQ(w->database->AcCount(), 9);
}

// Two clients point to one car record. "Авто" is not a unique field of "Клиенты", so both inserts
// must succeed and the prompter must stay silent.
TEST(WorkshopSchema, ClientsOfTheSameCarModelAreNotDuplicates) {
    Env env;
    auto w = env.Open({true});
    env.prompter.shown.clear();
    tables::Database& d = *w->database;
    tables::TabDesc& cars = d.GetTab(kCarModels);
    cars.SetText(W("Наименование"), W("ВАЗ-2107"));
    std::uint32_t car = 0;
    ASSERT_TRUE(d.InsertRec(cars, true, &car));
    for (const char* name : {"Петров", "Сидоров"}) {
        tables::TabDesc& t = d.GetTab(kClients);
        t.SetText(W("Фамилия И.О."), W(name));
        t.SetNumber(W("Авто"), static_cast<std::int32_t>(car));
        EXPECT_TRUE(d.InsertRec(t, true)) << name;
    }
    EXPECT_TRUE(env.prompter.shown.empty());
}

TEST(WorkshopSchema, ClientsListSortsByTheCarModelItShows) {
    Env env;
    auto w = env.Open({true});
    tables::Database& d = *w->database;
    std::uint32_t models[2];
    // Inserted against alphabetical order, and both clients get the same surname, so neither the
    // order of entry nor the name can produce the expected result; only sorting by the model's
    // name puts "Волга" first.
    const char* names[2] = {"Нива", "Волга"};
    for (int i = 0; i < 2; ++i) {
        tables::TabDesc& cars = d.GetTab(kCarModels);
        cars.SetText(W("Наименование"), W(names[i]));
        ASSERT_TRUE(d.InsertRec(cars, true, &models[i]));
    }
    for (int i = 0; i < 2; ++i) {
        tables::TabDesc& t = d.GetTab(kClients);
        t.SetText(W("Фамилия И.О."), W("Петров"));
        t.SetNumber(W("Авто"), static_cast<std::int32_t>(models[i]));
        ASSERT_TRUE(d.InsertRec(t, true));
    }
    tables::AC& ac = d.GetAc(W("Клиенты"));
    // Two clients plus the blank record, which takes row 0; the clients are therefore read from
    // rows 1 and 2.
    ASSERT_EQ(ac.RowCount(), 3);
    ac.ReadRow(1, true);
    EXPECT_EQ(ac.RowText(W("Авто~Наименование")), W("Волга"));
    ac.ReadRow(2, true);
    EXPECT_EQ(ac.RowText(W("Авто~Наименование")), W("Нива"));
}

TEST(WorkshopSchema, VisitNoteOf511CharactersSurvivesSaveAndReload) {
    Env env;
    auto w = env.Open({true});
    tables::Database& d = *w->database;
    tables::TabDesc& t = d.GetTab(kVisits);
    fields::FieldType type;
    // Gives the address of the field inside the record buffer of t and fills in type, so the
    // ParseText calls below write straight into the record that InsertRec saves.
    std::uint8_t* note = t.FieldPtr(W("Прим."), &type);
    std::string message;
    // Checks both sides of the limit: 512 characters are refused with a message, 511 are accepted.
    EXPECT_FALSE(type.ParseText(note, std::string(512, 'x'), &message));
    EXPECT_EQ(message, "Не более 511 символов");
    const std::string text(511, 'z');
    ASSERT_TRUE(type.ParseText(note, text));
    std::uint32_t rec = 0;
    ASSERT_TRUE(d.InsertRec(t, false, &rec));
    d.GetTab(kVisits);
    ASSERT_TRUE(d.ReadRec(t, rec, false));
    EXPECT_EQ(t.FieldText(W("Прим.")), text);
    tables::AC& ac = d.GetAc(W("Записи"));
    // A list is read by row, not by record number, so LocateRecord first finds the row that holds
    // this visit.
    ac.ReadRow(ac.LocateRecord(rec), true);
    EXPECT_EQ(ac.RowText(W("Прим.~512")), text);
}

TEST(WorkshopSchema, VisitReachesItsClientsCarModelAndGuardsTheClient) {
    Env env;
    auto w = env.Open({true});
    env.prompter.shown.clear();
    tables::Database& d = *w->database;
    tables::TabDesc& cars = d.GetTab(kCarModels);
    cars.SetText(W("Наименование"), W("УАЗ"));
    std::uint32_t car = 0, client = 0, visit = 0;
    ASSERT_TRUE(d.InsertRec(cars, true, &car));
    tables::TabDesc& clients = d.GetTab(kClients);
    clients.SetText(W("Фамилия И.О."), W("Петров"));
    clients.SetNumber(W("Авто"), static_cast<std::int32_t>(car));
    ASSERT_TRUE(d.InsertRec(clients, true, &client));
    tables::TabDesc& visits = d.GetTab(kVisits);
    visits.SetNumber(W("Клиент"), static_cast<std::int32_t>(client));
    visits.SetNumber(W("Пробег"), 120000);
    ASSERT_TRUE(d.InsertRec(visits, false, &visit));

    tables::FRec full;
    ASSERT_TRUE(d.ReadFullRec(d.GetTab(kVisits), visit, false, full));
    EXPECT_EQ(full.Text(W("Пробег")), "120000");
    EXPECT_EQ(full.Text(W("Клиент~Фамилия И.О.")), W("Петров"));
    // Each ~ follows one reference: the visit's "Клиент" leads to the client, whose "Авто" leads
    // to the model name, two tables away from the visit.
    EXPECT_EQ(full.Text(W("Клиент~Авто~Наименование")), W("УАЗ"));

    // The visit still refers to this client, so the delete must be refused and the message must
    // name the table that holds the reference.
    EXPECT_FALSE(d.DeleteRec(d.GetTab(kClients), client));
    EXPECT_EQ(env.prompter.Last(), "На запись есть ссылки из таблицы\n  Записи");
}

TEST(WorkshopSchema, EditorRecordCarriesTheDisplayedValuesOfReferences) {
    Env env;
    auto w = env.Open({true});
    tables::Database& d = *w->database;
    tables::TabDesc& clients = d.GetTab(kClients);
    clients.SetText(W("Фамилия И.О."), W("Петров"));
    std::uint32_t client = 0;
    ASSERT_TRUE(d.InsertRec(clients, true, &client));
    tables::TabDesc& visits = d.GetTab(kVisits);
    visits.SetNumber(W("Клиент"), static_cast<std::int32_t>(client));
    visits.SetText(W("Прим."), "note");
    std::uint32_t visit = 0;
    ASSERT_TRUE(d.InsertRec(visits, false, &visit));
    tables::AC& ac = d.GetAc(W("Записи"));
    ASSERT_TRUE(ac.ReadForEdit(visit, false));
    const std::vector<std::uint8_t>& e = ac.EdRec();
    // "Клиент", then the client's "Фамилия И.О." (S41), then "Дата", then "Прим." (X 524).
    ASSERT_EQ(e.size(), 693u + 41u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data() + 4)), W("Петров"));
    // The client's name is placed right after the "Клиент" reference and shifts all later fields
    // by 41 bytes. "Прим." thus starts at 4 + 41 + 4 = 49 instead of 8, and the whole record grows
    // from 693 to 734 bytes.
    EXPECT_EQ(fields::xvalue::InlineText(e.data() + 4 + 41 + 4, 524), "note");
}

}  // namespace
}  // namespace tarvix::workshop
