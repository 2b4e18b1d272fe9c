/*
 * Replays the recording of a stored visit, or falls back to the record editor. ShowVisit reads the
 * visit's row, makes its client current and passes the row's type and title to OpenRecord, which
 * finds the file, selects the type and decodes into local copies. The host receives the set and
 * snapshot only after decoding has succeeded. The type has to be selected before the file is read,
 * because host.Params() supplies the table in which the file's codes are looked up.
 */
#include "live/RecordOpen.h"

#include "fields/FieldType.h"
#include "live/RecordFile.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "workshop/Clients.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::live {
namespace {

constexpr int kTypeCount = 12;
constexpr std::size_t kTitleNoteLength = 512;

std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

}  // namespace

std::string FindRecordFile(const FileSystem& fs, const std::string& programFolder, std::uint32_t visit) {
    const std::string dec = RecordPath(programFolder, static_cast<std::int32_t>(visit));
    if (fs.IsRegularFile(dec)) return dec;
    // Visit 26 is looked for as 26.RCD, then as 001A.RCD. For visit 4660 the hex name would be
    // 1234, all digits, so HexRecordPath returns an empty string and the search ends.
    const std::string hex = HexRecordPath(programFolder, static_cast<std::int32_t>(visit));
    if (!hex.empty() && fs.IsRegularFile(hex)) return hex;
    return {};
}

OpenResult OpenRecord(RecordOpenHost& host, const FileSystem& fs, Prompter* prompter,
                      const std::string& programFolder, std::uint32_t visit, std::int32_t ecuType,
                      const std::string& title) {
    // A stored type outside the table names no parameter table to read with.
    if (ecuType < 0 || ecuType >= kTypeCount) {
        host.OpenInEditor(visit);
        return OpenResult::Editor;
    }
    const std::string path = FindRecordFile(fs, programFolder, visit);
    if (path.empty()) {
        host.OpenInEditor(visit);
        return OpenResult::Editor;
    }
    const int previous = host.CurrentType();
    const bool switching = previous != ecuType;
    if (switching) {
        host.CloseLiveWindow();
        host.CloseLink();
        host.SelectType(ecuType);
    }
    ParamSet set;
    ClearParamSet(set);
    Snapshot snap;
    snap.Clear();
    RecordLoad load;
    if (!ReadRecordFile(fs, path, host.Params(), set, snap, &load)) {
        if (prompter) prompter->Message(RefusedRecordText(path), MsgIcon::Warning, {}, true, true);
        host.OpenInEditor(visit);
        if (switching) {
            host.CloseLink();
            host.SelectType(previous);
        }
        return OpenResult::Editor;
    }
    // DecodeRecord stops at the first parameter the table lacks, so later ones are dropped even if
    // the table has them: six parameters with the fourth unknown give "3 из 6".
    if (load.Truncated() && prompter) prompter->Message(TruncatedRecordText(load), MsgIcon::Information);
    // With the type unchanged, the live window stays open until the file has proved good, so a
    // refused file does not disturb it. It still has to close before InstallRecord replaces the
    // set.
    if (!switching) host.CloseLiveWindow();
    host.InstallRecord(set, snap);
    host.OpenReplay(title, switching ? previous : -1);
    return OpenResult::Replayed;
}

bool ReadVisitRow(tables::Database& db, std::uint32_t visit, VisitRow* row) {
    if (visit == 0) return false;
    tables::TabDesc& t = db.GetTab(workshop::kVisits);
    // The flag is changed for this one read and put back whether or not the read succeeds.
    const bool quiet = t.quietError;
    t.quietError = true;
    const bool ok = db.ReadRec(t, visit, false);
    t.quietError = quiet;
    if (!ok) return false;
    VisitRow r;
    r.client = static_cast<std::uint32_t>(t.Number(W("Клиент")));
    r.date = static_cast<std::uint32_t>(t.Number(W("Дата")));
    r.note = t.FieldText(W("Прим."));
    r.ecu = t.Number(W("Тип ЭБУ"));
    r.mileage = t.Number(W("Пробег"));
    r.fault = t.FieldText(W("Неисправность"));
    r.done = t.FieldText(W("Сделано"));
    r.result = t.FieldText(W("Результат"));
    // A visit without a readable client still counts as read; its clientName stays empty.
    workshop::ClientData c;
    if (r.client != 0 && workshop::ReadClient(db, r.client, c)) r.clientName = c.name;
    *row = std::move(r);
    return true;
}

std::string RecordTitle(const VisitRow& row) {
    const std::uint32_t date = row.date;
    const std::string day = cp1251::ToUtf8(fields::FormatByDescriptor("D", &date));
    // Cut while still CP1251, where one byte is one character; cutting the UTF-8 text could split
    // a Cyrillic letter.
    const std::string note = row.note.substr(0, kTitleNoteLength);
    return "Запись от " + day + ", " + cp1251::ToUtf8(row.clientName) + " (" + cp1251::ToUtf8(note) + ")";
}

bool ShowVisit(tables::Database& db, RecordOpenHost& host, const FileSystem& fs, Prompter* prompter,
               const std::string& programFolder, std::uint32_t visit, OpenResult* result) {
    VisitRow row;
    if (!ReadVisitRow(db, visit, &row)) return false;
    workshop::TheCurrentClient() = {row.client, row.clientName};
    const OpenResult r = OpenRecord(host, fs, prompter, programFolder, visit, row.ecu, RecordTitle(row));
    if (result) *result = r;
    return true;
}

}  // namespace tarvix::live
