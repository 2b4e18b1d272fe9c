#pragma once
// The one-page work report of a visit, without a printer: the visit with its client and
// car read from the base, the four report options of "Конфигурации" record 1, and the page
// laid out as text items in 0.1 mm. The printed page, its preview, the PDF of the command
// line and the command line's lines are all drawn from the same items.
//
// Coordinates: 0.1 mm with the vertical axis up (as tables/PrintGeometry.h), so a band below
// the top of the drawing rectangle has a top greater than its bottom. Every band spans the
// drawing rectangle less 20 mm on the left and 10 mm on the right; the first starts 15 mm
// below the top and is 15 mm high, every later one is 5 mm high and starts where the
// previous step moved the top line; the visit's note gets 50 mm more to wrap into.
// Texts: CP1251 in the base, UTF-8 here. Threads: the thread that owns the database.
#include <cstdint>
#include <string>
#include <vector>

#include "tables/PrintGeometry.h"
#include "workshop/WorkshopSession.h"

namespace tarvix::tables {
class Database;
}

namespace tarvix::live {

// Everything the report prints of a visit, its client and the client's car (UTF-8).
struct WorkReportVisit {
    std::uint32_t date = 0;  // D value of the visit's "Дата"
    std::string client;      // "Клиент~Фамилия И.О."
    std::string phone;       // "Клиент~Телефон"
    std::string clientNote;  // "Клиент~Прим."
    std::string car;         // "Клиент~Авто~Наименование"
    std::int32_t year = 0;   // "Клиент~Год выпуска"
    std::string plate;       // "Клиент~Номер"
    std::string engine;      // "Клиент~Двигатель"
    std::int32_t ecu = 0;    // the visit's "Тип ЭБУ"; outside 0..11 prints no name
    std::int32_t mileage = 0;
    std::string fault, done, result;  // "Неисправность", "Сделано", "Результат"
    std::string note;                 // the visit's "Прим."
};

// Which optional parts are printed: record 1 of "Конфигурации" (1 = printed).
using WorkReportOptions = workshop::WorkshopSwitches;

struct ReportItem {
    tables::CellRect rect;  // 0.1 mm, axis up
    int fontHeight = 0;     // 0.1 mm
    bool bold = false;
    tables::PrintDevice::HAlign align = tables::PrintDevice::HAlign::Left;
    // Word-wrapped from the top of rect; otherwise one line, vertically centred and
    // shortened with "..." when it does not fit.
    bool wrap = false;
    std::string text;
    int line = 0;  // items of one printed line share it (the phone beside the client)
};

inline constexpr int kReportTitleFont = 60;  // 6 mm, bold
inline constexpr int kReportTextFont = 36;   // 3.6 mm, thin
inline constexpr const char* kReportFontFace = "Arial Cyr";

// The page's items for a drawing rectangle (0.1 mm, axis up; an A4 page without margins is
// {0, 0, 2100, -2970}).
std::vector<ReportItem> LayoutWorkReport(const WorkReportVisit& v, const WorkReportOptions& o,
                                         const tables::CellRect& page);
// The texts of the items, one printed line a line, items of one line joined by a TAB.
std::vector<std::string> WorkReportLines(const std::vector<ReportItem>& items);

// The visit record with its client and car; false (nothing shown) when the record cannot be
// read (record 0 included: the blank visit has no report).
bool ReadWorkReportVisit(tables::Database& db, std::uint32_t visit, WorkReportVisit& out);

// Record 1 of "Конфигурации"; the defaults (0, 1, 0, 0) when it does not exist.
WorkReportOptions ReadWorkReportOptions(tables::Database& db);
// Writes the options to record 1 only when they differ from what it holds (the record is
// made when missing). true = written; false = unchanged or refused by the engine (*refused
// tells which).
bool WriteWorkReportOptions(tables::Database& db, const WorkReportOptions& o, bool* refused = nullptr);

// The options of a "--with phone,car,note,visit" list: every named one on, the others off.
// false for an unknown name (*bad gets it).
bool ParseWorkReportWith(const std::string& list, WorkReportOptions& out, std::string* bad = nullptr);

// "Печать справки о клиенте: " and the client's name.
std::string WorkReportOptionsTitle(const std::string& clientUtf8);

}  // namespace tarvix::live
