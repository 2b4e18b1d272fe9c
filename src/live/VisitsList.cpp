/*
 * Lists the stored visits: a VisitFilter becomes table filters and a title, and VisitsAC supplies
 * cell texts, editor checks, deletion and the actions after saving. Each visit may have a
 * recording file named after its record number, which is looked up under a decimal name first and
 * a hexadecimal one second. Saving a visit or choosing a row also makes its client the program's
 * current client. Field names and stored texts are in code page 1251 and are converted to UTF-8
 * for titles and returned rows. RegisterVisitsList has to run before the list class can be created
 * by name.
 */
#include "live/VisitsList.h"

#include <cstring>
#include <limits>

#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "fields/FieldType.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "platform/Prompter.h"
#include "tables/EdForm.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "tables/AC.h"
#include "tables/Database.h"
#include "workshop/Clients.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::live {
namespace {

// Literals here are UTF-8, while the table layer takes its names in code page 1251.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// The list constructed last, not owned. The destructor clears it only if it still points to the
// list being destroyed, so a newer list stays registered.
VisitsAC* g_open = nullptr;

// Copies the bytes because a field pointer need not be aligned for a 32-bit read.
std::int32_t I32(const std::uint8_t* p) {
    std::int32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

std::string DateText(std::uint32_t d) {
    return cp1251::ToUtf8(fields::FieldType::FromDescriptor("D").Format(&d, 0));
}

}  // namespace

VisitFilter OpeningVisitFilter(std::uint32_t today, std::uint32_t boundClient) {
    VisitFilter f;
    f.boundClient = boundClient;
    f.client = boundClient;
    f.dateTo = today;
    return f;
}

// Excluding both marked and unmarked clients would leave no rows, so that choice is refused. An
// empty result means the filter is usable, and focus is then 0.
std::string CheckVisitFilter(const VisitFilter& f, int* focus) {
    if (!f.withMark && !f.withoutMark) {
        if (focus) *focus = kCtlWithoutMark;
        return kNothingToShow;
    }
    if (focus) *focus = 0;
    return {};
}

void AddVisitFilters(tables::AC& ac, const VisitFilter& f) {
    // The lower bound 1 keeps rows without a date out unless the list starts at a date.
    const std::uint32_t from = (f.fromBeginning || f.dateFrom == 0) ? 1u : f.dateFrom;
    // A zero date means no upper limit, so the largest value stands in for it.
    const std::uint32_t to = f.dateTo == 0 ? std::numeric_limits<std::uint32_t>::max() : f.dateTo;
    ac.AddFilter(&from, &to, W("Дата"), 0, 0);
    // Marked clients are matched by -1 and unmarked ones by 0. With both wanted no filter is
    // added, as it could only drop rows.
    if (!(f.withMark && f.withoutMark)) {
        const std::int32_t zero = 0, all = -1;
        if (f.withMark) ac.AddFilter(&all, &all, W("Клиент~Забыть"), 0, 1);
        else ac.AddFilter(&zero, &zero, W("Клиент~Забыть"), 0, 0);
    }
    if (f.car != 0) ac.AddFilter(&f.car, &f.car, W("Клиент~Авто"), 0, 0);
    if (f.client != 0) ac.AddFilter(&f.client, &f.client, W("Клиент"), 0, 0);
    if (f.ecuOn) {
        const std::int32_t e = f.ecu;
        ac.AddFilter(&e, &e, W("Клиент~Тип ЭБУ"), 0, 0);
    }
    if (f.mileageMin != 0 || f.mileageMax != 0) {
        const std::int32_t lo = f.mileageMin;
        // A zero maximum is open-ended: 50000 and 0 give 50000 to 2147483647. With both at zero,
        // mileage is not filtered at all.
        const std::int32_t hi = f.mileageMax == 0 ? std::numeric_limits<std::int32_t>::max() : f.mileageMax;
        ac.AddFilter(&lo, &hi, W("Пробег"), 0, 0);
    }
}

std::string VisitsTitle(const VisitFilter& f, const std::string& clientName, const std::string& carName) {
    std::string t = "Записи";
    if (!f.fromBeginning && f.dateFrom != 0) t += " с " + DateText(f.dateFrom);
    if (f.dateTo != 0) t += " по " + DateText(f.dateTo);
    if (f.client != 0) t += ". " + clientName;
    if (f.car != 0) t += ". " + carName;
    if (f.ecuOn) t += ". " + workshop::EcuName(f.ecu);
    // Only a departure from the plain case is named: a list of unmarked clients alone adds no
    // text.
    if (!f.withoutMark) t += ". Только забытые клиенты";
    else if (f.withMark) t += ". С забытыми клиентами";
    if (f.mileageMin != 0 || f.mileageMax != 0) {
        t += ". Пробег";
        if (f.mileageMin != 0) t += " с " + std::to_string(f.mileageMin);
        if (f.mileageMax != 0) t += " по " + std::to_string(f.mileageMax);
        t += "км";
    }
    return t;
}

std::string ClientName(tables::Database& db, std::uint32_t client) {
    workshop::ClientData c;
    if (client == 0 || !workshop::ReadClient(db, client, c)) return {};
    return cp1251::ToUtf8(c.name);
}

std::string VisitsTitle(tables::Database& db, const VisitFilter& f) {
    return VisitsTitle(f, ClientName(db, f.client), workshop::ModelName(db, f.car));
}

// The decimal name wins when both files exist. DescribeVisitRecord looks in the same order, so the
// two agree on which file belongs to a visit.
RecordFileKind VisitFileKind(const std::string& programDir, std::uint32_t visit) {
    const FileSystem fs;
    const auto id = static_cast<std::int32_t>(visit);
    if (fs.IsRegularFile(RecordPath(programDir, id))) return RecordFileKind::Decimal;
    const std::string hex = HexRecordPath(programDir, id);
    // An empty path means the number has no hexadecimal name, so the disk is not asked.
    if (!hex.empty() && fs.IsRegularFile(hex)) return RecordFileKind::Hex;
    return RecordFileKind::None;
}

const char* FileKindName(RecordFileKind k) {
    switch (k) {
        case RecordFileKind::Decimal: return "dec";
        case RecordFileKind::Hex: return "hex";
        default: return "none";
    }
}

// Without a file the result keeps its initial state and the decimal path. Once a file is found the
// state is Refused until every size check has passed, so each early return after that reports a
// refused file. The counts, span and parameters are filled only for a good one.
VisitRecordInfo DescribeVisitRecord(const std::string& programDir, std::uint32_t visit, std::int32_t ecuType) {
    VisitRecordInfo info;
    const FileSystem fs;
    const auto id = static_cast<std::int32_t>(visit);
    info.path = RecordPath(programDir, id);
    if (!fs.IsRegularFile(info.path)) {
        const std::string hex = HexRecordPath(programDir, id);
        if (hex.empty() || !fs.IsRegularFile(hex)) return info;
        info.path = hex;
    }
    std::string b;
    info.state = VisitRecordInfo::State::Refused;
    if (!fs.ReadAll(info.path, &b)) return info;
    // Assembles a little-endian number without checking bounds, so the file length must be tested
    // before each use.
    auto get32 = [&b](std::uint64_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
        return v;
    };
    // The reader's checks, every size in 64 bits against the real length.
    const std::uint64_t len = b.size();
    if (len <= 8 || b.compare(0, 4, kRecordMagic) != 0) return info;
    const auto n = static_cast<std::int32_t>(get32(4));
    if (n < 1) return info;
    // The head is 4 bytes of magic, 4 for n, 5 for each parameter (code and mask) and 4 for m.
    // With n = 7 it takes 47 bytes and m lies at 43; with m = 1200 the file must be exactly 47 +
    // 60 × 1200 = 72047 bytes.
    const std::uint64_t head = 12 + 5 * static_cast<std::uint64_t>(n);
    if (head > len) return info;
    const auto m = static_cast<std::int32_t>(get32(head - 4));
    if (m < 1 || len != head + (8 * static_cast<std::uint64_t>(n) + 4) * static_cast<std::uint64_t>(m)) return info;
    info.state = VisitRecordInfo::State::Good;
    info.n = n;
    info.m = m;
    // The m stamps follow the head. Subtracting in 32 bits stays right across a wrap: from
    // 4294000000 to 1000000 is 1967296 units, or 1967 ms.
    info.spanMs = (get32(head + 4 * (static_cast<std::uint64_t>(m) - 1)) - get32(head)) / 1000u;
    // An ECU type outside the table leaves the texts empty, but code and mask are still listed.
    // The same holds for a parameter that has no row.
    const bool known = ecuType >= 0 && ecuType < workshop::kEcuTypeCount;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint64_t at = 8 + 5 * static_cast<std::uint64_t>(i);
        RecordParamInfo p;
        p.code = static_cast<std::int32_t>(get32(at));
        p.mask = static_cast<unsigned char>(b[at + 4]);
        if (known) {
            const auto table = ecu::EcuType(ecuType).params;
            const int row = ecu::FindParam(table, p.code, p.mask, false);
            if (row >= 0) {
                const ecu::ParamDesc& d = table[static_cast<std::size_t>(row)];
                auto text = [](const char* s, std::size_t size) {
                    // A text may fill its whole area without a terminating zero, so the length is
                    // limited to the area.
                    return cp1251::ToUtf8(std::string(s, strnlen(s, size)));
                };
                p.shortName = text(d.shortName, sizeof d.shortName);
                p.name = text(d.name, sizeof d.name);
                p.unit = text(d.unit, sizeof d.unit);
            }
        }
        info.params.push_back(std::move(p));
    }
    return info;
}

