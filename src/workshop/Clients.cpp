/*
 * Checks, writes, lists and deletes the workshop's clients and visits, and looks up car models.
 * Lists are read through short-lived cursors, single records through the table's shared record
 * buffer, which each function fills and uses in one go. Deleting is the most ordered path: find
 * the visits, lock them, lock the client, delete the rows in one transaction, release the locks,
 * and only then remove the recording files. Texts in ClientData are in code page 1251, while
 * window titles, cell texts and messages are UTF-8.
 */
#include "workshop/Clients.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "ecu/tables/EcuTypes.h"
#include "net/Protocol.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"
#include "tables/AC.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop {
namespace {

// Field and table names are written here in UTF-8, but the database takes them in code page 1251.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

constexpr std::uint16_t kLocked = 24;

// The visits of one client, under a name of its own: an open visits list ("Записи") and
// this cursor never clash.
class ClientVisitsCursor final : public tables::AC {
public:
    ClientVisitsCursor(tables::Database& db, std::uint32_t client)
        : AC(db, W("Записи клиента (удаление)")), client_(client) {}
    void Define() override {
        SetTable(kVisits);
        SetWindow(tables::kDefaultWindow);
        AddField(W("Клиент"));
        AddSortField(true, W("Клиент"));
    }
    void DefineFilters() override { AddFilter(&client_, &client_, W("Клиент"), 0, 0); }

private:
    std::uint32_t client_;
};

// The clients list's cursor under a name of its own (the list window may be open).
class ClientsListCursor final : public tables::AC {
public:
    ClientsListCursor(tables::Database& db, const ClientFilter& f) : AC(db, W("Клиенты (выборка)")), db_(db), f_(f) {}
    void Define() override {
        const tables::ListDef* l = db_.FindList(W("Клиенты"));
        SetTable(kClients);
        SetWindow(l->window);
        for (const tables::ListField& fl : l->fields) AddField(fl.path, fl.title, fl.align);
        for (const tables::ListSort& so : l->sorts) AddSortField(so.ascending, so.path);
    }
    void DefineFilters() override { AddClientFilters(*this, f_); }

private:
    tables::Database& db_;
    ClientFilter f_;
};

// Car models by name.
class CarModelsCursor final : public tables::AC {
public:
    explicit CarModelsCursor(tables::Database& db) : AC(db, W("Авто (поиск)")) {}
    void Define() override {
        SetTable(kCarModels);
        SetWindow(tables::kDefaultWindow);
        AddField(W("Наименование"), W("Наименование"));
    }
};

// The database adopts the cursor, so it is given back through DestroyAc both after fn and when
// something throws. fn must not keep the reference.
template <class Cursor, class Fn>
void WithCursor(tables::Database& db, std::unique_ptr<Cursor> made, Fn&& fn) {
    tables::AC& ac = db.AdoptAc(std::move(made));
    try {
        if (!ac.OpenAc()) db.Fatal("!");
        fn(ac);
    } catch (...) {
        db.DestroyAc(ac);
        throw;
    }
    db.DestroyAc(ac);
}

// Uses memcpy because a field inside a row need not be aligned for an int32.
std::int32_t I32(const std::uint8_t* p) {
    std::int32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// A record lock without the fatal road: 0 locked, 1 refused (the lock message was shown),
// 2 the record is gone. The read with a lock proves the record is still there.
int Lock(tables::Database& db, tables::TabDesc& t, std::uint32_t record) {
    net::Bytes reply;
    const std::uint16_t st = db.Execute(net::req::ReadRecord(t.TableNumber(), record, true), reply, t.Base() != 0);
    if (st == 0) return 0;
    if (st == kLocked) {
        db.ShowLock(reply);
        return 1;
    }
    return 2;
}

void Unlock(tables::Database& db, tables::TabDesc& t, std::uint32_t record) {
    net::Bytes reply;
    db.Execute(net::req::UnlockRecord(t.TableNumber(), static_cast<std::int32_t>(record)), reply, t.Base() != 0);
}

bool Delete(tables::Database& db, tables::TabDesc& t, std::uint32_t record) {
    net::Bytes reply;
    return db.Execute(net::req::DeleteRecord(t.TableNumber(), record, false), reply, t.Base() != 0) == 0;
}

// Works only on visits whose rows were deleted. A visit without a recording is passed over: three
// visits with two files, one of which resists, give files = 1 and one entry in undeletable.
void DeleteFiles(tables::Database& db, const std::vector<std::uint32_t>& visits, const DeleteOptions& o,
                 DeleteResult& r) {
    if (visits.empty()) return;
    const FileSystem fs(o.faults);
    if (!db.MakeChangesDurable()) {
        // Without a durable base a roll-back could bring the rows back: their recordings stay.
        for (std::uint32_t v : visits) {
            const std::string path = RecordFilePath(o.programDir, v);
            if (fs.Exists(path)) r.undeletable.push_back(path);
        }
    } else {
        for (std::uint32_t v : visits) {
            const std::string path = RecordFilePath(o.programDir, v);
            if (!fs.Exists(path)) continue;
            // Remove's word is not enough: the file must also be absent afterwards to count.
            if (fs.Remove(path) && !fs.Exists(path)) ++r.files;
            else r.undeletable.push_back(path);
        }
    }
    if (Prompter* p = db.GetPrompter())
        for (const std::string& f : r.undeletable)
            p->Message("Не удалён файл записи " + f, MsgIcon::Warning, {}, true);
}

// Steps 2 to 4 for a fixed list of visits, and the owner (a client, or nothing).
DeleteResult DeleteLocked(tables::Database& db, const std::vector<std::uint32_t>& visitList, int ownerTable,
                          std::uint32_t owner, const DeleteOptions& o) {
    DeleteResult r;
    tables::TabDesc& visits = db.GetTab(kVisits);
    std::vector<std::uint32_t> locked;
    std::vector<std::uint32_t> todo;
    auto release = [&] {
        for (std::uint32_t v : locked) Unlock(db, visits, v);
    };
    for (std::uint32_t v : visitList) {
        // The caller's own lock is not taken again, and by staying out of locked it is not
        // released either.
        if (ownerTable == kVisits && o.recordLocked && v == owner) {
            todo.push_back(v);
            continue;
        }
        const int st = Lock(db, visits, v);
        // One refusal gives up the whole deletion: with visit 5 locked and 6 held elsewhere, 5 is
        // unlocked and nothing is deleted.
        if (st == 1) {
            release();
            return r;
        }
        // Status 2 falls through: a visit that is already gone needs neither lock nor deletion and
        // does not stop the others.
        if (st == 0) {
            locked.push_back(v);
            todo.push_back(v);
        }
    }
    bool ownerLocked = false;
    if (ownerTable == kClients && !o.recordLocked) {
        const int st = Lock(db, db.GetTab(kClients), owner);
        // Unlike a visit, a client that has vanished also ends the call, with the visits' locks
        // released.
        if (st != 0) {
            release();
            return r;
        }
        ownerLocked = true;
    }
    std::vector<std::uint32_t> deleted;
    bool ok = true;
    db.BeginTransaction();
    for (std::uint32_t v : todo) {
        if (!Delete(db, visits, v)) {
            ok = false;
            break;
        }
        deleted.push_back(v);
    }
    if (ok && ownerTable == kClients) ok = Delete(db, db.GetTab(kClients), owner);
    // Reached on failure too: the loop breaks instead of returning, so the transaction is closed
    // and the locks are released on either outcome.
    db.EndTransaction();
    release();
    if (ownerLocked) Unlock(db, db.GetTab(kClients), owner);
    r.visits = static_cast<int>(deleted.size());
    DeleteFiles(db, deleted, o, r);
    if (!ok) {
        db.Warn("Ошибка удаления в Табл. " + db.GetTab(ownerTable).NameUtf8());
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace

// An index outside the table gives an empty name, which also covers the not-found value of
// EcuIndexOfName.
std::string EcuName(std::int32_t index) {
    if (index < 0 || index >= kEcuTypeCount) return {};
    return ecu::TypeNameUtf8(index);
}

// Zero means the year is not given, so it passes beside the real range.
bool YearAcceptable(int year) { return year == 0 || (year >= kFirstYear && year <= kLastYear); }

// An empty text means the filter is acceptable. The first failed check wins and puts its control's
// id in focus, if focus is given; success sets it to 0.
std::string CheckFilter(const ClientFilter& f, int* focus) {
    auto at = [focus](int c, const char* text) {
        if (focus) *focus = c;
        return std::string(text);
    };
    if (!f.showForgotten && !f.showUnmarked) return at(kCtlUnmarkedOn, kNothingMessage);
    if (!YearAcceptable(f.year)) return at(kCtlYear, kYearMessage);
    if (focus) *focus = 0;
    return {};
}

// Puts the filter into words: year 1999 with unmarked clients off gives "Клиенты. Только забытые
// клиенты. Выпуск 1999г.". Model and year use 0 for no choice; ecu has its own switch because
// index 0 is a real type.
std::string ClientsTitle(const ClientFilter& f, std::string_view modelName) {
    std::string t = "Клиенты";
    if (f.model != 0) t += ". " + std::string(modelName);
    if (f.ecuOn) t += ". " + EcuName(f.ecu);
    if (!f.showUnmarked) t += ". Только забытые клиенты";
    else if (f.showForgotten) t += ". С забытыми клиентами";
    if (f.year != 0) t += ". Выпуск " + std::to_string(f.year) + "г.";
    return t;
}

void AddClientFilters(tables::AC& ac, const ClientFilter& f) {
    const std::int32_t zero = 0, all = -1;
    // With both switches on, neither filter on the mark is added, so marked and unmarked clients
    // both stay.
    if (!f.showForgotten) ac.AddFilter(&zero, &zero, W("Забыть"), 0, 0);
    if (!f.showUnmarked) ac.AddFilter(&all, &all, W("Забыть"), 0, 1);
    if (f.model != 0) ac.AddFilter(&f.model, &f.model, W("Авто"), 0, 0);
    if (f.ecuOn) {
        const std::int32_t e = f.ecu;
        ac.AddFilter(&e, &e, W("Тип ЭБУ"), 0, 0);
    }
    if (f.year != 0) {
        const std::int32_t y = f.year;
        ac.AddFilter(&y, &y, W("Год выпуска"), 0, 0);
    }
}

std::string ModelName(tables::Database& db, std::uint32_t model) {
    if (model == 0) return {};
    tables::TabDesc& t = db.GetTab(kCarModels);
    const bool quiet = t.quietError;
    // A missing model is an ordinary case here: the error is silenced for this one read and the
    // table's former setting put back.
    t.quietError = true;
    const bool found = db.ReadRec(t, model, false);
    t.quietError = quiet;
    return found ? cp1251::ToUtf8(t.FieldText(W("Наименование"))) : std::string();
}

std::uint32_t FindCarModel(tables::Database& db, std::string_view nameUtf8) {
    // Both sides are raised to upper case in code page 1251, so case does not matter, Cyrillic
    // letters included.
    const std::string want = cp1251::Upper(cp1251::FromUtf8(nameUtf8));
    std::uint32_t found = 0;
    WithCursor(db, std::make_unique<CarModelsCursor>(db), [&](tables::AC& ac) {
        const int n = ac.RowCount();
        for (int r = 1; r < n && found == 0; ++r) {
            ac.ReadRow(r, true);
            if (cp1251::Upper(ac.RowText(W("Наименование"))) == want) found = ac.GetTabRec();
        }
    });
    return found;
}

// Does not look for an existing model of that name; FindCarModel is the call for that. Returns 0
// when the insertion fails.
std::uint32_t AddCarModel(tables::Database& db, std::string_view nameUtf8) {
    tables::TabDesc& t = db.GetTab(kCarModels);
    t.ClearRecord();
    t.SetText(W("Наименование"), cp1251::FromUtf8(nameUtf8));
    std::uint32_t n = 0;
    return db.InsertRec(t, false, &n) ? n : 0;
}

std::vector<ClientRow> ListClients(tables::Database& db, const ClientFilter& f) {
    std::vector<ClientRow> out;
    WithCursor(db, std::make_unique<ClientsListCursor>(db, f), [&](tables::AC& ac) {
        const int n = ac.RowCount();
        for (int r = 0; r < n; ++r) {
            ac.ReadRow(r, true);
            ClientRow row;
            row.record = ac.GetTabRec();
            if (row.record == 0) continue;
            ClientData& c = row.data;
            // These texts stay in code page 1251, as WriteClient stores them; modelName below is
            // converted to UTF-8.
            c.name = ac.RowText(W("Фамилия И.О."));
            c.plate = ac.RowText(W("Номер"));
            c.engine = ac.RowText(W("Двигатель"));
            c.phone = ac.RowText(W("Телефон"));
            c.note = ac.RowText(W("Прим."));
            c.forgotten = RowForgotten(ac);
            c.model = static_cast<std::uint32_t>(I32(ac.RowField(W("Авто"))));
            c.ecu = I32(ac.RowField(W("Тип ЭБУ")));
            c.year = I32(ac.RowField(W("Год выпуска")));
            row.modelName = cp1251::ToUtf8(ac.RowText(W("Авто~Наименование")));
            out.push_back(std::move(row));
        }
    });
    return out;
}

bool AddVisit(tables::Database& db, const VisitData& v, std::uint32_t* made) {
    tables::TabDesc& t = db.GetTab(kVisits);
    // Clears what an earlier use left in the shared buffer, so that a field not set below cannot
    // carry over.
    t.ClearRecord();
    t.SetNumber(W("Клиент"), static_cast<std::int32_t>(v.client));
    t.SetNumber(W("Дата"), static_cast<std::int32_t>(v.date));
    t.SetField(W("Прим."), v.note.c_str());
    t.SetNumber(W("Тип ЭБУ"), v.ecu);
    t.SetNumber(W("Пробег"), v.mileage);
    t.SetText(W("Неисправность"), v.fault);
    t.SetText(W("Сделано"), v.done);
    t.SetText(W("Результат"), v.result);
    std::uint32_t n = 0;
    const bool ok = db.InsertRec(t, false, &n);
    if (ok && made) *made = n;
    return ok;
}

bool RowForgotten(const tables::AC& ac) { return I32(ac.RowField(W("Забыть"))) != 0; }

// Ecu type and year are stored as numbers and need their own wording; year 0 shows as a blank.
// Other titles are looked up among the cursor's fields, and an unknown one gives an empty text.
std::string ClientCellText(const tables::AC& ac, std::string_view titleUtf8) {
    if (titleUtf8 == "Тип ЭБУ") return EcuName(I32(ac.RowField(W("Тип ЭБУ"))));
    if (titleUtf8 == "Год выпуска") {
        const std::int32_t y = I32(ac.RowField(W("Год выпуска")));
        return y == 0 ? std::string() : std::to_string(y);
    }
    for (const tables::ACField& f : ac.Fields())
        if (cp1251::ToUtf8(f.title) == titleUtf8) return cp1251::ToUtf8(ac.RowText(f.path.Text()));
    return {};
}

std::string CheckClient(const ClientData& c, int* focus) {
    auto at = [focus](int ctl, const char* text) {
        if (focus) *focus = ctl;
        return std::string(text);
    };
    if (c.name.find_first_not_of(' ') == std::string::npos) return at(kCtlName, kNameMessage);
    if (!YearAcceptable(c.year)) return at(kCtlYear, kYearMessage);
    if (focus) *focus = 0;
    return {};
}

// Returns kEcuTypeCount, one past the last index, when no name matches.
int EcuIndexOfName(std::string_view nameUtf8) {
    for (int i = 0; i < kEcuTypeCount; ++i)
        if (EcuName(i) == nameUtf8) return i;
    return kEcuTypeCount;
}

bool WriteClient(tables::Database& db, const ClientData& c, std::uint32_t record, std::uint32_t* made,
                 std::string* message) {
    // Checked before the buffer is touched, so a refused form changes nothing. message becomes
    // empty when the check passes, which tells a refusal from a failed database write.
    const std::string refused = CheckClient(c);
    if (message) *message = refused;
    if (!refused.empty()) return false;
    tables::TabDesc& t = db.GetTab(kClients);
    t.ClearRecord();
    t.SetText(W("Фамилия И.О."), c.name);
    t.SetText(W("Номер"), c.plate);
    t.SetText(W("Двигатель"), c.engine);
    t.SetText(W("Телефон"), c.phone);
    t.SetText(W("Прим."), c.note);
    t.SetNumber(W("Забыть"), c.forgotten ? 1 : 0);
    t.SetNumber(W("Авто"), static_cast<std::int32_t>(c.model));
    t.SetNumber(W("Тип ЭБУ"), c.ecu);
    t.SetNumber(W("Год выпуска"), c.year);
    // Record 0 means a new client. Otherwise the existing record is updated from the buffer, so c
    // must carry all the fields set above, not just the changed ones.
    if (record == 0) {
        std::uint32_t n = 0;
        const bool ok = db.InsertRec(t, false, &n);
        if (ok && made) *made = n;
        return ok;
    }
    const bool ok = db.UpdateRec(t, record, false);
    if (ok && made) *made = record;
    return ok;
}

// When the read fails, c is left untouched; as in ModelName, the table's error is silenced for
// that read.
bool ReadClient(tables::Database& db, std::uint32_t record, ClientData& c) {
    tables::TabDesc& t = db.GetTab(kClients);
    const bool quiet = t.quietError;
    t.quietError = true;
    const bool ok = db.ReadRec(t, record, false);
    t.quietError = quiet;
    if (!ok) return false;
    c.name = t.FieldText(W("Фамилия И.О."));
    c.plate = t.FieldText(W("Номер"));
    c.engine = t.FieldText(W("Двигатель"));
    c.phone = t.FieldText(W("Телефон"));
    c.note = t.FieldText(W("Прим."));
    c.forgotten = t.Number(W("Забыть")) != 0;
    c.model = static_cast<std::uint32_t>(t.Number(W("Авто")));
    c.ecu = t.Number(W("Тип ЭБУ"));
    c.year = t.Number(W("Год выпуска"));
    return true;
}

// One instance for the whole program; callers change it through the reference, and DeleteClient
// resets it.
CurrentClient& TheCurrentClient() {
    static CurrentClient c;
    return c;
}

// programDir must end with its separator: "base/" and visit 17 give "base/Records/17.RCD".
std::string RecordFilePath(std::string_view programDir, std::uint32_t visit) {
    return std::string(programDir) + "Records/" + std::to_string(visit) + ".RCD";
}

// The cursor is destroyed before the list is returned, so it is gone by the time DeleteClient
// starts locking.
std::vector<std::uint32_t> VisitsOfClient(tables::Database& db, std::uint32_t client) {
    std::vector<std::uint32_t> out;
    tables::AC& ac = db.AdoptAc(std::make_unique<ClientVisitsCursor>(db, client));
    try {
        if (!ac.OpenAc()) db.Fatal("!");
        const int n = ac.RowCount();
        for (int r = 0; r < n; ++r) {
            ac.ReadRow(r, true);
            if (const std::uint32_t v = ac.GetTabRec(); v != 0) out.push_back(v);
        }
    } catch (...) {
        db.DestroyAc(ac);
        throw;
    }
    db.DestroyAc(ac);
    return out;
}

DeleteResult DeleteClient(tables::Database& db, std::uint32_t client, const DeleteOptions& o) {
    if (client == 0) return {};
    const DeleteResult r = DeleteLocked(db, VisitsOfClient(db, client), kClients, client, o);
    // A deleted client must not stay the current one, or its record number would still be in use.
    if (r.ok && TheCurrentClient().record == client) TheCurrentClient() = CurrentClient{};
    return r;
}

DeleteResult DeleteVisit(tables::Database& db, std::uint32_t visit, const DeleteOptions& o) {
    if (visit == 0) return {};
    // The visit is its own owner here, so no client is locked or deleted.
    return DeleteLocked(db, {visit}, kVisits, visit, o);
}

}  // namespace tarvix::workshop
