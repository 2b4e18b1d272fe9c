#pragma once
// The visits list ("Записи", resources 3031) without its window: the record filter with its
// conditions and title, the cells it draws specially ("Блок" by the ECU type's name, "Пробег"
// as a number), which record file a visit has, the delete rule and the rows the command line
// prints. The window (live/ui/VisitsWindow.h) and `tarvix-db records` both call these.
//
// Delete: the row goes first (workshop::DeleteVisit: locked, one transaction, the base made
// durable), then its decimal file "Records/<id>.RCD"; a file that cannot be deleted is
// reported; the blank row 0 is refused by the list and never touches "0.RCD"; a file kept
// only under the hexadecimal name is never deleted (it may be another visit's).
//
// Filter: while a list exists, one set of values; an empty "по" date means no upper bound.
// Texts: CP1251 in records, UTF-8 in titles, messages and rows. Threads: the user-interface
// thread.
#include <cstdint>
#include <string>
#include <vector>

#include "tables/ListAC.h"

namespace tarvix::tables {
class AC;
class Database;
}  // namespace tarvix::tables

namespace tarvix::live {

// Resource and control numbers of the visits list (3031) and its filter dialog (3077).
enum VisitsControl : int {
    kVisitsResource = 3031,
    kVisitFilterDialog = 3077,
    kVisitForm = 3065,
    kCmdShowRecord = 40128,
    kCmdViewVisit = 40160,
    kCmdVisitFilter = 40135,
    kCmdReportPrint = 57053,
    kCmdReportPreview = 57054,
    kCmdReportOptions = 40163,
    kCmdExportRecord = 40171,  // "Экспорт записи..."
    kCtlFilterClient = 4004,
    kCtlFilterCar = 4007,
    kCtlFilterEcu = 4010,
    kCtlDateFrom = 57056,
    kCtlDateTo = 57057,
    kCtlFromBeginning = 57058,
    kCtlWithoutMark = 4071,
    kCtlWithMark = 4070,
    kCtlMileageMax = 4068,
    kCtlMileageMin = 57003,
};

struct VisitFilter {
    std::uint32_t boundClient = 0;  // the client the list was opened for; the filter keeps it
    std::uint32_t client = 0;       // 0 = every client
    std::uint32_t car = 0;          // "Авто" record of the client's car, 0 = any
    bool ecuOn = false;             // the client's ECU type
    int ecu = 0;
    std::uint32_t dateFrom = 0;     // D values
    bool fromBeginning = true;
    std::uint32_t dateTo = 0;       // 0 = no upper bound
    bool withMark = false;          // clients marked forgotten
    bool withoutMark = true;        // clients not marked
    std::int32_t mileageMin = 0, mileageMax = 0;  // 0 = open
    bool operator==(const VisitFilter&) const = default;
};

// The filter a list opens with: the bound client (0 for the list of all clients), dates up
// to today.
VisitFilter OpeningVisitFilter(std::uint32_t today, std::uint32_t boundClient);

inline constexpr const char* kNothingToShow = "Нечего показывать!";
// The dialog's refusal: neither mark box ticked ("Нечего показывать!", focus on 4071).
std::string CheckVisitFilter(const VisitFilter& f, int* focus = nullptr);

// The conditions of the list's cursor (result slot 0, no expression steps): a visit is
// listed when every one holds.
void AddVisitFilters(tables::AC& ac, const VisitFilter& f);

// "Записи", " с <from>", " по <to>", ". <client>", ". <car>", ". <ECU type>", the mark part
// and ". Пробег с <min> по <max>км". Names UTF-8 (used when their value is set).
std::string VisitsTitle(const VisitFilter& f, const std::string& clientName, const std::string& carName);
// The same with the names read from the base.
std::string VisitsTitle(tables::Database& db, const VisitFilter& f);
// A client's "Фамилия И.О." (UTF-8), empty for 0 or a missing client.
std::string ClientName(tables::Database& db, std::uint32_t client);

// Which file holds a visit's recording.
enum class RecordFileKind { Decimal, Hex, None };
RecordFileKind VisitFileKind(const std::string& programDir, std::uint32_t visit);
const char* FileKindName(RecordFileKind k);  // "dec", "hex", "none"

// One visit row as the list shows it (texts UTF-8).
struct VisitListRow {
    std::uint32_t record = 0;
    std::uint32_t date = 0;
    std::uint32_t client = 0;
    std::string clientName;
    std::int32_t ecu = 0;
    std::string ecuName;  // empty outside 0..11
    std::int32_t mileage = 0;
    std::string fault, done, result, note;
    RecordFileKind file = RecordFileKind::None;
};

class VisitsAC final : public tables::ListAC {
public:
    VisitsAC(tables::Database& db, std::string name);
    ~VisitsAC() override;

    VisitFilter filter;
    std::string programDir;  // with its trailing separator
    // Files the last deletions could not delete (they were reported).
    std::vector<std::string> undeletable;

    void DefineFilters() override;
    tables::Cell CellText(int row, int column, bool fetch) override;
    // Row 0 is refused by the list; otherwise the visit row first, then its decimal file.
    bool DeleteRow(int row, std::uint32_t record) override;

    // The visit form (3065) of "&Новая" and "&Исправить": a new visit is dated today and,
    // in a list bound to a client, is that client's; OK needs a date ("Введите дату!") and a
    // client; a visit with a recording keeps to clients of its ECU type; a new visit takes
    // its "Тип ЭБУ" from its client, and a file left under its number is set aside as an
    // orphan; the chosen client becomes the current client.
    void EditorOpened(tables::EdForm& form) override;
    bool EditorValidate(tables::EdForm& form, int* control) override;
    bool AfterInsert(tables::EdForm& form, std::uint32_t record) override;
    bool AfterUpdate(tables::EdForm& form, std::uint32_t record) override;

    // The list's title for the current filter (UTF-8).
    std::string Title();
    // The current row of the cursor as a visit (after ReadRow).
    VisitListRow CurrentVisit() const;
    // Every row but the blank one, in the list's order.
    std::vector<VisitListRow> Rows();
    // Makes row's client the current client; false for the blank row.
    bool MakeCurrent(int row);
};

// What `records --visit` tells of a visit's recording: the file found (decimal name, else
// the hexadecimal one when it cannot be decimal), its counts and time span, and its
// parameters named by the visit's ECU type (names empty when the type lacks the pair or the
// type is outside 0..11). The file is checked as the reader checks it.
struct RecordParamInfo {
    std::int32_t code = 0;
    std::int32_t mask = 0;
    std::string shortName, name, unit;  // UTF-8
};
struct VisitRecordInfo {
    enum class State { Missing, Refused, Good } state = State::Missing;
    std::string path;                   // the file looked at (the decimal one when missing)
    std::int32_t n = 0, m = 0;
    std::uint32_t spanMs = 0;           // last stamp − first stamp (unsigned), in ms
    std::vector<RecordParamInfo> params;
};
VisitRecordInfo DescribeVisitRecord(const std::string& programDir, std::uint32_t visit, std::int32_t ecuType);

inline constexpr const char* kNoDateText = "Введите дату!";
inline constexpr const char* kNoVisitClientText =
    "Выберите клиента, которому принадлежит машина.\nЕсли это технологическая запись - заведите для них\n"
    "специальную запись 'клиента'";

// The visits list whose window is open, or null. The record description dialog presets its
// client from it.
VisitsAC* OpenVisitsList();

// Registers VisitsAC as the class of the list "Записи".
void RegisterVisitsList(std::string programDir);

}  // namespace tarvix::live
