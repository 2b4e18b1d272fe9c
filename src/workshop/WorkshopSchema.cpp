/*
 * Declares the workshop's tables and the lists that show them. BuildWorkshopSchema registers each
 * table through Table, which turns compact F rows into field descriptors, and then replaces the
 * caller's list definitions with those of WorkshopLists. Lists refer to tables by number and to
 * fields by path, where "~" steps through a relation, as in "Клиент~Авто". Field names and paths
 * are therefore written twice, in the table and in the lists, and have to be changed together.
 */
#include "workshop/WorkshopSchema.h"

#include "platform/Cp1251.h"

namespace tarvix::workshop {

using tables::FieldDesc;
using tables::ListDef;
using tables::ListField;
using tables::kAlignCentre;
using tables::kAlignLeft;
using tables::kAlignRight;

namespace {

// Literals here are UTF-8 while the schema holds CP1251, so names, paths and titles pass through
// this before they are stored.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// Rows are filled by position, so a member inserted in the middle would shift the values of the
// longer rows. {"Марка", "S21"} leaves control 0, not unique, relation -1 and empty texts; the
// clients' "Авто" row sets all seven: control 4007, not unique, related to kCarModels, pick list
// "Авто", shown through "Авто~Наименование".
struct F {
    const char* name;
    const char* type;      // type descriptor
    int control = 0;
    bool unique = false;
    int rel = -1;          // R: related table id
    const char* pick = "";  // R: pick AC name
    const char* display = "";  // R: display path from this table; X: "name~size"
};

void Table(tables::Schema& schema, const char* name, std::uint8_t type, std::uint8_t base, std::vector<F> fs) {
    tables::TabDesc& t = schema.Register(W(name), type, base);
    std::vector<FieldDesc> out;
    for (const F& f : fs) {
        FieldDesc d;
        d.name = W(f.name);
        d.control = f.control;
        d.unique = f.unique;
        d.relTable = f.rel;
        d.pickAc = W(f.pick);
        // Has to precede the type: an X descriptor is resolved with this path. For "Прим.~512" the
        // part after "~" is the size, not a field of a related table.
        if (*f.display) d.display[0] = fields::FieldPath::Parse(W(f.display));
        d.type = f.type[0] == 'X' ? fields::FieldType::FromDescriptor(f.type, d.display[0])
                                  : fields::FieldType::FromDescriptor(f.type);
        out.push_back(std::move(d));
    }
    t.SetFields(std::move(out));
}

ListField Fld(const char* path, const char* title = "", int align = kAlignLeft) {
    return ListField{W(path), W(title), align};
}

}  // namespace

// Relations use table constants rather than lookups, so "Клиенты" can point to kCarModels before
// "Авто" is registered further down. The previous contents of lists are discarded.
int BuildWorkshopSchema(tables::Schema& s, std::vector<ListDef>& lists, std::uint8_t base) {
    // "Авто" is not part of the clients' unique key: with it as the only key field every
    // client of the same car model would be refused as a duplicate of the first.
    Table(s, "Клиенты", 1, base,
          {{"Фамилия И.О.", "S41", 4005},
           {"Марка", "S21"},
           {"Номер", "S21", 4008},
           {"Двигатель", "S21", 4009},
           {"Телефон", "S20", 4004},
           {"Прим.", "S41", 4006},
           {"Забыть", "T", 4015},
           {"Авто", "R", 4007, false, kCarModels, "Авто", "Авто~Наименование"},
           {"Тип ЭБУ", "N", 4010},
           {"Год выпуска", "N", 4078}});
    // "Пароль" holds an Argon2id hash string (up to 127 characters), not the password.
    Table(s, "Пользователи", 1, base,
          {{"Имя", "S21", 4008, true}, {"Пароль", "S128", 4003, true}, {"Администратор", "T", 4007}});
    // The flagged fields form one key together: the same group name may occur again for another
    // user or another ECU type, but not with all three equal.
    Table(s, "Группы", 1, base,
          {{"Наименование", "S21", 0, true},
           {"Пользователь", "R", 0, true, kUsers},
           {"Дис.", "T"},
           {"Стандарт", "T"},
           {"Тип ЭБУ", "N", 0, true}});
    Table(s, "Наборы", 1, base,
          {{"Наименование", "S21", 0, true}, {"Группа", "R", 0, true, kGroups}, {"Стандарт", "T"}});
    // "Бит" is part of the key, so one set can hold the same sensor number several times with
    // different bits.
    Table(s, "Датчики", 1, base,
          {{"Набор", "R", 0, true, kSets, "Наборы"},
           {"Датчик", "N", 0, true},
           {"Показать", "T"},
           {"Код", "S13"},
           {"Бит", "N", 0, true},
           {"Стандарт", "T"},
           {"Номер", "N"},
           {"min", "F"},
           {"max", "F"},
           {"mix", "T"}});
    // No field is unique, so a client can have several visits on one date.
    Table(s, "Записи", 1, base,
          {{"Клиент", "R", 4004, false, kClients, "Клиенты", "Клиент~Фамилия И.О."},
           {"Дата", "D", 57055},
           {"Прим.", "X", 4016, false, -1, "", "Прим.~512"},
           {"Тип ЭБУ", "N", 4010},
           {"Пробег", "N", 4069},
           {"Неисправность", "S51", 4066},
           {"Сделано", "S51", 4067},
           {"Результат", "S51", 4068}});
    // The only table registered with type 0. Its name is not unique either, so two records can
    // carry the same model name.
    Table(s, "Авто", 0, base, {{"Наименование", "S41", 57036}});
    Table(s, "Конфигурации", 1, base,
          {{"Телефон", "T"}, {"Автомобиль", "T"}, {"Примечание", "T"}, {"Посещение", "T"}});
    lists = WorkshopLists();
    return kWorkshopTables;
}

std::vector<ListDef> WorkshopLists() {
    std::vector<ListDef> l;
    // Columns are title and width pairs, and a field's title links it to the column of that title:
    // "Авто~Наименование" fills "Марка". An untitled field is still in the cursor for code to
    // read, such as "Забыть". A column may also lack a titled field: "Тип ЭБУ" in the clients list
    // gets its text from ClientsAC::CellText.
    auto add = [&](const char* name, int resource, std::vector<std::pair<const char*, int>> cols, int table,
                   int window, int editor, std::vector<ListField> fs, std::vector<const char*> sorts) {
        ListDef d;
        d.name = W(name);
        d.resource = resource;
        for (auto& [t, w] : cols) d.columns.push_back({W(t), w});
        d.table = table;
        d.window = window;
        d.editor = editor;
        d.fields = std::move(fs);
        // Sort paths keep the order given, so "Группы" is sorted by user first and by name within
        // a user.
        for (const char* s : sorts) d.sorts.push_back({W(s), true});
        l.push_back(std::move(d));
    };
    // The clients list sorts on the car model it shows under "Марка" ("Авто~Наименование");
    // the record's own "Марка" is never filled by any form.
    add("Клиенты", 3007,
        {{"Фамилия И.О.", 150}, {"Тип ЭБУ", 100}, {"Марка", 100}, {"Номер", 80}, {"Двигатель", 80},
         {"Телефон", 80}, {"Год выпуска", 50}, {"Примечание", 200}},
        kClients, 40, 2003,
        {Fld("Фамилия И.О.", "Фамилия И.О."), Fld("Тип ЭБУ"), Fld("Авто"), Fld("Авто~Наименование", "Марка"),
         Fld("Номер", "Номер"), Fld("Двигатель", "Двигатель"), Fld("Телефон", "Телефон"),
         Fld("Прим.", "Примечание"), Fld("Забыть"), Fld("Год выпуска", "Год выпуска", kAlignRight)},
        {"Фамилия И.О.", "Авто~Наименование"});
    add("Пользователи", 3002, {{"Имя", 200}, {"Пароль", 150}, {"Адм", 50}}, kUsers, 40, 2004,
        {Fld("Имя", "Имя"), Fld("Пароль", "Пароль"), Fld("Администратор", "Адм", kAlignCentre)}, {"Имя"});
    add("Группы", 0, {{"Наименование", 150}}, kGroups, 40, 0,
        {Fld("Пользователь"), Fld("Наименование", "Наименование"), Fld("Стандарт")},
        {"Пользователь", "Наименование"});
    add("Наборы", 0, {{"Наименование", 130}, {"Датчики", 500}}, kSets, 40, 0,
        {Fld("Группа"), Fld("Наименование", "Наименование"), Fld("Стандарт")}, {"Группа", "Наименование"});
    // This list and the next two all read kSensors; they differ in fields and sorting, so a change
    // to that table's fields concerns all three.
    add("Датчики", 0, {{"№", 50}, {"Код", 80}, {"Наименование", 250}}, kSensors, 200, 0,
        {Fld("Набор"), Fld("Датчик"), Fld("Код")}, {"Код"});
    add("Исп. датчики", 0, {{"Н", 150}}, kSensors, 200, 0,
        {Fld("Набор"), Fld("Датчик"), Fld("Код"), Fld("Показать"), Fld("Номер"), Fld("mix")}, {"Набор", "Номер"});
    add("Копирование", 0, {{"Н", 150}}, kSensors, 40, 0, {Fld("Номер")}, {"Номер"});
    // "Клиент~Авто" reaches the car model through the visit's client, as the visit record has no
    // model of its own.
    add("Записи", 3031,
        {{"Дата", 100}, {"Клиент", 150}, {"Пробег", 80}, {"Неисправность", 150}, {"Сделано", 150},
         {"Результат", 150}, {"Примечание", 350}},
        kVisits, 40, 3065,
        {Fld("Клиент"), Fld("Тип ЭБУ"), Fld("Клиент~Авто"), Fld("Клиент~Фамилия И.О.", "Клиент"),
         Fld("Дата", "Дата", kAlignCentre), Fld("Прим.~512", "Примечание"), Fld("Пробег", "Пробег", kAlignRight),
         Fld("Неисправность", "Неисправность"), Fld("Сделано", "Сделано"), Fld("Результат", "Результат")},
        {"Клиент~Фамилия И.О.", "Дата"});
    // The clients' "Авто" field names this list as its pick list, so renaming one means renaming
    // the other.
    add("Авто", 28009, {{"Наименование", 230}}, kCarModels, 40, 3076, {Fld("Наименование", "Наименование")},
        {"Наименование"});
    return l;
}

}  // namespace tarvix::workshop
