/*
 * Turns one visit record into positioned lines of text for a single page, and keeps the switches
 * that choose its optional parts. The visit is read together with its client and car through
 * joined field paths, then laid out downwards by a pen that carries the current top line; the
 * resulting items can also be flattened to plain text lines. The switches live in one record of
 * the options table and are reduced to 0 or 1 both when read and when written. Field names go to
 * the database in CP1251, and the texts come back as UTF-8.
 */
#include "live/WorkReport.h"

#include <cstring>

#include "fields/FieldType.h"
#include "platform/Cp1251.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "workshop/Clients.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::live {

namespace {

using HAlign = tables::PrintDevice::HAlign;

constexpr int kLeftIndent = 200;   // 20 mm
constexpr int kRightIndent = 100;  // 10 mm
constexpr int kFirstTop = 150;     // 15 mm below the top
constexpr int kTitleHeight = 150;
constexpr int kBandHeight = 50;
constexpr int kNoteExtra = 500;    // the visit's note wraps 50 mm further down

std::string C(const char* utf8) { return cp1251::FromUtf8(utf8); }

// Left and right stay fixed while top moves down the page. Put leaves top alone, so two items can
// share a band and the caller steps with Down afterwards. On a page whose top is 0 the title takes
// -150 to -300 and the client line starts at -300.
struct Pen {
    int left, right, top;
    int line = 0;
    std::vector<ReportItem>* out;

    void Put(std::string text, int height, bool bold, HAlign a, int bandHeight = kBandHeight, bool wrap = false,
             bool sameLine = false) {
        ReportItem it;
        it.rect = {left, top, right, top - bandHeight};
        it.fontHeight = height;
        it.bold = bold;
        it.align = a;
        it.wrap = wrap;
        it.text = std::move(text);
        if (!sameLine) ++line;
        it.line = line;
        out->push_back(std::move(it));
    }
    void Down(int tenths) { top -= tenths; }
};

// Copies four raw bytes without consulting the field type, so the path must name a field of at
// least four bytes. The copy also works when the field is not aligned in the record.
std::int32_t Int(const tables::FRec& r, const char* path) {
    fields::FieldType t;
    const std::uint8_t* v = r.Field(C(path), &t);
    std::int32_t n = 0;
    std::memcpy(&n, v, sizeof n);
    return n;
}

std::string Text(const tables::FRec& r, const char* path) { return cp1251::ToUtf8(r.Text(C(path))); }

}  // namespace

std::vector<ReportItem> LayoutWorkReport(const WorkReportVisit& v, const WorkReportOptions& o,
                                         const tables::CellRect& page) {
    std::vector<ReportItem> items;
    Pen pen{page.left + kLeftIndent, page.right - kRightIndent, page.top - kFirstTop, 0, &items};
    const std::string date = cp1251::ToUtf8(fields::FormatByDescriptor("D", &v.date));

    pen.Put("Результаты работ от " + date, kReportTitleFont, true, HAlign::Centre, kTitleHeight);
    pen.Down(kTitleHeight);

    pen.Put("Клиент: " + v.client, kReportTextFont, false, HAlign::Left);
    // Must come before the step down: the phone shares the client's band, aligned to the other
    // side.
    if (o.telephone && !v.phone.empty())
        pen.Put("Телефон: " + v.phone, kReportTextFont, false, HAlign::Right, kBandHeight, false, true);
    pen.Down(80);

    if (o.note && !v.clientNote.empty()) {
        pen.Put(v.clientNote, kReportTextFont, false, HAlign::Left);
        pen.Down(80);
    }

    if (o.car) {
        std::string car = "Автомобиль: " + v.car;
        if (v.year != 0) car += ". Год выпуска " + std::to_string(v.year);
        if (v.mileage != 0) car += ". Пробег " + std::to_string(v.mileage) + "км";
        pen.Put(std::move(car), kReportTextFont, false, HAlign::Left);
        // The step of 40 is less than the band's 50, so bands overlap by 10. Texts 36 high are
        // centred in them and cover 7 to 43, while the next line's text begins at 47.
        pen.Down(40);
        std::string ids;
        if (!v.plate.empty()) ids = "Гос. номер: " + v.plate;
        // The separator appears only when a plate number precedes the engine number. With neither,
        // no line is put and the ECU type moves up by 40.
        if (!v.engine.empty()) ids += (ids.empty() ? "" : ". ") + std::string("Номер двигателя: ") + v.engine;
        if (!ids.empty()) {
            pen.Put(std::move(ids), kReportTextFont, false, HAlign::Left);
            pen.Down(40);
        }
        // A stored type outside the table names nothing rather than indexing past it.
        pen.Put("Тип ЭБУ: " + workshop::EcuName(v.ecu), kReportTextFont, false, HAlign::Left);
    }

    // Applies with or without the car block: the findings start 80 below the ECU line, or 160
    // below the client line when both the car and the client's note are left out.
    pen.Down(80);
    const std::pair<const char*, const std::string*> findings[] = {
        {"Неисправность: ", &v.fault}, {"Сделано: ", &v.done}, {"Результат: ", &v.result}};
    for (const auto& [label, value] : findings) {
        if (value->empty()) continue;
        pen.Put(label + *value, kReportTextFont, false, HAlign::Left);
        pen.Down(40);
    }

    pen.Down(40);
    if (o.visit && !v.note.empty())
        pen.Put(v.note, kReportTextFont, false, HAlign::Left, kBandHeight + kNoteExtra, true);
    return items;
}

