#pragma once
// The workshop schema over a fresh base, for the list, editor, find and export tests.
#include <string>

#include "tables/Database.h"
#include "tables/ListAC.h"
#include "tables_fixture.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::tables::testing {

// A table of type 2 keeps no blank record: a fresh table has no rows at all.
inline int BuildNotes(Schema& s, std::vector<ListDef>& lists) {
    TabDesc& t = s.Register(W("Заметки"), 2);
    std::vector<FieldDesc> f(1);
    f[0].name = W("Текст");
    f[0].type = fields::FieldType('S', 21);
    t.SetFields(f);
    ListDef d;
    d.name = W("Заметки");
    d.table = 0;
    d.columns = {{W("Текст"), 100}};
    d.fields = {{W("Текст"), W("Текст")}};
    d.sorts = {{W("Текст")}};
    lists.push_back(d);
    return 1;
}

inline int BuildWorkshop(Schema& s, std::vector<ListDef>& l) { return workshop::BuildWorkshopSchema(s, l, 0); }

class Shop : public Env {
public:
    explicit Shop(const SchemaBuilder& b = BuildWorkshop) : Env(b) {}

    std::uint32_t AddCar(const char* name) {
        TabDesc& t = Db().GetTab(workshop::kCarModels);
        t.SetText(W("Наименование"), W(name));
        std::uint32_t r = 0;
        EXPECT_TRUE(Db().InsertRec(t, false, &r));
        return r;
    }
    std::uint32_t AddClient(const char* name, std::uint32_t car = 0, const char* phone = "") {
        TabDesc& t = Db().GetTab(workshop::kClients);
        t.SetText(W("Фамилия И.О."), W(name));
        t.SetText(W("Телефон"), W(phone));
        t.SetNumber(W("Авто"), static_cast<std::int32_t>(car));
        std::uint32_t r = 0;
        EXPECT_TRUE(Db().InsertRec(t, false, &r));
        return r;
    }
    // Locks a record for the second session.
    void OtherLock(int table, std::uint32_t record) {
        const net::Bytes r = Other(net::req::ReadRecord(TableNumber(table), record, true));
        ASSERT_EQ(net::PacketHead(r), 0);
    }
    ListAC& List(const char* name) { return GetListAc(Db(), W(name)); }
};

}  // namespace tarvix::tables::testing