VisitsAC::VisitsAC(tables::Database& db, std::string name) : ListAC(db, std::move(name)) { g_open = this; }

VisitsAC::~VisitsAC() {
    if (g_open == this) g_open = nullptr;
}

// A list object without a window does not count as open.
VisitsAC* OpenVisitsList() { return g_open && g_open->hasWindow ? g_open : nullptr; }

void VisitsAC::DefineFilters() { AddVisitFilters(*this, filter); }

tables::Cell VisitsAC::CellText(int row, int column, bool fetch) {
    tables::Cell c = ListAC::CellText(row, column, fetch);
    if (IsProtectedRow(row) || row < 0 || row >= KnownRowCount()) return c;
    // The two columns are recognised by their heading, so a changed heading silently brings back
    // the base class's text. Protected rows and rows not yet known have already returned that
    // text.
    const std::string title = cp1251::ToUtf8(Columns()[static_cast<std::size_t>(column)].title);
    if (title == "Блок") {
        c.text = cp1251::FromUtf8(workshop::EcuName(I32(RowField(W("Тип ЭБУ")))));
        c.align = tables::kAlignLeft;
    } else if (title == "Пробег") {
        c.text = fields::FieldType::FromDescriptor("N").Format(RowField(W("Пробег")), 0);
        c.align = tables::kAlignRight;
    }
    return c;
}