std::vector<std::string> WorkReportLines(const std::vector<ReportItem>& items) {
    std::vector<std::string> lines;
    // The layout numbers lines from 1, so -1 makes the first item open a line. Only neighbours are
    // compared, which needs the items in line order.
    int last = -1;
    for (const ReportItem& it : items) {
        if (it.line == last && !lines.empty()) lines.back() += "\t" + it.text;
        else lines.push_back(it.text);
        last = it.line;
    }
    return lines;
}

bool ReadWorkReportVisit(tables::Database& db, std::uint32_t visit, WorkReportVisit& out) {
    if (visit == 0) return false;
    tables::FRec r;
    if (!db.ReadFullRec(db.GetTab(workshop::kVisits), visit, false, r)) return false;
    // Filled apart from out, so a failed read leaves the caller's visit as it was.
    WorkReportVisit v;
    v.date = static_cast<std::uint32_t>(Int(r, "Дата"));
    v.ecu = Int(r, "Тип ЭБУ");
    v.mileage = Int(r, "Пробег");
    v.fault = Text(r, "Неисправность");
    v.done = Text(r, "Сделано");
    v.result = Text(r, "Результат");
    v.note = Text(r, "Прим.");
    // A visit without a client reads the blank client record: every text empty.
    v.client = Text(r, "Клиент~Фамилия И.О.");
    v.phone = Text(r, "Клиент~Телефон");
    v.clientNote = Text(r, "Клиент~Прим.");
    v.plate = Text(r, "Клиент~Номер");
    v.engine = Text(r, "Клиент~Двигатель");
    v.year = Int(r, "Клиент~Год выпуска");
    v.car = Text(r, "Клиент~Авто~Наименование");
    out = std::move(v);
    return true;
}

namespace {

constexpr std::uint32_t kOptionsRecord = 1;
// The order here must match OptionSlot and the names in ParseWorkReportWith, since the three share
// one index.
const char* const kOptionFields[4] = {"Телефон", "Автомобиль", "Примечание", "Посещение"};

std::int32_t* OptionSlot(WorkReportOptions& o, int i) {
    std::int32_t* slots[4] = {&o.telephone, &o.car, &o.note, &o.visit};
    return slots[i];
}

// Record 1 into the table's buffer, quietly: a new base simply has none yet. (GetTab clears
// the buffer, so the caller's descriptor is read into, never looked up again after.)
bool ReadOptionsRecord(tables::Database& db, tables::TabDesc& t, bool lock) {
    // The table's own setting is put back after the read, so later reads report errors as before.
    const bool quiet = t.quietError;
    t.quietError = true;
    const bool found = db.ReadRec(t, kOptionsRecord, lock);
    t.quietError = quiet;
    return found;
}

WorkReportOptions FromBuffer(tables::TabDesc& t) {
    WorkReportOptions o;
    for (int i = 0; i < 4; ++i) *OptionSlot(o, i) = t.Number(C(kOptionFields[i])) != 0 ? 1 : 0;
    return o;
}

}  // namespace

WorkReportOptions ReadWorkReportOptions(tables::Database& db) {
    tables::TabDesc& t = db.GetTab(workshop::kOptions);
    if (!ReadOptionsRecord(db, t, false)) return WorkReportOptions{};
    return FromBuffer(t);
}

bool WriteWorkReportOptions(tables::Database& db, const WorkReportOptions& wanted, bool* refused) {
    if (refused) *refused = false;
    tables::TabDesc& t = db.GetTab(workshop::kOptions);
    const bool found = ReadOptionsRecord(db, t, false);
    // The comparison uses an unlocked read, so unchanged options take no lock and write nothing.
    if (found && FromBuffer(t) == wanted) return false;
    // Locked while written, so two workstations' changes do not cross; a lock held by
    // another user is shown by the engine's message and nothing is written.
    if (found && !db.ReadRec(t, kOptionsRecord, true)) {
        if (refused) *refused = true;
        return false;
    }
    // The failed read leaves no record to build on, so the new one starts blank apart from the
    // four switches.
    if (!found) t.ClearRecord();
    WorkReportOptions o = wanted;
    for (int i = 0; i < 4; ++i) t.SetNumber(C(kOptionFields[i]), *OptionSlot(o, i) != 0 ? 1 : 0);
    bool ok = false;
    if (found) {
        ok = db.UpdateRec(t, kOptionsRecord, false);
        // Released whether or not the update succeeded, so a failed write does not keep the record
        // locked.
        db.UnlockRec(t, kOptionsRecord);
    } else {
        ok = db.InsertRec(t, false);
    }
    if (!ok && refused) *refused = true;
    return ok;
}

bool ParseWorkReportWith(const std::string& list, WorkReportOptions& out, std::string* bad) {
    WorkReportOptions o{0, 0, 0, 0};
    const char* const names[4] = {"phone", "car", "note", "visit"};
    std::size_t at = 0;
    // The <= lets the position after a final comma be looked at once and then ends the loop, since
    // at becomes size + 1. "phone,,note" sets two switches and skips the empty name; an empty list
    // turns all four off.
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        int i = 0;
        while (i < 4 && name != names[i]) ++i;
        if (i == 4) {
            if (bad) *bad = name;
            return false;
        }
        *OptionSlot(o, i) = 1;
    }
    // Assigned only after the whole list was understood, so an unknown name leaves out untouched.
    out = o;
    return true;
}

std::string WorkReportOptionsTitle(const std::string& clientUtf8) {
    return "Печать справки о клиенте: " + clientUtf8;
}

}  // namespace tarvix::live
