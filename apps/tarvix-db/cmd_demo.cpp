// tarvix-db demo: a new base filled with a small plausible workshop — car models of the
// makes the ECU types serve, a dozen clients (one forgotten), visits with notes — through
// the same insert code as the forms. No users: who logs in is the installer's choice.
#include "WorkshopTool.h"
#include "fields/Date.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "tables/Database.h"
#include "workshop/Clients.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::dbtool {
namespace {

// Fills a base that has no clients with a fixed set of car models, clients and visits. The tables
// refer to one another by array position, while the base works with record numbers. Demo therefore
// inserts models, then clients, then visits, and keeps the record numbers of the first two in
// vectors that run parallel to the tables. A base that already holds clients is refused, so a
// second run does not double the data. Demo stops at the first client or visit that fails and does
// not take back what it inserted before.
struct DemoClient {
    const char* name;
    int model;  // index into kModels
    int ecu;
    const char* plate;
    const char* engine;
    const char* phone;
    // 0 when the year is unknown, as in the row whose note says so; the clients list shows it as
    // an empty cell.
    int year;
    const char* note;
    bool forgotten;
};

// The order matters, because clients name a model by its position: index 3 is the ГАЗ-3110 Волга
// of two clients. A new model belongs at the end, or the indexes in kClients have to be changed
// with it.
const char* const kModels[] = {"ВАЗ-2110", "ВАЗ-2115", "ВАЗ-21214 Нива", "ГАЗ-3110 Волга", "ГАЗель 3302", "УАЗ-31519"};

// The twelve rows use the ECU types 0 to 11 once each. Visits point here by position, so inserting
// or moving a row shifts their clients; index 10 is the one forgotten client.
const DemoClient kClients[] = {
    {"Андреев А.П.", 0, 2, "А123ВС 77", "2111-1234567", "+7 495 111-22-33", 2003, "Постоянный клиент", false},
    {"Белов С.Н.", 1, 7, "В456ОР 50", "2111-2345678", "+7 916 222-33-44", 2005, "", false},
    {"Васильева Е.И.", 0, 1, "Е789КМ 77", "2111-3456789", "", 1999, "Звонить после 18:00", false},
    {"Григорьев Д.А.", 2, 5, "К012НТ 99", "2123-4567890", "+7 903 333-44-55", 2002, "", false},
    {"Дмитриев О.В.", 3, 0, "М345АА 77", "4062-0012345", "+7 495 444-55-66", 2001, "Двигатель ЗМЗ-406", false},
    {"Егоров П.Ф.", 4, 3, "Н678ВВ 50", "4063-0023456", "+7 926 555-66-77", 2000, "Газель, работает в такси", false},
    {"Жуков И.С.", 5, 11, "О901СС 33", "4091-0034567", "", 2006, "", false},
    {"Зайцев Н.М.", 3, 4, "Р234ЕЕ 77", "4062-0045678", "+7 495 666-77-88", 0, "Год выпуска не знает", false},
    {"Иванов И.И.", 1, 9, "С567КК 77", "2111-5678901", "+7 916 777-88-99", 2007, "", false},
    {"Кузнецова М.А.", 0, 10, "Т890ММ 50", "2112-6789012", "+7 903 888-99-00", 2006, "", false},
    {"Лебедев Г.К.", 2, 8, "У123НН 99", "2130-7890123", "", 1998, "Переехал, не появляется", true},
    {"Морозов В.В.", 4, 6, "Х456ОО 77", "4215-8901234", "+7 926 999-00-11", 2004, "", false},
};

struct DemoVisit {
    int client;  // index into kClients
    fields::Date date;
    int mileage;
    const char* fault;
    const char* done;
    const char* result;
    const char* note;
};

// Dates are day, month, year: {21, 5, 2008} is 21 May 2008. Client 0 has two visits with a rising
// mileage, and five of the clients have none.
const DemoVisit kVisits[] = {
    {0, {14, 3, 2008}, 86500, "Плавают обороты ХХ", "Чистка РХХ, дросселя", "Обороты стабильны",
     "Рекомендована замена свечей"},
    {0, {2, 9, 2008}, 94200, "Горит Check Engine", "Чтение ошибок, замена ДК", "Ошибок нет", ""},
    {1, {21, 5, 2008}, 41000, "Тяжёлый пуск", "Замер давления топлива", "Заменён бензонасос",
     "Давление до замены 1,9 бар"},
    {3, {10, 6, 2008}, 120300, "Провалы при разгоне", "Тест разгона, проверка ДПДЗ", "Заменён ДПДЗ", ""},
    {4, {7, 2, 2008}, 156000, "Повышенный расход", "Проверка ДМРВ", "ДМРВ в норме, заменены форсунки",
     "Клиент предупреждён о состоянии ремня ГРМ"},
    {5, {19, 11, 2008}, 210500, "Не заводится на холодную", "Проверка ДТОЖ", "Заменён ДТОЖ", ""},
    {8, {25, 8, 2008}, 23000, "Плановая диагностика", "Полная диагностика", "Замечаний нет", ""},
    {10, {3, 4, 2007}, 99000, "Детонация", "Проверка ДД, угла опережения", "Заменён ДД", "Последний визит"},
};

int Demo(ToolContext& ctx) {
    if (!ctx.args.empty()) {
        ctx.err << "usage: tarvix-db demo\n";
        return 2;
    }
    db::BaseOptions o = ctx.Options(true);
    const FileSystem fs;
    // A missing base is created here without a question, as init does it. The folders come first,
    // since a file cannot be created in a directory that does not exist.
    if (!fs.Exists(ctx.BasePath())) {
        fs.MakeFolders(ctx.dir);
        db::BaseFile(o).CreateNewBaseFile(ctx.BasePath());
    }
    auto w = workshop::OpenWorkshopDatabase(o);
    tables::Database& db = *w->database;
    // Checked before the first insert. Clients are what counts: a base that has car models but no
    // clients is still filled.
    if (!workshop::ListClients(db, workshop::ClientFilter{true, true}).empty()) {
        ctx.err << "в базе уже есть клиенты: demo заполняет только новую базу\n";
        return 1;
    }
    std::vector<std::uint32_t> models, clients;
    for (const char* m : kModels) models.push_back(workshop::AddCarModel(db, m));
    for (const DemoClient& d : kClients) {
        workshop::ClientData c;
        c.name = cp1251::FromUtf8(d.name);
        // From position to record number: a d.model of 3 takes models[3], the record made from
        // kModels[3].
        c.model = models[static_cast<std::size_t>(d.model)];
        c.ecu = d.ecu;
        c.plate = cp1251::FromUtf8(d.plate);
        c.engine = cp1251::FromUtf8(d.engine);
        c.phone = cp1251::FromUtf8(d.phone);
        c.year = d.year;
        c.note = cp1251::FromUtf8(d.note);
        c.forgotten = d.forgotten;
        std::uint32_t rec = 0;
        std::string message;
        // CheckClient is not called here as "clients add" does, so the rows of kClients have to
        // keep to the field sizes themselves: 40 characters for name and note, 20 for plate and
        // engine, 19 for the phone.
        if (!workshop::WriteClient(db, c, 0, &rec, &message)) {
            ctx.err << message << "\n";
            return 1;
        }
        // Reached after a successful write, so clients[i] stays the record of kClients[i], which
        // the visits rely on.
        clients.push_back(rec);
    }
    int visits = 0;
    for (const DemoVisit& v : kVisits) {
        workshop::VisitData d;
        d.client = clients[static_cast<std::size_t>(v.client)];
        d.date = fields::PackDate(v.date);
        // A visit row has no type of its own and takes its client's: the visit of client 3 gets
        // type 5.
        d.ecu = kClients[v.client].ecu;
        d.mileage = v.mileage;
        d.fault = cp1251::FromUtf8(v.fault);
        d.done = cp1251::FromUtf8(v.done);
        d.result = cp1251::FromUtf8(v.result);
        d.note = cp1251::FromUtf8(v.note);
        if (!workshop::AddVisit(db, d)) return 1;
        ++visits;
    }
    // A complete run reports 6 models, 12 clients and 8 visits.
    ctx.out << "demo\tmodels " << models.size() << "\tclients " << clients.size() << "\tvisits " << visits << "\n";
    return 0;
}

const ToolCommand kDemo{"demo", "demo                   a new base with a small demonstration workshop", Demo};

}  // namespace
}  // namespace tarvix::dbtool