bool VisitsAC::DeleteRow(int row, std::uint32_t record) {
    // Protected rows and rows without a record stay with the base class. Other visits go through
    // DeleteVisit, which also gets programDir.
    if (IsProtectedRow(row) || record == 0) return ListAC::DeleteRow(row, record);
    workshop::DeleteOptions o;
    o.programDir = programDir;
    o.recordLocked = true;  // the delete command holds the visit's lock
    const workshop::DeleteResult r = workshop::DeleteVisit(Db(), record, o);
    // Appended even when the delete fails, and not cleared here, so the list gathers the leftovers
    // of several deletions.
    undeletable.insert(undeletable.end(), r.undeletable.begin(), r.undeletable.end());
    return r.ok;
}

void VisitsAC::EditorOpened(tables::EdForm& form) {
    // Defaults are for new visits only; an existing visit keeps its stored date and client.
    if (!form.IsNew()) return;
    const std::uint32_t today = fields::PackDate(Db().Today());
    form.Set(W("Дата"), &today);
    if (filter.boundClient != 0) form.Set(W("Клиент"), &filter.boundClient);
}

bool VisitsAC::EditorValidate(tables::EdForm& form, int* control) {
    auto refuse = [&](const char* text, int ctl) {
        // Without a prompter the refusal still stands, only unannounced.
        if (Prompter* p = Db().GetPrompter()) p->Message(text, MsgIcon::Warning, {}, true);
        if (control) *control = ctl;
        return false;
    };
    if (I32(form.Value(W("Дата"))) == 0) return refuse(kNoDateText, kCtlVisitDate);
    const auto client = static_cast<std::uint32_t>(I32(form.Value(W("Клиент"))));
    if (client == 0) return refuse(kNoVisitClientText, kCtlVisitClient);
    // A new visit takes its ECU type from the client, or 0 when the client cannot be read. An
    // existing visit is checked further only if its client has changed, and a non-empty answer is
    // the reason for refusing.
    if (form.IsNew()) {
        workshop::ClientData c;
        const std::int32_t ecu = workshop::ReadClient(Db(), client, c) ? c.ecu : 0;
        form.Set(W("Тип ЭБУ"), &ecu);
    } else if (client != static_cast<std::uint32_t>(I32(form.Saved(W("Клиент"))))) {
        const std::string other =
            CheckVisitClientChange(Db(), programDir, static_cast<std::uint32_t>(form.Record()), client);
        if (!other.empty()) return refuse(other.c_str(), kCtlVisitClient);
    }
    return true;
}

