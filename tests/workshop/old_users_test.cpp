// A base of the older program, whose "Пароль" is "S21" (too short for a hash), holding a
// user and a client: the extension widens the field and keeps both rows; refusing it stops.
#include <gtest/gtest.h>

#include "platform/FatalError.h"
#include "tables/TabDesc.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::workshop {
namespace {

using testing::W;
using testing::WorkshopEnv;

// The writer's packet starts with a header of kHeaderSize bytes, and the record requests here take
// the field data alone, so the header is cut off. The packet must be at least that long, or the
// iterator range is invalid.
net::Bytes Body(net::PacketWriter& w) {
    net::Bytes b = w.Finish();
    return net::Bytes(b.begin() + net::kHeaderSize, b.end());
}

// Builds the old layout with plain requests instead of OpenWorkshopDatabase, so nothing widens it
// here. The base and its client are locals and are gone before a test opens the files again. A
// failed ASSERT leaves only this helper; the calling test goes on.
void MakeOldBase(WorkshopEnv& env) {
    db::BaseFile base(env.Options());
    env.prompter.answers = {true};
    base.Open();
    db::DbClient client(&base);
    net::Bytes reply;
    // Created before the clients table, whose 'R' field names it.
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Авто"), false, 0, {{W("Наименование"), 'S', 41, 0, ""}}), reply), 0);
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Клиенты"), false, 1,
                                                   {{W("Фамилия И.О."), 'S', 41, 0, ""},
                                                    {W("Марка"), 'S', 21, 0, ""},
                                                    {W("Номер"), 'S', 21, 0, ""},
                                                    {W("Двигатель"), 'S', 21, 0, ""},
                                                    {W("Телефон"), 'S', 20, 0, ""},
                                                    {W("Прим."), 'S', 41, 0, ""},
                                                    {W("Забыть"), 'T', 4, 0, ""},
                                                    {W("Авто"), 'R', 4, 0, W("Авто")},
                                                    {W("Тип ЭБУ"), 'N', 4, 0, ""},
                                                    {W("Год выпуска"), 'N', 4, 0, ""}}),
                             reply),
              0);
    ASSERT_EQ(client.Execute(net::req::CreateTable(W("Пользователи"), false, 1,
                                                   {{W("Имя"), 'S', 21, 1, ""},
                                                    {W("Пароль"), 'S', 21, 1, ""},
                                                    {W("Администратор"), 'T', 4, 0, ""}}),
                             reply),
              0);
    auto number = [&](const char* name) { return static_cast<std::uint32_t>(base.FindTable(W(name))); };
    net::PacketWriter user(0);
    // Values follow the column order: name, password, administrator flag.
    user.Text(W("МАСТЕР")).Text("\x35\x36\x37").U32(1);  // an old scramble
    ASSERT_EQ(client.Execute(net::req::InsertRecord(number("Пользователи"), false, Body(user)), reply), 0);
    net::PacketWriter c(0);
    // Six texts, then four numbers, in column order: "A123" lands in "Номер", 3 in "Тип ЭБУ" and
    // 1999 in "Год выпуска".
    c.Text(W("Иванов И.И.")).Text("").Text("A123").Text("").Text("").Text("").U32(0).U32(0).U32(3).U32(1999);
    ASSERT_EQ(client.Execute(net::req::InsertRecord(number("Клиенты"), false, Body(c)), reply), 0);
}

TEST(OldUsersTable, ExtensionKeepsTheUserAndTheClient) {
    WorkshopEnv env;
    MakeOldBase(env);
    // Drops anything asked while the old base was made, so shown[0] is the first question of the
    // opening under test.
    env.prompter.shown.clear();
    env.prompter.answers = {true};
    env.w = OpenWorkshopDatabase(env.Options());
    ASSERT_FALSE(env.prompter.shown.empty());
    EXPECT_EQ(env.prompter.shown[0].text,
              "В таблице 'Пользователи' базы\nне хватает полей для работы приложения.\nРасширить таблицу?");
    tables::TabDesc& u = env.Db().GetTab(kUsers);
    ASSERT_TRUE(env.Db().ReadRec(u, 1, false));
    EXPECT_EQ(u.FieldText(W("Имя")), W("МАСТЕР"));
    // The same three bytes come back: widening the field does not rehash what it holds.
    EXPECT_EQ(u.FieldText(W("Пароль")), "\x35\x36\x37");
    EXPECT_EQ(u.Number(W("Администратор")), 1);
    tables::TabDesc& c = env.Db().GetTab(kClients);
    ASSERT_TRUE(env.Db().ReadRec(c, 1, false));
    EXPECT_EQ(c.FieldText(W("Фамилия И.О.")), W("Иванов И.И."));
    EXPECT_EQ(c.Number(W("Год выпуска")), 1999);
    // The widened field takes a hash now.
    const db::Table* bt = env.w->base->GetTable(static_cast<int>(u.TableNumber()));
    // Fields count from 0, so 1 is "Пароль": created with size 21, now 128.
    EXPECT_EQ(bt->Field(1).size, 128u);
}

TEST(OldUsersTable, RefusingTheExtensionStopsWithOldBaseVersion) {
    WorkshopEnv env;
    MakeOldBase(env);
    env.prompter.answers = {false};
    // Stays empty if nothing is thrown, so the comparison below fails in that case too.
    std::string text;
    try {
        OpenWorkshopDatabase(env.Options());
    } catch (const FatalError& e) {
        text = e.what();
    }
    EXPECT_EQ(text, "Старая версия базы");
}

}  // namespace
}  // namespace tarvix::workshop
