#pragma once
// The clients card index ("Клиенты") without its window: the list's filter and title, the
// client form's checks and write, the current client, and the deletion of a client or a
// visit with the visit's recording. The clients list window, the command line and the
// visits list all call these.
//
// Deletion is safe against other users and crashes:
//   1. the client's visits are collected first (a fixed list);
//   2. each is locked, and the client too unless the caller holds its lock; any refusal
//      shows the lock message, releases what was locked and deletes nothing;
//   3. one transaction deletes the visits and the client; then the locks of the deleted
//      numbers are released (a reused slot would otherwise read as locked);
//   4. the changes are made durable (backup), and only then the visits' decimal record
//      files "Records/<id>.RCD" are deleted: a crash leaves a file without a row, never a
//      row without its recording. A file that cannot be deleted is reported;
//   5. hexadecimal names are never touched: id 4096's "1000.RCD" is visit 1000's file.
// Texts: CP1251 in records, UTF-8 in messages and titles. Threads: the user-interface
// thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix {
class Prompter;
struct FileFaults;
}
namespace tarvix::tables {
class AC;
class Database;
}  // namespace tarvix::tables

namespace tarvix::workshop {

inline constexpr int kEcuTypeCount = 12;
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2100;

// Resource and control numbers of the client form (2003) and the filter form (2001).
enum ClientControl : int {
    kClientForm = 2003,
    kFilterForm = 2001,
    kClientsResource = 3007,
    kCtlForgottenOn = 4001,
    kCtlUnmarkedOn = 4002,
    kCtlPhone = 4004,
    kCtlName = 4005,
    kCtlNote = 4006,
    kCtlModel = 4007,
    kCtlPlate = 4008,
    kCtlEngine = 4009,
    kCtlEcu = 4010,
    kCtlForgotten = 4015,
    kCtlYear = 4078,
};

// The ECU type's name (UTF-8), empty outside 0..11 (a stored value out of range shows
// nothing and never indexes the table).
std::string EcuName(std::int32_t index);

struct ClientFilter {
    bool showForgotten = false;
    bool showUnmarked = true;
    std::uint32_t model = 0;   // "Авто" record, 0 = any
    bool ecuOn = false;
    int ecu = 0;
    int year = 0;              // 0 = any
    bool operator==(const ClientFilter&) const = default;
};

bool YearAcceptable(int year);  // 0 or 1900..2100
inline constexpr const char* kYearMessage = "Введите реальный год выпуска!";
inline constexpr const char* kNothingMessage = "Нечего показывать!";
inline constexpr const char* kNameMessage = "Введите фамилию клиента";

// The filter form's refusals in its order; empty when accepted, else the message and the
// control to focus.
std::string CheckFilter(const ClientFilter& f, int* focus = nullptr);
// "Клиенты", ". <model>", ". <ECU type>", ". Только забытые клиенты" or ". С забытыми
// клиентами", ". Выпуск %dг." (modelName UTF-8, used when a model is set).
std::string ClientsTitle(const ClientFilter& f, std::string_view modelName);
// The five filters of the list's cursor (result slot 0, no expression steps).
void AddClientFilters(tables::AC& ac, const ClientFilter& f);
// The "Наименование" of a car model (UTF-8), empty for 0 or a missing record.
std::string ModelName(tables::Database& db, std::uint32_t model);
// The first car model of that name (UTF-8, case ignored), 0 when none.
std::uint32_t FindCarModel(tables::Database& db, std::string_view nameUtf8);
// A new car model; its record number, 0 when refused.
std::uint32_t AddCarModel(tables::Database& db, std::string_view nameUtf8);


// The texts of the three drawn-specially columns for the current row of a clients cursor:
// "Тип ЭБУ" as its name, "Год выпуска" as "%d" or nothing for 0; other titles as the field
// text. UTF-8.
std::string ClientCellText(const tables::AC& ac, std::string_view titleUtf8);
bool RowForgotten(const tables::AC& ac);

struct ClientData {
    std::string name, plate, engine, phone, note;  // CP1251
    bool forgotten = false;
    std::uint32_t model = 0;
    std::int32_t ecu = 0;   // 0..11; kEcuTypeCount for "none"
    std::int32_t year = 0;
};
// The client form's refusals: an empty name, then a year outside 1900..2100.
std::string CheckClient(const ClientData& c, int* focus = nullptr);
// The position of a name (UTF-8) among the ECU type names; kEcuTypeCount when absent.
int EcuIndexOfName(std::string_view nameUtf8);
// Checks, then writes without the uniqueness test: record 0 inserts (*record gets the new
// number), otherwise updates the client (the caller holds its lock). "Марка" is written
// empty. false with message for a refusal; engine refusals were shown.
bool WriteClient(tables::Database& db, const ClientData& c, std::uint32_t record, std::uint32_t* made = nullptr,
                 std::string* message = nullptr);
// The client record read into c (no lock); false when it cannot be read.
bool ReadClient(tables::Database& db, std::uint32_t record, ClientData& c);

// The rows of the clients list for a filter, in the list's order (what the window shows).
struct ClientRow {
    std::uint32_t record = 0;
    ClientData data;
    std::string modelName;  // UTF-8
};
std::vector<ClientRow> ListClients(tables::Database& db, const ClientFilter& f);

// A visit row ("Записи") as the visit form writes it; texts CP1251.
struct VisitData {
    std::uint32_t client = 0;
    std::uint32_t date = 0;  // D value
    std::string note;
    std::int32_t ecu = 0;
    std::int32_t mileage = 0;
    std::string fault, done, result;
};
bool AddVisit(tables::Database& db, const VisitData& v, std::uint32_t* made = nullptr);

// The process-wide current client: the one last activated in the clients list.
struct CurrentClient {
    std::uint32_t record = 0;
    std::string name;  // CP1251
};
CurrentClient& TheCurrentClient();

// "<programDir>Records/<id>.RCD": the decimal name of a visit's recording.
std::string RecordFilePath(std::string_view programDir, std::uint32_t visit);

struct DeleteOptions {
    std::string programDir;   // with its trailing separator
    bool recordLocked = false;  // the caller holds the lock of the client (or visit) itself
    const FileFaults* faults = nullptr;  // tests: failing file operations
};

struct DeleteResult {
    bool ok = false;
    int visits = 0;  // visit rows deleted
    int files = 0;   // record files deleted
    std::vector<std::string> undeletable;  // files that exist but could not be deleted
};

// Deletes a client with every visit of it (steps above). Record 0 fails. The current
// client is cleared when it was this one.
DeleteResult DeleteClient(tables::Database& db, std::uint32_t client, const DeleteOptions& options);
// Deletes one visit and its decimal record file the same way.
DeleteResult DeleteVisit(tables::Database& db, std::uint32_t visit, const DeleteOptions& options);

// The visits of a client (record numbers, in record order).
std::vector<std::uint32_t> VisitsOfClient(tables::Database& db, std::uint32_t client);

}  // namespace tarvix::workshop