namespace {
// If the client is zero or cannot be read, the previous current client stays. The name is stored
// in code page 1251, as MakeCurrent does too.
void ClientBecomesCurrent(tables::Database& db, tables::EdForm& form) {
    const auto client = static_cast<std::uint32_t>(I32(form.Value(W("Клиент"))));
    workshop::ClientData c;
    if (client == 0 || !workshop::ReadClient(db, client, c)) return;
    workshop::TheCurrentClient().record = client;
    workshop::TheCurrentClient().name = c.name;
}
}  // namespace

bool VisitsAC::AfterInsert(tables::EdForm& form, std::uint32_t record) {
    // The number may be a reused slot: a file still under it is another visit's recording.
    int err = 0;
    // Needs the record number, so it can only run after the insert. A failure is reported but does
    // not undo the insert: the visit stays and its client still becomes current.
    if (!SetAsideOrphanRecord(programDir, record, FileSystem(), &err))
        if (Prompter* p = Db().GetPrompter())
            p->Message("Не отложен файл записи " + RecordPath(programDir, static_cast<std::int32_t>(record)) +
                           "\nОшибка " + std::to_string(err),
                       MsgIcon::Warning, {}, true);
    ClientBecomesCurrent(Db(), form);
    return true;
}

bool VisitsAC::AfterUpdate(tables::EdForm& form, std::uint32_t) {
    ClientBecomesCurrent(Db(), form);
    return true;
}

std::string VisitsAC::Title() { return VisitsTitle(Db(), filter); }

VisitListRow VisitsAC::CurrentVisit() const {
    VisitListRow v;
    v.record = GetTabRec();
    v.date = static_cast<std::uint32_t>(I32(RowField(W("Дата"))));
    v.client = static_cast<std::uint32_t>(I32(RowField(W("Клиент"))));
    v.clientName = cp1251::ToUtf8(RowText(W("Клиент~Фамилия И.О.")));
    v.ecu = I32(RowField(W("Тип ЭБУ")));
    v.ecuName = workshop::EcuName(v.ecu);
    v.mileage = I32(RowField(W("Пробег")));
    v.fault = cp1251::ToUtf8(RowText(W("Неисправность")));
    v.done = cp1251::ToUtf8(RowText(W("Сделано")));
    v.result = cp1251::ToUtf8(RowText(W("Результат")));
    v.note = cp1251::ToUtf8(RowText(W("Прим.~512")));
    // Looks on the disk for each visit, so filling a long list costs up to two file checks a row.
    v.file = VisitFileKind(programDir, v.record);
    return v;
}

std::vector<VisitListRow> VisitsAC::Rows() {
    std::vector<VisitListRow> out;
    const int n = RowCount();
    for (int r = 0; r < n; ++r) {
        // Must come before GetTabRec and CurrentVisit, which take no row number and use the row
        // read last. Rows without a record number are left out.
        ReadRow(r, true);
        if (GetTabRec() == 0) continue;
        out.push_back(CurrentVisit());
    }
    return out;
}

bool VisitsAC::MakeCurrent(int row) {
    // Row 0 is refused along with rows past the end. Each false return leaves the current client
    // as it was.
    if (row <= 0 || row >= RowCount()) return false;
    ReadRow(row, true);
    const auto client = static_cast<std::uint32_t>(I32(RowField(W("Клиент"))));
    if (client == 0) return false;
    workshop::TheCurrentClient().record = client;
    workshop::TheCurrentClient().name = RowText(W("Клиент~Фамилия И.О."));
    return true;
}

void RegisterVisitsList(std::string programDir) {
    // The directory is captured by value, so the factory stays valid after the caller's string is
    // gone, and each new list gets its own copy.
    tables::RegisterListClass(W("Записи"), [programDir](tables::Database& db, const std::string& n) {
        auto ac = std::make_unique<VisitsAC>(db, n);
        ac->programDir = programDir;
        return ac;
    });
}

}  // namespace tarvix::live
